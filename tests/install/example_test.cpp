// examples/cmake, the device project that builds its images with kt48pack_add_image, configured
// against a `cmake --install` tree and built by Ninja and by Make: the first build makes the
// images, a second has nothing to do, and each kind of change to an input (new bytes, a file
// added to a tree or, with Ninja, removed from it, a touched loader) rebuilds them, and only
// that.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "installed_tree.h"
#include "tools/run.h"

namespace fs = std::filesystem;
using kt48::test::Quote;
using kt48::test::ReadAll;
using kt48::test::RunProgram;
using kt48::test::RunResult;
using kt48::test::WriteAll;

namespace {

const char kBuildsImages[] = "kt48pack: building the images";
// The user image's volume starts after the 16 KiB loader area and the 64 sectors before it.
constexpr long kUserVolumeOffset = 16384 + 64 * 512;

struct GeneratorCase {
    const char* name;
    const char* generator;
};

void PrintTo(const GeneratorCase& c, std::ostream* os) {
    *os << c.name;
}

class ExampleDevice : public ::testing::TestWithParam<GeneratorCase> {
  protected:
    void SetUp() override {
        const fs::path root = dir_.path();
        ASSERT_TRUE(kt48::test::CmakeInstall(root / "usr", root / "install.log"))
            << ReadAll(root / "install.log");
        source_ = root / "device";
        build_ = root / "build";
        fs::copy(fs::path(KT48_SOURCE_DIR) / "examples/cmake", source_,
                 fs::copy_options::recursive);
        const RunResult r =
            RunProgram(KT48_CMAKE,
                       {"-S", source_.string(), "-B", build_.string(), "-G", GetParam().generator,
                        "-DCMAKE_PREFIX_PATH=" + (root / "usr").string()},
                       root.string());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // One build; whether it ran kt48pack.
    bool Build(const std::string& step) {
        const RunResult r = RunProgram(KT48_CMAKE, {"--build", build_.string()}, dir_.path());
        EXPECT_EQ(r.status, 0) << step << "\n" << r.out << r.err;
        std::cout << "--- " << step << ":\n" << r.out;
        return r.out.find(kBuildsImages) != std::string::npos;
    }

    // A file of the user volume, through mtools.
    std::string UserFile(const std::string& path) {
        const fs::path out = fs::path(dir_.path()) / "extracted";
        fs::remove(out);
        kt48::test::Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " +
                          Quote((build_ / "images/user.img").string() + "@@" +
                                std::to_string(kUserVolumeOffset)) +
                          " " + Quote("::" + path) + " " + Quote(out.string()) + " 2>/dev/null");
        return ReadAll(out);
    }

    kt48::test::TempDir dir_;
    fs::path source_, build_;
};

TEST_P(ExampleDevice, RebuildsTheImagesExactlyWhenAnInputChanged) {
    ASSERT_TRUE(Build("first build"));
    EXPECT_TRUE(fs::is_regular_file(build_ / "images/system.img"));
    EXPECT_EQ(UserFile("/docs/welcome.txt"), "Welcome to the example device.\n");
    EXPECT_FALSE(Build("second build, nothing changed"));
    if (std::string(GetParam().generator) == "Ninja") {
        const RunResult explain =
            RunProgram("ninja", {"-C", build_.string(), "-n", "-d", "explain"}, dir_.path());
        EXPECT_EQ(explain.status, 0);
        EXPECT_NE(explain.out.find("ninja: no work to do."), std::string::npos) << explain.out;
        EXPECT_EQ((explain.out + explain.err).find("ninja explain:"), std::string::npos)
            << explain.out << explain.err;
    }

    WriteAll(source_ / "user/docs/welcome.txt", "Welcome back.\n");
    EXPECT_TRUE(Build("after changing user/docs/welcome.txt"));
    EXPECT_EQ(UserFile("/docs/welcome.txt"), "Welcome back.\n");
    EXPECT_FALSE(Build("again, nothing changed"));

    WriteAll(source_ / "user/docs/new file.txt", "added\n");
    EXPECT_TRUE(Build("after adding 'user/docs/new file.txt'"));
    EXPECT_EQ(UserFile("/docs/new file.txt"), "added\n");

    // CMake 3.25's Makefile generator merges each new depfile into the dependencies it keeps
    // and never drops an input that has gone, so after a removal make would rebuild every time
    // (plain make reading the depfile does not: depfile_test.cpp).
    if (std::string(GetParam().generator) == "Ninja") {
        fs::remove(source_ / "user/apps/app.cfg");
        EXPECT_TRUE(Build("after removing user/apps/app.cfg"));
        EXPECT_EQ(UserFile("/apps/app.cfg"), "");
        EXPECT_FALSE(Build("again, nothing changed"));
    }

    fs::last_write_time(source_ / "loader.bin", fs::file_time_type::clock::now());
    EXPECT_TRUE(Build("after touching loader.bin"));
    EXPECT_FALSE(Build("finally, nothing changed"));
}

INSTANTIATE_TEST_SUITE_P(Generators, ExampleDevice,
                         ::testing::Values(GeneratorCase{"Ninja", "Ninja"},
                                           GeneratorCase{"Make", "Unix Makefiles"}),
                         kt48::test::CaseName());

} // namespace
