// FatCreateAndOpenFile with the cache kept across closes (the build's way) against a delete, a
// create and an open by name with a flush at every close (the way it replaces): the same results
// and the same volume bytes for new names, generated short names, missing folders, a name given
// twice, a folder in the way and a file held open; and those closes write nothing to the disk.
// On a new disk (all zeros) the rest of a small file's last cluster and a new folder's cluster
// are not written; a folder made over a deleted file's clusters still reads zeros after its
// dot entries.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ramdisk.h"
#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

struct Step {
    const char* folder; // volume folder, "A:" for the root
    const char* name;
    uint32_t size;
};

// Results of every step, then the partition's bytes after the unmount.
struct Outcome {
    std::vector<FatResult> results;
    Bytes volume;
};

// The data of step i: sizes around sector and cluster edges.
Bytes DataOf(const Step& step, size_t i) {
    return Pattern(step.size, uint32_t(i + 1));
}

// Sizes the file, writes data and closes it; *closeWrote (when given) tells whether the close
// wrote to the disk.
FatResult WriteAndClose(FatResult handle, const Bytes& data, bool* closeWrote = nullptr) {
    FatResult r = FatSeekFile(handle, uint32_t(data.size()));
    r = r != 0 ? r : FatSetEndOfFile(handle);
    r = r != 0 ? r : FatSeekFile(handle, 0);
    uint32_t done = 0;
    r = r != 0 || data.empty() ? r
                               : FatWriteFile(handle, data.data(), uint32_t(data.size()), &done);
    RamDisk::Instance().log.clear();
    FatCloseFile(handle);
    if (closeWrote != nullptr) {
        *closeWrote = false;
        for (const DriverCall& call : RamDisk::Instance().log) {
            *closeWrote = *closeWrote || call.op == 'W';
        }
    }
    return r;
}

Outcome Build(const TypeCase& type, const std::vector<Step>& steps, bool combined) {
    MakeVolume(type.fatType, type.sectors);
    EXPECT_EQ(FatMakeDir(u"A:", u"in the way"), 0);
    // A file held open cannot be replaced: its name stays, and so does its content.
    EXPECT_EQ(PutFile(u"A:\\held.bin", Pattern(700, 99)), 0);
    const FatResult held = FatOpenFile(u"A:\\held.bin");
    EXPECT_GE(held, 0);
    if (combined) {
        EXPECT_EQ(FatSetCloseFlush(u"A:", 0), 0);
    }
    RamDisk::Instance().recording = true;
    Outcome outcome;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::u16string folder = U16(steps[i].folder);
        const std::u16string name = U16(steps[i].name);
        const std::u16string path = folder + u"\\" + name;
        FatResult handle = 0;
        if (combined) {
            handle = FatCreateAndOpenFile(folder.c_str(), name.c_str());
        } else {
            FatDeleteFile(path.c_str());
            handle = FatCreateFile(folder.c_str(), name.c_str());
            if (handle == 0) {
                handle = FatOpenFile(path.c_str());
            }
        }
        if (handle < 0) {
            outcome.results.push_back(handle);
            continue;
        }
        bool closeWrote = false;
        outcome.results.push_back(WriteAndClose(handle, DataOf(steps[i], i), &closeWrote));
        // Kept in the cache, the entry and the FAT leave at the unmount; a flush writes them.
        EXPECT_EQ(closeWrote, !combined) << "step " << i;
    }
    FatCloseFile(held);
    FinishVolume();
    outcome.volume = PartitionBytes();
    return outcome;
}

class CreateAndOpen : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CreateAndOpen, GivesWhatDeleteCreateAndOpenGive) {
    const std::vector<Step> steps = {
        {"A:", "readme.txt", 0},
        {"A:", "A long name with spaces.data", 511},
        {"A:", "A long name with spices.data", 4097},
        {"A:\\new\\deeper", "inside.bin", 1500},
        {"A:", "readme.txt", 3000},            // replaced: another size, another chain
        {"A:\\new\\deeper", "INSIDE.BIN", 10}, // the same file under another case
        {"A:", "in the way", 5},               // a folder of the name
        {"A:", "held.bin", 5},                 // open elsewhere
        {"A:\\new", "last one.txt", 513},
    };
    const Outcome separate = Build(GetParam(), steps, false);
    const Outcome combined = Build(GetParam(), steps, true);
    EXPECT_EQ(combined.results, separate.results);
    EXPECT_EQ(separate.results[6], FatErrExists);
    EXPECT_EQ(separate.results[7], FatErrExists);
    EXPECT_TRUE(combined.volume == separate.volume) << "the volumes differ";
}

INSTANTIATE_TEST_SUITE_P(Types, CreateAndOpen, ::testing::Values(kFat12, kFat16, kFat32),
                         TypeLabel);

// Sectors of the data area (from the volume's sector firstData on) written since the log was
// cleared.
std::set<uint32_t> DataSectorsWritten(uint32_t firstData) {
    std::set<uint32_t> sectors;
    for (const DriverCall& call : RamDisk::Instance().log) {
        for (uint32_t s = call.first; call.op == 'W' && s < call.first + call.count; ++s) {
            if (s >= kPartitionStart + firstData) {
                sectors.insert(s);
            }
        }
    }
    return sectors;
}

class NewDisk : public ::testing::TestWithParam<TypeCase> {};

TEST_P(NewDisk, WritesOnlyTheSectorsThatHoldData) {
    // Clusters of several sectors: FAT12 4 KiB, FAT16 2 KiB.
    MakeVolume(GetParam().fatType, GetParam().sectors);
    ASSERT_EQ(FatSetCloseFlush(u"A:", 0), 0);
    RamDisk::Instance().log.clear();
    RamDisk::Instance().recording = true;
    const FatResult handle = FatCreateAndOpenFile(u"A:", u"small file.txt");
    ASSERT_GE(handle, 0);
    const Bytes data = Pattern(100, 1); // through the cache
    uint32_t done = 0;
    ASSERT_EQ(FatSeekFile(handle, 100), 0);
    ASSERT_EQ(FatSetEndOfFile(handle), 0);
    ASSERT_EQ(FatSeekFile(handle, 0), 0);
    ASSERT_EQ(FatWriteFile(handle, data.data(), 100, &done), 0);
    ASSERT_EQ(FatCloseFile(handle), 0);
    ASSERT_EQ(FatMakeDir(u"A:", u"folder"), 0);
    // Written: the file's first sector and the folder's first (its dot entries), of clusters of
    // several sectors each.
    FatGeometry geometry;
    ASSERT_EQ(FatGetGeometry(u"A:", &geometry), 0);
    ASSERT_EQ(FatUnmountDrive(u"A:"), 0);
    EXPECT_EQ(DataSectorsWritten(geometry.firstDataSector).size(), 2u);
    FinishVolume();
    EXPECT_GT(geometry.sectorsPerCluster, 2u);
}

TEST_P(NewDisk, ClearsAFolderOverOldData) {
    MakeVolume(GetParam().fatType, GetParam().sectors);
    ASSERT_EQ(PutFile(u"A:\\old.bin", Pattern(64 * 1024, 7)), 0);
    ASSERT_EQ(FatDeleteFile(u"A:\\old.bin"), 0);
    ASSERT_EQ(FatMakeDir(u"A:", u"folder"), 0);
    const FatResult dir = FatOpenDir(u"A:");
    ASSERT_GE(dir, 0);
    FatDirEntry entry;
    uint32_t first = 0;
    while (FatReadDir(dir, &entry) == 0) {
        if (U8(entry.longName) == "folder") {
            first = entry.firstCluster;
        }
    }
    FatCloseDir(dir);
    FatGeometry geometry;
    ASSERT_EQ(FatGetGeometry(u"A:", &geometry), 0);
    FinishVolume();
    ASSERT_GE(first, 2u);
    const uint8_t* cluster = VolumeBytes() + (uint64_t(geometry.firstDataSector) +
                                              uint64_t(first - 2) * geometry.sectorsPerCluster) *
                                                 512;
    size_t dirty = 0;
    for (uint32_t i = 2 * 32; i < geometry.bytesPerCluster; ++i) {
        dirty += cluster[i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(dirty, 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, NewDisk, ::testing::Values(kFat12, kFat16), TypeLabel);

} // namespace
