// The image driver's write-back buffer, driven through a sink that records every write: each row
// is a sequence of holds, drops, reads and write-backs, and states exactly which runs reach the
// file. The bytes of every run are checked against a model of the held sectors (a sector the
// buffer does not hold but writes is a gap filled with zeros).
#include "packer/sectorbuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/case_name.h"

namespace {

constexpr uint32_t kSector = SectorBuffer::kSectorBytes;
constexpr uint32_t kPage = SectorBuffer::kPageSectors;
constexpr uint32_t kPages = SectorBuffer::kPageCount;
constexpr uint32_t kRun = SectorBuffer::kRunSectors;
constexpr uint8_t kUntouched = 0xEE; // what a read buffer holds where nothing is overlaid
// A first unwritten sector past every row's sectors: the file holds every gap, none is filled.
constexpr uint64_t kBeyond = uint64_t(1) << 40;

using Bytes = std::vector<uint8_t>;

struct Run {
    uint64_t first;
    uint32_t count;
};
using Runs = std::vector<Run>;

// times runs of count sectors, stride sectors apart from first on.
Runs Every(uint64_t first, uint32_t count, uint32_t times, uint64_t stride) {
    Runs runs;
    for (uint32_t i = 0; i < times; ++i)
        runs.push_back({first + i * stride, count});
    return runs;
}

Runs Join(Runs a, const Runs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Step {
    enum Kind { kHold, kDrop, kRead, kWriteBack };
    explicit Step(Kind what) : kind(what) {}
    Kind kind;
    uint64_t first = 0;
    uint32_t count = 0;
    unsigned seed = 0;      // hold: the content
    uint32_t times = 1;     // hold: repeated, stride sectors apart
    uint64_t stride = 0;    // hold: sectors from one repeat to the next
    bool expect = true;     // hold: taken; read: every sector held; write-back: no write failed
    uint64_t unwritten = 0; // write-back: the first sector the file does not hold
    Runs runs;              // write-back: the writes, in order
    uint32_t failWrite = 0; // write-back: the sink refuses its n-th write (1-based; 0: none)
};

Step Hold(uint64_t first, uint32_t count, unsigned seed, bool taken = true) {
    Step s{Step::kHold};
    s.first = first, s.count = count, s.seed = seed, s.expect = taken;
    return s;
}

Step HoldEach(uint64_t first, uint32_t count, uint32_t times, uint64_t stride, unsigned seed) {
    Step s = Hold(first, count, seed);
    s.times = times, s.stride = stride;
    return s;
}

Step Drop(uint64_t first, uint32_t count) {
    Step s{Step::kDrop};
    s.first = first, s.count = count;
    return s;
}

Step Read(uint64_t first, uint32_t count, bool holdsAll) {
    Step s{Step::kRead};
    s.first = first, s.count = count, s.expect = holdsAll;
    return s;
}

Step WriteBack(uint64_t unwritten, Runs runs, bool ok = true, uint32_t failWrite = 0) {
    Step s{Step::kWriteBack};
    s.unwritten = unwritten, s.runs = std::move(runs), s.expect = ok, s.failWrite = failWrite;
    return s;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Sector index of a hold, filled so that every sector of every seed differs and none is zeros.
Bytes Content(unsigned seed, uint64_t sector) {
    Bytes bytes(kSector);
    for (uint32_t i = 0; i < kSector; ++i)
        bytes[i] = uint8_t(1 + (seed * 37 + sector * 11 + i) % 251);
    return bytes;
}

// What reaches the file.
struct Write {
    uint64_t offset; // bytes
    uint64_t length; // bytes
    Bytes bytes;
};

class Sink {
  public:
    explicit Sink(uint32_t failWrite) : m_failWrite(failWrite) {}
    SectorBuffer::Writer Writer() {
        return [this](uint64_t first, uint32_t count, const uint8_t* data) {
            const uint64_t length = uint64_t(count) * kSector;
            writes.push_back({first * kSector, length, Bytes(data, data + length)});
            return writes.size() != m_failWrite;
        };
    }
    std::vector<Write> writes;

  private:
    uint32_t m_failWrite;
};

const Case kCases[] = {
    {"HeldSectorsOfOnePageLeaveInOneRun",
     {Hold(3, 2, 1), Hold(5, 3, 2), Hold(0, 3, 3), Read(0, 8, true), WriteBack(0, {{0, 8}})}},
    {"NeighbouringPagesJoin",
     {Hold(6, 4, 1), Hold(10, 6, 2), Hold(16, 8, 3), WriteBack(kBeyond, {{6, 18}})}},
    {"ARewriteKeepsTheLastBytes",
     {Hold(4, 4, 1), Hold(5, 2, 2), Read(4, 4, true), WriteBack(0, {{4, 4}})}},
    {"PagesLeaveInFileOrderWhateverTheHoldOrder",
     {Hold(100, 1, 1), Hold(20, 1, 2), Hold(60, 2, 3), Hold(24, 1, 4), Hold(59, 1, 5),
      WriteBack(kBeyond, {{20, 1}, {24, 1}, {59, 3}, {100, 1}})}},
    {"PagesHeldInReverseOrderJoin",
     {Hold(24, 8, 1), Hold(16, 8, 2), Hold(8, 8, 3), WriteBack(kBeyond, {{8, 24}})}},
    {"ARunEndsAtItsLargestLength",
     {HoldEach(0, kPage, 40, kPage, 1), WriteBack(0, {{0, kRun}, {kRun, 40 * kPage - kRun}})}},
    {"AGapOfAPageBeyondTheFileIsFilledWithZeros",
     {Hold(0, 1, 1), Hold(1 + kPage, 1, 2), WriteBack(0, {{0, kPage + 2}})}},
    {"AGapLongerThanAPageSplitsTheRun",
     {Hold(0, 1, 1), Hold(2 + kPage, 1, 2), WriteBack(0, {{0, 1}, {2 + kPage, 1}})}},
    {"AGapInsideTheFileIsNotOverwritten",
     {Hold(0, 1, 1), Hold(2, 1, 2), WriteBack(3, {{0, 1}, {2, 1}})}},
    {"AGapThatStartsWhereTheFileEndsIsFilled",
     {Hold(10, 1, 1), Hold(12, 1, 2), WriteBack(11, {{10, 3}})}},
    {"AGapThatStartsOneSectorInsideTheFileIsNot",
     {Hold(10, 1, 1), Hold(12, 1, 2), WriteBack(12, {{10, 1}, {12, 1}})}},
    {"AFilledGapStaysWithinTheLargestRun",
     {HoldEach(0, kPage, kRun / kPage, kPage, 1), Drop(kRun - 4, 4), Hold(kRun + 1, 1, 2),
      WriteBack(0, {{0, kRun - 4}, {kRun + 1, 1}})}},
    {"AFilledGapMayEndTheLargestRun",
     {HoldEach(0, kPage, kRun / kPage, kPage, 1), Drop(kRun - 4, 4), Hold(kRun - 1, 1, 2),
      Hold(kRun, 1, 3), WriteBack(0, {{0, kRun}, {kRun, 1}})}},
    {"DroppedSectorsAreNeitherReadNorWritten",
     {Hold(0, 8, 1), Hold(8, 8, 2), Drop(6, 4), Read(0, 16, false), Read(0, 6, true),
      Read(10, 6, true), Read(6, 4, false), WriteBack(10, {{0, 6}, {10, 6}})}},
    {"ADropOfSectorsNotHeldChangesNothing",
     {Hold(0, 2, 1), Drop(2, 8), Drop(5000, 8), Read(0, 2, true), WriteBack(0, {{0, 2}})}},
    {"ADroppedSectorHeldAgainIsWritten",
     {Hold(0, 4, 1), Drop(0, 4), Hold(2, 1, 2), Read(2, 1, true), WriteBack(2, {{2, 1}})}},
    {"ADropOfAWholePageLeavesNoRun",
     {Hold(0, 8, 1), Hold(40, 8, 2), Drop(0, 8), WriteBack(0, {{40, 8}})}},
    {"ReadsSeeHeldSectorsOverTheFile",
     {Hold(5, 2, 1), Hold(9, 1, 2), Read(4, 8, false), Read(5, 2, true), Read(9, 1, true),
      Read(7, 2, false), Read(900, 4, false), WriteBack(0, {{5, 5}})}},
    {"SectorsBeyondFourGibisectorsJoinAcrossTheEdge",
     {Hold(0xFFFFFFFFull - 1, 2, 1), Hold(0x100000000ull, 3, 2),
      // Sector numbers cut to 32 bits would find them at 0.
      Read(0xFFFFFFFFull - 1, 5, true), Read(0, 3, false),
      WriteBack(0x100000000ull, {{0xFFFFFFFFull - 1, 5}})}},
    {"AFullBufferTakesSectorsOfItsPagesOnly",
     {HoldEach(0, 1, kPages, 2 * kPage, 1), Hold(7, 1, 2),
      // A new page, and a range that needs one more page: nothing is taken, not even the
      // sector of a page already held.
      Hold(2 * kPage * kPages, 1, 3, false), Hold(7, 2, 4, false), Read(7, 1, true),
      Read(8, 1, false), Read(2 * kPage * kPages, 1, false),
      WriteBack(kBeyond, Join({{0, 1}, {7, 1}}, Every(2 * kPage, 1, kPages - 1, 2 * kPage)))}},
    {"AnEmptiedBufferTakesPagesAgain",
     {HoldEach(0, 1, kPages, 2 * kPage, 1), Hold(2 * kPage * kPages, 1, 2, false),
      WriteBack(0, Every(0, 1, kPages, 2 * kPage)), Read(0, 1, false),
      Hold(2 * kPage * kPages, 1, 3), HoldEach(0, 1, kPages - 1, 2 * kPage, 4), Hold(1, 1, 5),
      Hold(kPage * 3, 1, 6, false),
      WriteBack(0, Join(Join({{0, 2}}, Every(2 * kPage, 1, kPages - 2, 2 * kPage)),
                        {{2 * kPage * kPages, 1}}))}},
    {"AWriteBackEmptiesTheBuffer",
     {Hold(0, 8, 1), WriteBack(0, {{0, 8}}), Read(0, 1, false), WriteBack(0, {})}},
    {"AFailedWriteIsReportedAndTheLaterOnesAreStillMade",
     {Hold(0, 1, 1), Hold(100, 1, 2), Hold(200, 1, 3),
      WriteBack(kBeyond, {{0, 1}, {100, 1}, {200, 1}}, false, 2), Read(0, 1, false),
      WriteBack(0, {})}},
};

class SectorBufferTest : public ::testing::TestWithParam<Case> {};

// The model: the bytes of every held sector.
using Held = std::map<uint64_t, Bytes>;

void CheckRead(const SectorBuffer& buffer, const Held& held, const Step& step) {
    EXPECT_EQ(buffer.HoldsAll(step.first, step.count), step.expect);
    Bytes read(size_t(step.count) * kSector, kUntouched);
    buffer.Overlay(step.first, step.count, read.data());
    for (uint32_t i = 0; i < step.count; ++i) {
        const auto found = held.find(step.first + i);
        const Bytes want = found != held.end() ? found->second : Bytes(kSector, kUntouched);
        EXPECT_EQ(0, std::memcmp(read.data() + size_t(i) * kSector, want.data(), kSector))
            << "sector " << step.first + i;
    }
}

void CheckWriteBack(SectorBuffer& buffer, Held& held, const Step& step) {
    Sink sink(step.failWrite);
    EXPECT_EQ(buffer.WriteBack(step.unwritten, sink.Writer()), step.expect);
    ASSERT_EQ(sink.writes.size(), step.runs.size());
    for (size_t w = 0; w < sink.writes.size(); ++w) {
        const Write& write = sink.writes[w];
        const Run& run = step.runs[w];
        ASSERT_EQ(write.offset, run.first * kSector) << "write " << w;
        ASSERT_EQ(write.length, uint64_t(run.count) * kSector) << "write " << w;
        for (uint32_t i = 0; i < run.count; ++i) {
            const auto found = held.find(run.first + i);
            const Bytes want = found != held.end() ? found->second : Bytes(kSector, 0);
            EXPECT_EQ(0,
                      std::memcmp(write.bytes.data() + size_t(i) * kSector, want.data(), kSector))
                << "write " << w << ", sector " << run.first + i;
            if (found != held.end())
                held.erase(found);
        }
    }
    // Every held sector reached the file, once.
    EXPECT_TRUE(held.empty()) << held.size() << " held sectors were not written, the first "
                              << held.begin()->first;
    held.clear();
}

TEST_P(SectorBufferTest, WritesExactlyWhatItHolds) {
    SectorBuffer buffer;
    Held held;
    for (size_t n = 0; n < GetParam().steps.size(); ++n) {
        SCOPED_TRACE("step " + std::to_string(n + 1));
        const Step& step = GetParam().steps[n];
        switch (step.kind) {
        case Step::kHold:
            for (uint32_t t = 0; t < step.times; ++t) {
                const uint64_t first = step.first + t * step.stride;
                Bytes data;
                for (uint32_t i = 0; i < step.count; ++i) {
                    const Bytes sector = Content(step.seed, first + i);
                    data.insert(data.end(), sector.begin(), sector.end());
                }
                ASSERT_EQ(buffer.Hold(first, step.count, data.data()), step.expect)
                    << "hold at " << first;
                for (uint32_t i = 0; step.expect && i < step.count; ++i)
                    held[first + i] = Content(step.seed, first + i);
            }
            break;
        case Step::kDrop:
            buffer.Drop(step.first, step.count);
            for (uint32_t i = 0; i < step.count; ++i)
                held.erase(step.first + i);
            break;
        case Step::kRead:
            CheckRead(buffer, held, step);
            break;
        case Step::kWriteBack:
            CheckWriteBack(buffer, held, step);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SectorBufferTest, ::testing::ValuesIn(kCases),
                         kt48::test::CaseName());

} // namespace
