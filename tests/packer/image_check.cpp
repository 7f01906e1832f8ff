// Integration tests: checks of a built image file (layout bytes and outside readers).
#include "image_check.h"

#include <gtest/gtest.h>

#include "support/oracle.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace kt48::test {

namespace {

constexpr uint64_t kSector = 512;
// Counted in sectors from the partition table's own sector: 64 * 512 puts the boot sector at byte
// 32768 of the image, and sectors 1 to 63 form the gap.
constexpr uint64_t kPartitionStart = 64;

// Goes from the highest byte down, so the bytes 40 00 00 00 give 64. Without the cast a byte from
// 0x80 up could be sign-extended and overwrite the higher bits. The caller must make sure that
// four bytes exist at the offset.
uint32_t Little32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The range excludes to. An empty range passes, and so does the part of a range beyond the end of
// the bytes, so callers check the length themselves.
bool AllZero(const std::string& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
        if (bytes[i] != '\0') {
            return false;
        }
    }
    return true;
}

// Every file and folder below root, as relative '/'-separated paths.
void ReadTree(const fs::path& root, std::map<std::string, std::string>& files,
              std::set<std::string>& folders) {
    // The iterator throws when root does not exist, so the folder must be there even if nothing
    // was extracted into it.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            folders.insert(relative);
        } else {
            files[relative] = ReadBytes(entry.path().string());
        }
    }
}

void ExpectTree(const fs::path& root, const ExpectedVolume& volume, const char* reader) {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    ReadTree(root, files, folders);
    EXPECT_EQ(folders, volume.folders) << "folders as " << reader << " extracts them";
    // Equal counts, together with every expected path being found below, rule out extra files.
    // Contents are then reported by size only, which keeps whole files out of the test log.
    EXPECT_EQ(files.size(), volume.files.size()) << reader;
    for (const auto& [path, content] : volume.files) {
        const auto found = files.find(path);
        if (found == files.end()) {
            ADD_FAILURE() << reader << " did not extract " << path;
        } else if (found->second != content) {
            ADD_FAILURE() << reader << " extracted " << path << " with other content ("
                          << found->second.size() << " bytes, expected " << content.size() << ")";
        }
    }
}

std::string PaddedLabel(const std::string& label) {
    // The label field is 11 bytes wide: "U" becomes U and ten blanks, and a longer label is cut.
    std::string padded = label.substr(0, 11);
    padded.resize(11, ' ');
    return padded;
}

// The boot sector of a volume without a label carries the customary "NO NAME" text.
std::string BootSectorLabel(const std::string& label) {
    return label.empty() ? "NO NAME    " : PaddedLabel(label);
}

} // namespace

std::string ReadBytes(const std::string& path) {
    // A file that cannot be opened reads as an empty string, which CheckImage then reports as an
    // image that is too short.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckImage(const std::string& imagePath, const ExpectedLayout& layout,
                const ExpectedVolume& volume, const std::string& workDir) {
    const std::string file = ReadBytes(imagePath);
    const std::size_t area = layout.loaderArea;
    // Offsets into the file are shifted by the loader area, offsets into the image are not: with
    // an area of 16384 bytes the boot sector is at 16384 + 32768 = 49152.
    const std::size_t head = area + kPartitionStart * kSector;
    // Must come first and must stop the check: the substr calls and fixed indexes below rely on
    // the file reaching the end of the boot sector.
    ASSERT_GE(file.size(), head + kSector) << "image ends before its boot sector";
    // Not pre-sized: the file ends after the last sector the build touched.
    EXPECT_LE(file.size(), area + layout.imageSectors * kSector);

    if (area != 0) {
        EXPECT_EQ(file.substr(0, layout.loader.size()), layout.loader) << "loader area";
        EXPECT_TRUE(AllZero(file, layout.loader.size(), area)) << "loader area fill";
    }
    const std::string table = file.substr(area, kSector);
    EXPECT_TRUE(AllZero(table, 0, 446)) << "partition table sector before the first entry";
    EXPECT_EQ(static_cast<unsigned char>(table[446]), 0x80);
    EXPECT_TRUE(AllZero(table, 447, 450));
    // The same type byte is expected for FAT12, FAT16 and FAT32 volumes. The cylinder/head/sector
    // fields on both sides of it stay zero, so only the sector numbers that follow locate the
    // partition.
    EXPECT_EQ(static_cast<unsigned char>(table[450]), 0x0C);
    EXPECT_TRUE(AllZero(table, 451, 454));
    EXPECT_EQ(Little32(table, 454), kPartitionStart);
    // The partition takes all of the image after its first 64 sectors: an image of 8192 sectors
    // has a partition of 8128.
    EXPECT_EQ(Little32(table, 458), layout.imageSectors - kPartitionStart);
    EXPECT_TRUE(AllZero(table, 462, 510)) << "partition entries 2 to 4";
    EXPECT_EQ(static_cast<unsigned char>(table[510]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(table[511]), 0xAA);

    const std::size_t gap = area + kSector;
    if (layout.loaderInside) {
        // The gap holds 63 * 512 = 32256 bytes, the most a loader can take here before it reaches
        // the boot sector.
        EXPECT_EQ(file.substr(gap, layout.loader.size()), layout.loader) << "loader at byte 512";
        EXPECT_TRUE(AllZero(file, gap + layout.loader.size(), head)) << "gap after the loader";
    } else {
        EXPECT_TRUE(AllZero(file, gap, head)) << "gap before the partition";
    }

    const std::string boot = file.substr(head, kSector);
    EXPECT_EQ(static_cast<unsigned char>(boot[13]), volume.sectorsPerCluster) << "per cluster";
    const bool fat32 = volume.fatType == 32;
    const std::string typeText = volume.fatType == 12   ? "FAT12   "
                                 : volume.fatType == 16 ? "FAT16   "
                                                        : "FAT32   ";
    // The FAT32 boot sector has 28 more bytes of fields before these texts, which moves the label
    // from 43 to 71 and the type from 54 to 82.
    EXPECT_EQ(boot.substr(fat32 ? 82 : 54, 8), typeText) << "file system type";
    EXPECT_EQ(boot.substr(fat32 ? 71 : 43, 11), BootSectorLabel(volume.label))
        << "boot sector label";

    // The outside readers get the image as the build made it, without any loader area in
    // front: 7-Zip reads its partition table; fsck.fat and mtools the partition.
    const fs::path work(workDir);
    fs::create_directories(work);
    std::string image = imagePath;
    if (area != 0) {
        image = (work / "image.img").string();
        // The stream closes at the end of this block, so the copy is fully written before a tool
        // opens it.
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(file.data() + area, static_cast<std::streamsize>(file.size() - area));
    }
    const uint64_t offset = kPartitionStart * kSector;
    // Taken from the layout, not from the file's length, because the file may end before the
    // partition does.
    const uint64_t size = (layout.imageSectors - kPartitionStart) * kSector;

    const oracle::FsckReport fsck = oracle::FsckPartition(image, offset, size);
    EXPECT_TRUE(fsck.Clean()) << fsck.Describe();
    EXPECT_EQ(fsck.fatBits, static_cast<int>(volume.fatType)) << fsck.run.output;
    EXPECT_EQ(fsck.bytesPerCluster, volume.sectorsPerCluster * kSector) << fsck.run.output;

    // mtools takes the partition's place as a byte offset after "@@", here 32768.
    const std::string target = image + "@@" + std::to_string(offset);
    const oracle::CommandResult label =
        oracle::RunCommand({"mlabel", "-s", "-i", target, "::"}, {"MTOOLS_SKIP_CHECK=1"});
    // The whole output is compared, with its leading blank and line end. This reads the label
    // entry in the root folder, so "NO NAME" in the boot sector must not show up as a label.
    EXPECT_EQ(label.output, volume.label.empty()
                                ? std::string(" Volume has no label\n")
                                : " Volume label is " + PaddedLabel(volume.label) + "\n")
        << "root label entry";

    const fs::path byMtools = work / "mtools";
    const oracle::CommandResult mcopy = oracle::McopyAll(image, offset, byMtools.string());
    EXPECT_EQ(mcopy.exitCode, 0) << mcopy.output;
    // Copying must succeed even for names mtools mangles. Only the comparison is skipped then, and
    // 7-Zip still checks the full tree.
    if (volume.mtoolsReadsNames) {
        ExpectTree(byMtools, volume, "mtools");
    }

    const oracle::SevenZipListing listing = oracle::SevenZipList(image);
    // 7-Zip is not told the offset, so this shows that the partition table alone leads a reader to
    // the volume.
    EXPECT_EQ(listing.partitionOffset, offset) << listing.run.output;
    EXPECT_EQ(listing.fileSystem, "FAT" + std::to_string(volume.fatType)) << listing.run.output;
    const fs::path by7zip = work / "7zip";
    const oracle::CommandResult extract = oracle::SevenZipExtract(image, by7zip.string());
    EXPECT_EQ(extract.exitCode, 0) << extract.output;
    // Makes sure the folder exists even if the extraction created none, since ReadTree would throw
    // instead of reporting a difference.
    fs::create_directories(by7zip);
    ExpectTree(by7zip, volume, "7-Zip");
}

} // namespace kt48::test
