// Public functions of the lower half: argument and state checks, the recorded last error,
// driver registration, opening and closing disks, shutting down with a failing driver.
#include <gtest/gtest.h>

#include <functional>

#include "common/case_name.h"
#include "common/ramdisk.h"
#include "fatvol/arena.h"
#include "fatvol/cachestate.h"
#include "fatvol/disk.h"
#include "fatvol/driver.h"
#include "fatvol/pool.h"
#include "fatvol/state.h"

namespace {

// Every call of Open writes here and nothing clears it between tests, so a test that checks the
// numbers themselves passes a list of its own. Twelve places are enough for one disk: with nothing
// open, the partition pool has 11 free entries.
int16_t g_partitions[12];
uint16_t g_count = 0;

// The limit 12 is the length of g_partitions and must change with it. The slot is passed on
// unchecked, because rows use -1 and 8 to see the library's own answer.
FatResult Open(int16_t slot) {
    return FatOpenDisk(slot, "ram", g_partitions, 12, &g_count);
}

// An ASSERT that fails here ends only this helper; the calling test goes on with the failure
// recorded. Registration comes first, since opening a slot that has no driver gives
// FatErrNoDriver.
void RegisterAndOpenSlot0() {
    ASSERT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
    ASSERT_EQ(Open(0), 0);
}

// Pretends partition 0 is mounted: a volume entry that refers to it.
void MountPartition0() {
    // The result is used as an index into g_fat.volumes, so a negative one has to stop the helper
    // before the next line.
    const FatResult v = AllocEntry(kPoolVolumes, 0);
    ASSERT_GE(v, 0);
    g_fat.volumes[v].partition = PartitionAt(0);
}

// The returned code and the recorded one are separate columns because they can differ. Opening
// after an incomplete registration returns FatErrNoDriver, while the last error still holds
// FatErrDriverIncomplete from the registration in setup.
struct Check {
    const char* name;
    // Null where the state left by SetUp is enough.
    std::function<void()> setup;
    std::function<FatResult()> call;
    FatResult expected;
    FatResult lastError; // recorded afterwards (0: nothing recorded)
};

class ApiChecks : public ::testing::TestWithParam<Check> {
  protected:
    // Rows that expect a last error of 0 depend on FatInit here, since an earlier row in the same
    // process may have recorded one.
    void SetUp() override {
        FatInit(0);
        RamDisk::Instance().Reset(4000);
    }
    // This also runs after rows that have called FatExit themselves or left the driver failing, so
    // a repeated exit, and one over a failing driver, must return 0 as well.
    void TearDown() override { EXPECT_EQ(FatExit(), 0); }
};

// At namespace scope, so that the rows' lambdas can take its address without a capture.
FatFormatParams g_params = {FatType12, 1};

const Check Checks[] = {
    {"register slot -1", nullptr, [] { return FatRegisterDriver(-1, RamDiskFill); },
     FatErrBadNumber, FatErrBadNumber},
    {"register slot 8", nullptr, [] { return FatRegisterDriver(8, RamDiskFill); }, FatErrBadNumber,
     FatErrBadNumber},
    {"register null fill", nullptr, [] { return FatRegisterDriver(0, nullptr); }, FatErrNullPointer,
     FatErrNullPointer},
    {"fill refuses: its code, nothing recorded", nullptr,
     [] { return FatRegisterDriver(0, RefusingFill); }, 7, 0},
    {"fill leaves Flush empty", nullptr, [] { return FatRegisterDriver(0, FillWithoutFlush); },
     FatErrDriverIncomplete, FatErrDriverIncomplete},
    {"open after an incomplete registration", [] { FatRegisterDriver(0, FillWithoutFlush); },
     [] { return Open(0); }, FatErrNoDriver, FatErrDriverIncomplete},
    {"refused registration keeps the old driver",
     [] {
         // The second registration is refused, and Open must still succeed through the operations
         // the first one filled in. A library that cleared the slot before asking the new fill
         // function would fail this row.
         FatRegisterDriver(0, RamDiskFill);
         FatRegisterDriver(0, RefusingFill);
     },
     [] { return Open(0); }, 0, 0},
    {"open before any registration", nullptr, [] { return Open(0); }, FatErrNoDriver, 0},
    {"open slot -1", nullptr, [] { return Open(-1); }, FatErrNoDriver, FatErrNoDriver},
    {"open slot 8", nullptr, [] { return Open(8); }, FatErrNoDriver, FatErrNoDriver},
    {"open: driver Open fails",
     [] {
         // A code that comes from the driver is handed back unchanged and is not recorded: Open
         // returns -24992 and the last error stays 0.
         FatRegisterDriver(0, RamDiskFill);
         RamDisk::Instance().failAll = true;
         RamDisk::Instance().failCode = -24992;
     },
     [] { return Open(0); }, -24992, 0},
    {"open with null list and count", [] { FatRegisterDriver(0, RamDiskFill); },
     [] { return FatOpenDisk(0, "ram", nullptr, 0, nullptr); }, 0, 0},
    {"close slot 8", nullptr, [] { return FatCloseDisk(8); }, FatErrNoDriver, FatErrNoDriver},
    {"close slot -1", nullptr, [] { return FatCloseDisk(-1); }, FatErrNoDriver, FatErrNoDriver},
    {"close a slot without a disk", nullptr, [] { return FatCloseDisk(3); }, 0, 0},
    {"format partition -1", nullptr, [] { return FatFormat(-1, &g_params); }, FatErrBadNumber,
     FatErrBadNumber},
    {"format partition 12", nullptr, [] { return FatFormat(12, &g_params); }, FatErrBadNumber,
     FatErrBadNumber},
    {"format a partition not in use", nullptr, [] { return FatFormat(3, &g_params); },
     FatErrBadNumber, FatErrBadNumber},
    {"format a mounted partition",
     [] {
         // The disk is opened first so that partition 0 is in use; for a partition that is not,
         // the row above expects FatErrBadNumber.
         RegisterAndOpenSlot0();
         MountPartition0();
     },
     [] { return FatFormat(0, &g_params); }, FatErrMounted, FatErrMounted},
    {"format with null parameters", [] { RegisterAndOpenSlot0(); },
     [] { return FatFormat(0, nullptr); }, FatErrNullPointer, FatErrNullPointer},
    {"success does not clear the last error",
     [] {
         // Slot 9 is out of range, so this records FatErrNoDriver. The open and the format that
         // follow both succeed and must leave that code in place.
         FatCloseDisk(9);
         RegisterAndOpenSlot0();
     },
     [] { return FatFormat(0, &g_params); }, 0, FatErrNoDriver},
    {"exit with a driver that fails everything",
     [] {
         // The driver starts to fail only after the open, so that FatExit has an open disk to shut
         // down. The driver's failures must be neither returned nor recorded.
         RegisterAndOpenSlot0();
         RamDisk::Instance().failAll = true;
     },
     [] { return FatExit(); }, 0, 0},
    {"version", nullptr, [] { return FatGetVersion(); }, 0x00030008, 0},
};

TEST_P(ApiChecks, ResultAndRecordedError) {
    const Check& c = GetParam();
    // Calling an empty std::function throws, hence the test.
    if (c.setup)
        c.setup();
    EXPECT_EQ(c.call(), c.expected);
    // Read straight after the call, as any library call in between could record an error of its
    // own.
    EXPECT_EQ(FatGetLastError(), c.lastError);
}

// googletest accepts only letters, digits and underscores in a case's name, and the rows' names
// hold blanks, colons and minus signs.
INSTANTIATE_TEST_SUITE_P(Table, ApiChecks, ::testing::ValuesIn(Checks), kt48::test::SafeCaseName());

TEST(Api, FailingDefaultsAnswerEveryOperation) {
    FatInit(0);
    // Slot 5 gets no driver in this test, so these are the operations a slot has after FatInit.
    // Each can be called and answers with an error, so the library needs no null check before a
    // call.
    const FatDriverOps& ops = g_fatDrivers[5];
    FatDiskInfo info;
    uint8_t buffer[512];
    EXPECT_EQ(ops.Open("x"), FatErrNoDriver);
    EXPECT_EQ(ops.Close(), FatErrNoDriver);
    EXPECT_EQ(ops.GetDiskInfo(&info), FatErrNoDriver);
    EXPECT_EQ(ops.ReadSectors(0, 1, buffer), FatErrNoDriver);
    EXPECT_EQ(ops.WriteSectors(0, 1, buffer), FatErrNoDriver);
    EXPECT_EQ(ops.Flush(), FatErrNoDriver);
}

TEST(Api, ErrorCodesReadAsLow16BitsInTheirRange) {
    const FatResult codes[] = {FatNone,
                               FatErrNoClock,
                               FatErrBadPool,
                               FatErrNoShortName,
                               FatErrShortCopy,
                               FatErrNoComponent,
                               FatErrExists,
                               FatErrHasLetter,
                               FatErrPoolFull,
                               FatErrBadNumber,
                               FatErrBadDriveName,
                               FatErrVolumeFull,
                               FatErrLetterTaken,
                               FatErrNullPointer,
                               FatErrTooLong,
                               FatErrReadOnly,
                               FatErrNoEntry,
                               FatErrNoClusterSize,
                               FatErrBadFatType,
                               FatErrNoDriver,
                               FatErrBadName,
                               FatErrBrokenChain,
                               FatErrBrokenLongName,
                               FatErrNotMounted,
                               FatErrInUse,
                               FatErrPastDirEnd,
                               FatErrPastFileEnd,
                               FatErrBadShortName,
                               FatErrBeyondPartition,
                               FatErrFixedRoot,
                               FatErrDirTooLarge,
                               FatErrNoBootSignature,
                               FatErrBadGeometry,
                               FatErrNotAFile,
                               FatErrDriverIncomplete,
                               FatErrBadBootClusterSize,
                               FatErrMounted,
                               FatErrBadClusterSize,
                               FatErrTooManyClusters,
                               FatErrTooFewClusters,
                               FatErrImageOpen,
                               FatErrImageWrite,
                               FatErrImageRead,
                               FatErrImageSeek,
                               FatErrBootBytesPerSector,
                               FatErrBootReservedSectors,
                               FatErrBootFatCount,
                               FatErrBootRootEntries,
                               FatErrBootTotalSectors,
                               FatErrBootFatSize,
                               FatErrBootRootCluster,
                               FatErrWriteProtected,
                               FatErrNotADirectory,
                               FatErrLongNameStart,
                               FatErrRootNotAtTwo};
    for (FatResult code : codes) {
        // The cast wraps modulo 65536: -24992, the code used in the driver row above, becomes
        // 40544, which is 0x9E60 and lies in the range.
        const uint16_t low = uint16_t(code);
        EXPECT_GE(low, 0x9E01) << code;
        EXPECT_LE(low, 0x9E7A) << code;
    }
    EXPECT_EQ(uint16_t(FatNone), 0x9E01);
    EXPECT_EQ(uint16_t(FatErrRootNotAtTwo), 0x9E7A);
    // Both answers are positive, so a caller that takes a negative result for an error cannot
    // mistake a plain no for one.
    EXPECT_GT(FatYes, 0);
    EXPECT_GT(FatNo, 0);
}

TEST(Api, OpenDiskListsPartitionsUpToTheLimit) {
    FatInit(0);
    RamDisk::Instance().Reset(4000);
    uint8_t* s = RamDisk::Instance().Sector(0);
    // Partition entries are 16 bytes each from offset 446, with the type at 4, the first sector at
    // 8 and the length at 12. The three entries cover sectors 10 to 14, 20 to 24 and 30 to 34, so
    // they don't overlap and lie within the disk's 4000 sectors.
    for (int i = 0; i < 3; ++i) {
        s[446 + 16 * i + 4] = 6;
        s[446 + 16 * i + 8] = uint8_t(10 * (i + 1));
        s[446 + 16 * i + 12] = 5;
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    ASSERT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
    // The -1 in the third place shows whether anything is written beyond the limit of 2.
    int16_t list[12] = {-1, -1, -1, -1};
    uint16_t count = 0;
    ASSERT_EQ(FatOpenDisk(0, "ram", list, 2, &count), 0);
    // The count is of the partitions found, not of the numbers stored, so it can exceed the limit;
    // a caller must not read the list up to it unchecked.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(list[2], -1); // the limit holds
    EXPECT_EQ(FatExit(), 0);
    EXPECT_FALSE(RamDisk::Instance().open);
    EXPECT_EQ(g_fat.pools[kPoolPartitions].freeCount, 11);
    EXPECT_EQ(g_fat.pools[kPoolDisks].freeCount, 7);
}

TEST(Api, EighthDiskFindsTheDiskTableFull) {
    FatInit(0);
    RamDisk::Instance().Reset(100);
    for (int32_t slot = 0; slot < 8; ++slot)
        ASSERT_EQ(FatRegisterDriver(slot, RamDiskFill), 0);
    // Seven disks use up the pool, although there are eight driver slots.
    for (int16_t slot = 0; slot < 7; ++slot)
        ASSERT_EQ(Open(slot), 0) << slot;
    // All slots share one RAM disk and its log; clearing it makes the last entry below belong to
    // the refused open.
    RamDisk::Instance().ClearLog();
    EXPECT_EQ(Open(7), FatErrPoolFull);
    EXPECT_EQ(FindDisk(7), FatNone);
    // The driver opened for the refused disk is closed again.
    EXPECT_EQ(RamDisk::Instance().log.back().op, 'C');
    EXPECT_EQ(FatExit(), 0);
    EXPECT_EQ(g_fat.pools[kPoolDisks].freeCount, 7);
}

TEST(Api, CloseDiskFlushesThenClosesTheDriver) {
    FatInit(0);
    RamDisk::Instance().Reset(100);
    RegisterAndOpenSlot0();
    RamDisk::Instance().ClearLog();
    EXPECT_EQ(FatCloseDisk(0), 0);
    // The flush has to come before the close, after which the driver can no longer be asked to
    // write anything out.
    EXPECT_EQ(RamDisk::Instance().log, (std::vector<DriverCall>{{'F', 0, 0}, {'C', 0, 0}}));
    EXPECT_EQ(FindDisk(0), FatNone);
    EXPECT_EQ(FatCloseDisk(0), 0); // a second close does nothing
    EXPECT_EQ(RamDisk::Instance().log.size(), 2u);
}

TEST(Api, ExitAfterAFailingDriverLeavesTheTablesEmpty) {
    const FatResult p = OpenRamDisk(4000);
    ASSERT_GE(p, 0);
    // Set after the open, so that the format is what fails and FatExit then has to clean up with
    // the driver still failing.
    RamDisk::Instance().failAll = true;
    FatFormatParams params = {FatType12, 1};
    EXPECT_LT(FatFormat(p, &params), 0);
    EXPECT_EQ(FatExit(), 0);
    EXPECT_EQ(g_fat.pools[kPoolDisks].freeCount, 7);
    EXPECT_EQ(g_fat.pools[kPoolPartitions].freeCount, 11);
    EXPECT_EQ(g_fat.pools[kPoolVolumes].freeCount, 7);
    EXPECT_EQ(ArenaFree(), size_t(kArenaSize));
    // Walking the free list finds a block that was never linked back, whether the failed format or
    // the exit lost it.
    int blocks = 0;
    for (FatCacheBlock* b = g_fatCache.freeBlocks; b; b = b->nextFree)
        ++blocks;
    EXPECT_EQ(blocks, int(kCacheBlockCount));
}

} // namespace
