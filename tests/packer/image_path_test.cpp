// What Build does to the host around an image, through the module's public interface: it
// replaces only regular files, never cuts a path, leaves the host's run-time locale and
// signal handling as it found them, and turns a file-size limit into an ordinary failure.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "module_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using kt48::test::ModulePacker;
using kt48::test::TempDir;

namespace {

constexpr const char* kUserFail = "Create user image file fail.";
constexpr const char* kSystemFail = "Create system image file fail.";
constexpr const char* kLoaderTooLarge = "Console UBP over size.";

std::string Multi(const std::string& text) {
    return text + '\0' + '\0';
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything below a folder, as names with their kinds, link targets and contents: what a build
// must leave exactly as it was.
std::set<std::string> Snapshot(const fs::path& root) {
    std::set<std::string> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        const fs::file_status status = fs::symlink_status(path, error);
        std::string line = fs::relative(path, root, error).generic_string() + " " +
                           std::to_string(static_cast<int>(status.type()));
        if (fs::is_symlink(status))
            line += " -> " + fs::read_symlink(path, error).string();
        else if (fs::is_regular_file(status))
            line += " = " + ReadText(path.string());
        out.insert(line);
    }
    return out;
}

// A packer configured for a small user image (ahead mode 1) and, with systemMB, a system image.
struct Build {
    TempDir dir;
    ModulePacker packer;
    std::string loader;

    explicit Build(std::uint32_t systemMB = 0) {
        loader = dir.Write("ubp.bin", std::string(100, 'L'));
        const std::string data = dir.Write("data.txt", "data");
        if (packer.get() != nullptr &&
            packer->Configure(1, loader.c_str(), "", 3 + systemMB, 0, systemMB, "U", "S", 0) == 1) {
            packer->AddUserFolder(Multi(data).c_str(), "docs");
            packer->AddSystemFolder(Multi(data).c_str(), nullptr);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Only a regular file (or nothing) at the image path may become the image.

struct PathCase {
    const char* name;
    // Makes the thing at the returned path inside dir; "" skips the row (GTEST_SKIP with why).
    std::function<std::string(const TempDir& dir, std::string& why)> make;
    bool systemImage; // the path is the system image's, else the user image's
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

std::string MakeFolder(const TempDir& dir, std::string&) {
    fs::create_directory(dir.File("image.img"));
    dir.Write("image.img/inside.txt", "inside");
    return dir.File("image.img");
}

#if !defined(_WIN32)
// A character-device node like the system's null device, made in the test's own folder.
std::string MakeDeviceNode(const TempDir& dir, const std::string& name, std::string& why) {
    const std::string path = dir.File(name);
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        why = "mknod is not permitted here: " + std::string(std::strerror(errno));
        return "";
    }
    return path;
}

std::string MakeSymlinkTo(const TempDir& dir, const std::string& target) {
    const std::string path = dir.File("image.img");
    fs::create_symlink(target, path);
    return path;
}

const PathCase kPathCases[] = {
    {"Folder", MakeFolder, false},
    {"FolderAsSystemImage", MakeFolder, true},
    {"SymlinkToAFile",
     [](const TempDir& dir, std::string&) {
         return MakeSymlinkTo(dir, dir.Write("target.img", "an earlier image"));
     },
     false},
    {"SymlinkToADeviceNode",
     [](const TempDir& dir, std::string& why) {
         const std::string node = MakeDeviceNode(dir, "null-node", why);
         return node.empty() ? node : MakeSymlinkTo(dir, node);
     },
     false},
    {"DanglingSymlink",
     [](const TempDir& dir, std::string&) { return MakeSymlinkTo(dir, dir.File("missing.img")); },
     false},
    {"Fifo",
     [](const TempDir& dir, std::string&) {
         const std::string path = dir.File("image.img");
         return ::mkfifo(path.c_str(), 0666) == 0 ? path : std::string();
     },
     false},
    {"DeviceNode",
     [](const TempDir& dir, std::string& why) { return MakeDeviceNode(dir, "image.img", why); },
     false},
    {"Socket",
     [](const TempDir& dir, std::string& why) {
         const std::string path = dir.File("image.img");
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (path.size() >= sizeof address.sun_path) {
             why = "the temporary folder's path is too long for a socket";
             return std::string();
         }
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound =
             fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0)
             ::close(fd);
         return bound ? path : std::string();
     },
     false},
};
#else
const PathCase kPathCases[] = {
    {"Folder", MakeFolder, false},
    {"FolderAsSystemImage", MakeFolder, true},
    // Device names open the device in any folder, with any extension: refused by name, so
    // nothing is written anywhere.
    {"NulDeviceName", [](const TempDir& dir, std::string&) { return dir.File("NUL.img"); }, false},
    {"DeviceNamespace",
     [](const TempDir&, std::string&) { return std::string("\\\\.\\kt48-no-such-device"); }, false},
};
#endif

class ImagePathKind : public testing::TestWithParam<PathCase> {};

TEST_P(ImagePathKind, BuildFailsAndLeavesItAsItWas) {
    const PathCase& c = GetParam();
    Build build(c.systemImage ? 1 : 0);
    ASSERT_NE(build.packer.get(), nullptr);
    ASSERT_EQ(build.packer.ErrorText(), "");
    std::string why;
    const std::string path = c.make(build.dir, why);
    if (path.empty()) {
        ASSERT_FALSE(why.empty()) << "the row could not make its path";
        GTEST_SKIP() << why;
    }
    const std::set<std::string> before = Snapshot(build.dir.path());
    const std::string other = build.dir.File("other.img");
    const std::string& user = c.systemImage ? other : path;
    const std::string& system = c.systemImage ? path : other;

    EXPECT_EQ(build.packer->Build(user.c_str(), system.c_str()), 0);
    EXPECT_EQ(build.packer.ErrorText(), c.systemImage ? kSystemFail : kUserFail);
    EXPECT_EQ(Snapshot(build.dir.path()), before) << "nothing changed, nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImagePathKind, testing::ValuesIn(kPathCases),
                         kt48::test::CaseName());

TEST(ImagePath, ARegularFileIsReplacedAndNothingElseIsLeft) {
    Build build;
    ASSERT_NE(build.packer.get(), nullptr);
    const std::string image = build.dir.Write("user.img", std::string(1 << 20, 'x'));
    const std::set<std::string> before = Snapshot(build.dir.path());
    ASSERT_EQ(build.packer->Build(image.c_str(), build.dir.File("system.img").c_str()), 1)
        << build.packer.ErrorText();
    const std::string packed = ReadText(image);
    ASSERT_GT(packed.size(), 16384u + 64 * 512);
    EXPECT_EQ(packed.substr(0, 100), std::string(100, 'L'));
    EXPECT_EQ(packed.substr(16384 + 510, 2), "\x55\xAA");
    std::set<std::string> after = Snapshot(build.dir.path());
    after.erase("user.img " + std::to_string(static_cast<int>(fs::file_type::regular)) + " = " +
                packed);
    std::set<std::string> expected = before;
    expected.erase("user.img " + std::to_string(static_cast<int>(fs::file_type::regular)) + " = " +
                   std::string(1 << 20, 'x'));
    EXPECT_EQ(after, expected) << "only the image changed";
}

// ---------------------------------------------------------------------------------------------
// Paths are never cut: a path one character too long for its buffer would otherwise name the
// file of the path one shorter.

// A file whose path is exactly length characters (the last component grows to fit).
std::string PathOfLength(const TempDir& dir, std::size_t length, const std::string& content) {
    const std::string folder = dir.File("");
    EXPECT_LT(folder.size() + 10, length) << "the temporary folder's path is too long";
    const std::string path = folder + std::string(length - folder.size(), 'n');
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(PathLength, LoaderPathOfTheFullBufferIsRefused) {
    TempDir dir;
    const std::string fits = PathOfLength(dir, 259, std::string(10, 'a'));
    const std::string tooLong = PathOfLength(dir, 260, std::string(20, 'b'));
    ASSERT_EQ(tooLong.substr(0, 259), fits);
    ModulePacker packer;
    ASSERT_NE(packer.get(), nullptr);
    EXPECT_EQ(packer->Configure(0, tooLong.c_str(), "", 4, 0, 0, "", "", 0), 0);
    EXPECT_EQ(packer.ErrorText(), kLoaderTooLarge);
    EXPECT_STREQ(packer.fields().m_paths[C_PackerKT48::kLoaderPath], "");
    ASSERT_EQ(packer->Configure(0, fits.c_str(), "", 4, 0, 0, "", "", 0), 1);
    EXPECT_EQ(std::string(packer.fields().m_paths[C_PackerKT48::kLoaderPath]), fits);
}

TEST(PathLength, RootFilePathOfTheFullBufferFailsItsImage) {
    TempDir dir;
    const std::string loader = dir.Write("ubp.bin", "L");
    const std::string fits = PathOfLength(dir, 259, std::string(10, 'a'));
    const std::string tooLong = PathOfLength(dir, 260, std::string(20, 'b'));
    const std::string image = dir.File("user.img");
    ModulePacker packer;
    ASSERT_NE(packer.get(), nullptr);
    ASSERT_EQ(packer->Configure(0, loader.c_str(), tooLong.c_str(), 4, 0, 0, "", "", 1), 1);
    EXPECT_EQ(packer->Build(image.c_str(), dir.File("system.img").c_str()), 0);
    EXPECT_EQ(packer.ErrorText(), kUserFail);
    EXPECT_FALSE(fs::exists(image));

    // The same root file placed for no image costs nothing.
    ASSERT_EQ(packer->Configure(0, loader.c_str(), tooLong.c_str(), 4, 0, 0, "", "", 0), 1);
    EXPECT_EQ(packer->Build(image.c_str(), dir.File("system.img").c_str()), 1)
        << packer.ErrorText();
    ASSERT_EQ(packer->Configure(0, loader.c_str(), fits.c_str(), 4, 0, 0, "", "", 1), 1);
    EXPECT_EQ(packer->Build(image.c_str(), dir.File("system.img").c_str()), 1)
        << packer.ErrorText();
    EXPECT_NE(ReadText(image).find(std::string(10, 'a')), std::string::npos)
        << "the root file of 259 characters is packed";
}

// ---------------------------------------------------------------------------------------------
// The host's process state is its own again when Build returns.

TEST(HostState, RuntimeLocaleIsTheHostsAfterBuild) {
    Build build;
    ASSERT_NE(build.packer.get(), nullptr);
    for (const char* locale : {"C", ""}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        const std::string before = std::setlocale(LC_ALL, nullptr);
        ASSERT_EQ(build.packer->Build(build.dir.File("user.img").c_str(),
                                      build.dir.File("system.img").c_str()),
                  1)
            << build.packer.ErrorText();
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before) << "host locale '" << locale << "'";
        // A failed build restores it too.
        ASSERT_EQ(build.packer->Build(build.dir.path().c_str(), build.dir.File("x.img").c_str()),
                  0);
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before) << "host locale '" << locale << "'";
    }
    std::setlocale(LC_ALL, "C");
}

#if !defined(_WIN32)
// Runs body in a child process and gives its exit status (-1 when it did not exit normally,
// with the signal that ended it in signal).
int InChild(const std::function<int()>& body, int& signal) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    signal = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    if (WIFSIGNALED(status))
        signal = WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Past the process's file-size limit a write fails (EFBIG) instead of killing the host with
// SIGXFSZ; the image fails with its message, and the host's handling of SIGXFSZ is as before.
TEST(HostState, FileSizeLimitFailsTheImage) {
    Build build;
    ASSERT_NE(build.packer.get(), nullptr);
    const std::string big = build.dir.Write("big.bin", std::string(3 << 20, 'B'));
    ASSERT_EQ(build.packer->Configure(1, build.loader.c_str(), "", 8, 0, 0, "U", "", 0), 1);
    ASSERT_EQ(build.packer->AddUserFolder(Multi(big).c_str(), nullptr), 1);
    const std::string image = build.dir.File("user.img");
    const std::set<std::string> before = Snapshot(build.dir.path());
    enum : int { Failed = 10, Built, MessageWrong, HandlerChanged };
    int signal = 0;
    const int status = InChild(
        [&] {
            const rlimit limit{1 << 20, 1 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (build.packer->Build(image.c_str(), build.dir.File("system.img").c_str()) != 0)
                return int(Built);
            if (build.packer.ErrorText() != kUserFail)
                return int(MessageWrong);
            struct sigaction now {};
            ::sigaction(SIGXFSZ, nullptr, &now);
            return now.sa_handler == SIG_DFL ? int(Failed) : int(HandlerChanged);
        },
        signal);
    EXPECT_EQ(signal, 0) << "ended by signal " << signal;
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(Snapshot(build.dir.path()), before) << "no image and no temporary file left";
}

// The last small writes of a build reach the image file only when it closes, after the library
// has stopped reporting errors: a limit that cuts just the file's data block still fails the
// image instead of leaving a cut one that claims success.
TEST(HostState, AFailedLastWriteBackFailsTheImage) {
    Build build;
    ASSERT_NE(build.packer.get(), nullptr);
    const std::string marker(300, 'Q');
    const std::string small = build.dir.Write("small.txt", marker);
    ASSERT_EQ(build.packer->Configure(1, build.loader.c_str(), "", 8, 0, 0, "U", "", 0), 1);
    ASSERT_EQ(build.packer->AddUserFolder(Multi(small).c_str(), nullptr), 1);
    // Where the file's data lands, from a build without a limit.
    const std::string image = build.dir.File("user.img");
    ASSERT_EQ(build.packer->Build(image.c_str(), build.dir.File("system.img").c_str()), 1);
    const std::string built = ReadText(image);
    const size_t data = built.find(marker);
    ASSERT_NE(data, std::string::npos);
    ASSERT_EQ(built.size(), (data / 4096 + 1) * 4096) << "the data block ends the file";
    fs::remove(image);
    const std::set<std::string> before = Snapshot(build.dir.path());
    enum : int { Failed = 10, Built, MessageWrong };
    int signal = 0;
    const int status = InChild(
        [&] {
            const rlim_t cut = data / 512 * 512;
            const rlimit limit{cut, cut};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (build.packer->Build(image.c_str(), build.dir.File("system.img").c_str()) != 0)
                return int(Built);
            return build.packer.ErrorText() == kUserFail ? int(Failed) : int(MessageWrong);
        },
        signal);
    EXPECT_EQ(signal, 0) << "ended by signal " << signal;
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(Snapshot(build.dir.path()), before) << "no image and no temporary file left";
}
#endif

} // namespace
