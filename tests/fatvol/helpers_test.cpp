// Pools, work arena, name heap, text, time and byte-order helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/arenastate.h"
#include "fatvol/byteorder.h"
#include "fatvol/pool.h"
#include "fatvol/state.h"
#include "fatvol/text.h"
#include "fatvol/timestamp.h"

namespace {

// Checks the bookkeeping the volume code rests on: numbered pools, a mark-and-release arena, a
// name heap that moves its blocks, and the small text, byte-order and clock helpers. The pool,
// arena and heap tests work on the one global g_fat, so the fixture runs FatInit(0) before each of
// them and whatever one test leaves allocated does not reach the next. The text and byte-order
// tests work on local data and need no reset, while the clock test calls FatInit itself.
class TablesTest : public ::testing::Test {
  protected:
    void SetUp() override { FatInit(0); }
};

TEST_F(TablesTest, FreshPoolsHaveTheirOrdinarySizesFree) {
    // Indexed by pool number. These counts leave out the reserved entries, which freeCount does
    // not include.
    const int32_t ordinary[kPoolCount] = {7, 11, 7, 63, 254};
    for (int32_t pool = 0; pool < kPoolCount; ++pool) {
        EXPECT_EQ(g_fat.pools[pool].freeCount, ordinary[pool]) << pool;
        EXPECT_EQ(HasFreeEntry(pool), FatYes) << pool;
    }
    // Pool numbers run from 0 to 4. HasFreeEntry answers a bad one with an error code, not FatNo,
    // so callers must compare with FatYes instead of testing for nonzero.
    EXPECT_EQ(AllocEntry(5, 0), FatErrBadPool);
    EXPECT_EQ(AllocEntry(-1, 0), FatErrBadPool);
    EXPECT_EQ(CheckEntry(5, 0), FatErrBadPool);
    EXPECT_EQ(HasFreeEntry(7), FatErrBadPool);
}

// The second argument of AllocEntry decides whether the reserved entries may be used. With 0 the
// handle pool ends after numbers 0 to 253; with 1 it goes on to 254 and 255.
TEST_F(TablesTest, FullOrdinaryPartLeavesTheReservedPart) {
    for (int32_t i = 0; i < 254; ++i)
        ASSERT_EQ(AllocEntry(kPoolHandles, 0), i);
    EXPECT_EQ(AllocEntry(kPoolHandles, 0), FatErrPoolFull);
    EXPECT_EQ(HasFreeEntry(kPoolHandles), FatNo);
    EXPECT_EQ(AllocEntry(kPoolHandles, 1), 254);
    EXPECT_EQ(AllocEntry(kPoolHandles, 1), 255);
    EXPECT_EQ(AllocEntry(kPoolHandles, 1), FatErrPoolFull);
    // Freeing a reserved entry does not count as an ordinary one.
    FreeEntry(kPoolHandles, 255);
    EXPECT_EQ(g_fat.pools[kPoolHandles].freeCount, 0);
}

// Entries 5 and 3 are freed in that order, yet 3 comes back first: the choice goes by number, not
// by time of release.
TEST_F(TablesTest, LowestFreeNumberIsReusedFirst) {
    for (int32_t i = 0; i < 7; ++i)
        ASSERT_EQ(AllocEntry(kPoolVolumes, 0), i);
    FreeEntry(kPoolVolumes, 5);
    FreeEntry(kPoolVolumes, 3);
    EXPECT_EQ(AllocEntry(kPoolVolumes, 0), 3);
    EXPECT_EQ(AllocEntry(kPoolVolumes, 0), 5);
    EXPECT_EQ(CheckEntry(kPoolVolumes, 5), 0);
    EXPECT_EQ(CheckEntry(kPoolVolumes, 7), FatErrBadNumber);
    EXPECT_EQ(CheckEntry(kPoolVolumes, 8), FatErrBadNumber);
    EXPECT_EQ(CheckEntry(kPoolVolumes, -1), FatErrBadNumber);
    // Freeing a number out of range reports success, so the result cannot tell a caller that the
    // number was bad.
    EXPECT_EQ(FreeEntry(kPoolVolumes, -3), 0);
    EXPECT_EQ(FreeEntry(kPoolVolumes, 99), 0);
}

TEST_F(TablesTest, ArenaAlignsBlocksAndReleasesToTheMark) {
    ArenaMark small = 0;
    void* a = ArenaAlloc(6, 4, &small);
    ASSERT_NE(a, nullptr);
    const size_t freeBefore = ArenaFree();
    ArenaMark sector = 0;
    uint8_t* s = static_cast<uint8_t*>(ArenaAlloc(512, 512, &sector));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 512, 0u);
    EXPECT_EQ(g_fatArena.arenaTop, s + 512);
    ArenaRelease(sector);
    EXPECT_EQ(ArenaFree(), freeBefore);
    ArenaRelease(small);
    EXPECT_EQ(ArenaFree(), size_t(kArenaSize));
}

TEST_F(TablesTest, ArenaRefusesWhatDoesNotFit) {
    ArenaMark mark = 123;
    EXPECT_EQ(ArenaAlloc(0, 4, &mark), nullptr);
    // A refused request still overwrites the mark, here 123 with 0.
    EXPECT_EQ(mark, 0u);
    EXPECT_EQ(ArenaAlloc(16, 4, nullptr), nullptr);
    EXPECT_EQ(ArenaAlloc(kArenaSize + 1, 4, &mark), nullptr);
    EXPECT_EQ(ArenaFree(), size_t(kArenaSize));
    ArenaMark all = 0;
    // Taking the whole arena at 512-byte alignment leaves no room for padding, so this passes only
    // if the arena itself starts on a 512-byte boundary.
    EXPECT_NE(ArenaAlloc(kArenaSize, 512, &all), nullptr);
    ArenaMark more = 0;
    EXPECT_EQ(ArenaAlloc(4, 4, &more), nullptr);
    ArenaRelease(all);
}

// Sizes are rounded up to multiples of 4: 6 takes 8 bytes and 10 takes 12, which puts c at 8 + 12
// = 20. Freeing a block slides the later ones down, so a block's number stays valid but an address
// fetched before the free does not.
TEST_F(TablesTest, NameHeapCompactsOnFree) {
    const int32_t a = NameHeapAlloc(6);
    const int32_t b = NameHeapAlloc(10);
    const int32_t c = NameHeapAlloc(4);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(c, 2);
    uint8_t* base = static_cast<uint8_t*>(NameHeapAddress(a));
    EXPECT_EQ(static_cast<uint8_t*>(NameHeapAddress(b)), base + 8);
    EXPECT_EQ(static_cast<uint8_t*>(NameHeapAddress(c)), base + 20);
    std::memcpy(NameHeapAddress(b), "ninebytes", 10);
    std::memcpy(NameHeapAddress(c), "xyz", 4);
    NameHeapFree(a);
    EXPECT_EQ(NameHeapAddress(a), nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(NameHeapAddress(b)), base);
    EXPECT_EQ(static_cast<uint8_t*>(NameHeapAddress(c)), base + 12);
    EXPECT_STREQ(static_cast<const char*>(NameHeapAddress(b)), "ninebytes");
    NameHeapFree(b);
    EXPECT_EQ(static_cast<uint8_t*>(NameHeapAddress(c)), base);
    EXPECT_STREQ(static_cast<const char*>(NameHeapAddress(c)), "xyz");
    // The freed descriptors are reused, the last freed first.
    EXPECT_EQ(NameHeapAlloc(2), b);
    NameHeapFree(-1);
    NameHeapFree(64);
    EXPECT_EQ(NameHeapAddress(64), nullptr);
}

// Frees in every order, descriptors reused out of address order: each live block keeps its bytes
// and the heap stays packed from its base.
TEST_F(TablesTest, NameHeapKeepsBlocksAcrossMixedFrees) {
    const uint8_t* const base = g_fatArena.nameHeapTop;
    uint32_t sizes[kNameHeapBlocks] = {};
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int step = 0; step < 2000; ++step) {
        const int32_t pick = int32_t(next() % kNameHeapBlocks);
        if (sizes[pick] != 0) {
            NameHeapFree(pick);
            sizes[pick] = 0;
        } else {
            const uint32_t size = 4 + 4 * (next() % 12);
            const FatResult block = NameHeapAlloc(size);
            if (block < 0) {
                continue;
            }
            sizes[block] = size;
            std::memset(NameHeapAddress(block), 0x40 + block, size);
        }
        size_t used = 0;
        for (int32_t i = 0; i < int32_t(kNameHeapBlocks); ++i) {
            if (sizes[i] == 0) {
                ASSERT_EQ(NameHeapAddress(i), nullptr) << "step " << step << " block " << i;
                continue;
            }
            const auto* bytes = static_cast<const uint8_t*>(NameHeapAddress(i));
            ASSERT_NE(bytes, nullptr) << "step " << step << " block " << i;
            for (uint32_t b = 0; b < sizes[i]; ++b) {
                ASSERT_EQ(bytes[b], 0x40 + i) << "step " << step << " block " << i;
            }
            used += sizes[i];
        }
        ASSERT_EQ(size_t(g_fatArena.nameHeapTop - base), used) << "step " << step;
    }
}

TEST_F(TablesTest, NameHeapLimits) {
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(NameHeapAlloc(4), i);
    EXPECT_EQ(NameHeapAlloc(4), FatErrNoEntry); // 65th descriptor
    FatInit(0);
    EXPECT_EQ(NameHeapAlloc(2000), 0);
    EXPECT_EQ(NameHeapAlloc(49), FatErrNoEntry); // 48 bytes left
    // Number 1 shows that the refused request used up no descriptor.
    EXPECT_EQ(NameHeapAlloc(48), 1);
}

TEST(TextHelpers, WideCompareNoCase) {
    EXPECT_EQ(WideCompareNoCase(u"abc", u"ABD", 2), 0);
    EXPECT_EQ(WideCompareNoCase(u"abc", u"ABD", 3), 'C' - 'D');
    // The terminator takes part in the comparison, so a shorter string sorts before a longer one
    // with the same start.
    EXPECT_EQ(WideCompareNoCase(u"ab", u"abc", 5), 0 - 'C');
    EXPECT_EQ(WideCompareNoCase(u"ab", u"AB", 5), 0);
    EXPECT_EQ(WideCharUpper(0x00E9), 0x00E9);
    EXPECT_EQ(WideCharUpper(u'q'), u'Q');
    char16_t s[] = u"aZ\u00e9-x";
    EXPECT_EQ(std::u16string(WideUpper(s)), u"AZ\u00e9-X");
}

TEST(TextHelpers, SearchesAndCopies) {
    EXPECT_EQ(WideSpan(u"A:\\x", 4, u"\\/"), 2u);
    EXPECT_EQ(WideSpan(u"abc", 2, u"\\/"), 2u);
    const char16_t* path = u"A:\\dir/file";
    EXPECT_EQ(WideFindAny(path, 11, u"\\/"), path + 2);
    EXPECT_EQ(WideFindAny(path, 2, u"\\/"), nullptr);
    EXPECT_EQ(WideFindChar(path, u'/'), path + 6);
    EXPECT_EQ(WideFindChar(path, u'z'), nullptr);
    EXPECT_EQ(WideFindLastChar(u"a.b.c", u'.') - u"a.b.c", 3);
    EXPECT_EQ(WideFindLastAny(path, u"\\/"), path + 6);
    EXPECT_EQ(WideLength(path), 11u);
    char16_t d[8];
    std::fill(d, d + 8, u'#');
    // Like strncpy, the copy fills up to the count with zeros: two letters and three zeros,
    // leaving the sixth unit alone.
    EXPECT_EQ(WideCopyN(d, u"ab", 5), d);
    EXPECT_EQ(std::u16string(d, 6), std::u16string(u"ab\0\0\0#", 6));
    WideCopyN(d, u"abcdef", 3);
    EXPECT_EQ(std::u16string(d, 4), std::u16string(u"abc\0", 4)); // no terminator added
    const char16_t* src = u"xyz";
    // The result points at the terminator in the source, not in the destination.
    EXPECT_EQ(WideCopy(d, src), src + 3);
    EXPECT_EQ(std::u16string(d), u"xyz");
    EXPECT_TRUE(IsAsciiLetter(u'a'));
    EXPECT_FALSE(IsAsciiLetter(u'1'));
    EXPECT_FALSE(IsAsciiLetter(0x00E9));
    for (char16_t c : {9, 10, 11, 12, 13, 32})
        EXPECT_TRUE(IsWhiteSpace(c)) << int(c);
    EXPECT_FALSE(IsWhiteSpace(0));
    EXPECT_FALSE(IsWhiteSpace(160));
}

TEST(TextHelpers, WidenAndNarrow) {
    char16_t wide[4];
    EXPECT_EQ(Widen(wide, 4, "\xE9z", 2), 0);
    // The byte is widened as a signed value: 0xE9 is -23, which becomes 0xFFE9.
    EXPECT_EQ(wide[0], 0xFFE9);
    EXPECT_EQ(wide[1], u'z');
    EXPECT_EQ(wide[2], 0);
    wide[0] = u'#';
    // Two characters and the terminator need three units. The refusal comes before anything is
    // written.
    EXPECT_EQ(Widen(wide, 2, "ab", 2), FatErrTooLong);
    EXPECT_EQ(wide[0], u'#');
    char narrow[4];
    const char16_t units[] = {0x00E9, 0xFFE9, u'a'};
    // Narrowing keeps the low byte, so 0x00E9 and the sign-extended 0xFFE9 both give 0xE9.
    EXPECT_EQ(Narrow(narrow, 4, units, 3), 0);
    EXPECT_EQ(uint8_t(narrow[0]), 0xE9);
    EXPECT_EQ(uint8_t(narrow[1]), 0xE9);
    EXPECT_EQ(narrow[3], 0);
    EXPECT_EQ(Narrow(narrow, 3, units, 3), FatErrTooLong);
    char upper[] = "aBc1";
    EXPECT_STREQ(NarrowUpper(upper), "ABC1");
    EXPECT_EQ(NarrowCompareNoCase("abc", "ABD", 2), 0);
    EXPECT_LT(NarrowCompareNoCase("abc", "ABD", 3), 0);
}

TEST(ByteOrder, LittleEndianAtAnyAlignment) {
    uint8_t bytes[7] = {};
    // The odd offsets 1 and 5 make both values unaligned.
    WriteLe32(bytes + 1, 0x12345678);
    WriteLe16(bytes + 5, 0xABCD);
    EXPECT_EQ(bytes[1], 0x78);
    EXPECT_EQ(bytes[4], 0x12);
    EXPECT_EQ(bytes[5], 0xCD);
    EXPECT_EQ(ReadLe32(bytes + 1), 0x12345678u);
    EXPECT_EQ(ReadLe16(bytes + 5), 0xABCDu);
}

int g_hookCalls = 0;
// Fields follow struct tm: months count from 0 and years from 1900.
int FixedClock(FatClock* c) {
    ++g_hookCalls;
    *c = {};
    c->hour = 23;
    c->minute = 59;
    c->second = 59;
    c->day = 31;
    c->month = 11; // December
    c->year = 2026 - 1900;
    return -5; // ignored
}

TEST(TimeStamps, PackTheClockIntoFatWords) {
    FatInit(0);
    uint16_t pair[2] = {1, 1};
    // Without a hook both words are cleared, so the caller's old values do not remain.
    EXPECT_EQ(StampTime(pair), FatErrNoClock);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
    FatSetClockHook(FixedClock);
    g_hookCalls = 0;
    EXPECT_EQ(StampTime(pair), 0);
    EXPECT_EQ(g_hookCalls, 1);
    // Seconds are stored in steps of two, so 59 becomes 29.
    EXPECT_EQ(pair[0], (23 << 11) | (59 << 5) | 29);
    // The month gains 1 (11 becomes 12), and the year is rebased from 1900 to 1980: 126 - 80 = 46.
    EXPECT_EQ(pair[1], ((2026 - 1980) << 9) | (12 << 5) | 31);
    FatSetClockHook(nullptr);
    EXPECT_EQ(StampTime(pair), FatErrNoClock);
    FatSetClockHook(FixedClock);
    FatInit(0); // the hook does not survive FatInit
    EXPECT_EQ(StampTime(pair), FatErrNoClock);
}

} // namespace
