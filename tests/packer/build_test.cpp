// Whole builds through the plug-in's public interface: the module is loaded at run time and
// driven only through I_Packer, like the host build tool does; every image is checked byte by
// byte where its layout is fixed and by fsck.fat, mtools and 7-Zip where the volume is concerned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "image_check.h"
#include "packer_module.h"

namespace fs = std::filesystem;
using namespace kt48::test;

namespace {

// Creates missing parent folders and replaces an earlier file. The stream is a temporary that
// closes at the end of the statement, so the bytes are on the file before the next call reads it.
void WriteHostFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Host files registered for the folders of one volume, and what that volume must then hold.
class HostTree {
  public:
    // The label is only recorded as an expectation; the test has to pass the same text to
    // Configure itself.
    HostTree(std::string hostRoot, std::string label) : m_root(std::move(hostRoot)) {
        expected.label = std::move(label);
    }

    // A host file of content, registered for volume folder (canonical, "\\" for the root).
    std::string AddFile(const std::string& folder, const std::string& name,
                        const std::string& content) {
        // Each file gets a numbered source folder of its own, so one name can be registered twice
        // with different content: in the sample tree the two dup.txt lie in src6 and src7.
        const std::string host = m_root + "/src" + std::to_string(m_serial++) + "/" + name;
        WriteHostFile(host, content);
        Register(folder, host);
        // A second file of the same folder and name overwrites the first expectation, which is the
        // rule that the later registration wins.
        expected.files[VolumePath(folder, name)] = content;
        return host;
    }
    // A folder registered with no files: it is still created in the volume.
    void AddEmptyFolder(const std::string& folder) {
        // Called for its side effect: it makes an entry with an empty file list, which
        // RegisterWith later sends as a list without paths.
        Folder(folder);
        AddFolders(folder);
    }
    // Registers a host path as it is (no file written, nothing expected in the volume).
    void Register(const std::string& folder, const std::string& hostPath) {
        // The folder itself still becomes an expected one through AddFolders. Where the file
        // should arrive too, the test adds it to expected.files by hand.
        Folder(folder).push_back(hostPath);
        AddFolders(folder);
    }

    // Registering changes nothing in the tree, so one tree can serve several packers, as in the
    // test with two processes.
    void RegisterUser(I_Packer* packer) const { RegisterWith(packer, false); }
    void RegisterSystem(I_Packer* packer) const { RegisterWith(packer, true); }

    // Public because the tests complete it: FAT type and cluster size depend on the volume's size
    // and not on the tree.
    ExpectedVolume expected;

  private:
    // Turns a registered folder into the key form of expected.files, with slashes and no leading
    // one: "\\docs\\img" and "a" give "docs/img/a", the root folder just "a".
    static std::string VolumePath(const std::string& folder, const std::string& name) {
        std::string path = folder == "\\" ? "" : folder.substr(1) + "/";
        for (char& c : path) {
            if (c == '\\') {
                c = '/';
            }
        }
        return path + name;
    }
    // The folder and each folder above it, as the volume lists them.
    void AddFolders(const std::string& folder) {
        // Cuts the path at each backslash and at its end: "\\docs\\img" stops at 5 and 9 and adds
        // "docs" and "docs/img". Starting at 2 skips the leading backslash and makes the root, of
        // length 1, add nothing.
        for (std::size_t end = 2; end <= folder.size(); ++end) {
            if (end == folder.size() || folder[end] == '\\') {
                std::string path = folder.substr(1, end - 1);
                std::replace(path.begin(), path.end(), '\\', '/');
                expected.folders.insert(path);
            }
        }
    }
    // Finds the folder's list or appends a new one. The reference holds only until the next new
    // folder, since emplace_back may move the entries, so callers use it at once.
    std::vector<std::string>& Folder(const std::string& folder) {
        for (auto& entry : m_folders) {
            if (entry.first == folder) {
                return entry.second;
            }
        }
        m_folders.emplace_back(folder, std::vector<std::string>());
        return m_folders.back().second;
    }
    // Sends one call per folder, in order of first registration. The paths travel as one block,
    // each closed by a NUL and the list by one more: "a\0b\0\0". A folder without files sends an
    // empty list, which is how the empty folder reaches the packer.
    void RegisterWith(I_Packer* packer, bool system) const {
        for (const auto& [folder, files] : m_folders) {
            std::string multi;
            for (const std::string& file : files) {
                multi += file;
                multi += '\0';
            }
            multi += '\0';
            if (system) {
                packer->AddSystemFolder(multi.c_str(), folder.c_str());
            } else {
                packer->AddUserFolder(multi.c_str(), folder.c_str());
            }
        }
    }

    std::string m_root;
    int m_serial = 0;
    // A vector and not a map, because the order of registration has to survive: the name clash
    // test relies on which file is copied first.
    std::vector<std::pair<std::string, std::vector<std::string>>> m_folders;
};

// A tree that exercises the copy: empty, odd and block-sized files, long and non-ASCII names,
// nested and empty folders, and a file name registered twice (the later one wins).
void FillSampleTree(HostTree& tree, unsigned seed) {
    // The sizes sit at the edges of a 512-byte sector: 0, 1, 511, 512, 513 and 1024 bytes, with
    // 70000 bytes to span many clusters. Each file has its own seed; with the bases 1 and 50 used
    // below, the two volumes share none.
    tree.AddFile("\\", "readme.txt", Content(100, seed));
    tree.AddFile("\\", "empty.bin", "");
    tree.AddFile("\\", "Long File Name With Spaces.data", Content(1024, seed + 1));
    tree.AddFile("\\", "Grüße ünïcödé.txt", Content(513, seed + 2));
    tree.AddFile("\\docs", "a.txt", Content(511, seed + 3));
    tree.AddFile("\\docs", "b.txt", Content(512, seed + 4));
    tree.AddFile("\\docs", "dup.txt", Content(300, seed + 5));
    tree.AddFile("\\docs", "dup.txt", Content(700, seed + 6));
    tree.AddFile("\\docs\\img\\deep", "picture.raw", Content(70000, seed + 7));
    tree.AddFile("\\lower\\MiXeD.Case", "x", Content(1, seed + 8));
    tree.AddEmptyFolder("\\empty");
}

// EXPECT is used because ASSERT cannot return from a function with a result. The pointer can
// therefore be null, and each caller asserts it before use.
PackerPtr MakePacker() {
    I_Packer* packer = NewPacker();
    EXPECT_NE(packer, nullptr) << ModuleError();
    return PackerPtr(packer);
}

// Packs the format argument of Configure: placement in the low bits, the forced type from bit 24,
// the selector from bit 28. Selector 5, type 2 and placement 1 give 0x52000001. Without a forced
// type the selector is dropped.
uint32_t FormatCode(uint32_t placement, uint32_t forcedType, uint32_t selector) {
    return forcedType ? (selector << 28 | forcedType << 24 | placement) : placement;
}

// ---------------------------------------------------------------------------------------------
// Successful builds.

struct BuildCase {
    const char* name;
    uint32_t mode;
    uint32_t totalMB, reservedMB, systemMB;
    // Placement 1 puts the root file into the user volume, 2 into the system volume, 0 into
    // neither. Forced type 1 goes with an expected FAT16, 2 with FAT32, and 0 leaves the choice to
    // the packer.
    uint32_t placement, forcedType, selector;
    std::size_t loaderSize;
    uint32_t userFat, userPerCluster; // expected
    // Both stay 0 when systemMB is 0, because then no system image is checked.
    uint32_t systemFat, systemPerCluster;
    const char* userLabel = "USER DISK";
    const char* systemLabel = "sys";
};
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildImages : public ::testing::TestWithParam<BuildCase> {};

// Runs one table row from Configure to the checks. The expectations are put together from the row
// and the two trees, never from what the packer reports.
TEST_P(BuildImages, ProduceCleanVolumesHoldingTheHostTree) {
    const BuildCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string loader = Content(c.loaderSize, 99);
    const std::string loaderPath = dir.Write("ubp.bin", loader);
    // This write is for the path, whose file name holds a space; the next line supplies the
    // content.
    const std::string rootFile = dir.Write("rootfile/Boot Config.ini", "");
    WriteHostFile(rootFile, Content(2000, 42));

    HostTree user(dir.File("user-src"), c.userLabel);
    FillSampleTree(user, 1);
    HostTree system(dir.File("sys-src"), c.systemLabel);
    // Without a system image the tree stays empty, and RegisterSystem then makes no call at all.
    if (c.systemMB) {
        FillSampleTree(system, 50);
    }
    // With placement 0 the root file is still passed to Configure but expected in neither volume,
    // so a build that copied it anyway would not match the tree.
    HostTree& rooted = c.placement == 2 ? system : user;
    if (c.placement == 1 || c.placement == 2) {
        rooted.expected.files["Boot Config.ini"] = Content(2000, 42);
    }

    PackerPtr packer = MakePacker();
    ASSERT_TRUE(packer);
    ASSERT_EQ(packer->Configure(c.mode, loaderPath.c_str(), rootFile.c_str(), c.totalMB,
                                c.reservedMB, c.systemMB, c.userLabel, c.systemLabel,
                                FormatCode(c.placement, c.forcedType, c.selector)),
              1)
        << ErrorText(packer.get());
    user.RegisterUser(packer.get());
    system.RegisterSystem(packer.get());
    const std::string userImage = dir.File("out/user.img");
    const std::string systemImage = dir.File("out/system.img");
    fs::create_directories(dir.File("out"));
    ASSERT_EQ(packer->Build(userImage.c_str(), systemImage.c_str()), 1) << ErrorText(packer.get());
    EXPECT_EQ(ErrorText(packer.get()), "");

    // Bytes reserved ahead of the disk in the user image. Mode 0 has no such area, since there the
    // loader lies inside the image.
    const uint32_t area = c.mode == 1 ? 16384 : c.mode == 2 ? 8192 : 0;
    // The user image gets what reserve, system image and loader area leave over. For
    // Mode1Fat16WithSystem that is (30 - 1 - 8) * 1024 - 16 = 21488 KB, or 42976 sectors at two
    // per KB.
    const uint64_t userKB = (uint64_t(c.totalMB) - c.reservedMB - c.systemMB) * 1024 - area / 1024;
    user.expected.fatType = c.userFat;
    user.expected.sectorsPerCluster = c.userPerCluster;
    CheckImage(userImage, ExpectedLayout{userKB * 2, area, c.mode == 0, loader}, user.expected,
               dir.File("check-user"));
    // A system image takes its full size, 2048 sectors per MB, and carries no loader. With
    // systemMB at 0 no file may appear at its path.
    if (c.systemMB) {
        system.expected.fatType = c.systemFat;
        system.expected.sectorsPerCluster = c.systemPerCluster;
        CheckImage(systemImage, ExpectedLayout{uint64_t(c.systemMB) * 2048, 0, false, ""},
                   system.expected, dir.File("check-system"));
    } else {
        EXPECT_FALSE(fs::exists(systemImage));
    }
    // Only the sectors written cost space: the image file is never pre-sized.
    struct stat info = {};
    // st_blocks counts units of 512 bytes whatever the file system's block size. The limit of 16
    // MiB matters for the large rows, where an image is about 2100 MB long but holds little data.
    ASSERT_EQ(::stat(userImage.c_str(), &info), 0);
    EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 16u << 20);
    EXPECT_FALSE(fs::exists(dir.File("out/user.tmp")));
}

// Loaders of 16384 bytes in mode 0 and 8192 in mode 2 are the largest accepted; one byte more is
// refused in the failure cases below. The other end is covered by loaders of 0 and 1 byte.
// ELEVENCHARS fills the 11 characters of a FAT label, next to an empty system label. The row
// ForcedFat32Selector2 passes selector 5 and expects 64 sectors per cluster.
INSTANTIATE_TEST_SUITE_P(
    Modes, BuildImages,
    ::testing::Values(
        //        name                  mode total res sys place type sel loader user    system
        BuildCase{"Mode0Fat12", 0, 3, 0, 0, 0, 0, 0, 700, 12, 2, 0, 0},
        BuildCase{"Mode0Fat12RootFile", 0, 4, 0, 0, 1, 0, 0, 16384, 12, 8, 0, 0},
        BuildCase{"Mode1Fat16WithSystem", 1, 30, 1, 8, 2, 0, 0, 100, 16, 4, 16, 2},
        BuildCase{"Mode2Fat32WithSystem", 2, 700, 0, 4, 1, 0, 0, 8192, 32, 16, 12, 8},
        BuildCase{"Mode2Fat12WithSystem", 2, 6, 0, 2, 2, 0, 0, 5000, 12, 8, 12, 2},
        BuildCase{"Mode0Fat16By100MB", 0, 100, 0, 0, 0, 0, 0, 0, 16, 16, 0, 0},
        BuildCase{"Mode1Fat12System", 1, 12, 0, 3, 0, 0, 0, 1, 16, 2, 12, 2, "ELEVENCHARS", ""},
        BuildCase{"ForcedFat16Selector0", 0, 200, 0, 0, 0, 1, 0, 10, 16, 16, 0, 0},
        BuildCase{"ForcedFat16Selector1", 0, 200, 0, 0, 0, 1, 1, 10, 16, 32, 0, 0},
        BuildCase{"ForcedFat16Selector2", 2, 200, 0, 0, 0, 1, 2, 10, 16, 64, 0, 0},
        BuildCase{"ForcedFat32Selector0", 0, 2100, 0, 0, 0, 2, 0, 10, 32, 16, 0, 0},
        BuildCase{"ForcedFat32Selector1", 1, 2100, 0, 0, 0, 2, 1, 10, 32, 32, 0, 0},
        BuildCase{"ForcedFat32Selector2", 0, 2100, 0, 0, 1, 2, 5, 10, 32, 64, 0, 0},
        BuildCase{"ForcedFat16WithSystem", 1, 400, 0, 200, 2, 1, 0, 10, 16, 16, 16, 16}),
    kt48::test::CaseName());

// The build of the name tests: the user volume alone in a 3 MB image, a 10-byte loader inside
// it, judged against user.expected.
void BuildUserImageAndCheck(TempDir& dir, HostTree& user, const char* label) {
    const std::string loaderPath = dir.Write("ubp.bin", Content(10, 1));
    PackerPtr packer = MakePacker();
    ASSERT_TRUE(packer);
    ASSERT_EQ(packer->Configure(0, loaderPath.c_str(), "", 3, 0, 0, label, "", 0), 1);
    user.RegisterUser(packer.get());
    const std::string image = dir.File("user.img");
    ASSERT_EQ(packer->Build(image.c_str(), dir.File("system.img").c_str()), 1)
        << ErrorText(packer.get());
    // 3 MB are 3 * 2048 = 6144 sectors, with no area ahead of the disk.
    CheckImage(image, ExpectedLayout{6144, 0, true, Content(10, 1)}, user.expected,
               dir.File("check"));
}

// A name outside the Basic Multilingual Plane reaches the volume as a surrogate pair in its long
// name. mtools writes and reads only BMP names, so 7-Zip alone judges this one.
TEST(BuildNames, FourByteUtf8NameBecomesASurrogatePair) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    HostTree user(dir.File("user-src"), "NAMES");
    // A file name and a folder name each carry a four-byte sequence, so both kinds of directory
    // entry are covered.
    user.AddFile("\\", "party \xF0\x9F\x8E\x89 time.txt", Content(3000, 2));
    user.AddFile("\\\xF0\x9F\x93\x81 folder", "inside.bin", Content(10, 3));
    user.expected.fatType = 12;
    user.expected.sectorsPerCluster = 2;
    user.expected.mtoolsReadsNames = false;

    BuildUserImageAndCheck(dir, user, "NAMES");
}

// U+0436 has the low byte '6': a host folder holding both "<U+0436>.txt" and "6.txt" must give the
// volume both files, whichever the packer copies first.
TEST(BuildNames, NameAbove8BitsAndItsLowBytesKeepBothFiles) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    HostTree user(dir.File("user-src"), "CLASH");
    // Both files must lie in one host folder and be registered in a chosen order, so they are
    // written here and passed to Register; AddFile would give each a folder of its own.
    const std::string hostFolder = dir.File("host");
    const std::string wide = "\xD0\xB6.txt";
    const std::string plain = "6.txt";
    WriteHostFile(hostFolder + "/" + wide, Content(1500, 2));
    WriteHostFile(hostFolder + "/" + plain, Content(700, 3));
    // The root copies the wide name first, the folder the plain one.
    user.Register("\\", hostFolder + "/" + wide);
    user.Register("\\", hostFolder + "/" + plain);
    // Same two files in the opposite order. If the names were told apart by low bytes only, one of
    // the files would be lost or replaced in either folder.
    user.Register("\\sub", hostFolder + "/" + plain);
    user.Register("\\sub", hostFolder + "/" + wide);
    // Register expects no files, so the contents are listed here, once for the root and once under
    // "sub/".
    for (const std::string folder : {"", "sub/"}) {
        user.expected.files[folder + wide] = Content(1500, 2);
        user.expected.files[folder + plain] = Content(700, 3);
    }
    user.expected.fatType = 12;
    user.expected.sectorsPerCluster = 2;

    BuildUserImageAndCheck(dir, user, "CLASH");
}

// A build replaces whatever file is at the image path, and a second build of the same object
// copies the same sources again.
TEST(BuildNames, RebuildReplacesTheFileAtTheImagePath) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string loaderPath = dir.Write("ubp.bin", Content(10, 1));
    // The old file has 8 MiB and the new image 3 MB, so a build that wrote over it without
    // replacing it would leave a file of the wrong length.
    const std::string image = dir.Write("user.img", Content(8 << 20, 5)); // larger than the image
    HostTree user(dir.File("user-src"), "AGAIN");
    FillSampleTree(user, 3);
    user.expected.fatType = 12;
    user.expected.sectorsPerCluster = 2;

    PackerPtr packer = MakePacker();
    ASSERT_TRUE(packer);
    ASSERT_EQ(packer->Configure(0, loaderPath.c_str(), "", 3, 0, 0, "AGAIN", "", 0), 1);
    user.RegisterUser(packer.get());
    // The packer is neither configured nor filled again between the rounds, so its settings and
    // file lists have to outlive a build. In the second round the file to replace is the image of
    // the first.
    for (int build = 0; build < 2; ++build) {
        ASSERT_EQ(packer->Build(image.c_str(), dir.File("system.img").c_str()), 1)
            << ErrorText(packer.get());
        CheckImage(image, ExpectedLayout{6144, 0, true, Content(10, 1)}, user.expected,
                   dir.File("check" + std::to_string(build)));
    }
}

// Files beside the image path that a build must never touch, whatever their names: each image
// is written under a name of its own, created only where nothing exists.
struct NeighbourCase {
    const char* name;
    uint32_t mode;
    const char* userImage;                  // below out/
    std::vector<const char*> neighbours;    // files made below out/ before the build
    // Needs at least one neighbour, because the test takes the front of the list.
    bool registered;                        // the first neighbour is also a registered file
    // Doubles as the switch for the system image: any name other than the default turns it on.
    const char* systemImage = "system.img"; // below out/; a system image is built when it is set
};
void PrintTo(const NeighbourCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildNeighbours : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(BuildNeighbours, SurviveAndTheImageIsWhole) {
    const NeighbourCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string loader = Content(300, 9);
    const std::string loaderPath = dir.Write("ubp.bin", loader);
    fs::create_directories(dir.File("out"));
    std::map<std::string, std::string> kept;
    for (const char* name : c.neighbours) {
        // In C++17 the right side of the assignment is evaluated first, so the first neighbour
        // gets seed 0 and the second seed 1, and their contents can be told apart.
        kept[dir.File(std::string("out/") + name)] =
            Content(70, static_cast<unsigned>(kept.size()));
        WriteHostFile(dir.File(std::string("out/") + name),
                      kept[dir.File(std::string("out/") + name)]);
    }
    HostTree user(dir.File("user-src"), "NEXT");
    user.AddFile("\\", "a.txt", Content(5000, 1));
    // The neighbour is already on disk, so it is registered by its path and its expected content
    // entered by hand, for example under "data/user.tmp".
    if (c.registered) {
        const std::string first = dir.File(std::string("out/") + c.neighbours.front());
        user.Register("\\data", first);
        user.expected.files[std::string("data/") + fs::path(first).filename().string()] =
            kept[first];
    }
    user.expected.fatType = 12;
    user.expected.sectorsPerCluster = 2;
    const bool withSystem = std::string(c.systemImage) != "system.img";

    PackerPtr packer = MakePacker();
    ASSERT_TRUE(packer);
    // The total grows by the 1 MB of the system image, which leaves 3 MB for the user image either
    // way; the size check below relies on it.
    ASSERT_EQ(packer->Configure(c.mode, loaderPath.c_str(), "", withSystem ? 4 : 3, 0,
                                withSystem ? 1 : 0, "NEXT", "SYS", 0),
              1);
    user.RegisterUser(packer.get());
    const std::string userImage = dir.File(std::string("out/") + c.userImage);
    const std::string systemImage = dir.File(std::string("out/") + c.systemImage);
    ASSERT_EQ(packer->Build(userImage.c_str(), systemImage.c_str()), 1) << ErrorText(packer.get());

    // Each neighbour must still have its bytes. One at the path of a requested system image is
    // left out, since the build is meant to replace that file.
    for (const auto& [path, content] : kept) {
        if (!(withSystem && path == systemImage)) {
            EXPECT_EQ(ReadBytes(path), content) << path;
        }
    }
    // The cases use modes 1 and 2 only. The image has (3072 - 16) * 2 = 6112 sectors in the first
    // and (3072 - 8) * 2 = 6128 in the second.
    const uint32_t area = c.mode == 1 ? 16384 : 8192;
    CheckImage(userImage, ExpectedLayout{(3 * 1024 - area / 1024) * 2, area, false, loader},
               user.expected, dir.File("check"));
    // The whole folder is compared with an exact set, so a forgotten temporary file shows up as an
    // extra name and a deleted neighbour as a lacking one, whatever names the packer picked.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.File("out"))) {
        left.insert(entry.path().string());
    }
    std::set<std::string> expected = {userImage};
    for (const auto& entry : kept) {
        expected.insert(entry.first);
    }
    if (withSystem) {
        expected.insert(systemImage);
    }
    EXPECT_EQ(left, expected) << "no temporary file is left behind";
}

// OwnTemporaryNamesTaken occupies two names a temporary file might get, and the last case makes
// user.tmp the system image itself, so a finished image must not be taken for a leftover.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildNeighbours,
    ::testing::Values(
        NeighbourCase{"UnrelatedTmpBesideAnAhead16Image", 1, "u.img", {"u.tmp"}, false},
        NeighbourCase{"ImageWithTmpExtension", 1, "user.tmp", {}, false},
        NeighbourCase{"TmpBesideTheImageIsARegisteredFile", 2, "user.img", {"user.tmp"}, true},
        NeighbourCase{
            "OwnTemporaryNamesTaken", 1, "user.img", {"user.img.tmp", "user.img.1.tmp"}, false},
        NeighbourCase{"TmpBesideTheImageIsTheSystemImage", 1, "user.img", {}, false, "user.tmp"}),
    kt48::test::CaseName());

// Two hosts building to one path at once: each that reports success leaves a whole image there
// (each writes its own temporary file and puts it in place in one step), and neither leaves
// anything else behind.
TEST(BuildTogether, TwoProcessesToOnePathEachLeaveAWholeImage) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string loader = Content(200, 4);
    const std::string loaderPath = dir.Write("ubp.bin", loader);
    HostTree user(dir.File("user-src"), "TOGETHER");
    // 12 MiB and twenty small files keep both builds busy for a while, which makes an overlap
    // likely; nothing forces one.
    user.AddFile("\\", "big.bin", Content(12 << 20, 1));
    for (int i = 0; i < 20; ++i) {
        user.AddFile("\\many", "file" + std::to_string(i) + ".txt", Content(3000 + i, i));
    }
    user.expected.fatType = 16;
    user.expected.sectorsPerCluster = 4;
    fs::create_directories(dir.File("out"));
    const std::string image = dir.File("out/user.img");

    pid_t children[2] = {};
    // Both children are started before either is waited for, otherwise the builds would run one
    // after the other.
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        // The child makes its own packer, so the two builds share nothing but the files. The comma
        // expression lets the void RegisterUser stand in the && chain. Leaving through _exit skips
        // destructors and exit handlers, so the child neither runs the TempDir's cleanup nor goes
        // on with the test program.
        if (child == 0) {
            I_Packer* packer = NewPacker();
            const bool built =
                packer != nullptr &&
                packer->Configure(1, loaderPath.c_str(), "", 30, 0, 0, "TOGETHER", "", 0) == 1 &&
                (user.RegisterUser(packer), true) &&
                packer->Build(image.c_str(), dir.File("out/system.img").c_str()) == 1;
            ::_exit(built ? 0 : 1);
        }
    }
    // Both builds have to be over before the folder is looked at. WIFEXITED comes first because a
    // child ended by a signal has no exit status to read.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // (30 * 1024 - 16) * 2 = 61408 sectors. Either child may have put its file in place last; with
    // the same input both must leave an image that passes.
    CheckImage(image, ExpectedLayout{(30 * 1024 - 16) * 2, 16384, false, loader}, user.expected,
               dir.File("check"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.File("out"))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"user.img"});
}

// ---------------------------------------------------------------------------------------------
// Failures: the message the host reads, and what is left on the host.

struct Scene {
    // Has to stay the first member: the initialisers of user and system call dir.File, and members
    // are built in order of declaration.
    TempDir dir;
    std::string loaderPath, rootFile, userImage, systemImage;
    HostTree user{dir.File("user-src"), "USER"};
    HostTree system{dir.File("sys-src"), "SYS"};
    std::vector<std::pair<std::string, std::string>> inputs; // files that must survive
};

// A build that Configure accepts and Build must refuse, with the message and the files the host is
// left with.
struct FailureCase {
    const char* name;
    uint32_t mode;
    uint32_t totalMB, reservedMB, systemMB;
    // Passed on as it is, in the layout FormatCode produces: 2u << 24 forces FAT32, and a plain 1
    // or 2 places the root file.
    uint32_t formatCode;
    const char* userLabel;
    const char* systemLabel;
    // Changes the scene after Configure and registration, before Build.
    std::function<void(Scene&)> arrange;
    const char* message;
    // Set where the fault concerns only the user image: the system image is finished by then and
    // must stay. Without a system image, or when that image itself fails, it is false.
    bool systemImageKept;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// True when path names (under any spelling) one of the files that must survive.
bool IsInput(const Scene& s, const std::string& path) {
    std::error_code error;
    for (const auto& input : s.inputs) {
        if (fs::equivalent(input.first, path, error)) {
            return true;
        }
    }
    return false;
}

class BuildFailure : public ::testing::TestWithParam<FailureCase> {};

// Checks a refusal in order: result and message, then the inputs, then the user image, the
// temporary file and the system image. A path that names an input is exempt from having to be
// absent.
TEST_P(BuildFailure, ReportsItsMessageAndLeavesNoImage) {
    const FailureCase& c = GetParam();
    Scene s;
    ASSERT_FALSE(s.dir.path().empty());
    s.loaderPath = s.dir.Write("ubp.bin", Content(100, 7));
    s.rootFile = s.dir.Write("root.bin", Content(600, 8));
    fs::create_directories(s.dir.File("out"));
    s.userImage = s.dir.File("out/user.img");
    s.systemImage = s.dir.File("out/system.img");
    s.user.AddFile("\\data", "one.txt", Content(1000, 1));
    s.system.AddFile("\\", "sys.txt", Content(1000, 2));
    // The order matters: cases that remove or rewrite the loader or the root file address them as
    // entries 0 and 1.
    s.inputs = {{s.loaderPath, Content(100, 7)}, {s.rootFile, Content(600, 8)}};

    PackerPtr packer = MakePacker();
    ASSERT_TRUE(packer);
    ASSERT_EQ(packer->Configure(c.mode, s.loaderPath.c_str(), s.rootFile.c_str(), c.totalMB,
                                c.reservedMB, c.systemMB, c.userLabel, c.systemLabel, c.formatCode),
              1)
        << ErrorText(packer.get());
    // Runs after Configure has accepted the files and before the trees are registered. A loader
    // can thus vanish or grow behind the packer's back, while files added to a tree here still
    // reach it.
    if (c.arrange) {
        c.arrange(s);
    }
    s.user.RegisterUser(packer.get());
    s.system.RegisterSystem(packer.get());

    EXPECT_EQ(packer->Build(s.userImage.c_str(), s.systemImage.c_str()), 0);
    EXPECT_EQ(ErrorText(packer.get()), c.message);
    // Catches a build that deletes or truncates a source before it notices the clash. Cases that
    // change an input themselves also adjust this list.
    for (const auto& [path, content] : s.inputs) {
        EXPECT_EQ(ReadBytes(path), content) << "input destroyed: " << path;
    }
    std::error_code error;
    // When both paths lead to one file and the system image is to be kept, the user path exists
    // rightfully and must not count as a leftover.
    const bool userIsSystem = fs::equivalent(s.userImage, s.systemImage, error);
    if (!IsInput(s, s.userImage) && !(c.systemImageKept && userIsSystem)) {
        EXPECT_FALSE(fs::exists(s.userImage)) << "user image left behind";
    }
    // A file at this name counts as a leftover unless it is one of the inputs or the kept system
    // image.
    const std::string temp = s.dir.File("out/user.tmp");
    const bool tempIsSystem = c.systemImageKept && fs::equivalent(temp, s.systemImage, error);
    EXPECT_FALSE(fs::exists(temp) && !IsInput(s, temp) && !tempIsSystem) << "temporary file left";
    if (c.systemImageKept) {
        // Kept whole: its partition table and its volume's boot sector are still there.
        const std::string image = ReadBytes(s.systemImage);
        // 65 sectors reach from the partition table in sector 0 to the end of the volume's boot
        // sector in sector 64. Both sectors end in the signature 55 AA, at bytes 510 and 33278.
        ASSERT_GE(image.size(), 65u * 512) << "system image lost";
        EXPECT_EQ(image.substr(510, 2), "\x55\xAA");
        EXPECT_EQ(image.substr(64 * 512 + 510, 2), "\x55\xAA");
    } else if (!IsInput(s, s.systemImage)) {
        EXPECT_FALSE(fs::exists(s.systemImage)) << "system image left behind";
    }
}

// The message tells the host which step failed: the user image, the system image or the packing of
// the loader.
const char kUserFail[] = "Create user image file fail.";
const char kSystemFail[] = "Create system image file fail.";
const char kPackFail[] = "Pack loader program fail.";

// Makes an existing input of the scene the file at path, and keeps it among those to survive.
void MakeInput(Scene& s, const std::string& path, const std::string& content) {
    WriteHostFile(path, content);
    s.inputs.emplace_back(path, content);
}

// Besides files that change, the table covers sizes that do not work out: 8 - 4 - 4 leaves 0 MB
// for the user image, and in mode 1 the loader area would even take 16 KB more than that. Mode 3
// passes Configure and is refused by Build only.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFailure,
    ::testing::Values(
        FailureCase{"MissingRegisteredFile", 0, 20, 0, 4, 0, "USER", "SYS",
                    [](Scene& s) { s.user.Register("\\data", s.dir.File("no-such-file")); },
                    kUserFail, true},
        FailureCase{"RegisteredPathIsAFolder", 1, 20, 0, 0, 0, "USER", "SYS",
                    [](Scene& s) {
                        // The path exists but is a folder, so a check for existence alone would
                        // let it through.
                        fs::create_directories(s.dir.File("a-folder"));
                        s.user.Register("\\data", s.dir.File("a-folder"));
                    },
                    kUserFail, false},
        FailureCase{"ForbiddenCharacterInSystemLabel", 0, 20, 0, 4, 0, "USER", "BAD*LABEL",
                    nullptr, kSystemFail, false},
        FailureCase{"ForbiddenCharacterInUserLabel", 0, 20, 0, 4, 0, "a?b", "SYS", nullptr,
                    kUserFail, true},
        FailureCase{"ForcedFat32DoesNotFit", 0, 20, 0, 0, 2u << 24, "USER", "SYS", nullptr,
                    kUserFail, false},
        FailureCase{"LoaderRemovedAfterConfigure", 1, 20, 0, 0, 0, "USER", "SYS",
                    [](Scene& s) {
                        // Configure saw the loader; Build must notice that it is gone. Its entry
                        // leaves the list, or the survival check would look for a file the case
                        // itself removed.
                        fs::remove(s.loaderPath);
                        s.inputs.erase(s.inputs.begin());
                    },
                    kPackFail, false},
        FailureCase{"LoaderRemovedAfterConfigureMode0", 0, 20, 0, 0, 0, "USER", "SYS",
                    [](Scene& s) {
                        // The same in mode 0, where the loader goes inside the image and not ahead
                        // of it.
                        fs::remove(s.loaderPath);
                        s.inputs.erase(s.inputs.begin());
                    },
                    kPackFail, false},
        FailureCase{"LoaderGrownMode2", 2, 20, 0, 0, 0, "USER", "SYS",
                    [](Scene& s) {
                        // One byte more than the 8192-byte area of mode 2. The entry takes over
                        // the new bytes, since those are what must survive the build.
                        WriteHostFile(s.loaderPath, Content(8193, 3));
                        s.inputs[0].second = Content(8193, 3);
                    },
                    "Pack loader program can't large than 8192.", false},
        FailureCase{"LoaderGrownMode0", 0, 20, 0, 0, 0, "USER", "SYS",
                    [](Scene& s) {
                        // Mode 0 has no area ahead of the disk, yet its loader is limited too:
                        // 16384 bytes pass and 16385 do not.
                        WriteHostFile(s.loaderPath, Content(16385, 3));
                        s.inputs[0].second = Content(16385, 3);
                    },
                    "Pack loader program can't large than 16384.", false},
        FailureCase{"LoaderGrownMode1", 1, 20, 0, 0, 0, "USER", "SYS",
                    [](Scene& s) {
                        // In mode 1 the limit equals the area of 16384 bytes ahead of the disk.
                        WriteHostFile(s.loaderPath, Content(16385, 3));
                        s.inputs[0].second = Content(16385, 3);
                    },
                    "Pack loader program can't large than 16384.", false},
        // Nothing built and nothing deleted: an earlier user image stays as it was.
        FailureCase{"RootFileForMissingSystemImage", 0, 20, 0, 0, 2, "USER", "SYS",
                    [](Scene& s) { MakeInput(s, s.userImage, "an earlier image"); }, "", false},
        FailureCase{"RootFileMissing", 0, 20, 0, 0, 1, "USER", "SYS",
                    [](Scene& s) {
                        // Entry 1 is the root file; the loader stays in the list and must survive.
                        fs::remove(s.rootFile);
                        s.inputs.erase(s.inputs.begin() + 1);
                    },
                    kUserFail, false},
        FailureCase{"Mode3", 3, 20, 0, 4, 0, "USER", "SYS", nullptr, kUserFail, true},
        FailureCase{"UserImageWithoutRoom", 0, 8, 4, 4, 0, "USER", "SYS", nullptr, kUserFail,
                    true},
        FailureCase{"UserImageNegative", 1, 8, 4, 4, 0, "USER", "SYS", nullptr, kUserFail, true},
        FailureCase{"EmptyUserImagePath", 0, 20, 0, 4, 0, "USER", "SYS",
                    [](Scene& s) { s.userImage = ""; }, kUserFail, true},
        // An image path that names an input fails before anything is deleted.
        FailureCase{"UserImageIsTheLoader", 0, 20, 0, 4, 0, "USER", "SYS",
                    [](Scene& s) {
                        // Differs in text from the path given to Configure but leads to the same
                        // file, so comparing strings would not reveal the clash.
                        s.userImage = s.dir.File("out/../ubp.bin");
                    },
                    kUserFail, true},
        FailureCase{"UserImageIsTheRootFile", 0, 20, 0, 0, 1, "USER", "SYS",
                    [](Scene& s) {
                        // The user image path becomes a second name of the root file. No
                        // normalising of paths can show this, only the identity of the file.
                        fs::create_hard_link(s.rootFile, s.dir.File("out/user.img"));
                    },
                    kUserFail, false},
        FailureCase{"SystemImageIsARegisteredFile", 0, 20, 0, 4, 0, "USER", "SYS",
                    [](Scene& s) {
                        // AddFile returns the host path of a file the user volume needs, and that
                        // path becomes the system image. The build has to fail on the system image
                        // and leave the file's 50 bytes alone.
                        s.systemImage = s.user.AddFile("\\data", "two.txt", Content(50, 4));
                        s.inputs.emplace_back(s.systemImage, Content(50, 4));
                    },
                    kSystemFail, false},
        FailureCase{"UserImageIsTheSystemImage", 0, 20, 0, 4, 0, "USER", "SYS",
                    [](Scene& s) { s.userImage = s.dir.File("out/./system.img"); },
                    kUserFail, true},
        FailureCase{"HostFileOf4GiB", 0, 20, 0, 0, 0, "USER", "SYS",
                    [](Scene& s) {
                        // The file is created empty first because resize_file needs an existing
                        // one; growing it writes no data, so on file systems with sparse files it
                        // costs hardly any space. Its 4294967296 bytes are one more than the
                        // 32-bit size field of a FAT directory entry can hold, and would wrap to 0
                        // there.
                        const std::string path = s.dir.File("huge/huge.bin");
                        WriteHostFile(path, "");
                        fs::resize_file(path, 4ull << 30);
                        s.user.Register("\\data", path);
                    },
                    kUserFail, false}),
    kt48::test::CaseName());

} // namespace
