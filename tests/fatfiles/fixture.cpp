/*
 * Checks the RAM disk's image with outside tools run as commands: a nonzero exit is recorded as a
 * test failure along with the tool's output, yet the path or the file tree is still returned.
 */
#include "fixture.h"

#include "ramdisk.h"

std::string SaveAndFsck(const TempDir& dir) {
    const std::string image = dir.path() + "/volume.img";
    ramdisk::SavePartition(image);
    std::string output;
    EXPECT_EQ(RunCommand("fsck.fat -n -V " + Quote(image), &output), 0) << output;
    return image;
}

std::map<std::string, Bytes> ExtractWithMtools(const TempDir& dir, const std::string& image) {
    const std::string out = dir.path() + "/mtools";
    std::string output;
    EXPECT_EQ(RunCommand("mkdir -p " + Quote(out) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " +
                             Quote(image) + " ::/* " + Quote(out),
                         &output),
              0)
        << output;
    return ReadTree(out);
}
