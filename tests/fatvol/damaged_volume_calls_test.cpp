// The public calls on damaged volumes (hand-damaged entries, chains and long names, random bytes
// over the metadata) and on a driver that fails a transfer: every walk is bounded, every damage
// gives a result code or is read as far as it is sound, and nothing is ever written outside the
// partition.
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

void Put16(uint64_t offset, uint32_t value) {
    VolumeBytes()[offset] = uint8_t(value);
    VolumeBytes()[offset + 1] = uint8_t(value >> 8);
}

void Put32(uint64_t offset, uint32_t value) {
    Put16(offset, value & 0xFFFF);
    Put16(offset + 2, value >> 16);
}

void SetFatEntry(const RawVolume& raw, uint32_t n, uint32_t value) {
    for (uint32_t copy = 0; copy < raw.fatCount(); ++copy) {
        const uint64_t fat = uint64_t(raw.reserved() + copy * raw.fatSectors()) * 512;
        switch (raw.fatBits()) {
        case 12: {
            const uint64_t at = fat + n + n / 2;
            uint32_t word = VolumeBytes()[at] | VolumeBytes()[at + 1] << 8;
            word = n % 2 != 0 ? (word & 0x000F) | (value & 0xFFF) << 4
                              : (word & 0xF000) | (value & 0xFFF);
            Put16(at, word);
            break;
        }
        case 16:
            Put16(fat + 2 * n, value);
            break;
        default:
            Put32(fat + 4 * n, value);
        }
    }
}

void SetEntryCluster(uint64_t entry, uint32_t cluster) {
    Put16(entry + 20, cluster >> 16);
    Put16(entry + 26, cluster & 0xFFFF);
}

// The volume every case damages: a folder with a few files, one of them with a long name.
void BuildBase(const TypeCase& type) {
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "DAMAGE"), 0);
    FatVolumeInfo info{};
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    const size_t cluster = info.sectorsPerCluster * 512;
    ASSERT_EQ(PutFile(u"A:\\sub\\long name of the file.txt", Pattern(2 * cluster + 5, 1)) == 0 ||
                  (FatMakeDir(u"A:", u"sub") == 0 && PutFile(u"A:\\sub\\long name of the file.txt",
                                                             Pattern(2 * cluster + 5, 1)) == 0),
              true);
    ASSERT_EQ(PutFile(u"A:\\sub\\short.txt", Pattern(cluster, 2)), 0);
    ASSERT_EQ(PutFile(u"A:\\top.bin", Pattern(3 * cluster, 3)), 0);
    FinishVolume();
}

struct DamageCase {
    const char* label;
    std::function<void(const RawVolume&)> damage;
};

const DamageCase kDamages[] = {
    {"DirectoryChainLoopsOnItself",
     [](const RawVolume& raw) {
         const RawEntry sub = raw.Find(raw.RootCluster(), "SUB        ");
         SetFatEntry(raw, sub.cluster, sub.cluster);
     }},
    {"DirectoryChainRunsIntoAFreeCluster",
     [](const RawVolume& raw) {
         const RawEntry sub = raw.Find(raw.RootCluster(), "SUB        ");
         SetFatEntry(raw, sub.cluster, raw.clusterCount());
     }},
    {"DirectoryEntryWithClusterZero",
     [](const RawVolume& raw) {
         SetEntryCluster(raw.Find(raw.RootCluster(), "SUB        ").offset, 0);
     }},
    {"FileEntryClusterPastTheEnd",
     [](const RawVolume& raw) {
         SetEntryCluster(raw.Find(raw.RootCluster(), "TOP     BIN").offset,
                         raw.clusterCount() + 10);
     }},
    {"DirectoryEntryClusterPastTheEnd",
     [](const RawVolume& raw) {
         SetEntryCluster(raw.Find(raw.RootCluster(), "SUB        ").offset, raw.clusterCount() + 2);
     }},
    {"FileSizeLargerThanItsChain",
     [](const RawVolume& raw) {
         Put32(raw.Find(raw.RootCluster(), "TOP     BIN").offset + 28, 0x7FFFFFFF);
     }},
    {"FileChainLoops",
     [](const RawVolume& raw) {
         const RawEntry top = raw.Find(raw.RootCluster(), "TOP     BIN");
         SetFatEntry(raw, raw.FatEntry(top.cluster), top.cluster);
     }},
    {"LongNameWithWrongChecksum",
     [](const RawVolume& raw) {
         const RawEntry sub = raw.Find(raw.RootCluster(), "SUB        ");
         const auto offsets = raw.EntryOffsets(sub.cluster);
         VolumeBytes()[offsets[2] + 13] ^= 0x5A; // first slot of the long name's run
     }},
    {"LongNameRunClaimsMoreSlots",
     [](const RawVolume& raw) {
         const RawEntry sub = raw.Find(raw.RootCluster(), "SUB        ");
         const auto offsets = raw.EntryOffsets(sub.cluster);
         VolumeBytes()[offsets[2]] = 0x40 | 5;
     }},
    {"LongNameRunStartsMidway",
     [](const RawVolume& raw) {
         const RawEntry sub = raw.Find(raw.RootCluster(), "SUB        ");
         const auto offsets = raw.EntryOffsets(sub.cluster);
         VolumeBytes()[offsets[2]] = 0x40; // a run start of no parts
         VolumeBytes()[offsets[3]] = 0x5F; // a slot with a part number far past the room
     }},
    {"SubdirectoryWithoutDotEntries",
     [](const RawVolume& raw) {
         const RawEntry sub = raw.Find(raw.RootCluster(), "SUB        ");
         const auto offsets = raw.EntryOffsets(sub.cluster);
         std::memset(VolumeBytes() + offsets[0], 0, 64);
         VolumeBytes()[offsets[0]] = 0xE5;
         VolumeBytes()[offsets[1]] = 0xE5;
     }},
    {"EntryWithDirectoryAndLabelBits",
     [](const RawVolume& raw) {
         VolumeBytes()[raw.Find(raw.RootCluster(), "SUB        ").offset + 11] = 0x18;
     }},
};

// Everything a caller might do on the damaged volume. None of it may crash, hang or write
// outside the partition; every result is a code or data.
void Exercise() {
    for (const char16_t* path :
         {u"A:\\sub\\long name of the file.txt", u"A:\\sub\\short.txt", u"A:\\top.bin",
          u"A:\\SUB\\LONGNA~0.TXT", u"A:\\sub\\..\\top.bin", u"A:\\sub\\.\\short.txt"}) {
        FatResult code = 0;
        GetFile(path, &code);
        EXPECT_LE(code, 0);
    }
    uint32_t done = 0;
    const FatResult handle = FatOpenFile(u"A:\\top.bin");
    if (handle >= 0) {
        uint8_t buffer[700];
        FatSeekFile(handle, 100000);
        FatReadFile(handle, buffer, sizeof buffer, &done);
        FatSeekFile(handle, 10);
        FatWriteFile(handle, buffer, sizeof buffer, &done);
        FatSeekFile(handle, 3);
        FatSetEndOfFile(handle);
        FatCloseFile(handle);
    }
    FatCreateFile(u"A:\\sub", u"new file.txt");
    FatMakeDir(u"A:\\sub", u"new dir");
    PutFile(u"A:\\sub\\another.bin", Pattern(5000, 9));
    FatDeleteFile(u"A:\\sub\\short.txt");
    FatDeleteFile(u"A:\\top.bin");
    char label[12];
    FatGetLabel(u"A:", label, sizeof label);
    FatSetLabel(u"A:", "AFTER");
    FatVolumeInfo info{};
    FatGetVolumeInfo(u"A:", &info);
}

class DamageTest : public ::testing::TestWithParam<std::tuple<TypeCase, DamageCase>> {};

TEST_P(DamageTest, ResultCodesAndNothingOutsideThePartition) {
    const TypeCase& type = std::get<0>(GetParam());
    BuildBase(type);
    {
        const RawVolume raw(PartitionBytes());
        std::get<1>(GetParam()).damage(raw);
    }
    MountExisting();
    Exercise();
    FinishVolume();
    EXPECT_FALSE(RamDisk::Instance().outOfRange);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamageTest,
                         ::testing::Combine(::testing::Values(kFat12, kFat16, kFat32),
                                            ::testing::ValuesIn(kDamages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

TEST(Damage, SpecificOutcomes) {
    BuildBase(kFat16);
    const RawVolume raw(PartitionBytes());
    const Bytes pristine = RamDisk::Instance().data;
    auto reset = [&] { RamDisk::Instance().data = pristine; };
    FatResult code = 0;

    // A looping directory chain is refused, not walked forever.
    kDamages[0].damage(raw);
    MountExisting();
    EXPECT_EQ(FatOpenFile(u"A:\\sub\\short.txt"), FatErrBrokenChain);
    FinishVolume();

    // A directory with cluster 0 holds nothing and cannot grow.
    reset();
    kDamages[2].damage(raw);
    MountExisting();
    EXPECT_EQ(FatOpenFile(u"A:\\sub\\short.txt"), FatErrNoComponent);
    EXPECT_EQ(FatCreateFile(u"A:\\sub", u"x"), FatErrBrokenChain);
    FinishVolume();

    // A size beyond the chain reads the chain, then reports the break.
    reset();
    kDamages[5].damage(raw);
    MountExisting();
    const Bytes read = GetFile(u"A:\\top.bin", &code);
    EXPECT_EQ(code, FatErrBrokenChain);
    EXPECT_GE(read.size(), size_t(3 * raw.clusterBytes()));
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 3 * raw.clusterBytes(),
                           Pattern(3 * raw.clusterBytes(), 3).begin()));
    FinishVolume();

    // A run whose checksum does not match: the entry answers to its short name only (tails
    // count from 0).
    reset();
    kDamages[7].damage(raw);
    MountExisting();
    EXPECT_EQ(FatOpenFile(u"A:\\sub\\long name of the file.txt"), FatErrNoComponent);
    EXPECT_EQ(GetFile(u"A:\\sub\\LONGNA~0.TXT", &code), Pattern(2 * raw.clusterBytes() + 5, 1));
    EXPECT_EQ(code, 0);
    FinishVolume();

    // A run that claims more slots than it has is orphaned: the names after it are found.
    reset();
    kDamages[8].damage(raw);
    MountExisting();
    EXPECT_EQ(GetFile(u"A:\\sub\\short.txt", &code), Pattern(raw.clusterBytes(), 2));
    EXPECT_EQ(code, 0);
    FinishVolume();

    // A subdirectory whose "." and ".." are gone still resolves its names.
    reset();
    kDamages[10].damage(raw);
    MountExisting();
    EXPECT_EQ(GetFile(u"A:\\sub\\short.txt", &code), Pattern(raw.clusterBytes(), 2));
    EXPECT_EQ(code, 0);
    FinishVolume();

    // An entry with both the directory and the label bit is never matched, and its slot is never
    // given to a new entry.
    reset();
    kDamages[11].damage(raw);
    const uint64_t odd = raw.Find(raw.RootCluster(), "SUB        ").offset;
    const Bytes oddEntry(VolumeBytes() + odd, VolumeBytes() + odd + 32);
    MountExisting();
    EXPECT_EQ(FatOpenFile(u"A:\\sub"), FatErrNoComponent);
    EXPECT_EQ(FatCreateFile(u"A:", u"SUB"), 0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(FatCreateFile(u"A:", U16("more" + std::to_string(i)).c_str()), 0);
    }
    FinishVolume();
    EXPECT_TRUE(Bytes(VolumeBytes() + odd, VolumeBytes() + odd + 32) == oddEntry);
}

// Random bytes thrown over the metadata (boot sector, FATs, root, the folder's cluster).
TEST(Damage, RandomMetadataCorruption) {
    for (const TypeCase& type : {kFat12, kFat16, kFat32}) {
        BuildBase(type);
        const Bytes pristine = RamDisk::Instance().data;
        const RawVolume raw(PartitionBytes());
        const RawEntry sub = raw.Find(raw.RootCluster(), "SUB        ");
        std::vector<std::pair<uint64_t, uint64_t>> regions = {
            {0, 512},
            {uint64_t(raw.reserved()) * 512, uint64_t(raw.fatSectors()) * 512},
            {raw.EntryOffsets(raw.RootCluster())[0], 4096},
            {raw.ClusterOffset(sub.cluster), raw.clusterBytes()},
        };
        std::mt19937 random(1234 + type.fatType);
        const int rounds = type.fatType == FatType32 ? 40 : 80;
        for (int round = 0; round < rounds; ++round) {
            RamDisk::Instance().data = pristine;
            const int flips = 1 + int(random() % 12);
            for (int f = 0; f < flips; ++f) {
                const auto& region = regions[random() % regions.size()];
                // Mostly the first entries and FAT sectors, where the volume's structure is.
                const uint64_t at =
                    region.first + random() % std::min<uint64_t>(region.second, 256);
                VolumeBytes()[at] = uint8_t(random());
            }
            ASSERT_EQ(FatInit(0), 0);
            FatSetClockHook(FixedClock);
            ASSERT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
            int16_t partitions[12];
            uint16_t count = 0;
            ASSERT_EQ(FatOpenDisk(0, "ram", partitions, 12, &count), 0);
            if (FatMountDrive(partitions[0], u"A:") == 0) {
                Exercise();
            }
            FinishVolume();
            ASSERT_FALSE(RamDisk::Instance().outOfRange) << type.label << " round " << round;
        }
    }
}

} // namespace

namespace {

// A driver that fails the n-th read or write: every call reports a code or succeeds, nothing
// crashes, and a later mount of the same disk still works.
TEST(DriverFailures, EveryFailingTransferEndsInACode) {
    RamDisk& disk = RamDisk::Instance();
    // The scenario: make a folder, write a file, read it back, set the label.
    const auto scenario = [](uint32_t n, FatResult& code) {
        code = FatMakeDir(u"A:\\one", u"two");
        EXPECT_LE(code, 0) << n;
        code = PutFile(u"A:\\one\\two\\file.bin", Pattern(20000, n));
        EXPECT_LE(code, 0) << n;
        GetFile(u"A:\\one\\two\\file.bin", &code);
        EXPECT_LE(code, 0) << n;
        EXPECT_LE(FatSetLabel(u"A:", "FAILING"), 0) << n;
        FinishVolume();
    };
    // Every read and every write the scenario makes when nothing fails is failed in turn.
    MakeVolume(FatType16, kFat16.sectors);
    disk.reads = disk.writes = 0;
    FatResult code = 0;
    scenario(0, code);
    const uint32_t cleanReads = uint32_t(disk.reads), cleanWrites = uint32_t(disk.writes);
    ASSERT_GT(cleanReads, 0u);
    ASSERT_GT(cleanWrites, 0u);
    for (const bool failReads : {false, true}) {
        for (uint32_t nth = 1; nth <= (failReads ? cleanReads : cleanWrites); ++nth) {
            MakeVolume(FatType16, kFat16.sectors);
            disk.reads = disk.writes = 0;
            (failReads ? disk.failReadAt : disk.failWriteAt) = nth;
            scenario(nth, code);
            // The failure did happen, and the library lived through it.
            EXPECT_GE(failReads ? disk.reads : disk.writes, nth) << nth;
            disk.failReadAt = disk.failWriteAt = 0;
            EXPECT_FALSE(RamDisk::Instance().outOfRange);
            MountExisting();
            GetFile(u"A:\\one\\two\\file.bin", &code);
            EXPECT_LE(code, 0);
            FinishVolume();
        }
    }
}

} // namespace
