// The STRINGTABLE compiled into each Windows module carries exactly the texts of the table the
// POSIX backend compiles in.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Entry {
    unsigned id;
    const char* text;
};

// X-macro expansion: each line of the .inc becomes one Entry, so a string added there is tested
// without a change here.
constexpr Entry kTable[] = {
#define KT48_RESOURCE_STRING(id, text) {id, text},
#include "platform/resourcestrings.inc"
#undef KT48_RESOURCE_STRING
};

kt48::platform::ModuleHandle ThisModule() {
    // The static's address lies inside the module this test is linked into, so the lookup yields
    // that module's handle.
    static const int anchor = 0;
    return kt48::platform::ModuleFromAddress(&anchor);
}

TEST(WindowsStringTable, EveryEntryLoadsWithItsExactText) {
    ASSERT_NE(ThisModule(), nullptr);
    for (const Entry& entry : kTable) {
        // Must exceed the longest text; a cut one would fail the length check.
        char buffer[512];
        const int length =
            kt48::platform::LoadStringResource(ThisModule(), entry.id, buffer, sizeof buffer);
        EXPECT_EQ(length, static_cast<int>(std::strlen(entry.text))) << std::hex << entry.id;
        EXPECT_STREQ(buffer, entry.text) << std::hex << entry.id;
    }
}

TEST(WindowsStringTable, MissingIdGivesEmptyText) {
    // The old content shows that a failed lookup still writes the terminator.
    char buffer[16] = "stale";
    EXPECT_EQ(kt48::platform::LoadStringResource(ThisModule(), 0xA0FE, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(WindowsStringTable, LongTextIsCutToTheBuffer) {
    const Entry& entry = kTable[0];
    ASSERT_GT(std::strlen(entry.text), 3u);
    // Room for three characters and the terminator, hence the length of 3.
    char buffer[4];
    EXPECT_EQ(kt48::platform::LoadStringResource(ThisModule(), entry.id, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer), std::string(entry.text, 3));
}

} // namespace
