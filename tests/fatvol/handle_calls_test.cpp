// Handle calls on one volume: reads in small steps, seeking back, bad handle numbers, and
// handles on the root and on a folder.
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

TEST(HandleIo, SequentialReadsInSmallStepsAndDirectoryHandles) {
    MakeVolume(FatType16, kFat16.sectors);
    const Bytes data = Pattern(10000, 4);
    ASSERT_EQ(PutFile(u"A:\\f.bin", data), 0);
    const FatResult handle = FatOpenFile(u"A:\\f.bin");
    ASSERT_GE(handle, 0);
    Bytes back;
    uint8_t piece[512];
    uint32_t done = 0;
    do {
        ASSERT_EQ(FatReadFile(handle, piece, sizeof piece, &done), 0);
        back.insert(back.end(), piece, piece + done);
    } while (done == sizeof piece);
    EXPECT_EQ(back, data);
    // Backwards after a seek restarts the walk from the first cluster.
    ASSERT_EQ(FatSeekFile(handle, 3), 0);
    ASSERT_EQ(FatReadFile(handle, piece, 1, &done), 0);
    EXPECT_EQ(piece[0], data[3]);
    EXPECT_EQ(FatCloseFile(handle), 0);
    EXPECT_EQ(FatCloseFile(handle), FatErrBadNumber);
    EXPECT_EQ(FatGetLastError(), FatErrBadNumber);
    EXPECT_EQ(FatReadFile(handle, piece, 1, &done), FatErrBadNumber);
    EXPECT_EQ(FatWriteFile(300, piece, 1, &done), FatErrBadNumber);
    EXPECT_EQ(FatSeekFile(-1, 0), FatErrBadNumber);
    EXPECT_EQ(FatSetEndOfFile(256), FatErrBadNumber);

    // The drive name alone opens the root; reading it gives its 32-byte entries.
    ASSERT_EQ(FatMakeDir(u"A:", u"sub"), 0);
    const FatResult root = FatOpenFile(u"A:");
    ASSERT_GE(root, 0);
    uint8_t entries[4 * 32];
    ASSERT_EQ(FatReadFile(root, entries, sizeof entries, &done), 0);
    EXPECT_EQ(done, sizeof entries);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entries) + 32, 11), "F       BIN");
    EXPECT_EQ(FatSetEndOfFile(root), FatErrNotAFile);
    // Reads past a fixed root's area fail instead of running into the data area.
    ASSERT_EQ(FatSeekFile(root, 512 * 32 - 16), 0);
    EXPECT_EQ(FatReadFile(root, entries, 32, &done), FatErrPastDirEnd);
    FatCloseFile(root);
    const FatResult sub = FatOpenFile(u"A:\\sub");
    ASSERT_GE(sub, 0);
    ASSERT_EQ(FatReadFile(sub, entries, 64, &done), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entries), 11), ".          ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entries) + 32, 11), "..         ");
    FatCloseFile(sub);
    FinishVolume();
}

} // namespace
