// The plug-in module itself with the companion library beside it: the loader program's length,
// measured when the host configures the packer, then comes from the companion library.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "packer/ipacker.h"
#include "tools/packerhost/packer_library.h"

namespace {

namespace fs = std::filesystem;

// A copy of the plug-in in a folder of its own, loaded and asked for one packer object.
class PluginCopy {
  public:
    PluginCopy(const kt48::test::TempDir& dir, const char* companion) {
        const std::string folder = dir.path() + "/Plugin";
        fs::create_directory(folder);
        const std::string module = folder + "/libQ31KT48Packer.so";
        fs::copy_file(KT48_PLUGIN_MODULE, module);
        if (companion != nullptr) {
            fs::copy_file(companion, folder + "/libFileAttributes.so");
        }
        library_ = std::make_unique<kt48::PackerLibrary>(module);
        packer_ = library_->NewPacker();
    }
    ~PluginCopy() {
        if (packer_ != nullptr) {
            packer_->Free();
        }
    }
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    // Configure with a loader program of the given path and plain sizes.
    std::int32_t Configure(const std::string& loader) {
        return packer_->Configure(0, loader.c_str(), "", 100, 0, 0, "USER", "SYSTEM", 0);
    }
    std::string ErrorText() {
        char text[256] = "";
        packer_->GetErrorText(text);
        return text;
    }
    I_Packer* packer() const { return packer_; }

  private:
    std::unique_ptr<kt48::PackerLibrary> library_;
    I_Packer* packer_ = nullptr;
};

TEST(PluginCompanion, LoaderLengthComesFromTheCompanion) {
    kt48::test::TempDir dir;
    PluginCopy plugin(dir, KT48_FAKE_COMPLETE);
    ASSERT_NE(plugin.packer(), nullptr);
    // No such file on disk: only the companion (4242 + the name's length) can measure it.
    EXPECT_EQ(plugin.Configure(dir.File("absent-loader.bin")), 1) << plugin.ErrorText();
    // A name the companion refuses (-1) fails as an unmeasurable loader does.
    EXPECT_EQ(plugin.Configure(dir.File("refuse.bin")), 0);
    EXPECT_EQ(plugin.ErrorText(), "Console UBP over size.");
}

TEST(PluginCompanion, WithoutTheCompanionThePlatformMeasures) {
    kt48::test::TempDir dir;
    PluginCopy plugin(dir, nullptr);
    ASSERT_NE(plugin.packer(), nullptr);
    EXPECT_EQ(plugin.Configure(dir.File("absent-loader.bin")), 0);
    EXPECT_EQ(plugin.ErrorText(), "Console UBP over size.");
    const std::string loader = dir.Write("loader.bin", std::string(16384, 'L'));
    EXPECT_EQ(plugin.Configure(loader), 1) << plugin.ErrorText();
}

TEST(PluginCompanion, CompanionWithoutLengthExportIsExplained) {
    kt48::test::TempDir dir;
    PluginCopy plugin(dir, KT48_FAKE_NOLENGTH);
    ASSERT_NE(plugin.packer(), nullptr);
    const std::string loader = dir.Write("loader.bin", "small");
    // The module's own message box cannot be hooked from here; on POSIX it is a line on
    // standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin.Configure(loader), 0);
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(plugin.ErrorText(), "Console UBP over size.");
    EXPECT_EQ(shown.rfind("File Attributes: Get 'GetFileLen()' address from '", 0), 0u) << shown;
    EXPECT_NE(shown.find("libFileAttributes.so' failed !"), std::string::npos) << shown;
}

} // namespace
