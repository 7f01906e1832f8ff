// A whole build through the image builder on this platform's own file layer (also under Wine):
// the packed layout, the files read back through the FAT library, and a refused image path
// that names the loader under another spelling. The outside readers judge the format in
// build_test; this suite proves the host side of a build on every platform.
#include "packer/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cu/stringlist.h"
#include "fatvol/fat.h"
#include "packer/imagedriver.h"
#include "scratch.h"

using namespace kt48::test;

namespace {

constexpr std::size_t kArea = 16384;
constexpr std::size_t kPartitionByte = 64 * 512;

// Reads one file of the image at imagePath through the FAT library.
Bytes ReadVolumeFile(const std::string& imagePath, const char16_t* path) {
    Bytes content;
    FatInit(0);
    FatRegisterDriver(0, ImageDriverFill);
    int16_t partitions[12] = {};
    uint16_t count = 0;
    if (FatOpenDisk(0, imagePath.c_str(), partitions, 12, &count) == 0 && count > 0 &&
        FatMountDrive(partitions[0], u"A:") == 0) {
        const FatResult handle = FatOpenFile(path);
        unsigned char block[4096];
        uint32_t done = 0;
        while (handle >= 0 && FatReadFile(handle, block, sizeof block, &done) == 0 && done > 0) {
            content.insert(content.end(), block, block + done);
        }
        if (handle >= 0) {
            FatCloseFile(handle);
        }
        FatUnmountDrive(u"A:");
    }
    FatCloseDisk(0);
    FatExit();
    return content;
}

class CoreBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        loader_ = dir_.File("ubp.bin");
        WriteBytes(loader_, Pattern(300, 1));
        first_ = dir_.File("first.txt");
        WriteBytes(first_, Pattern(1000, 2));
        second_ = dir_.File("second.bin");
        WriteBytes(second_, Pattern(5000, 3));
        root_.Add(first_.c_str());
        deep_.Add(second_.c_str());
        folders_ = {{"\\", &root_}, {"\\empty", &empty_}, {"\\sub\\deep", &deep_}};
        job_.packingMode = 1;
        job_.loaderPath = loader_.c_str();
        job_.userLabel = "CORE";
        job_.userFolders = &folders_;
        job_.userImageKB = 3 * 1024 - 16;
        job_.errorText = errorText_;
    }

    ScratchDir dir_;
    std::string loader_, first_, second_;
    C_CUStringList root_, empty_, deep_;
    FolderMap folders_;
    BuildJob job_;
    char errorText_[256] = {};
};

TEST_F(CoreBuild, PacksTheLoaderAheadOfAVolumeHoldingTheFiles) {
    const std::string image = dir_.File("user.img");
    ASSERT_EQ(BuildImages(job_, image.c_str(), dir_.File("system.img").c_str()), 1) << errorText_;
    const Bytes packed = ReadAll(image);
    ASSERT_GT(packed.size(), kArea + kPartitionByte + 512);
    const Bytes loader = Pattern(300, 1);
    EXPECT_TRUE(std::equal(loader.begin(), loader.end(), packed.begin()));
    EXPECT_TRUE(std::all_of(packed.begin() + 300, packed.begin() + kArea,
                            [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(packed[kArea + 446], 0x80);
    EXPECT_EQ(packed[kArea + 450], 0x0C);
    EXPECT_EQ(packed[kArea + 510], 0x55);
    EXPECT_EQ(packed[kArea + 511], 0xAA);
    const unsigned char* boot = packed.data() + kArea + kPartitionByte;
    EXPECT_EQ(std::memcmp(boot + 54, "FAT12   ", 8), 0);
    EXPECT_EQ(std::memcmp(boot + 43, "CORE       ", 11), 0);

    // The image behind the area, read through the library as a disk of its own.
    const std::string volume = dir_.File("volume.img");
    WriteBytes(volume, Bytes(packed.begin() + kArea, packed.end()));
    EXPECT_EQ(ReadVolumeFile(volume, u"A:\\first.txt"), Pattern(1000, 2));
    EXPECT_EQ(ReadVolumeFile(volume, u"A:\\sub\\deep\\second.bin"), Pattern(5000, 3));
}

TEST_F(CoreBuild, RefusesAnImagePathThatNamesTheLoader) {
    std::vector<std::string> spellings = {dir_.File("./ubp.bin")};
#ifdef _WIN32
    spellings.push_back(dir_.File("UBP.BIN")); // file names ignore case here
#endif
    for (const std::string& image : spellings) {
        errorText_[0] = '\0';
        EXPECT_EQ(BuildImages(job_, image.c_str(), dir_.File("system.img").c_str()), 0);
        EXPECT_STREQ(errorText_, "Create user image file fail.");
        EXPECT_EQ(ReadAll(loader_), Pattern(300, 1)) << image;
    }
}

} // namespace
