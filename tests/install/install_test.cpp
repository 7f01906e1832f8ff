// kt48pack as users get it: installed with `cmake --install`, or from the Debian package that
// `cpack` makes, unpacked into a scratch root; and the places a copied program finds its module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "installed_tree.h"
#include "tools/run.h"

namespace fs = std::filesystem;
using kt48::test::MakePackage;
using kt48::test::Quote;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::RunProgram;
using kt48::test::RunResult;
using kt48::test::Shell;

namespace {

// Two parameterized suites run real copies of kt48pack in a fresh temporary folder. In the first,
// each case's install function fills root/usr; the test then checks the installed files and
// compares the images built there with those of the build tree's program. In the second, a bare
// copy of the program sits in bin, copies of the module are laid out around it, and both --version
// and a build must agree on which one is found. The programs' environment is passed with each run,
// so a KT48PACK_MODULE set in the tester's shell does not choose the module.
constexpr const char* kModuleName = "libQ31KT48Packer.so";
// A fixed clock, so that builds by two programs can be compared byte for byte.
const std::vector<std::string> kFixedClock{"SOURCE_DATE_EPOCH=1700000000", "KT48PACK_MODULE="};

// The example device built by program into folder out; the images' bytes, system then user.
std::string BuildExample(const std::string& program, const fs::path& out) {
    // The folder must exist first, since it is also the working directory of the run.
    fs::create_directories(out);
    const std::string project = std::string(KT48_EXAMPLE_DIR) + "/basic.ini";
    const RunResult r =
        RunProgram(program,
                   {"build", "--project", project, "--user-image", (out / "user.img").string(),
                    "--system-image", (out / "system.img").string()},
                   out.string(), kFixedClock);
    // A failed build is recorded but does not stop the caller, because ASSERT_ macros cannot
    // return from a function with a result. The caller therefore also checks that the bytes are
    // not empty.
    EXPECT_EQ(r.status, 0) << program << "\n" << r.out << r.err;
    return ReadAll(out / "system.img") + ReadAll(out / "user.img");
}

// ---------------------------------------------------------------------------------------------
// The installed tree, from both ways of installing.

struct InstallCase {
    const char* name;
    // Fills root/usr with the installed files; scratch is a folder for anything else.
    bool (*install)(const fs::path& root, const fs::path& scratch);
};

// The second parameter stays unnamed because this route needs no scratch space; its log lies in
// root, where the test reads it on failure.
bool CmakeInstallCase(const fs::path& root, const fs::path&) {
    return kt48::test::CmakeInstall(root / "usr", root / "install.log");
}

// An empty path from MakePackage counts as failure and keeps dpkg from running. dpkg -x only
// unpacks the archive: it runs no maintainer scripts and registers nothing with the system, so the
// package's usr/ lands in root/usr.
bool DebianPackage(const fs::path& root, const fs::path& scratch) {
    const fs::path deb = MakePackage(scratch);
    return !deb.empty() &&
           Shell("dpkg -x " + Quote(deb.string()) + " " + Quote(root.string())) == 0;
}

void PrintTo(const InstallCase& c, std::ostream* os) {
    *os << c.name;
}

class InstalledTree : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstalledTree, HoldsEveryPartAndBuildsTheExampleAsTheBuildTreeDoes) {
    kt48::test::TempDir dir;
    const fs::path root = fs::path(dir.path()) / "root", scratch = fs::path(dir.path()) / "scratch";
    fs::create_directories(root);
    fs::create_directories(scratch);
    // Both logs go into the message because the test does not know which way of installing it was
    // given.
    ASSERT_TRUE(GetParam().install(root, scratch))
        << ReadAll(root / "install.log") << ReadAll(scratch / "cpack.log");

    const fs::path usr = root / "usr";
    for (const char* part :
         {"bin/kt48pack", "lib/kt48pack/libQ31KT48Packer.so", "include/kt48pack/ipacker.h",
          "include/kt48pack/packing_rules.h", "share/pkgconfig/kt48pack.pc",
          "lib/cmake/kt48pack/kt48pack-config.cmake",
          "lib/cmake/kt48pack/kt48pack-config-version.cmake",
          "lib/cmake/kt48pack/kt48pack-functions.cmake", "share/man/man1/kt48pack.1.gz",
          "share/bash-completion/completions/kt48pack", "share/doc/kt48pack/copyright",
          "share/doc/kt48pack/changelog.gz", "share/doc/kt48pack/kt48pack-output.schema.json"})
        EXPECT_TRUE(fs::is_regular_file(usr / part)) << part;
    // Either folder is accepted: vendor-completions is where Debian packages put zsh completions,
    // site-functions is the usual place elsewhere.
    const fs::path zsh = usr / "share/zsh";
    EXPECT_TRUE(fs::is_regular_file(zsh / "vendor-completions/_kt48pack") ||
                fs::is_regular_file(zsh / "site-functions/_kt48pack"));

    const std::string program = (usr / "bin/kt48pack").string();
    const RunResult version = RunProgram(program, {"--version"}, dir.path(), kFixedClock);
    EXPECT_EQ(version.status, 0) << version.err;
    // The newline ends the match, so a version that merely begins with the expected one, such as
    // 1.2.3 for 1.2, does not pass.
    EXPECT_NE(version.out.find("kt48pack " KT48_PROJECT_VERSION "\n"), std::string::npos)
        << version.out;
    // The program sits in usr/bin and reaches the module through ../lib/kt48pack, but the path
    // must be printed resolved: usr/lib/kt48pack/..., not usr/bin/../lib/kt48pack/...
    EXPECT_NE(version.out.find("module: " + (usr / "lib/kt48pack" / kModuleName).string()),
              std::string::npos)
        << version.out;

    const std::string installed = BuildExample(program, scratch / "installed");
    const std::string built = BuildExample(KT48PACK_EXE, scratch / "built");
    // Without this check, two builds that both left nothing would compare equal.
    EXPECT_FALSE(installed.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both images' bytes into the
    // log.
    EXPECT_TRUE(installed == built) << "the installed program and module build other bytes";
}

INSTANTIATE_TEST_SUITE_P(Install, InstalledTree,
                         ::testing::Values(InstallCase{"CmakeInstall", &CmakeInstallCase},
                                           InstallCase{"DebianPackage", &DebianPackage}),
                         kt48::test::CaseName());

// ---------------------------------------------------------------------------------------------
// Where a copied program looks for its module: beside itself, then in ../lib/kt48pack/, then
// in KT48PACK_MODULE; --module before all of them.

struct SearchCase {
    const char* name;
    // Each entry includes the file name, so a copy can also be renamed. List a place once:
    // fs::copy_file throws when the target exists.
    std::vector<const char*> modules; // where copies of the module lie, below the scratch root
    const char* environment;          // KT48PACK_MODULE below the scratch root, or null
    const char* found;                // the module --version names, or null for none
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ModuleSearch, VersionNamesTheModuleABuildLoads) {
    const SearchCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "bin");
    fs::copy_file(KT48PACK_EXE, root / "bin/kt48pack");
    for (const char* place : c.modules) {
        fs::create_directories((root / place).parent_path());
        fs::copy_file(KT48_MODULE_FILE, root / place);
    }
    // The path need not exist; EnvironmentNamesNothingThere relies on that. For a null environment
    // the variable is still passed, with nothing after the equals sign, and the message expected
    // below calls that "not set".
    const std::string environment =
        std::string("KT48PACK_MODULE=") + (c.environment ? (root / c.environment).string() : "");
    const std::string program = (root / "bin/kt48pack").string();

    const RunResult version = RunProgram(program, {"--version"}, dir.path(), {environment});
    // Expected for every case: --version succeeds even when no module is found, while a build then
    // exits with 1.
    EXPECT_EQ(version.status, 0) << version.err;
    const RunResult build = RunProgram(
        program, {"build", "--total", "4", "--mode", "inside", "--user-image", "user.img"},
        dir.path(), {environment});
    if (c.found != nullptr) {
        // When the variable names a folder, the file inside it is reported: "elsewhere" must give
        // elsewhere/libQ31KT48Packer.so.
        EXPECT_NE(version.out.find("module: " + (root / c.found).string() + "\n"),
                  std::string::npos)
            << version.out;
        EXPECT_EQ(build.status, 0) << build.err;
    } else {
        EXPECT_NE(version.out.find("module: not found beside this program"), std::string::npos)
            << version.out;
        EXPECT_EQ(build.status, 1);
        // Each place by its path, KT48PACK_MODULE's value included.
        const std::string places =
            "libQ31KT48Packer.so not found beside this program ('" +
            (root / "bin/libQ31KT48Packer.so").string() +
            "'), in ../lib/kt48pack/ relative to it ('" +
            (root / "lib/kt48pack/libQ31KT48Packer.so").string() + "'), and in KT48PACK_MODULE (" +
            (c.environment ? "set to '" + (root / c.environment).string() + "'" : "not set") + ")";
        EXPECT_NE(build.err.find(places), std::string::npos) << places << "\n" << build.err;
    }
    // --module comes first: a module beside the program does not stand in for a missing one.
    const RunResult named = RunProgram(
        program,
        {"build", "--total", "4", "--user-image", "user.img", "--module", "missing/module.so"},
        dir.path(), {environment});
    // Holds for every case, including those where the earlier build succeeded with a module found
    // by the search.
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("'missing/module.so' not found"), std::string::npos) << named.err;
}

// BesideFirst and InstalledFolderBeforeEnvironment each put copies in two places, so the order
// decides and not mere presence. Nowhere has a copy in lib/ itself, which must not be found, since
// only lib/kt48pack/ is searched.
INSTANTIATE_TEST_SUITE_P(
    Places, ModuleSearch,
    ::testing::Values(
        SearchCase{"BesideFirst",
                   {"bin/libQ31KT48Packer.so", "lib/kt48pack/libQ31KT48Packer.so"},
                   "elsewhere/libQ31KT48Packer.so",
                   "bin/libQ31KT48Packer.so"},
        SearchCase{"InstalledFolderBeforeEnvironment",
                   {"lib/kt48pack/libQ31KT48Packer.so", "elsewhere/libQ31KT48Packer.so"},
                   "elsewhere/libQ31KT48Packer.so",
                   "lib/kt48pack/libQ31KT48Packer.so"},
        SearchCase{"EnvironmentNamesTheFile",
                   {"elsewhere/renamed.so"},
                   "elsewhere/renamed.so",
                   "elsewhere/renamed.so"},
        SearchCase{"EnvironmentNamesTheFolder",
                   {"elsewhere/libQ31KT48Packer.so"},
                   "elsewhere",
                   "elsewhere/libQ31KT48Packer.so"},
        SearchCase{"EnvironmentNamesNothingThere", {}, "elsewhere/libQ31KT48Packer.so", nullptr},
        SearchCase{"Nowhere", {"lib/libQ31KT48Packer.so"}, nullptr, nullptr}),
    kt48::test::CaseName());

} // namespace
