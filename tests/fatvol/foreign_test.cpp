// Volumes built by mkfs.fat and filled by mcopy -s, read back through the Fat functions.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

// One way of calling mkfs.fat; the label also names the test instance.
struct MkfsCase {
    const char* label;
    const char* fatBits;
    uint32_t kilobytes;
    const char* extra; // further mkfs.fat options
};

// Creates the parent folders first, since opening a stream for writing does not make them.
void WriteHostFile(const std::string& path, const Bytes& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The variable turns off mtools' own consistency checks, which could otherwise reject an image
// before the command runs.
oracle::CommandResult Mtools(const std::vector<std::string>& argv) {
    return oracle::RunCommand(argv, {"MTOOLS_SKIP_CHECK=1"});
}

class ForeignVolumeTest : public ::testing::TestWithParam<MkfsCase> {};

// Builds a host tree, copies it into an mkfs.fat image and compares what the library reads with
// the map of expected bytes. The image is complete before LoadPartition copies it, so later mtools
// calls on the file do not affect the mounted volume.
TEST_P(ForeignVolumeTest, EveryFileReadsBackByLongAndShortName) {
    const MkfsCase& c = GetParam();
    oracle::TempDir dir;
    const std::string host = dir.File("tree");
    std::map<std::string, Bytes> files;
    auto add = [&](const std::string& relative, size_t size) {
        // The map's size changes with each new file, so each gets a different second argument to
        // Pattern.
        files[relative] = Pattern(size, uint32_t(files.size() + 1));
        WriteHostFile(host + "/" + relative, files[relative]);
    };
    add("empty.txt", 0);
    add("readme.txt", 1);
    // The sizes 513, 512 and 511 lie just around the end of a sector.
    add("Mixed Case Folder/sub dir/deep file.bin", 513);
    add("Mixed Case Folder/512.bin", 512);
    add("Mixed Case Folder/511.bin", 511);
    add("big one.dat", 2 * 1024 * 1024 + 3);
    add("several.dots.in.one.name.txt", 77);
    // UTF-8 bytes of a name with Latin and Cyrillic letters. The literal is split because the "e"
    // after \x9F would otherwise be read as another hex digit.
    add("Gr\xC3\xBC\xC3\x9F"
        "e \xD0\xBC\xD0\xB8\xD1\x80.txt",
        31);
    // mtools does not grow a FAT32 root of one 512-byte cluster for this name's 21 slots.
    add("long/" + std::string(251, 'n') + ".txt", 12);
    // Twelve names with the same beginning need generated short names that differ only in their
    // tails.
    for (int i = 0; i < 12; ++i) {
        add("shared/shared prefix " + std::to_string(i) + ".log", size_t(i));
    }
    std::filesystem::create_directories(host + "/empty folder");

    const std::string image = dir.File("volume.img");
    // Run through a shell so that the extra options split into words, or vanish when empty; -C
    // creates the image file with the given size in KiB.
    oracle::CommandResult run =
        oracle::RunCommand({"sh", "-c",
                            std::string("mkfs.fat -C -F ") + c.fatBits + " " + c.extra +
                                " -n FOREIGN " + image + " " + std::to_string(c.kilobytes)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const auto& item : std::filesystem::directory_iterator(host)) {
        run = Mtools({"mcopy", "-s", "-i", image, item.path().string(), "::/"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    run = Mtools({"mattrib", "-i", image, "+r", "::/readme.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    LoadPartition(image);
    MountExisting();
    char label[12];
    ASSERT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
    // The label comes back padded with spaces to 11 characters, which with the terminator fills
    // the 12-byte buffer.
    EXPECT_STREQ(label, "FOREIGN    ");
    for (const auto& [relative, data] : files) {
        FatResult code = 0;
        EXPECT_EQ(GetFile(InVolume(relative), &code), data) << relative;
        EXPECT_EQ(code, 0) << relative;
    }
    // Names mtools shortened open under their generated short names too.
    for (const char* relative : {"big one.dat", "shared/shared prefix 11.log",
                                 "Mixed Case Folder/sub dir/deep file.bin"}) {
        run = Mtools({"mshortname", "-i", image, std::string("::/") + relative});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::string shortPath = run.output.substr(3); // "::/DIR~1/NAME~1.EXT\n"
        // Cuts the line end that mshortname prints, which would otherwise become part of the path.
        shortPath.erase(shortPath.find_last_not_of("\r\n") + 1);
        FatResult code = 0;
        EXPECT_EQ(GetFile(InVolume(shortPath), &code), files.at(relative)) << shortPath;
        EXPECT_EQ(code, 0) << shortPath;
    }
    // The map lists only files, so the empty folder needs its own check.
    const FatResult folder = FatOpenFile(u"A:\\empty folder");
    EXPECT_GE(folder, 0);
    FatCloseFile(folder);
    // The read-only attribute set by mattrib refuses writes.
    const FatResult readOnly = FatOpenFile(u"A:\\readme.txt");
    ASSERT_GE(readOnly, 0);
    uint32_t done = 0;
    EXPECT_EQ(FatWriteFile(readOnly, "x", 1, &done), FatErrReadOnly);
    EXPECT_EQ(FatGetLastError(), FatErrReadOnly);
    FatCloseFile(readOnly);
    EXPECT_EQ(FatOpenFile(u"A:\\no such file"), FatErrNoComponent);
    FinishVolume();
    // Checked after FinishVolume so that accesses made while unmounting and closing count too.
    ASSERT_FALSE(RamDisk::Instance().outOfRange);
}

// FAT32 needs at least 65525 clusters: 35000 KiB are 70000 sectors, enough only because "-s 1"
// makes each cluster one sector.
INSTANTIATE_TEST_SUITE_P(Types, ForeignVolumeTest,
                         ::testing::Values(MkfsCase{"Fat12", "12", 8000, ""},
                                           MkfsCase{"Fat16", "16", 16384, ""},
                                           MkfsCase{"Fat32", "32", 35000, "-s 1"}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
