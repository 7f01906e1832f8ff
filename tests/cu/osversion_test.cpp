// System version text: product prefix by family and version, then the version line.
#include "cu/osversion.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/case_name.h"

namespace {

// Compares built version texts with literal ones and the GetOsVersion outputs with a direct query
// of the running system. A table row is copied field by field into an OsVersion, so texts for
// other system families can be compared on whatever machine runs the tests. The GetOsVersion tests
// can't know their numbers beforehand, so they take them from QueryOsVersion and look only for a
// fixed part of the text.
struct VersionCase {
    const char* name;
    uint32_t platform;
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    const char* servicePack;
    const char* productType;
    const char* expected;
};

// An empty service pack still leaves its separating blank, hence the two blanks before "(Build".
// In family 2 the product prefix ends with major 5: 6.1 starts with the workstation word alone,
// and 10.0 without a product type starts at "version". Only the low 16 bits of the build are
// printed: 0x0A280A28 gives 0x0A28, which is 2600.
const VersionCase kVersionCases[] = {
    {"win32s", 0, 1, 30, 5, "", nullptr, "Microsoft Win32s version 1.30  (Build 5)\n"},
    {"windows_95", 1, 4, 0, 950, "", nullptr, "Microsoft Windows 95 version 4.0  (Build 950)\n"},
    {"windows_98", 1, 4, 10, 1998, " A ", nullptr,
     "Microsoft Windows 98 version 4.10  A  (Build 1998)\n"},
    {"windows_me", 1, 4, 90, 3000, "", nullptr,
     "Microsoft Windows 98 version 4.90  (Build 3000)\n"},
    {"windows_family_5", 1, 5, 0, 1, "", nullptr, "Microsoft Windows 98 version 5.0  (Build 1)\n"},
    {"nt4_server", 2, 4, 0, 1381, "Service Pack 6", "ServerNT",
     "Microsoft Windows NT Server version 4.0 Service Pack 6 (Build 1381)\n"},
    {"xp_workstation", 2, 5, 1, 2600, "Service Pack 3", "WinNT",
     "Microsoft Windows 2000 Workstation version 5.1 Service Pack 3 (Build 2600)\n"},
    {"nt5_other_product", 2, 5, 0, 2195, "", "LanmanNT",
     "Microsoft Windows 2000 version 5.0  (Build 2195)\n"},
    {"nt5_no_product", 2, 5, 2, 3790, "", nullptr,
     "Microsoft Windows 2000 version 5.2  (Build 3790)\n"},
    {"nt6_product_word_first", 2, 6, 1, 7601, "Service Pack 1", "WINNT",
     "Workstation version 6.1 Service Pack 1 (Build 7601)\n"},
    {"nt10_no_product", 2, 10, 0, 19045, "", nullptr, "version 10.0  (Build 19045)\n"},
    {"build_low_16_bits", 2, 5, 1, 0x0A280A28, "", nullptr,
     "Microsoft Windows 2000 version 5.1  (Build 2600)\n"},
    {"posix", 3, 6, 1, 0, "Linux 6.1.0-13-amd64", nullptr,
     "version 6.1 Linux 6.1.0-13-amd64 (Build 0)\n"},
};

class OsVersionTextTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(OsVersionTextTable, Builds) {
    const VersionCase& c = GetParam();
    kt48::platform::OsVersion version;
    version.platform = c.platform;
    version.major = c.major;
    version.minor = c.minor;
    version.build = c.build;
    // The size limit cuts a longer text and keeps the array terminated.
    std::snprintf(version.servicePack, sizeof version.servicePack, "%s", c.servicePack);
    EXPECT_EQ(OsVersionText(version, c.productType), C_CUString(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, OsVersionTextTable, ::testing::ValuesIn(kVersionCases),
                         kt48::test::CaseName());

TEST(GetOsVersion, ReportsThisSystem) {
    // 99 is none of the platform values in the table above, so a call that leaves the output unset
    // shows up.
    uint32_t platform = 99, major = 0, minor = 0;
    char text[100];
    ASSERT_EQ(GetOsVersion(&platform, text, sizeof text, &major, &minor), 1);
    kt48::platform::OsVersion version;
    ASSERT_TRUE(kt48::platform::QueryOsVersion(version));
    EXPECT_EQ(platform, version.platform);
    EXPECT_EQ(major, version.major);
    EXPECT_EQ(minor, version.minor);
    EXPECT_NE(std::strstr(text, "version "), nullptr) << text;
    EXPECT_LT(std::strlen(text), sizeof text);
}

TEST(GetOsVersion, OptionalOutputsMayBeNull) {
    uint32_t platform = 99;
    EXPECT_EQ(GetOsVersion(&platform, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_NE(platform, 99u);
}

TEST(GetOsVersion, SmallBufferIsCutAndTerminated) {
    char text[8];
    // Filling with 'x' means the terminator must come from the call: 7 characters and a NUL fill
    // the 8 bytes.
    std::memset(text, 'x', sizeof text);
    uint32_t platform = 0;
    ASSERT_EQ(GetOsVersion(&platform, text, sizeof text, nullptr, nullptr), 1);
    EXPECT_EQ(std::strlen(text), sizeof text - 1);
}

} // namespace
