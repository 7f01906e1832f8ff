// Seek, read, write and set-end-of-file at the boundaries that matter, on every FAT type.
#include <algorithm>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

// A byte position as clusters * cluster size + bytes, so one table serves every cluster size.
struct Pos {
    int64_t clusters;
    int64_t bytes;
    uint32_t In(uint32_t clusterBytes) const { return uint32_t(clusters * clusterBytes + bytes); }
};

enum class Op { Read, Write, SetEnd };

struct IoCase {
    const char* label;
    Pos initial;    // size of the file written first (a pattern)
    bool neighbour; // a second file is written right after, so the first cannot grow in place
    Pos seek;       // position before the operation
    Op op;
    Pos count;         // bytes to read or write
    FatResult result;  // of the operation
    Pos done;          // bytes reported done
    Pos size;          // file size afterwards
    uint32_t clusters; // clusters the file holds afterwards
};

const IoCase kCases[] = {
    {"ReadPastEndAfterSeek",
     {0, 100},
     false,
     {0, 200},
     Op::Read,
     {0, 10},
     FatErrPastFileEnd,
     {0, 0},
     {0, 100},
     1},
    {"ReadAtEndReadsNothing", {0, 100}, false, {0, 100}, Op::Read, {0, 10}, 0, {0, 0}, {0, 100}, 1},
    {"ReadCutAtEnd", {2, 100}, false, {2, 50}, Op::Read, {1, 0}, 0, {0, 50}, {2, 100}, 3},
    {"ReadAcrossClusterEdge", {3, 0}, false, {1, -10}, Op::Read, {0, 20}, 0, {0, 20}, {3, 0}, 3},
    {"ReadWholeFile", {2, 7}, false, {0, 0}, Op::Read, {3, 0}, 0, {2, 7}, {2, 7}, 3},
    {"ReadEmptyFile", {0, 0}, false, {0, 0}, Op::Read, {0, 1}, 0, {0, 0}, {0, 0}, 0},
    {"WriteAcrossClusterEdge", {1, 0}, false, {1, -10}, Op::Write, {0, 20}, 0, {0, 20}, {1, 10}, 2},
    {"WriteThreeClustersFromMidCluster",
     {0, 100},
     false,
     {0, 50},
     Op::Write,
     {3, 0},
     0,
     {3, 0},
     {3, 50},
     4},
    {"WriteOneClusterIntoEmpty", {0, 0}, false, {0, 0}, Op::Write, {1, 0}, 0, {1, 0}, {1, 0}, 1},
    {"WritePastEndLeavesGap", {0, 10}, false, {2, 5}, Op::Write, {0, 1}, 0, {0, 1}, {2, 6}, 3},
    {"WriteNothing", {0, 10}, false, {0, 3}, Op::Write, {0, 0}, 0, {0, 0}, {0, 10}, 1},
    {"WriteInsideChangesNoSize", {2, 0}, false, {0, 10}, Op::Write, {1, 0}, 0, {1, 0}, {2, 0}, 2},
    {"WriteGrowsAroundNeighbour", {1, 0}, true, {1, 0}, Op::Write, {2, 0}, 0, {2, 0}, {3, 0}, 3},
    {"SetEndToZeroFreesAll", {3, 0}, false, {0, 0}, Op::SetEnd, {}, 0, {}, {0, 0}, 0},
    {"SetEndInsideLastCluster", {2, 100}, false, {2, 50}, Op::SetEnd, {}, 0, {}, {2, 50}, 3},
    {"SetEndOnClusterEdge", {3, 0}, false, {2, 0}, Op::SetEnd, {}, 0, {}, {2, 0}, 2},
    {"SetEndJustPastClusterEdge", {3, 0}, false, {1, 1}, Op::SetEnd, {}, 0, {}, {1, 1}, 2},
    {"SetEndGrowsPastEnd", {0, 10}, false, {3, 0}, Op::SetEnd, {}, 0, {}, {3, 0}, 3},
    {"SetEndGrowsAroundNeighbour", {1, 0}, true, {4, 1}, Op::SetEnd, {}, 0, {}, {4, 1}, 5},
    {"SetEndSameSize", {1, 5}, false, {1, 5}, Op::SetEnd, {}, 0, {}, {1, 5}, 2},
};

class HandleIoTest : public ::testing::TestWithParam<std::tuple<TypeCase, IoCase>> {};

uint32_t FreeClusters() {
    FatVolumeInfo info{};
    EXPECT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    return info.freeClusters;
}

TEST_P(HandleIoTest, MatchesTheModel) {
    const TypeCase& type = std::get<0>(GetParam());
    const IoCase& c = std::get<1>(GetParam());
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "IO"), 0);
    FatVolumeInfo info{};
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    const uint32_t cluster = info.sectorsPerCluster * 512;

    Bytes model = Pattern(c.initial.In(cluster), 1);
    ASSERT_EQ(PutFile(u"A:\\file.bin", model), 0);
    const Bytes neighbour = Pattern(cluster, 2);
    if (c.neighbour) {
        ASSERT_EQ(PutFile(u"A:\\neighbour.bin", neighbour), 0);
    }
    const uint32_t initialClusters = (c.initial.In(cluster) + cluster - 1) / cluster;
    const uint32_t freeBefore = FreeClusters();

    const FatResult handle = FatOpenFile(u"A:\\file.bin");
    ASSERT_GE(handle, 0);
    const uint32_t seek = c.seek.In(cluster);
    ASSERT_EQ(FatSeekFile(handle, seek), 0);
    uint32_t done = 12345;
    switch (c.op) {
    case Op::Read: {
        Bytes buffer(c.count.In(cluster) + 1);
        EXPECT_EQ(FatReadFile(handle, buffer.data(), c.count.In(cluster), &done), c.result);
        EXPECT_EQ(done, c.done.In(cluster));
        if (c.result == 0) {
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + done, model.begin() + seek));
        }
        break;
    }
    case Op::Write: {
        const Bytes data = Pattern(c.count.In(cluster), 3);
        EXPECT_EQ(FatWriteFile(handle, data.data(), uint32_t(data.size()), &done), c.result);
        EXPECT_EQ(done, c.done.In(cluster));
        // A freshly formatted volume's data area is zero, so a gap before the position reads 0.
        if (model.size() < seek + data.size()) {
            model.resize(seek + data.size(), 0);
        }
        std::copy(data.begin(), data.end(), model.begin() + seek);
        break;
    }
    case Op::SetEnd:
        EXPECT_EQ(FatSetEndOfFile(handle), c.result);
        model.resize(seek, 0);
        break;
    }
    EXPECT_EQ(FatCloseFile(handle), 0);
    EXPECT_EQ(model.size(), c.size.In(cluster));
    EXPECT_EQ(freeBefore + initialClusters, FreeClusters() + c.clusters);

    FatResult code = 0;
    EXPECT_EQ(GetFile(u"A:\\file.bin", &code), model);
    EXPECT_EQ(code, 0);
    FinishVolume();
    ASSERT_FALSE(RamDisk::Instance().outOfRange);

    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    const auto tree = ExtractWithMtools(dir, image);
    ASSERT_EQ(tree.count("file.bin"), 1u);
    EXPECT_EQ(tree.at("file.bin"), model);
    if (c.neighbour) {
        ASSERT_EQ(tree.count("neighbour.bin"), 1u);
        EXPECT_EQ(tree.at("neighbour.bin"), neighbour);
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, HandleIoTest,
                         ::testing::Combine(::testing::Values(kFat12, kFat16, kFat32),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// A walk on a chain remembers where it ended, for the next handle; cutting the chain must make
// it forget that place. Here the cut clusters go to another file before the first one grows again:
// a place remembered from before the cut would send the write into the other file.
TEST(HandleWalks, NoPlaceOnAChainOutlivesACut) {
    for (const TypeCase& type : {kFat12, kFat16, kFat32}) {
        SCOPED_TRACE(type.label);
        MakeVolume(type.fatType, type.sectors);
        ASSERT_EQ(FatSetLabel(u"A:", "WALK"), 0);
        FatVolumeInfo info{};
        ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
        const uint32_t cluster = info.sectorsPerCluster * 512;
        const Bytes first = Pattern(6 * cluster, 1);
        ASSERT_EQ(PutFile(u"A:\\file.bin", first), 0);

        const FatResult reader = FatOpenFile(u"A:\\file.bin");
        ASSERT_GE(reader, 0);
        Bytes buffer(cluster);
        uint32_t done = 0;
        ASSERT_EQ(FatSeekFile(reader, 4 * cluster), 0); // a walk ending at cluster 4 of 6
        ASSERT_EQ(FatReadFile(reader, buffer.data(), cluster, &done), 0);
        ASSERT_EQ(FatSeekFile(reader, 2 * cluster), 0);
        ASSERT_EQ(FatSetEndOfFile(reader), 0);
        ASSERT_EQ(FatCloseFile(reader), 0);

        // The freed clusters, and every other free one but a few, go to a second file.
        ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
        ASSERT_GT(info.freeClusters, 8u);
        const Bytes other = Pattern(size_t(info.freeClusters - 8) * cluster, 2);
        ASSERT_EQ(PutFile(u"A:\\other.bin", other), 0);

        const FatResult writer = FatOpenFile(u"A:\\file.bin");
        ASSERT_GE(writer, 0);
        ASSERT_EQ(FatSeekFile(writer, 6 * cluster), 0);
        ASSERT_EQ(FatSetEndOfFile(writer), 0);
        const Bytes late = Pattern(cluster, 3);
        ASSERT_EQ(FatSeekFile(writer, 4 * cluster), 0);
        ASSERT_EQ(FatWriteFile(writer, late.data(), cluster, &done), 0);
        ASSERT_EQ(FatCloseFile(writer), 0);
        FinishVolume();

        oracle::TempDir dir;
        const auto tree = ExtractWithMtools(dir, SaveAndFsck(dir));
        ASSERT_EQ(tree.count("other.bin"), 1u);
        EXPECT_TRUE(tree.at("other.bin") == other) << "the other file was written into";
        ASSERT_EQ(tree.count("file.bin"), 1u);
        const Bytes& got = tree.at("file.bin");
        ASSERT_EQ(got.size(), 6u * cluster);
        EXPECT_TRUE(std::equal(first.begin(), first.begin() + 2 * cluster, got.begin()));
        EXPECT_TRUE(std::equal(late.begin(), late.end(), got.begin() + 4 * cluster));
    }
}

} // namespace
