// A checked input's identity text (identity, size, times): what InputIdentityText writes reads
// back as it was, and anything else is refused, so that no path is ever taken for an identity.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/case_name.h"
#include "packer/packing_rules.h"

namespace {

struct Case {
    const char* name;
    const char* text;
    bool parses;
    uint64_t volume;
    uint64_t file;
    int64_t size;
    uint64_t modified;
    uint64_t changed;
    bool followsLink;
};

constexpr uint64_t kAll = ~uint64_t(0);

const Case kCases[] = {
    {"Id", "id:803:1a2b:10:1d9c0:1d9c1", true, 0x803, 0x1a2b, 0x10, 0x1d9c0, 0x1d9c1, false},
    {"Link", "link:fd00:7:0:1:2", true, 0xfd00, 0x7, 0, 1, 2, true},
    {"CapitalDigits", "id:AB:Cd:eF:A:b", true, 0xab, 0xcd, 0xef, 0xa, 0xb, false},
    {"LargestNumbers",
     "id:ffffffffffffffff:ffffffffffffffff:7fffffffffffffff:ffffffffffffffff:ffffffffffffffff",
     true, kAll, kAll, INT64_MAX, kAll, kAll, false},
    {"Zeros", "id:0:0:0:0:0", true, 0, 0, 0, 0, 0, false},
    {"VolumeTooLarge", "id:10000000000000000:1:0:0:0", false, 0, 0, 0, 0, 0, false},
    {"FileTooLarge", "id:1:10000000000000000:0:0:0", false, 0, 0, 0, 0, 0, false},
    {"SizeTooLarge", "id:1:2:8000000000000000:0:0", false, 0, 0, 0, 0, 0, false},
    {"ChangedTooLarge", "id:1:2:3:4:10000000000000000", false, 0, 0, 0, 0, 0, false},
    {"IdentityOnly", "id:803:1a2b", false, 0, 0, 0, 0, 0, false},
    {"NoChanged", "id:1:2:3:4", false, 0, 0, 0, 0, 0, false},
    {"EmptyChanged", "id:1:2:3:4:", false, 0, 0, 0, 0, 0, false},
    {"EmptySize", "id:1:2::4:5", false, 0, 0, 0, 0, 0, false},
    {"EmptyVolume", "id::1:2:3:4", false, 0, 0, 0, 0, 0, false},
    {"TrailingText", "id:1:2:3:4:5z", false, 0, 0, 0, 0, 0, false},
    {"SixthNumber", "id:1:2:3:4:5:6", false, 0, 0, 0, 0, 0, false},
    {"BlankBeforeFile", "id:1: 2:3:4:5", false, 0, 0, 0, 0, 0, false},
    {"SignedSize", "id:1:2:-3:4:5", false, 0, 0, 0, 0, 0, false},
    {"PlusVolume", "link:+1:2:3:4:5", false, 0, 0, 0, 0, 0, false},
    {"PrefixedModified", "id:1:2:3:0x4:5", false, 0, 0, 0, 0, 0, false},
    {"OtherKind", "ref:1:2:3:4:5", false, 0, 0, 0, 0, 0, false},
    {"APath", "/tree/a.txt", false, 0, 0, 0, 0, 0, false},
    {"Empty", "", false, 0, 0, 0, 0, 0, false},
};

class IdentityText : public ::testing::TestWithParam<Case> {};

TEST_P(IdentityText, ReadsOnlyWhatItsWriterWrites) {
    const Case& row = GetParam();
    kt48::platform::FileFacts facts;
    bool followsLink = !row.followsLink;
    ASSERT_EQ(kt48::ParseInputIdentity(row.text, facts, followsLink), row.parses);
    uint64_t volume = 0, file = 0;
    bool linkToo = !row.followsLink;
    EXPECT_EQ(kt48::ParseInputIdentity(row.text, volume, file, linkToo), row.parses);
    if (!row.parses) {
        return;
    }
    EXPECT_EQ(facts.identity, (kt48::platform::FileIdentity{row.volume, row.file}));
    EXPECT_EQ(volume, row.volume);
    EXPECT_EQ(file, row.file);
    EXPECT_EQ(facts.size, row.size);
    EXPECT_EQ(facts.modified, row.modified);
    EXPECT_EQ(facts.changed, row.changed);
    EXPECT_EQ(followsLink, row.followsLink);
    EXPECT_EQ(linkToo, row.followsLink);
    const std::string written = kt48::InputIdentityText(facts, followsLink);
    kt48::platform::FileFacts again;
    bool againLink = false;
    ASSERT_TRUE(kt48::ParseInputIdentity(written.c_str(), again, againLink));
    EXPECT_EQ(again.identity, facts.identity);
    EXPECT_EQ(again.size, facts.size);
    EXPECT_EQ(again.modified, facts.modified);
    EXPECT_EQ(again.changed, facts.changed);
    EXPECT_EQ(againLink, followsLink);
}

TEST(IdentityTextNull, IsRefused) {
    kt48::platform::FileFacts facts;
    bool followsLink = false;
    EXPECT_FALSE(kt48::ParseInputIdentity(nullptr, facts, followsLink));
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityText, ::testing::ValuesIn(kCases), kt48::test::CaseName());

} // namespace
