// Build fails cleanly until the image builder is in place: result 0, the user-image message,
// no file written.
#include "common/temp_dir.h"
#include "module_fixture.h"

#include <filesystem>

namespace {

TEST(PackerBuildPending, FailsWithoutWritingAnything) {
    kt48::test::TempDir dir;
    const std::string loader = dir.Write("loader.bin", std::string(100, 'L'));
    kt48::test::ModulePacker packer;
    ASSERT_NE(packer.get(), nullptr);
    ASSERT_EQ(packer->Configure(1, loader.c_str(), "", 64, 0, 16, "USER", "SYSTEM", 0), 1);
    ASSERT_EQ(packer->AddUserFolder(std::string(loader + '\0').c_str(), nullptr), 1);
    const std::string user = dir.File("user.img");
    const std::string system = dir.File("system.img");
    EXPECT_EQ(packer->Build(user.c_str(), system.c_str()), 0);
    EXPECT_EQ(packer.ErrorText(), "Create user image file fail.");
    EXPECT_FALSE(std::filesystem::exists(user));
    EXPECT_FALSE(std::filesystem::exists(system));
}

} // namespace
