// A checked input's identity text: what InputIdentityText writes reads back as it was, and
// anything else is refused, so that no path is ever taken for an identity.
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
    bool followsLink;
};

const Case kCases[] = {
    {"Id", "id:803:1a2b", true, 0x803, 0x1a2b, false},
    {"Link", "link:fd00:7", true, 0xfd00, 0x7, true},
    {"CapitalDigits", "id:AB:Cd", true, 0xab, 0xcd, false},
    {"LargestNumbers", "id:ffffffffffffffff:ffffffffffffffff", true, ~uint64_t(0), ~uint64_t(0),
     false},
    {"Zeros", "id:0:0", true, 0, 0, false},
    {"VolumeTooLarge", "id:10000000000000000:1", false, 0, 0, false},
    {"FileTooLarge", "id:1:10000000000000000", false, 0, 0, false},
    {"NoFile", "id:803", false, 0, 0, false},
    {"EmptyFile", "id:803:", false, 0, 0, false},
    {"EmptyVolume", "id::1", false, 0, 0, false},
    {"TrailingText", "id:803:1a2bz", false, 0, 0, false},
    {"ThirdNumber", "id:1:2:3", false, 0, 0, false},
    {"BlankBeforeFile", "id:1: 2", false, 0, 0, false},
    {"SignedFile", "id:1:-2", false, 0, 0, false},
    {"PlusVolume", "link:+1:2", false, 0, 0, false},
    {"PrefixedFile", "id:1:0x2", false, 0, 0, false},
    {"OtherKind", "ref:1:2", false, 0, 0, false},
    {"APath", "/tree/a.txt", false, 0, 0, false},
    {"Empty", "", false, 0, 0, false},
};

class IdentityText : public ::testing::TestWithParam<Case> {};

TEST_P(IdentityText, ReadsOnlyWhatItsWriterWrites) {
    const Case& row = GetParam();
    uint64_t volume = 0, file = 0;
    bool followsLink = !row.followsLink;
    ASSERT_EQ(kt48::ParseInputIdentity(row.text, volume, file, followsLink), row.parses);
    if (!row.parses) {
        return;
    }
    EXPECT_EQ(volume, row.volume);
    EXPECT_EQ(file, row.file);
    EXPECT_EQ(followsLink, row.followsLink);
    const std::string written = kt48::InputIdentityText(volume, file, followsLink);
    uint64_t again = 0, againFile = 0;
    bool againLink = false;
    ASSERT_TRUE(kt48::ParseInputIdentity(written.c_str(), again, againFile, againLink));
    EXPECT_EQ(again, volume);
    EXPECT_EQ(againFile, file);
    EXPECT_EQ(againLink, followsLink);
}

TEST(IdentityTextNull, IsRefused) {
    uint64_t volume = 0, file = 0;
    bool followsLink = false;
    EXPECT_FALSE(kt48::ParseInputIdentity(nullptr, volume, file, followsLink));
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityText, ::testing::ValuesIn(kCases), kt48::test::CaseName());

} // namespace
