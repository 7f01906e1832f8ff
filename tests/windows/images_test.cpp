// The Windows build end to end: kt48pack.exe and Q31KT48Packer.dll, cross-built, run under
// Wine and build images of the example tree; the images must pass the same outside checks as
// the Linux build's (fsck.fat, mtools, 7-Zip through tests/packer's CheckImage), and
// `kt48pack inspect` must report the same layout, volume and tree for both builds. Trees of
// names beyond ASCII (Latin letters, two names that differ only there, CJK, emoji) give the very
// same image bytes on Linux, in the C and a UTF-8 locale, and from kt48pack.exe with the DLL.
//
// This program is built by the native presets and run by the windows preset's CTest, which
// names the Windows programs in the environment:
//   KT48_WINE_RUN           cmake/wine-run
//   KT48_WINDOWS_KT48PACK   kt48pack.exe of the Windows build (the DLL lies beside it)
#include "packer/image_check.h"
#include "support/oracle.h"
#include "windows/wine_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using kt48::test::CheckImage;
using kt48::test::Environment;
using kt48::test::ExpectedLayout;
using kt48::test::ExpectedVolume;
using kt48::test::WinePath;

namespace {

// A host folder's tree as a volume must hold it: '/'-separated relative paths in UTF-8.
void AddTree(const fs::path& root, const std::string& below, ExpectedVolume& volume) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).generic_string();
        if (!below.empty())
            relative = below + "/" + relative;
        if (entry.is_directory())
            volume.folders.insert(relative);
        else
            volume.files[relative] = kt48::test::ReadBytes(entry.path().string());
    }
}

// Everything of `kt48pack inspect` but the lines that name the image file: the first, and
// the command lines for mtools and fsck.fat. Line ends read alike: a Windows program's
// standard output ends its lines with CR LF.
std::string WithoutImageLine(std::string report) {
    for (std::size_t at; (at = report.find("\r\n")) != std::string::npos;)
        report.erase(at, 1);
    std::string kept;
    for (std::size_t at = report.find('\n'); at != std::string::npos && at + 1 < report.size();) {
        const std::size_t end = report.find('\n', at + 1);
        const std::string line = report.substr(at + 1, end - at);
        if (line.rfind("mtools ", 0) != 0 && line.rfind("fsck.fat ", 0) != 0)
            kept += line;
        at = end;
    }
    return kept;
}

class WindowsBuild : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_prefix = new oracle::TempDir; // one Wine prefix for every run of this program
    }
    static void TearDownTestSuite() {
        oracle::RunCommand({"wineserver", "-k"}, {"WINEPREFIX=" + s_prefix->path()});
        // The server's socket folder, /tmp/wine-*/server-<device>-<inode of the prefix>,
        // outlives the server.
        struct stat prefix {};
        if (::stat(s_prefix->path().c_str(), &prefix) == 0) {
            char name[64];
            std::snprintf(name, sizeof name, "server-%llx-%llx",
                          static_cast<unsigned long long>(prefix.st_dev),
                          static_cast<unsigned long long>(prefix.st_ino));
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
                if (entry.path().filename().string().rfind("wine-", 0) != 0 ||
                    !fs::exists(entry.path() / name, ec))
                    continue;
                fs::remove_all(entry.path() / name, ec);
                fs::remove(entry.path(), ec); // only when nothing else is left in it
            }
        }
        delete s_prefix;
        s_prefix = nullptr;
    }

    void SetUp() override {
        m_wineRun = Environment("KT48_WINE_RUN");
        m_windowsKt48pack = Environment("KT48_WINDOWS_KT48PACK");
        ASSERT_FALSE(m_wineRun.empty() || m_windowsKt48pack.empty())
            << "run by the windows preset's CTest, which sets KT48_WINE_RUN and "
               "KT48_WINDOWS_KT48PACK";
        ASSERT_TRUE(fs::exists(m_windowsKt48pack)) << m_windowsKt48pack;
        ASSERT_FALSE(m_work.path().empty());
        // A copy of the example, so that its project's image paths can be anything.
        fs::copy(KT48_EXAMPLE_DIR, Example(), fs::copy_options::recursive);
        fs::create_directories(Windows());
        fs::create_directories(Linux());
    }

    fs::path Example() const { return fs::path(m_work.path()) / "example"; }
    fs::path Windows() const { return fs::path(m_work.path()) / "windows"; }
    fs::path Linux() const { return fs::path(m_work.path()) / "linux"; }

    // kt48pack.exe under Wine, with Windows paths; SOURCE_DATE_EPOCH and TZ fix the time stamps.
    oracle::CommandResult RunWindows(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {m_wineRun, m_windowsKt48pack});
        return oracle::RunCommand(arguments, {"WINEPREFIX=" + s_prefix->path(), "WINEDEBUG=-all",
                                              "SOURCE_DATE_EPOCH=1700000000", "TZ=UTC"});
    }
    oracle::CommandResult RunLinux(std::vector<std::string> arguments,
                                   const std::string& locale = "C") const {
        arguments.insert(arguments.begin(), KT48_NATIVE_KT48PACK);
        return oracle::RunCommand(arguments,
                                  {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC", "LC_ALL=" + locale});
    }

    // Both builds inspect both images alike.
    void ExpectSameInspection(const std::string& name) {
        const fs::path windowsImage = Windows() / name, linuxImage = Linux() / name;
        const oracle::CommandResult ofWindows = RunLinux({"inspect", windowsImage.string()});
        const oracle::CommandResult ofLinux = RunLinux({"inspect", linuxImage.string()});
        ASSERT_EQ(ofWindows.exitCode, 0) << ofWindows.output;
        ASSERT_EQ(ofLinux.exitCode, 0) << ofLinux.output;
        EXPECT_EQ(WithoutImageLine(ofWindows.output), WithoutImageLine(ofLinux.output))
            << name << " as the Linux kt48pack reads it";
        const oracle::CommandResult byWindows = RunWindows({"inspect", WinePath(windowsImage)});
        ASSERT_EQ(byWindows.exitCode, 0) << byWindows.output;
        EXPECT_EQ(WithoutImageLine(byWindows.output), WithoutImageLine(ofLinux.output))
            << name << " as kt48pack.exe reads it";
    }

    std::string m_wineRun, m_windowsKt48pack;
    oracle::TempDir m_work;
    static inline oracle::TempDir* s_prefix = nullptr;
};

TEST_F(WindowsBuild, ExampleProjectMatchesTheLinuxBuild) {
    const fs::path project = Example() / "basic.ini";
    const oracle::CommandResult windows = RunWindows(
        {"build", "--project", WinePath(project), "--user-image", WinePath(Windows() / "user.img"),
         "--system-image", WinePath(Windows() / "system.img")});
    ASSERT_EQ(windows.exitCode, 0) << windows.output;
    const oracle::CommandResult linux = RunLinux(
        {"build", "--project", project.string(), "--user-image", (Linux() / "user.img").string(),
         "--system-image", (Linux() / "system.img").string()});
    ASSERT_EQ(linux.exitCode, 0) << linux.output;

    // The project: 64 MB of flash, 8 reserved, 16 for the system image, the loader in a
    // 16 KiB area in front of the user image, readme.txt in the user root, an empty logs.
    ExpectedVolume user;
    AddTree(Example() / "user", "", user);
    user.files["readme.txt"] = kt48::test::ReadBytes((Example() / "readme.txt").string());
    user.folders.insert("logs");
    user.label = "KT48 USER";
    user.fatType = 16;
    user.sectorsPerCluster = 16;
    const std::string loader = kt48::test::ReadBytes((Example() / "loader.bin").string());
    CheckImage((Windows() / "user.img").string(),
               ExpectedLayout{(40 * 1024 - 16) * 2, 16384, false, loader}, user,
               (fs::path(m_work.path()) / "check-user").string());

    ExpectedVolume system;
    AddTree(Example() / "system", "", system);
    system.label = "KT48 SYS";
    system.fatType = 16;
    system.sectorsPerCluster = 4;
    CheckImage((Windows() / "system.img").string(), ExpectedLayout{16 * 1024 * 2, 0, false, ""},
               system, (fs::path(m_work.path()) / "check-system").string());

    ExpectSameInspection("user.img");
    ExpectSameInspection("system.img");
    // Only ASCII names there: the two builds write the very same bytes.
    EXPECT_EQ(kt48::test::ReadBytes((Windows() / "system.img").string()),
              kt48::test::ReadBytes((Linux() / "system.img").string()));
}

TEST_F(WindowsBuild, Fat32WithTheLoaderInsideMatchesTheLinuxBuild) {
    // An image name outside ASCII reaches the plug-in in the ANSI code page on Windows.
    const std::string kImage = "fat32 caf\xC3\xA9.img";
    const fs::path loader = Example() / "loader.bin";
    const fs::path tree = Example() / "user";
    auto arguments = [&](const std::string& loaderText, const std::string& treeText,
                         const std::string& image) {
        return std::vector<std::string>{
            "build",    "--total",      "600",    "--mode",       "inside", "--loader",
            loaderText, "--fat",        "32",     "--cluster",    "16",     "--user-dir",
            treeText,   "--user-label", "WINE32", "--user-image", image};
    };
    const oracle::CommandResult windows =
        RunWindows(arguments(WinePath(loader), WinePath(tree), WinePath(Windows() / kImage)));
    ASSERT_EQ(windows.exitCode, 0) << windows.output;
    const oracle::CommandResult linux =
        RunLinux(arguments(loader.string(), tree.string(), (Linux() / kImage).string()));
    ASSERT_EQ(linux.exitCode, 0) << linux.output;

    ExpectedVolume user;
    AddTree(tree, "", user);
    user.label = "WINE32";
    user.fatType = 32;
    user.sectorsPerCluster = 16;
    CheckImage((Windows() / kImage).string(),
               ExpectedLayout{600 * 1024 * 2, 0, true, kt48::test::ReadBytes(loader.string())},
               user, (fs::path(m_work.path()) / "check-fat32").string());
    ExpectSameInspection(kImage);
}

struct NamedTree {
    const char* label;
    std::vector<std::string> files; // '/'-separated relative paths in UTF-8
};

// Short names of their own (café.txt: CAF\xE9 TXT, CAFÉ.txt beside it: CAF\xC9 TXT), a generated
// short name holding 0xE8, names that only long names can hold, and ASCII for the record.
const NamedTree kTrees[] = {
    {"ascii", {"readme.txt", "docs/Guide.md", "docs/a long name.txt", "Makefile"}},
    {"latin",
     {"caf\u00e9.txt", "\u00dcber.txt", "na\u00efve.md", "tr\u00e8s long nom.txt",
      "dup/caf\u00e9.txt", "dup/CAF\u00c9.txt", "\u00c5ngstr\u00f6m/sm\u00f6rg\u00e5sbord.txt"}},
    {"cjk", {"\u6570\u636e.txt", "\u76ee\u5f55/\u8bf4\u660e.md", "\u30c6\u30b9\u30c8.txt"}},
    {"emoji", {"emoji\U0001F600.txt", "\U0001F4C1/\U0001F389 party.txt"}},
};

std::string Sha256(const fs::path& file) {
    const oracle::CommandResult sum = oracle::RunCommand({"sha256sum", file.string()});
    return sum.exitCode == 0 ? sum.output.substr(0, 64) : "(" + sum.output + ")";
}

// kt48pack.exe carries a manifest that makes UTF-8 its ANSI code page, which Wine honours as
// Windows 10 1903 and later do: every name reaches the DLL as it is, and each tree's image is
// the Linux build's, byte for byte (the short names' bytes beyond ASCII are never folded by the
// OEM locale the DLL builds under). The table of image hashes goes to standard output.
TEST_F(WindowsBuild, TreesBeyondAsciiGiveTheSameImageOnEveryPlatform) {
    const std::vector<std::string> kRuns = {"linux LC_ALL=C", "linux LC_ALL=C.UTF-8",
                                            "kt48pack.exe (Wine)"};
    std::string table = "tree  | " + kRuns[0] + " | " + kRuns[1] + " | " + kRuns[2] + " | equal\n";
    for (const NamedTree& tree : kTrees) {
        SCOPED_TRACE(tree.label);
        const fs::path root = fs::path(m_work.path()) / "trees" / tree.label;
        ExpectedVolume volume;
        for (const std::string& file : tree.files) {
            const fs::path path = root / fs::u8path(file);
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << "content of " << file << "\n";
            volume.files[file] = "content of " + file + "\n";
            const std::size_t slash = file.find('/');
            if (slash != std::string::npos)
                volume.folders.insert(file.substr(0, slash));
        }
        const std::string name = std::string(tree.label) + ".img";
        auto arguments = [&](const std::string& treeText, const std::string& image) {
            return std::vector<std::string>{"build",  "--total",      "64",    "--user-dir",
                                            treeText, "--user-label", "TREES", "--user-image",
                                            image,    "--compact"};
        };
        const fs::path cImage = Linux() / ("c-" + name), utf8Image = Linux() / ("utf8-" + name);
        const oracle::CommandResult inC = RunLinux(arguments(root.string(), cImage.string()), "C");
        ASSERT_EQ(inC.exitCode, 0) << inC.output;
        const oracle::CommandResult inUtf8 =
            RunLinux(arguments(root.string(), utf8Image.string()), "C.UTF-8");
        ASSERT_EQ(inUtf8.exitCode, 0) << inUtf8.output;
        const oracle::CommandResult windows =
            RunWindows(arguments(WinePath(root), WinePath(Windows() / name)));
        ASSERT_EQ(windows.exitCode, 0) << windows.output;

        const std::string hashes[] = {Sha256(cImage), Sha256(utf8Image), Sha256(Windows() / name)};
        const bool equal = hashes[0] == hashes[1] && hashes[1] == hashes[2];
        table += std::string(tree.label) + " | " + hashes[0].substr(0, 16) + " | " +
                 hashes[1].substr(0, 16) + " | " + hashes[2].substr(0, 16) + " | " +
                 (equal ? "yes" : "NO") + "\n";
        EXPECT_EQ(kt48::test::ReadBytes(cImage.string()), kt48::test::ReadBytes(utf8Image.string()))
            << "the Linux build's image depends on the locale";
        EXPECT_EQ(kt48::test::ReadBytes((Windows() / name).string()),
                  kt48::test::ReadBytes(cImage.string()))
            << "kt48pack.exe's image differs from the Linux build's";

        // The outside readers find every file under its own name, the two cafés included.
        volume.label = "TREES";
        volume.fatType = 16;
        volume.sectorsPerCluster = 16;
        volume.mtoolsReadsNames = std::string(tree.label) != "emoji";
        CheckImage((Windows() / name).string(),
                   ExpectedLayout{(64 * 1024 - 16) * 2, 16384, false, ""}, volume,
                   (fs::path(m_work.path()) / ("check-" + name)).string());
    }
    std::printf("%s", table.c_str());
}

} // namespace
