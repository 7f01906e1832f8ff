// Partition-table scan, partition iteration, drive letters.
#include <gtest/gtest.h>

#include <cstring>

#include "common/ramdisk.h"
#include "fatvol/disk.h"
#include "fatvol/drive.h"
#include "fatvol/pool.h"

namespace {

// The four fields of a 16-byte table slot that WriteTable stores; the slot's other bytes stay
// zero.
struct Entry {
    uint8_t boot;
    uint8_t type;
    uint32_t first;
    uint32_t count;
};

// Replaces the whole sector with a table whose slots begin at byte 446. Pass at most four entries:
// a fifth would start at 446 + 64 = 510, where the signature goes. With signature false the slots
// are still written, but the two closing bytes stay zero.
void WriteTable(uint32_t sector, const std::vector<Entry>& entries, bool signature = true) {
    uint8_t* s = RamDisk::Instance().Sector(sector);
    std::memset(s, 0, 512);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = s + 446 + 16 * i;
        e[0] = entries[i].boot;
        e[4] = entries[i].type;
        for (int b = 0; b < 4; ++b) {
            // Both numbers are stored low byte first, so a first sector of 600 (0x258) becomes 58
            // 02 00 00.
            e[8 + b] = uint8_t(entries[i].first >> (8 * b));
            e[12 + b] = uint8_t(entries[i].count >> (8 * b));
        }
    }
    if (signature) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
}

struct Found {
    uint32_t start;
    uint32_t count;
    uint8_t type;
    bool operator==(const Found& o) const {
        return start == o.start && count == o.count && type == o.type;
    }
};

// Registers the RAM disk in slot 0, opens it and copies what PartitionAt holds for each returned
// number, in the order the scan gave them. The copies stay usable after the disk is closed. A
// failed open is reported but does not stop the caller's test.
std::vector<Found> OpenAndList(uint16_t* countOut = nullptr) {
    int16_t numbers[12];
    uint16_t count = 0;
    EXPECT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
    EXPECT_EQ(FatOpenDisk(0, "ram", numbers, 12, &count), 0);
    std::vector<Found> found;
    // The count can exceed the room offered for numbers, so the array's size bounds the loop too.
    for (uint16_t i = 0; i < count && i < 12; ++i) {
        const FatPartition* p = PartitionAt(numbers[i]);
        found.push_back({p->start, p->count, p->type});
    }
    if (countOut)
        *countOut = count;
    return found;
}

// Gives each test an initialised library and a 1000-sector disk. No driver is registered here: a
// test does it through OpenAndList or, when it needs several slots, by itself.
class DiskScan : public ::testing::Test {
  protected:
    void SetUp() override {
        FatInit(0);
        RamDisk::Instance().Reset(1000);
    }
    void TearDown() override { FatExit(); }
};

// A table with nothing to offer falls back to one partition over the whole disk: start 0, all 1000
// sectors, type 12.
TEST_F(DiskScan, TablesWithoutUsableEntriesGiveOneWholeDiskPartition) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool signature;
    } cases[] = {
        {"no signature", {{0x80, 0x0C, 64, 100}}, false},
        {"all types zero", {{0x80, 0, 64, 100}, {0, 0, 200, 5}}, true},
        {"bad boot indicators", {{0x81, 0x0C, 64, 100}, {0x7F, 6, 300, 5}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp prepared only one run, so every case begins again with its own library state and
        // disk.
        FatInit(0);
        RamDisk::Instance().Reset(1000);
        WriteTable(0, c.entries, c.signature);
        EXPECT_EQ(OpenAndList(), (std::vector<Found>{{0, 1000, 12}}));
        FatCloseDisk(0);
    }
}

// The empty slot in the middle is skipped and does not end the scan: the third entry is still
// listed, directly after the first.
TEST_F(DiskScan, PrimaryEntriesInTableOrder) {
    WriteTable(0, {{0x80, 0x0C, 64, 500}, {0, 0, 0, 0}, {0x00, 0x06, 600, 300}});
    EXPECT_EQ(OpenAndList(), (std::vector<Found>{{64, 500, 0x0C}, {600, 300, 0x06}}));
}

// Starts in the table at sector 100 are relative to that sector: 1 becomes 101 and 200 becomes
// 300. The extended entry itself does not appear in the list.
TEST_F(DiskScan, ExtendedEntryIsReplacedByItsLogicalPartitions) {
    WriteTable(0, {{0x80, 0x0C, 10, 50}, {0, 5, 100, 800}});
    WriteTable(100, {{0, 0x06, 1, 100}, {0, 0x0B, 200, 300}});
    // Partition numbers: the primary keeps 0, the extended entry's 1 is reused.
    EXPECT_EQ(OpenAndList(), (std::vector<Found>{{10, 50, 0x0C}, {101, 100, 6}, {300, 300, 0x0B}}));
}

// The extended entry starts at sector 0, so following it leads back to the same table. The test
// fixes only the first partition and an upper bound of 11, the number of partitions the pool
// holds; how often the loop is followed is left open.
TEST_F(DiskScan, SelfReferencingExtendedTableEnds) {
    WriteTable(0, {{0x80, 0x0C, 10, 50}, {0, 0x0F, 0, 800}});
    uint16_t count = 0;
    const std::vector<Found> found = OpenAndList(&count);
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(found[0], (Found{10, 50, 0x0C}));
    EXPECT_LE(count, 11);
}

TEST_F(DiskScan, ScanFailuresShortenTheListWithoutAnError) {
    // Aims the failure at the next read, the first one the scan makes. The open itself must still
    // return 0, which OpenAndList checks, and the whole-disk fallback must not appear.
    RamDisk::Instance().failReadAt = RamDisk::Instance().reads + 1;
    EXPECT_TRUE(OpenAndList().empty());
    FatCloseDisk(0);
    RamDisk::Instance().failInfo = true; // no table, and no disk size either
    EXPECT_TRUE(OpenAndList().empty());
}

// All three slots share one RAM disk and therefore one table. The first two opens take 4 + 4
// numbers, which leaves 3 of the 11 for the last.
TEST_F(DiskScan, FullPartitionTableSkipsTheRestAndStillSucceeds) {
    // Three disks of four partitions each: 11 fit.
    WriteTable(0, {{0x80, 6, 10, 10}, {0, 6, 20, 10}, {0, 6, 30, 10}, {0, 6, 40, 10}});
    ASSERT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
    ASSERT_EQ(FatRegisterDriver(1, RamDiskFill), 0);
    ASSERT_EQ(FatRegisterDriver(2, RamDiskFill), 0);
    uint16_t counts[3] = {};
    int16_t numbers[12];
    for (int16_t slot = 0; slot < 3; ++slot)
        ASSERT_EQ(FatOpenDisk(slot, "ram", numbers, 12, &counts[slot]), 0);
    EXPECT_EQ(counts[0], 4);
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(counts[2], 3);
    EXPECT_EQ(HasFreeEntry(kPoolPartitions), FatNo);
    // Closing a disk gives its partition numbers back; the next open reuses them.
    ASSERT_EQ(FatCloseDisk(1), 0);
    // Only two numbers fit the room offered here, yet the count still reports all four partitions.
    // The numbers start at 4 again because disk 1 held 4 to 7 before it was closed.
    ASSERT_EQ(FatOpenDisk(1, "ram", numbers, 2, &counts[1]), 0);
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(numbers[0], 4);
    EXPECT_EQ(numbers[1], 5);
}

TEST_F(DiskScan, NextPartitionAndFindDisk) {
    WriteTable(0, {{0x80, 6, 10, 10}, {0, 6, 20, 10}});
    OpenAndList();
    const FatResult disk = FindDisk(0);
    ASSERT_GE(disk, 0);
    EXPECT_EQ(FindDisk(3), FatNone);
    FatDisk* d = DiskAt(disk);
    // The iteration continues from the cursor kept in the disk, so it is set back to the start
    // before the order is checked.
    d->cursor = 0;
    EXPECT_EQ(NextPartition(d), 0);
    EXPECT_EQ(NextPartition(d), 1);
    EXPECT_EQ(NextPartition(d), FatNone);
}

// The cases run in order and build on each other: the first gives C: to partition 0, which the
// second and the taken-letter case rely on. The last succeeds only if the failed attempts on
// partition 1 left no letter behind.
TEST_F(DiskScan, DriveLetters) {
    WriteTable(0, {{0x80, 6, 10, 10}, {0, 6, 20, 10}});
    OpenAndList();
    struct Case {
        const char* what;
        int32_t partition;
        const char16_t* name;
        FatResult expected;
    } cases[] = {
        {"assign", 0, u"c:", 0},
        {"partition already lettered, even with a bad name", 0, u"x", FatErrHasLetter},
        {"one unit", 1, u"D", FatErrBadDriveName},
        {"three units", 1, u"D:\\", FatErrBadDriveName},
        {"digit", 1, u"1:", FatErrBadDriveName},
        {"no colon", 1, u"DD", FatErrBadDriveName},
        {"null", 1, nullptr, FatErrBadDriveName},
        {"letter taken (other case)", 1, u"C:", FatErrLetterTaken},
        {"second partition", 1, u"D:", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AssignLetter(c.partition, c.name), c.expected) << c.what;
    // The second argument is the name's length in units; lookup ignores case, and a name of three
    // units matches nothing even when it begins with a lettered drive.
    EXPECT_EQ(LetterPartition(u"C:", 2), 0);
    EXPECT_EQ(LetterPartition(u"d:", 2), 1);
    EXPECT_EQ(LetterPartition(u"E:", 2), FatNone);
    EXPECT_EQ(LetterPartition(u"C:\\", 3), FatNone);
    EXPECT_EQ(ResolveDrive(u"C:", 2), FatNone); // lettered, not mounted
    ReleaseLetters(0);
    EXPECT_EQ(LetterPartition(u"C:", 2), FatNone);
    // Closing the disk releases every letter of its partitions.
    ASSERT_EQ(FatCloseDisk(0), 0);
    EXPECT_EQ(LetterPartition(u"D:", 2), FatNone);
}

} // namespace
