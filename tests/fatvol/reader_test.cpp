// Reading volumes: the read-only mount, directories entry by entry, the geometry record and the
// boot-sector field codes, checked against mkfs.fat, mcopy and minfo.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/case_name.h"
#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

oracle::CommandResult Mtools(const std::vector<std::string>& argv) {
    return oracle::RunCommand(argv, {"MTOOLS_SKIP_CHECK=1"});
}

void WriteHostFile(const std::string& path, const Bytes& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The library over the RAM disk as it stands, the partition mounted read-only as "A:".
FatResult MountReadOnly() {
    FatInit(0);
    FatSetClockHook(FixedClock); // a clock would let closing a file stamp its access date
    FatRegisterDriver(0, RamDiskFill);
    int16_t partitions[12] = {};
    uint16_t count = 0;
    const FatResult opened = FatOpenDisk(0, "ram", partitions, 12, &count);
    if (opened != 0 || count == 0) {
        return opened != 0 ? opened : FatNone;
    }
    return FatMountDriveReadOnly(partitions[0], u"A:");
}

// The long name, else the short name in the case its entry flags ask for (as mcopy writes
// "readme.txt").
std::string EntryName(const FatDirEntry& e) {
    if (e.longName[0] != 0) {
        return U8(e.longName);
    }
    std::string name = e.shortName;
    const size_t dot = name.find('.', 1);
    for (size_t i = 0; i < name.size(); ++i) {
        const bool lower = (e.caseFlags & (i < dot ? 0x08 : 0x10)) != 0;
        if (lower && name[i] >= 'A' && name[i] <= 'Z') {
            name[i] = char(name[i] - 'A' + 'a');
        }
    }
    return name;
}

// Every entry of a folder, "." and ".." and the label included, in directory order.
std::vector<FatDirEntry> List(const std::u16string& folder) {
    std::vector<FatDirEntry> entries;
    const FatResult handle = FatOpenDir(folder.c_str());
    EXPECT_GE(handle, 0) << U8(folder);
    if (handle < 0) {
        return entries;
    }
    FatDirEntry entry;
    FatResult r = 0;
    while ((r = FatReadDir(handle, &entry)) == 0) {
        entries.push_back(entry);
    }
    EXPECT_EQ(r, FatNone) << U8(folder);
    EXPECT_EQ(FatReadDir(handle, &entry), FatNone) << "the end stays the end";
    FatCloseDir(handle);
    return entries;
}

// Relative path -> bytes of every file below folder, read through the reader calls; checks the
// "." and ".." entries of each subfolder on the way.
void Walk(const std::u16string& folder, const std::string& prefix, uint32_t ownCluster,
          uint32_t parentCluster, std::map<std::string, Bytes>& files,
          std::vector<std::string>& folders) {
    for (const FatDirEntry& e : List(folder)) {
        const std::string name = EntryName(e);
        if (name == "." || name == "..") {
            EXPECT_FALSE(prefix.empty()) << "dot entries in the root";
            EXPECT_EQ(e.firstCluster, name == "." ? ownCluster : parentCluster) << prefix << name;
            continue;
        }
        if ((e.attributes & 0x08) != 0) {
            continue;
        }
        const std::u16string path = folder + u"\\" + U16(name);
        if ((e.attributes & 0x10) != 0) {
            folders.push_back(prefix + name);
            Walk(path, prefix + name + "/", e.firstCluster, prefix.empty() ? 0 : ownCluster, files,
                 folders);
        } else {
            FatResult code = 0;
            files[prefix + name] = GetFile(path, &code);
            EXPECT_EQ(code, 0) << prefix + name;
            EXPECT_EQ(files[prefix + name].size(), e.size) << prefix + name;
        }
    }
}

std::map<std::string, Bytes> SampleFiles() {
    std::map<std::string, Bytes> files;
    const char* names[] = {"readme.txt",
                           "Mixed Case Folder/sub dir/deep file.bin",
                           "Mixed Case Folder/512.bin",
                           "several.dots.in.one.name.txt",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e.txt",
                           "empty.txt"};
    size_t size = 3000;
    for (const char* name : names) {
        files[name] = Pattern(size, uint32_t(files.size() + 7));
        size = size / 3;
    }
    return files;
}

class ReaderTest : public ::testing::TestWithParam<TypeCase> {};

// Mount, walk every folder, read every file, ask for the geometry, try every kind of write, and
// unmount: the medium sees no write, and its bytes (clean bit, FSInfo, both FATs) stay as they
// were.
TEST_P(ReaderTest, ReadOnlyMountNeverWrites) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    const std::map<std::string, Bytes> files = SampleFiles();
    for (const auto& [path, data] : files) {
        ASSERT_EQ(PutFile(U16("A:\\" + path), data), 0) << path;
    }
    ASSERT_EQ(FatMakeDir(u"A:", u"empty folder"), 0);
    ASSERT_EQ(FatSetLabel(u"A:", "READER"), 0);
    FinishVolume();
    // Make the copies differ: a mount that mirrors would bring them in line.
    RamDisk& disk = RamDisk::Instance();
    FatGeometry before{};
    ASSERT_EQ(MountReadOnly(), 0);
    ASSERT_EQ(FatGetGeometry(u"A:", &before), 0);
    FinishVolume();
    const uint64_t secondFat = uint64_t(kPartitionStart + before.reservedSectors + before.fatSize);
    disk.Sector(uint32_t(secondFat))[100] ^= 0x5A;
    const Bytes bytes = disk.data;
    const uint32_t writes = disk.writes;

    ASSERT_EQ(MountReadOnly(), 0);
    std::map<std::string, Bytes> read;
    std::vector<std::string> folders;
    Walk(u"A:", "", 0, 0, read, folders);
    EXPECT_EQ(read, files);
    EXPECT_NE(std::find(folders.begin(), folders.end(), "empty folder"), folders.end());
    FatGeometry geometry{};
    ASSERT_EQ(FatGetGeometry(u"A:", &geometry), 0);
    EXPECT_STREQ(geometry.rootLabel, "READER     ");
    EXPECT_EQ(FatIsVolumeClean(u"A:"), FatYes);

    const FatResult handle = FatOpenFile(u"A:\\readme.txt");
    ASSERT_GE(handle, 0);
    const uint8_t byte = 'x';
    const std::pair<const char*, std::function<FatResult()>> writesTried[] = {
        {"write", [&] { return FatWriteFile(handle, &byte, 1, nullptr); }},
        {"set end", [&] { return FatSetEndOfFile(handle); }},
        {"create", [] { return FatCreateFile(u"A:", u"new.txt"); }},
        {"make dir", [] { return FatMakeDir(u"A:\\Mixed Case Folder", u"new"); }},
        {"delete", [] { return FatDeleteFile(u"A:\\readme.txt"); }},
        {"label", [] { return FatSetLabel(u"A:", "OTHER"); }},
    };
    for (const auto& [name, attempt] : writesTried) {
        EXPECT_EQ(attempt(), FatErrWriteProtected) << name;
        EXPECT_EQ(FatGetLastError(), FatErrWriteProtected) << name;
    }
    EXPECT_EQ(FatCloseFile(handle), 0);
    FinishVolume();
    EXPECT_EQ(disk.writes, writes);
    EXPECT_TRUE(disk.data == bytes) << "a read-only mount changed the medium";

    // The same volume mounted for writing is still whole: nothing was half done.
    MountExisting();
    EXPECT_EQ(GetFile(u"A:\\readme.txt"), files.at("readme.txt"));
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Types, ReaderTest, ::testing::Values(kFat12, kFat16, kFat32), TypeLabel);

struct ForeignCase {
    const char* name;
    const char* fatBits;
    uint32_t kilobytes;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

std::string MkfsImage(const oracle::TempDir& dir, const ForeignCase& c, const std::string& tree) {
    const std::string image = dir.File("foreign.img");
    oracle::CommandResult run =
        oracle::RunCommand({"mkfs.fat", "-C", "-F", c.fatBits, "-i", "1234ABCD", "-n", "FOREIGN",
                            image, std::to_string(c.kilobytes)});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    if (!tree.empty()) {
        for (const auto& item : std::filesystem::directory_iterator(tree)) {
            run = Mtools({"mcopy", "-s", "-i", image, item.path().string(), "::/"});
            EXPECT_EQ(run.exitCode, 0) << run.output;
        }
    }
    return image;
}

class ForeignReaderTest : public ::testing::TestWithParam<ForeignCase> {};

// A tree that mcopy wrote reads back whole through the directory calls (long names, short
// names, sizes, "." and ".." pointing where they must), and the geometry says what minfo reads
// from the same boot sector.
TEST_P(ForeignReaderTest, TreeAndGeometryAsMtoolsWroteThem) {
    oracle::TempDir dir;
    const std::string host = dir.File("tree");
    const std::map<std::string, Bytes> files = SampleFiles();
    for (const auto& [path, data] : files) {
        WriteHostFile(host + "/" + path, data);
    }
    std::filesystem::create_directories(host + "/empty folder");
    const std::string image = MkfsImage(dir, GetParam(), host);
    const oracle::CommandResult info = Mtools({"minfo", "-i", image, "::"});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    std::map<std::string, std::string> minfo;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find_first_of(":=");
        if (at != std::string::npos && !minfo.count(line.substr(0, at))) {
            std::string value = line.substr(at + 1);
            value.erase(0, value.find_first_not_of(" \""));
            minfo[line.substr(0, at)] = value.substr(0, value.find_first_of(" \""));
        }
    }
    const Bytes volume = [&] {
        std::ifstream in(image, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();

    LoadPartition(image);
    ASSERT_EQ(MountReadOnly(), 0);
    std::map<std::string, Bytes> read;
    std::vector<std::string> folders;
    Walk(u"A:", "", 0, 0, read, folders);
    EXPECT_EQ(read, files);
    FatGeometry g{};
    ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
    FinishVolume();

    const bool fat32 = std::string(GetParam().fatBits) == "32";
    EXPECT_EQ(std::to_string(g.bytesPerSector), minfo["sector size"]);
    EXPECT_EQ(std::to_string(g.sectorsPerCluster), minfo["cluster size"]);
    EXPECT_EQ(std::to_string(g.reservedSectors), minfo["reserved (boot) sectors"]);
    EXPECT_EQ(std::to_string(g.fatCount), minfo["fats"]);
    EXPECT_EQ(std::to_string(g.rootEntries), minfo["max available root directory slots"]);
    EXPECT_EQ(std::to_string(g.totalSectors),
              minfo[g.totalSectors < 65536 && !fat32 ? "small size" : "big size"]);
    EXPECT_EQ(std::to_string(g.fatSize), minfo[fat32 ? "Big fatlen" : "sectors per fat"]);
    EXPECT_EQ("1234ABCD", minfo["serial number"]);
    EXPECT_EQ(1u, g.hasSerial);
    EXPECT_STREQ("FOREIGN    ", g.bootLabel);
    EXPECT_STREQ("FOREIGN    ", g.rootLabel);
    EXPECT_STREQ("mkfs.fat", g.oemName);
    EXPECT_EQ(uint32_t(GetParam().kilobytes) * 2, g.totalSectors);
    if (fat32) {
        EXPECT_EQ(std::to_string(g.rootCluster), minfo["rootCluster"]);
        EXPECT_EQ(std::to_string(g.fsInfoSector), minfo["infoSector location"]);
        EXPECT_EQ(1u, g.fsInfoValid);
        EXPECT_EQ(std::to_string(g.fsInfoFree), minfo["free clusters"]);
        EXPECT_EQ(g.fsInfoFree, g.freeClusters) << "mtools keeps FSInfo's count right";
    }
    EXPECT_EQ(g.firstDataSector,
              g.reservedSectors + g.fatCount * g.fatSize + (g.rootEntries * 32 + 511) / 512);
    EXPECT_EQ(g.partitionStart, kPartitionStart);
    EXPECT_EQ(g.partitionSectors, volume.size() / 512);
}

INSTANTIATE_TEST_SUITE_P(Mkfs, ForeignReaderTest,
                         ::testing::Values(ForeignCase{"Fat12", "12", 4000},
                                           ForeignCase{"Fat16", "16", 20000},
                                           ForeignCase{"Fat32", "32", 70000}),
                         kt48::test::CaseName());

// A long-name run that does not belong to its entry (a wrong checksum, a slot out of order) is
// no name: the entry comes back under its short name and the slots are counted as orphans.
TEST(Reader, DamagedLongNameRunsAreOrphansNotNames) {
    struct Damage {
        const char* name;
        uint32_t slotFromEnd; // 1 = the slot right before the short entry
        uint32_t offset;
        uint8_t value;
    };
    const Damage damages[] = {
        {"checksum of the last slot", 1, 13, 0x00},
        {"checksum of the first slot", 2, 13, 0x00},
        {"ordinal out of order", 1, 0, 0x03},
        {"run start without its flag", 2, 0, 0x02},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        MakeVolume(FatType16, kFat16.sectors);
        ASSERT_EQ(PutFile(u"A:\\a name of two slots.txt", Pattern(10, 1)), 0);
        ASSERT_EQ(PutFile(u"A:\\after.txt", Pattern(5, 2)), 0);
        FatGeometry g{};
        ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
        FinishVolume();
        // The name's short entry is the first of the root: slots 0 and 1, short entry at 2.
        uint8_t* root = VolumeBytes() + uint64_t(g.firstRootDirSector) * 512;
        ASSERT_EQ(0x42, root[0]);
        ASSERT_EQ(0x0F, root[11]);
        uint8_t checksum = root[13];
        root[(2 - d.slotFromEnd) * 32 + d.offset] = d.value == 0 ? uint8_t(~checksum) : d.value;

        ASSERT_EQ(MountReadOnly(), 0);
        const std::vector<FatDirEntry> entries = List(u"A:");
        FinishVolume();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(std::string(entries[0].shortName).substr(0, 7), "ANAMEO~");
        EXPECT_EQ(entries[0].longName[0], u'\0');
        EXPECT_EQ(entries[0].index, 2u);
        EXPECT_EQ(entries[0].size, 10u);
        EXPECT_GE(entries[0].orphanSlots, 1u);
        EXPECT_EQ(EntryName(entries[1]), "after.txt");
        EXPECT_EQ(entries[1].orphanSlots, 0u);
    }
}

struct FieldCase {
    const char* name;
    const char* fatBits;
    uint32_t offset;
    uint32_t width;
    uint32_t value;
    FatResult expected;
    uint32_t FatGeometry::*field; // the field that shows the value, or null
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class BootFieldTest : public ::testing::TestWithParam<FieldCase> {};

// A volume from mkfs.fat with one boot-sector field made wrong: the mount says which field,
// and FatReadBootSector shows the value that stands there.
TEST_P(BootFieldTest, MountNamesTheWrongField) {
    const FieldCase& c = GetParam();
    oracle::TempDir dir;
    const std::string image =
        MkfsImage(dir, ForeignCase{c.name, c.fatBits, c.fatBits[0] == '3' ? 70000u : 20000u}, "");
    LoadPartition(image);
    uint8_t* boot = VolumeBytes();
    for (uint32_t i = 0; i < c.width; ++i) {
        boot[c.offset + i] = uint8_t(c.value >> (8 * i));
    }
    const Bytes bytes = RamDisk::Instance().data;
    EXPECT_EQ(MountReadOnly(), c.expected);
    FatGeometry g{};
    EXPECT_EQ(FatReadBootSector(0, &g), c.expected);
    if (c.field != nullptr) {
        EXPECT_EQ(g.*c.field, c.value);
    }
    // The failed mount left the drive free; the writable mount fails the same way.
    EXPECT_EQ(FatMountDrive(0, u"B:"), c.expected);
    FinishVolume();
    EXPECT_TRUE(RamDisk::Instance().data == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BootFieldTest,
    ::testing::Values(
        FieldCase{"BytesPerSector", "16", 11, 2, 4096, FatErrBootBytesPerSector,
                  &FatGeometry::bytesPerSector},
        FieldCase{"SectorsPerCluster", "16", 13, 1, 3, FatErrBadBootClusterSize,
                  &FatGeometry::sectorsPerCluster},
        FieldCase{"ReservedSectors", "16", 14, 2, 0, FatErrBootReservedSectors,
                  &FatGeometry::reservedSectors},
        FieldCase{"FatCount", "16", 16, 1, 0, FatErrBootFatCount, &FatGeometry::fatCount},
        FieldCase{"RootEntries", "16", 17, 2, 0, FatErrBootRootEntries, &FatGeometry::rootEntries},
        FieldCase{"TotalSectors", "16", 19, 2, 0, FatErrBootTotalSectors, nullptr},
        FieldCase{"FatSize", "16", 22, 2, 1, FatErrBootFatSize, &FatGeometry::fatSize},
        FieldCase{"FatSizePastTheEnd", "32", 36, 4, 0x80000000, FatErrBootFatSize,
                  &FatGeometry::fatSize},
        FieldCase{"RootCluster", "32", 44, 4, 1, FatErrBootRootCluster, &FatGeometry::rootCluster},
        FieldCase{"NoSignature", "16", 510, 2, 0, FatErrNoBootSignature, nullptr}),
    kt48::test::CaseName());

} // namespace

namespace {

struct ChainDamage {
    const char* name;
    uint32_t entry;    // which of the file's four clusters gets the value (0-3)
    uint32_t value;    // 0xFFFFFFFF: the file's own first cluster (a loop)
    int32_t end;       // how the walk ends
    uint32_t clusters; // clusters walked
};

void PrintTo(const ChainDamage& c, std::ostream* os) {
    *os << c.name;
}

// The kind FatReadFatEntry gives for the damaged entry.
FatResult ClassifyExpect(int32_t end) {
    return end == FatChainLoop ? FatEntryLink : end;
}

class ChainTest : public ::testing::TestWithParam<ChainDamage> {};

// A FAT16 file of four clusters whose chain was changed in the first FAT only: the walk says
// how it ends after how many clusters, and the second copy still holds the sound chain.
TEST_P(ChainTest, WalkSaysHowTheChainEnds) {
    const ChainDamage& c = GetParam();
    MakeVolume(FatType16, kFat16.sectors);
    FatGeometry g{};
    ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
    ASSERT_EQ(PutFile(u"A:\\four.bin", Pattern(g.bytesPerCluster * 4, 3)), 0);
    const std::vector<FatDirEntry> root = List(u"A:");
    ASSERT_EQ(root.size(), 1u);
    const uint32_t first = root[0].firstCluster;
    FinishVolume();
    // The volume's clusters are consecutive: first .. first + 3.
    uint8_t* fat = VolumeBytes() + uint64_t(g.reservedSectors) * 512;
    const uint32_t value = c.value == 0xFFFFFFFF ? first : c.value;
    fat[(first + c.entry) * 2] = uint8_t(value);
    fat[(first + c.entry) * 2 + 1] = uint8_t(value >> 8);

    ASSERT_EQ(MountReadOnly(), 0);
    FatChainInfo info{};
    ASSERT_EQ(FatWalkChain(u"A:", first, &info), 0);
    EXPECT_EQ(info.end, c.end);
    EXPECT_EQ(info.clusters, c.clusters);
    uint32_t stored = 0;
    EXPECT_EQ(FatReadFatEntry(u"A:", 0, first + c.entry, &stored), ClassifyExpect(c.end));
    EXPECT_EQ(stored, value);
    EXPECT_EQ(FatReadFatEntry(u"A:", 1, first + 3, &stored), FatEntryEnd);
    EXPECT_EQ(FatReadFatEntry(u"A:", 2, first, &stored), FatErrBadNumber) << "a third copy";
    EXPECT_EQ(FatReadFatEntry(u"A:", 0, g.clusterCount + 2, &stored), FatErrBadNumber);
    ASSERT_EQ(FatWalkChain(u"A:", 0, &info), 0);
    EXPECT_EQ(info.clusters, 0u) << "an empty chain";
    EXPECT_EQ(info.end, FatEntryEnd);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ChainTest,
    ::testing::Values(ChainDamage{"Sound", 3, 0xFFFF, FatEntryEnd, 4},
                      ChainDamage{"LoopToTheStart", 3, 0xFFFFFFFF, FatChainLoop, 4},
                      ChainDamage{"SelfLoop", 0, 0xFFFFFFFF, FatChainLoop, 1},
                      ChainDamage{"FreeInside", 1, 0, FatEntryFree, 2},
                      ChainDamage{"BadInside", 2, 0xFFF7, FatEntryBad, 3},
                      ChainDamage{"LinkToNoCluster", 0, 1, FatEntryReserved, 1},
                      ChainDamage{"EndEarly", 0, 0xFFF8, FatEntryEnd, 1}),
    kt48::test::CaseName());

} // namespace

namespace {

// The bytes of the short entry a cursor says an entry lies at.
const uint8_t* EntryAt(const FatGeometry& g, const FatDirEntry& e) {
    const uint64_t slot = uint64_t(e.index) * 32;
    const uint64_t sector = e.cluster == 0
                                ? g.firstRootDirSector
                                : g.firstDataSector + uint64_t(e.cluster - 2) * g.sectorsPerCluster;
    return VolumeBytes() + sector * 512 + (e.cluster == 0 ? slot : slot % g.bytesPerCluster);
}

// Relative path -> bytes of every file below the folder whose chain starts at first, read
// through cursors alone; every entry is checked to lie where the cursor says.
void CursorWalk(const FatGeometry& g, uint32_t first, const std::string& prefix,
                std::map<std::string, Bytes>& files, int& deepest, int depth = 0) {
    deepest = std::max(deepest, depth);
    FatCursor folder{};
    FatChainInfo chain{};
    ASSERT_EQ(FatOpenFolderAt(u"A:", first, &folder, &chain), 0) << prefix;
    EXPECT_EQ(chain.end, FatEntryEnd) << prefix;
    FatDirEntry e;
    FatResult r = 0;
    while ((r = FatReadFolderAt(u"A:", &folder, &e)) == 0) {
        EXPECT_EQ(0, std::memcmp(EntryAt(g, e), e.shortField, 11)) << prefix << e.shortName;
        const std::string name = EntryName(e);
        if (name == "." || name == ".." || (e.attributes & 0x08) != 0) {
            continue;
        }
        if ((e.attributes & 0x10) != 0) {
            CursorWalk(g, e.firstCluster, prefix + name + "/", files, deepest, depth + 1);
            continue;
        }
        FatCursor file{};
        ASSERT_EQ(FatOpenFileAt(u"A:", e.firstCluster, e.size, &file, &chain), 0);
        EXPECT_EQ(file.limit, e.size);
        Bytes data;
        uint8_t block[1000]; // not a multiple of anything the volume has
        uint32_t done = 0;
        while (FatReadFileAt(u"A:", &file, block, sizeof block, &done) == 0 && done > 0) {
            data.insert(data.end(), block, block + done);
        }
        files[prefix + name] = data;
    }
    EXPECT_EQ(r, FatNone) << prefix;
    EXPECT_EQ(FatReadFolderAt(u"A:", &folder, &e), FatNone) << "the end stays the end";
}

class CursorTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CursorTest, ReadsEachEntryWhereItLies) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    const std::map<std::string, Bytes> files = SampleFiles();
    for (const auto& [path, data] : files) {
        ASSERT_EQ(PutFile(U16("A:\\" + path), data), 0) << path;
    }
    ASSERT_EQ(FatSetLabel(u"A:", "CURSOR"), 0);
    FinishVolume();
    const uint32_t writes = RamDisk::Instance().writes;
    ASSERT_EQ(MountReadOnly(), 0);
    FatGeometry g{};
    ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
    std::map<std::string, Bytes> read;
    int deepest = 0;
    CursorWalk(g, 0, "", read, deepest);
    EXPECT_EQ(read, files);
    FinishVolume();
    EXPECT_EQ(RamDisk::Instance().writes, writes);
}

INSTANTIATE_TEST_SUITE_P(Types, CursorTest, ::testing::Values(kFat12, kFat16, kFat32), TypeLabel);

// Folders nested deeper than the library's open-object table: a path walk runs out of objects,
// cursors kept by the caller read to the bottom.
TEST(Cursor, DepthIsTheCallersOnly) {
    oracle::TempDir dir;
    std::string host = dir.File("tree");
    std::string relative;
    constexpr int kDepth = 90;
    for (int i = 0; i < kDepth; ++i) {
        relative += (i ? "/" : "") + std::string("d");
    }
    WriteHostFile(host + "/" + relative + "/bottom.txt", Pattern(700, 9));
    const std::string image = MkfsImage(dir, ForeignCase{"Deep", "16", 20000}, host);
    LoadPartition(image);
    ASSERT_EQ(MountReadOnly(), 0);
    std::u16string path = u"A:";
    for (int i = 0; i < kDepth; ++i) {
        path += u"\\d";
    }
    EXPECT_LT(FatOpenDir(path.c_str()), 0) << "the path walk holds an object per level";
    FatGeometry g{};
    ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
    std::map<std::string, Bytes> read;
    int deepest = 0;
    CursorWalk(g, 0, "", read, deepest);
    FinishVolume();
    EXPECT_EQ(deepest, kDepth);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->first, relative + "/bottom.txt");
    EXPECT_EQ(read.begin()->second, Pattern(700, 9));
}

// What stood before an entry: a run made for another name, a broken run, slot fields that every
// writer leaves 0. The entry is then known by its short name (or keeps a sound long name).
TEST(Cursor, SaysWhatStoodBeforeAnEntry) {
    struct Damage {
        const char* name;
        uint32_t slot; // 0 or 1: the run's two slots, the short entry at 2
        uint32_t offset;
        uint8_t value; // 0: the complement of the checksum
        uint32_t runFault;
        uint32_t slotFaults;
        bool longName; // the long name is still read
        const char* readAs = "a name of two slots.txt";
    };
    const Damage damages[] = {
        {"sound", 0, 12, 0, FatRunSound, 0, true},
        {"checksum of both slots", 0, 13, 0, FatRunChecksum, 0, false},
        {"ordinal out of order", 1, 0, 0x03, FatRunBroken, 0, false},
        {"cluster field", 1, 26, 0x07, FatRunSound, FatSlotClusterSet, true},
        {"type byte", 0, 12, 0x01, FatRunSound, FatSlotTypeSet, true},
        {"attribute bits 6-7", 1, 11, 0x4F, FatRunSound, FatSlotAttributesSet, true},
        // The second unit of the name's first slot becomes 0x0000: read as "a", cut.
        {"0x0000 before more characters", 1, 3, 0x00, FatRunSound, FatSlotCutByNul, true, "a"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        MakeVolume(FatType16, kFat16.sectors);
        ASSERT_EQ(PutFile(u"A:\\a name of two slots.txt", Pattern(10, 1)), 0);
        FatGeometry g{};
        ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
        FinishVolume();
        uint8_t* root = VolumeBytes() + uint64_t(g.firstRootDirSector) * 512;
        ASSERT_EQ(0x42, root[0]);
        const uint8_t checksum = root[13];
        if (std::string(d.name) == "checksum of both slots") {
            root[13] = root[32 + 13] = uint8_t(~checksum);
        } else if (d.value != 0 || d.slotFaults == FatSlotCutByNul) {
            root[d.slot * 32 + d.offset] = d.value;
        }
        ASSERT_EQ(MountReadOnly(), 0);
        FatCursor cursor{};
        ASSERT_EQ(FatOpenFolderAt(u"A:", 0, &cursor, nullptr), 0);
        FatDirEntry e;
        ASSERT_EQ(FatReadFolderAt(u"A:", &cursor, &e), 0);
        FinishVolume();
        EXPECT_EQ(e.index, 2u);
        EXPECT_EQ(e.runFault, d.runFault);
        EXPECT_EQ(e.slotFaults, d.slotFaults);
        EXPECT_EQ(U8(e.longName), d.longName ? d.readAs : "");
        EXPECT_EQ(e.orphanSlots, d.longName ? 0u : 2u);
        EXPECT_EQ(e.runStart, d.runFault == FatRunBroken ? 2u : 0u);
    }
}

// A boot sector without 55 AA is read only when a reader asks for it; the plug-in's mount and
// the plain read-only mount refuse it.
TEST(Lenient, NoSignatureOnlyWhenAsked) {
    oracle::TempDir dir;
    const std::string host = dir.File("tree");
    WriteHostFile(host + "/file.txt", Pattern(300, 4));
    LoadPartition(MkfsImage(dir, ForeignCase{"NoSignature", "16", 20000}, host));
    VolumeBytes()[510] = 0;
    VolumeBytes()[511] = 0;
    FatInit(0);
    FatRegisterDriver(0, RamDiskFill);
    int16_t partitions[12] = {};
    uint16_t count = 0;
    ASSERT_EQ(FatOpenDisk(0, "ram", partitions, 12, &count), 0);
    EXPECT_EQ(FatMountDrive(partitions[0], u"A:"), FatErrNoBootSignature);
    EXPECT_EQ(FatMountDriveReadOnly(partitions[0], u"A:"), FatErrNoBootSignature);
    FatGeometry g{};
    EXPECT_EQ(FatReadBootSectorWith(partitions[0], FatReadNoSignature, &g), 0);
    EXPECT_EQ(g.signature, 0u);
    ASSERT_EQ(FatMountDriveReadOnlyWith(partitions[0], u"A:", FatReadNoSignature), 0);
    EXPECT_EQ(GetFile(u"A:\\file.txt"), Pattern(300, 4));
    FinishVolume();
}

void PutLe(uint8_t* at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        at[i] = uint8_t(value >> (8 * i));
    }
}

// A GPT disk as partitioning tools write it: a protective MBR entry over the disk, the header
// in sector 1, 128 entries of 128 bytes from sector 2, the FAT volume of entry 3 at sector 2048.
TEST(Lenient, GptGivesItsPartitions) {
    oracle::TempDir dir;
    const std::string host = dir.File("tree");
    WriteHostFile(host + "/in-gpt.txt", Pattern(900, 5));
    const std::string image = MkfsImage(dir, ForeignCase{"Gpt", "32", 70000}, host);
    std::ifstream in(image, std::ios::binary);
    const Bytes volume((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr uint32_t kStart = 2048;
    const uint32_t sectors = kStart + uint32_t(volume.size() / 512) + 34;
    RamDisk& disk = RamDisk::Instance();
    disk.Reset(sectors);
    disk.recording = false;
    WritePartitionTable(1, sectors - 1, 0xEE);
    std::memcpy(disk.Sector(kStart), volume.data(), volume.size());
    const auto header = [&] { return disk.Sector(1); };
    std::memcpy(header(), "EFI PART", 8);
    PutLe(header() + 8, 0x00010000, 4);
    PutLe(header() + 12, 92, 4);
    PutLe(header() + 72, 2, 8);
    PutLe(header() + 80, 128, 4);
    PutLe(header() + 84, 128, 4);
    uint8_t* entry = disk.Sector(2) + 2 * 128; // the third entry; the first two unused
    entry[0] = 0xA2;                           // any type other than all zeros
    PutLe(entry + 32, kStart, 8);
    PutLe(entry + 40, kStart + volume.size() / 512 - 1, 8);
    const Bytes sound = disk.data;

    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "no signature" : "sound");
        disk.data = sound;
        if (damaged) {
            header()[0] = 'X';
        }
        FatInit(0);
        FatRegisterDriver(0, RamDiskFill);
        int16_t partitions[12] = {};
        uint16_t count = 0;
        ASSERT_EQ(FatOpenDisk(0, "ram", partitions, 12, &count), 0);
        ASSERT_EQ(count, 1u);
        FatPartitionInfo p{};
        ASSERT_EQ(FatGetPartitionInfo(partitions[0], &p), 0);
        EXPECT_EQ(p.type, 0xEEu);
        FatGptInfo gpt{};
        const FatResult read = FatReadGpt(0, &gpt, partitions, 12, &count);
        if (damaged) {
            EXPECT_EQ(read, FatErrGptHeader);
            EXPECT_EQ(gpt.signatureValid, 0u);
            EXPECT_EQ(count, 1u) << "the protective partition stays";
            FinishVolume();
            continue;
        }
        ASSERT_EQ(read, 0);
        EXPECT_EQ(gpt.entryCount, 128u);
        EXPECT_EQ(gpt.used, 1u);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(FatGetPartitionInfo(partitions[0], &p), 0);
        EXPECT_EQ(p.start, kStart);
        EXPECT_EQ(p.entry, 2u);
        EXPECT_EQ(FatReadGpt(0, &gpt, partitions, 12, &count), FatNone) << "read once";
        ASSERT_EQ(FatMountDriveReadOnly(partitions[0], u"A:"), 0);
        EXPECT_EQ(GetFile(u"A:\\in-gpt.txt"), Pattern(900, 5));
        FinishVolume();
    }
}

// A FAT32 root whose chain loops on its first cluster: the geometry is still given (the
// extended boot signature as stored with it), and the root's cursor reads that cluster.
TEST(Geometry, StandsWhenTheRootChainLoops) {
    MakeVolume(FatType32, kFat32.sectors);
    ASSERT_EQ(PutFile(u"A:\\kept.txt", Pattern(10, 1)), 0);
    ASSERT_EQ(FatSetLabel(u"A:", "LOOPED"), 0);
    FatGeometry g{};
    ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
    EXPECT_EQ(g.extendedSignature, 0x29u);
    FinishVolume();
    uint8_t* fat = VolumeBytes() + uint64_t(g.reservedSectors) * 512;
    for (uint32_t copy = 0; copy < g.fatCount; ++copy)
        for (int i = 0; i < 4; ++i)
            fat[uint64_t(copy) * g.fatSize * 512 + g.rootCluster * 4 + i] =
                uint8_t(g.rootCluster >> (8 * i));
    VolumeBytes()[66] = 0x28;
    ASSERT_EQ(MountReadOnly(), 0);
    FatGeometry looped{};
    EXPECT_EQ(FatGetGeometry(u"A:", &looped), 0);
    EXPECT_EQ(looped.extendedSignature, 0x28u);
    EXPECT_EQ(looped.hasSerial, 0u);
    EXPECT_STREQ(looped.rootLabel, "LOOPED     ");
    FatCursor cursor{};
    FatChainInfo chain{};
    ASSERT_EQ(FatOpenFolderAt(u"A:", 0, &cursor, &chain), 0);
    EXPECT_EQ(chain.end, FatChainLoop);
    EXPECT_EQ(chain.clusters, 1u);
    FatDirEntry e;
    ASSERT_EQ(FatReadFolderAt(u"A:", &cursor, &e), 0);
    EXPECT_EQ(U8(e.longName), "kept.txt");
    FinishVolume();
}

// FAT copies compared bit for bit: the reserved entries and FAT32's upper 4 bits count, which a
// comparison of cluster links would miss.
TEST(FatCopies, DifferBitForBit) {
    struct Change {
        const char* name;
        uint32_t fatType;
        uint32_t byte; // in the second copy
        uint8_t mask;
        uint32_t entry;
    };
    const Change changes[] = {{"Fat16Entry0", FatType16, 0, 0x01, 0},
                              {"Fat16Entry1", FatType16, 3, 0x20, 1},
                              {"Fat12Entry1", FatType12, 2, 0x10, 1},
                              {"Fat32UpperBits", FatType32, 4 * 5 + 3, 0x10, 5}};
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const TypeCase& type = c.fatType == FatType12   ? kFat12
                               : c.fatType == FatType16 ? kFat16
                                                        : kFat32;
        MakeVolume(type.fatType, type.sectors);
        FatGeometry g{};
        ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
        FinishVolume();
        ASSERT_EQ(MountReadOnly(), 0);
        FatCopyDifference d{};
        ASSERT_EQ(FatCompareFatCopy(u"A:", 1, &d), 0);
        EXPECT_EQ(d.entries, 0u);
        FinishVolume();
        VolumeBytes()[uint64_t(g.reservedSectors + g.fatSize) * 512 + c.byte] ^= c.mask;
        ASSERT_EQ(MountReadOnly(), 0);
        ASSERT_EQ(FatCompareFatCopy(u"A:", 1, &d), 0);
        EXPECT_EQ(d.entries, 1u);
        EXPECT_EQ(d.first, c.entry);
        EXPECT_NE(d.active, d.other);
        EXPECT_EQ(FatCompareFatCopy(u"A:", 2, &d), FatErrBadNumber);
        FinishVolume();
    }
}

} // namespace

namespace {

class FatEntriesTest : public ::testing::TestWithParam<TypeCase> {};

// The entries read a block at a time are those read one by one: values and kinds, FAT12's
// entries across sector boundaries included, in every copy.
TEST_P(FatEntriesTest, BlocksGiveWhatSingleReadsGive) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    FatGeometry g{};
    ASSERT_EQ(FatGetGeometry(u"A:", &g), 0);
    ASSERT_EQ(PutFile(u"A:\\chain.bin", Pattern(g.bytesPerCluster * 700 + 5, 8)), 0);
    FinishVolume();
    ASSERT_EQ(MountReadOnly(), 0);
    const uint32_t entries = g.clusterCount + 2;
    std::vector<uint32_t> values(entries);
    std::vector<uint8_t> kinds(entries);
    for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
        // In blocks of an odd size, so that they start anywhere in a sector.
        for (uint32_t first = 0; first < entries; first += 333) {
            const uint32_t count = std::min<uint32_t>(333, entries - first);
            ASSERT_EQ(FatReadFatEntries(u"A:", copy, first, count, values.data() + first,
                                        kinds.data() + first),
                      0);
        }
        for (uint32_t n = 0; n < entries; ++n) {
            uint32_t value = 0;
            const FatResult kind = FatReadFatEntry(u"A:", copy, n, &value);
            ASSERT_EQ(values[n], value) << "copy " << copy << " entry " << n;
            ASSERT_EQ(int(kinds[n]), kind) << "copy " << copy << " entry " << n;
        }
    }
    EXPECT_EQ(FatReadFatEntries(u"A:", 0, entries - 1, 2, values.data(), nullptr), FatErrBadNumber);
    EXPECT_EQ(FatReadFatEntries(u"A:", g.fatCount, 0, 1, values.data(), nullptr), FatErrBadNumber);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Types, FatEntriesTest, ::testing::Values(kFat12, kFat16, kFat32),
                         TypeLabel);

} // namespace
