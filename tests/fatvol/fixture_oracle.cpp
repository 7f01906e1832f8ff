// The fixture's checks by the outside tools: only the host program links them.
#include "fixture.h"

// Reports problems with EXPECT, so the path is returned even when fsck.fat complains and the
// caller can still extract.
std::string SaveAndFsck(const oracle::TempDir& dir) {
    const std::string image = dir.File("disk.img");
    SaveDisk(image);
    const oracle::FsckReport report = oracle::FsckImage(image);
    EXPECT_TRUE(report.Clean()) << report.Describe();
    return image;
}

std::map<std::string, Bytes> ExtractWithMtools(const oracle::TempDir& dir,
                                               const std::string& image) {
    const std::string out = dir.File("mtools");
    // The image begins with the partition table, so mcopy needs the volume's byte offset: 64 * 512
    // = 32768.
    const oracle::CommandResult run = oracle::McopyAll(image, uint64_t(kPartitionStart) * 512, out);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ReadTree(out);
}

std::map<std::string, Bytes> ExtractWith7zip(const oracle::TempDir& dir, const std::string& image) {
    const std::string out = dir.File("7z");
    // No offset is passed here: 7zz gets the whole disk image.
    const oracle::CommandResult run = oracle::SevenZipExtract(image, out);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ReadTree(out);
}
