// The SDK as a third-party host meets it: a host (sdk_host/host.cpp) built against an installed
// tree alone, once through pkg-config and once through find_package(kt48pack), configures and
// builds through the installed module with the values of packing_rules.h and extends its images
// as ipacker.h says (fsck.fat and mtools judge them), and meets every message ipacker.h lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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
using kt48::test::Shell;
using kt48::test::WriteAll;

namespace {

// Both builders compile the sources in this folder: the pkg-config one takes host.cpp directly,
// the CMake one configures the folder as a project.
const fs::path kHostSource = fs::path(KT48_SOURCE_DIR) / "tests/install/sdk_host";
constexpr uint64_t kLoaderAreaAhead8 = 8192; // the host builds in mode ahead8

// Builds the host against the installed tree usr in folder work; its path, or empty (log
// written to work/build.log).
using HostBuilder = fs::path (*)(const fs::path& usr, const fs::path& work);

// Asks pkg-config for two things, the compiler flags and the package's module variable, then
// compiles host.cpp in a single command. The CMake package files play no part here.
fs::path WithPkgConfig(const fs::path& usr, const fs::path& work) {
    // Set as a prefix on each command, so it holds for that command alone and pkg-config searches
    // the installed tree ahead of its default folders.
    const std::string env = "PKG_CONFIG_PATH=" + Quote((usr / "share/pkgconfig").string()) + " ";
    const fs::path log = work / "build.log", flags = work / "cflags", module = work / "module";
    // The answers go to files of their own while errors are appended to the log, so a warning can
    // never end up among the compiler flags. The first failing query ends the function with an
    // empty path.
    if (Shell(env + "pkg-config --cflags kt48pack >" + Quote(flags.string()) + " 2>>" +
              Quote(log.string())) != 0 ||
        Shell(env + "pkg-config --variable=module kt48pack >" + Quote(module.string()) + " 2>>" +
              Quote(log.string())) != 0)
        return {};
    // pkg-config ends its output with a newline, which would cut the shell command in two if it
    // stayed in.
    auto line = [](const fs::path& p) {
        return std::regex_replace(ReadAll(p), std::regex("\n"), "");
    };
    const fs::path host = work / "sdk_host";
    // The flags stay unquoted so that the shell splits them into separate arguments. The module
    // path needs two layers of quotes: the inner ones belong to the macro, making HOST_MODULE a
    // string literal, and the outer Quote keeps the shell from taking them away.
    const std::string command = Quote(KT48_CXX) + " -std=c++17 " + kt48::test::HostCompilerFlags() +
                                " " + line(flags) + " " +
                                Quote("-DHOST_MODULE=\"" + line(module) + "\"") + " " +
                                Quote((kHostSource / "host.cpp").string()) + " -o " +
                                Quote(host.string()) + " -ldl >>" + Quote(log.string()) + " 2>&1";
    return Shell(command) == 0 ? host : fs::path();
}

fs::path WithCmakePackage(const fs::path& usr, const fs::path& work) {
    const fs::path build = work / "build", log = work / "build.log";
    // CMAKE_PREFIX_PATH is what leads find_package to the installed tree. Compiler and extra flags
    // are the same as in the pkg-config builder.
    const std::string configure = Quote(KT48_CMAKE) + " -S " + Quote(kHostSource.string()) +
                                  " -B " + Quote(build.string()) +
                                  " -G Ninja -DCMAKE_PREFIX_PATH=" + Quote(usr.string()) +
                                  " -DCMAKE_CXX_COMPILER=" + Quote(KT48_CXX) +
                                  " -DCMAKE_CXX_FLAGS=" + Quote(kt48::test::HostCompilerFlags());
    // Configuring starts the log afresh and building appends to it, so the log printed on failure
    // covers both steps.
    if (Shell(configure + " >" + Quote(log.string()) + " 2>&1") != 0 ||
        Shell(Quote(KT48_CMAKE) + " --build " + Quote(build.string()) + " >>" +
              Quote(log.string()) + " 2>&1") != 0)
        return {};
    return build / "sdk_host";
}

struct HostCase {
    const char* name;
    HostBuilder build;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

// All or nothing: a short read sets the stream's fail state and gives an empty string, so 512
// bytes asked of a 300-byte file yield none. Callers compare the size before they index into the
// result.
std::string ReadAt(const fs::path& file, uint64_t offset, size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    std::string data(bytes, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    return in ? data : std::string();
}

// Little-endian value of the four bytes from at, which must all lie inside bytes. The highest byte
// is taken first: 00 00 01 00 gives 65536. Without the cast to uint8_t a byte from 0x80 up could
// be sign-extended and overwrite the bits already collected.
uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// An image whose disk starts at offset: the file is exactly as long as its partition table
// says, the volume is FAT16 with 32 sectors per cluster, and fsck.fat finds nothing in it.
void ExpectWholeCleanDisk(const fs::path& image, uint64_t offset) {
    SCOPED_TRACE(image.string());
    const std::string table = ReadAt(image, offset, 512);
    ASSERT_EQ(table.size(), 512u);
    // The first partition entry begins at byte 446 of the table sector; its start sector lies 8
    // bytes in and its sector count 12 bytes in. Both are widened to 64 bits so that the products
    // with 512 below cannot wrap.
    const uint64_t first = Le32(table, 454), count = Le32(table, 458);
    EXPECT_EQ(fs::file_size(image), offset + (first + count) * 512);
    const std::string boot = ReadAt(image, offset + first * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    // Byte 13 of the boot sector is the cluster size in sectors, and the type text of a FAT12 or
    // FAT16 volume stands at byte 54.
    EXPECT_EQ(static_cast<uint8_t>(boot[13]), 32) << "sectors per cluster";
    EXPECT_EQ(boot.substr(54, 8), "FAT16   ");
    const fs::path partition = image.string() + ".partition";
    // fsck.fat expects the volume at the start of its file, so the partition is cut out first.
    // With skip and count given in bytes, the start need not be a multiple of the 64 KiB block:
    // 8192 + 64 * 512 = 40960 is not. Blocks of zeros become holes in the copy.
    ASSERT_EQ(Shell("dd if=" + Quote(image.string()) + " of=" + Quote(partition.string()) +
                    " bs=65536 iflag=skip_bytes,count_bytes conv=sparse status=none skip=" +
                    std::to_string(offset + first * 512) + " count=" + std::to_string(count * 512)),
              0);
    // The -n option makes fsck.fat check without repairing, so a fault shows up in the exit
    // status.
    const RunResult fsck = RunProgram("fsck.fat", {"-n", partition.string()}, ".");
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// A file of the volume in image at offset, through mtools.
std::string VolumeFile(const fs::path& image, uint64_t offset, const std::string& path) {
    const fs::path out = image.string() + ".file";
    // Without this a failed copy would hand back the bytes of the file fetched before it.
    fs::remove(out);
    // The volume is taken to start 64 sectors after the disk: with the disk at 8192, mtools is
    // pointed at byte 40960.
    Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " +
          Quote(image.string() + "@@" + std::to_string(offset + 64 * 512)) + " " +
          Quote("::" + path) + " " + Quote(out.string()) + " 2>/dev/null");
    return ReadAll(out);
}

class SdkHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(SdkHost, BuildsAgainstTheInstalledTreeAndWritesWholeCleanImages) {
    kt48::test::TempDir dir;
    const fs::path root = dir.path(), usr = root / "usr", work = root / "work";
    fs::create_directories(work);
    // Each instance installs into its own temporary folder, so the two builders never share a
    // tree.
    ASSERT_TRUE(kt48::test::CmakeInstall(usr, root / "install.log"))
        << ReadAll(root / "install.log");
    const fs::path host = GetParam().build(usr, work);
    ASSERT_FALSE(host.empty()) << ReadAll(work / "build.log");

    const fs::path run = root / "run";
    fs::create_directories(run / "files");
    WriteAll(run / "files/root.txt", "in the root folder\n");
    WriteAll(run / "files/hello.txt", "hello from a third-party host\n");
    WriteAll(run / "files/system.cfg", "system=1\n");
    const RunResult r = RunProgram(host.string(), {run.string()}, run.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("module: ([^\n]+)\n"))) << r.out;
    // Compares file identity and not text, so any spelling of the path to the installed module
    // passes.
    EXPECT_TRUE(fs::equivalent(fs::path(m[1].str()), usr / "lib/kt48pack/libQ31KT48Packer.so"))
        << m[1];
    // The host provoked each failure the header lists: the same messages ("N" of the loader
    // message stands for the number the module prints there).
    std::set<std::string> printed, listed;
    // Only a number that ends the message is replaced: "than 8192." becomes "than N.", the way the
    // header writes it. Sets are compared, so a message provoked twice counts once.
    const std::regex message("message: ([^\n]+)\n"), number(" [0-9]+\\.$");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), message);
         it != std::sregex_iterator(); ++it)
        printed.insert(std::regex_replace((*it)[1].str(), number, " N."));
    const std::string header = ReadAll(usr / "include/kt48pack/ipacker.h");
    // Takes the quoted text of each header comment line that has exactly three spaces between the
    // slashes and the opening quote; a reformatted header would no longer match.
    const std::regex entry(R"re(\n//   "([^"]+)")re");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), entry);
         it != std::sregex_iterator(); ++it)
        listed.insert((*it)[1].str());
    EXPECT_EQ(printed, listed);
    // Two empty sets would also be equal, so the count guards against patterns that match nothing.
    EXPECT_EQ(listed.size(), 6u);

    const fs::path user = run / "user.img", system = run / "system.img";
    // Only the user image has the loader area ahead of its disk; the disk of the system image
    // starts at byte 0.
    ExpectWholeCleanDisk(user, kLoaderAreaAhead8);
    ExpectWholeCleanDisk(system, 0);
    EXPECT_EQ(VolumeFile(user, kLoaderAreaAhead8, "/root.txt"), "in the root folder\n");
    EXPECT_EQ(VolumeFile(user, kLoaderAreaAhead8, "/docs/hello/hello.txt"),
              "hello from a third-party host\n");
    EXPECT_EQ(VolumeFile(system, 0, "/system.cfg"), "system=1\n");
    EXPECT_EQ(ReadAt(user, 0, 100), std::string(100, 'L')) << "the loader leads the user image";
}

INSTANTIATE_TEST_SUITE_P(Sdk, SdkHost,
                         ::testing::Values(HostCase{"PkgConfig", &WithPkgConfig},
                                           HostCase{"CmakePackage", &WithCmakePackage}),
                         kt48::test::CaseName());

} // namespace
