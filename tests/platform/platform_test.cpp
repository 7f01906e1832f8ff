// Tests of the operating-system layer's POSIX backend.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace pf = kt48::platform;
using kt48::test::TempDir;

namespace {

// Reads through the standard library rather than pf::File, so the tests check what reached the
// disk without relying on the code under test. A path that cannot be opened gives "", just as an
// empty file does.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The offsets follow from the 11 bytes written: reading from 6 takes the last 5 and leaves the
// position at 11, and seeking -5 from the end gives 11 - 5 = 6, so WORLD overwrites world without
// growing the file.
TEST(PlatformFile, WriteSeekReadAndSize) {
    TempDir dir;
    const std::string path = dir.File("data.bin");
    pf::File file;
    ASSERT_TRUE(file.Open(path.c_str(), pf::OpenMode::CreateAlways));
    EXPECT_EQ(file.Write("hello world", 11), 11);
    EXPECT_EQ(file.Size(), 11);
    EXPECT_EQ(file.Seek(6), 6);
    // Zero-filled and larger than the 5 bytes expected, so the bytes read end in a terminator for
    // the string comparison.
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5); // short read at the end
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(file.Seek(-5, pf::SeekFrom::End), 6);
    EXPECT_EQ(file.Write("WORLD", 5), 5);
    EXPECT_EQ(file.Tell(), 11);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadAll(path), "hello WORLD");
}

TEST(PlatformFile, OffsetsBeyondFourGigabytes) {
    TempDir dir;
    const std::string path = dir.File("sparse.bin");
    pf::File file;
    ASSERT_TRUE(file.Open(path.c_str(), pf::OpenMode::CreateAlways));
    // 5 * 2^30 + 3 = 5368709123, above 2^32 = 4294967296. An offset cut to 32 bits would come back
    // as 1073741827, so the equality checks on Seek and Size would catch it.
    const std::int64_t far = (std::int64_t{5} << 30) + 3;
    ASSERT_EQ(file.Seek(far), far);
    ASSERT_EQ(file.Write("x", 1), 1);
    EXPECT_EQ(file.Size(), far + 1);
    ASSERT_EQ(file.Seek(far), far);
    char c = 0;
    EXPECT_EQ(file.Read(&c, 1), 1);
    EXPECT_EQ(c, 'x');
    // Shrinking discards the byte written at the far end. The 10 bytes left come from the gap that
    // the seek skipped over.
    EXPECT_TRUE(file.Resize(10));
    EXPECT_EQ(file.Size(), 10);
}

// One handle serves for all the opens, so after the first success each later Open is called on a
// handle that is still open and has to switch to the new file. The order matters too: the checks
// that need the 3 bytes "abc" run before CreateAlways empties the file.
TEST(PlatformFile, OpenModes) {
    TempDir dir;
    const std::string path = dir.Write("keep.txt", "abc");
    pf::File file;
    EXPECT_FALSE(file.Open(dir.File("missing").c_str(), pf::OpenMode::Read));
    EXPECT_FALSE(file.Open(dir.File("missing").c_str(), pf::OpenMode::ReadWrite));
    EXPECT_FALSE(file.Open(dir.path().c_str(), pf::OpenMode::Read)) << "a folder is no file";
    EXPECT_FALSE(file.Open(nullptr, pf::OpenMode::Read));
    EXPECT_FALSE(file.Open("", pf::OpenMode::Read));

    ASSERT_TRUE(file.Open(path.c_str(), pf::OpenMode::OpenAlways));
    EXPECT_EQ(file.Size(), 3) << "OpenAlways keeps the content";
    ASSERT_TRUE(file.Open(path.c_str(), pf::OpenMode::Read));
    EXPECT_EQ(file.Write("z", 1), -1) << "read-only handle";
    ASSERT_TRUE(file.Open(path.c_str(), pf::OpenMode::CreateAlways));
    EXPECT_EQ(file.Size(), 0) << "CreateAlways truncates";
    // No earlier step made this name, as the two opens of "missing" failed, so here OpenAlways has
    // to create the file.
    ASSERT_TRUE(file.Open(dir.File("new").c_str(), pf::OpenMode::OpenAlways));
    EXPECT_TRUE(pf::FileExists(dir.File("new").c_str()));
}

// Ownership goes from a to b by construction and then to c by assignment. Size still answers 2
// after each step, and a source that was moved from acts as closed: even a read of zero bytes
// reports -1.
TEST(PlatformFile, MovedHandleStaysOpenOnce) {
    TempDir dir;
    pf::File a;
    ASSERT_TRUE(a.Open(dir.Write("f", "12").c_str(), pf::OpenMode::Read));
    pf::File b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(b.Size(), 2);
    pf::File c;
    c = std::move(b);
    EXPECT_EQ(c.Size(), 2);
    EXPECT_EQ(b.Read(nullptr, 0), -1);
}

TEST(PlatformFile, TimesUseTheFileTimeEpoch) {
    TempDir dir;
    const std::string path = dir.Write("t", "x");
    // 2023-11-14 22:13:20 UTC; in 100-ns ticks since 1601 that is
    // (1700000000 + 11644473600) * 10^7, plus 0.5 s of nanoseconds.
    const struct timespec times[2] = {{1600000000, 0}, {1700000000, 500000000}};
    // The utimensat array holds the access time first and the modification time second, which is
    // why the later instant is expected in write.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    pf::File file;
    ASSERT_TRUE(file.Open(path.c_str(), pf::OpenMode::Read));
    pf::FileTime creation = 0, access = 0, write = 0;
    ASSERT_TRUE(file.GetTimes(&creation, &access, &write));
    // Half a second is 5000000 ticks of 100 ns, so the expected value is 133444736005000000.
    // Dropping the nanoseconds would lose those last ticks.
    EXPECT_EQ(write, (1700000000ull + 11644473600ull) * 10000000ull + 5000000ull);
    EXPECT_EQ(access, (1600000000ull + 11644473600ull) * 10000000ull);
    // utimensat cannot set a creation time, so there is no exact value to compare with.
    EXPECT_GT(creation, 0u);
    // Each output is optional, and a call that asks for none of them still succeeds.
    EXPECT_TRUE(file.GetTimes(nullptr, nullptr, nullptr));
}

TEST(PlatformFiles, ExistsRemoveRename) {
    TempDir dir;
    const std::string a = dir.Write("a", "A");
    const std::string b = dir.Write("b", "B");
    EXPECT_TRUE(pf::FileExists(a.c_str()));
    EXPECT_FALSE(pf::FileExists(dir.path().c_str()));
    EXPECT_TRUE(pf::FolderExists(dir.path().c_str()));
    EXPECT_FALSE(pf::FolderExists(a.c_str()));
    EXPECT_FALSE(pf::FileExists(nullptr));

    // The refused rename must leave a in place as well as b, since the next rename moves a to the
    // free name c.
    EXPECT_FALSE(pf::RenameFile(a.c_str(), b.c_str())) << "an existing target is kept";
    EXPECT_EQ(ReadAll(b), "B");
    const std::string c = dir.File("c");
    EXPECT_TRUE(pf::RenameFile(a.c_str(), c.c_str()));
    EXPECT_FALSE(pf::FileExists(a.c_str()));
    EXPECT_EQ(ReadAll(c), "A");

    EXPECT_TRUE(pf::RemoveFile(c.c_str()));
    EXPECT_FALSE(pf::FileExists(c.c_str()));
    EXPECT_FALSE(pf::RemoveFile(c.c_str()));
    // RemoveFile refuses a folder, and the check after it makes sure the folder is still there.
    EXPECT_FALSE(pf::RemoveFile(dir.path().c_str()));
    EXPECT_TRUE(pf::FolderExists(dir.path().c_str()));
}

TEST(PlatformFiles, CurrentFolder) {
    EXPECT_EQ(pf::CurrentFolder(), std::filesystem::current_path().string());
}

TEST(PlatformModule, PathFromAnAddressInsideTheModule) {
    // Static, so that its address lies in the module's own image. A local variable would be on the
    // stack, which belongs to no module.
    static const int marker = 0;
    const pf::ModuleHandle self = pf::ModuleFromAddress(&marker);
    ASSERT_NE(self, nullptr);
    // Code and data of one module must lead to the same handle: marker is data, ReadAll is a
    // function.
    EXPECT_EQ(pf::ModuleFromAddress(reinterpret_cast<const void*>(&ReadAll)), self);
    const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(pf::ModulePath(self), exe);
    // A null handle stands for the executable itself.
    EXPECT_EQ(pf::ModulePath(nullptr), exe);

    // A shared library is named by its own file, not by the process.
    const void* inLibc = ::dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
    ASSERT_NE(inLibc, nullptr);
    const std::string libc = pf::ModulePath(pf::ModuleFromAddress(inLibc));
    EXPECT_EQ(libc.front(), '/');
    EXPECT_NE(libc.find("libc.so"), std::string::npos) << libc;
}

TEST(PlatformModule, CurrentModuleIsRecorded) {
    const pf::ModuleHandle before = pf::CurrentModule();
    // Only the address is used as a handle, so the variable needs no value.
    int marker;
    pf::SetCurrentModule(&marker);
    EXPECT_EQ(pf::CurrentModule(), &marker);
    // The recorded module is shared by the whole process, and marker is gone once the test ends,
    // so the earlier handle is put back.
    pf::SetCurrentModule(before);
}

TEST(PlatformStrings, TableLookup) {
    const int anyModule = 0;
    char buffer[512];
    EXPECT_GT(pf::LoadStringResource(&anyModule, 0xA000, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Q31KT48Packer");
    for (unsigned id = 0xA100; id <= 0xA105; ++id) {
        ASSERT_GT(pf::LoadStringResource(&anyModule, id, buffer, sizeof buffer), 0) << id;
        const std::string text(buffer);
        // Equal first and last positions rule out two inserts, but they are also equal when there
        // is none, since both are npos. The next check closes that gap.
        EXPECT_EQ(text.find("%s"), text.rfind("%s")) << "one inserted argument: " << text;
        EXPECT_NE(text.find("%s"), std::string::npos) << text;
    }
    // Junk in the buffer proves that an unknown id makes the call write the empty string, rather
    // than leave the buffer as it was.
    std::strcpy(buffer, "junk");
    EXPECT_EQ(pf::LoadStringResource(&anyModule, 0xA106, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(pf::LoadStringResource(nullptr, 0xA000, buffer, sizeof buffer), 0);

    char small[4] = {'x', 'x', 'x', 'x'};
    // Four bytes hold three characters and the terminator. The result counts the characters
    // stored, 3, not the full length of the text.
    EXPECT_EQ(pf::LoadStringResource(&anyModule, 0xA000, small, sizeof small), 3);
    EXPECT_STREQ(small, "Q31");
}

struct Utf16Case {
    const char* name;
    std::string ansi;
    std::u16string wide;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Utf16Case. Failures then show the case name instead of a dump of the struct.
void PrintTo(const Utf16Case& c, std::ostream* os) {
    *os << c.name;
}

class PlatformUtf16 : public testing::TestWithParam<Utf16Case> {};

TEST_P(PlatformUtf16, Decodes) {
    EXPECT_EQ(pf::AnsiToUtf16(GetParam().ansi), GetParam().wide);
}

// Malformed input gives one U+FFFD for each byte that cannot be part of a valid sequence. ED A0 80
// gives three, because after ED the second byte may be at most 9F, so no longer prefix is valid.
// Decoding goes on after the bad byte, as the z after 80 shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformUtf16,
    testing::Values(Utf16Case{"ascii", "Abc\\x.txt", u"Abc\\x.txt"},
                    Utf16Case{"two_byte", "caf\xC3\xA9", u"caf\u00E9"},
                    Utf16Case{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                    Utf16Case{"surrogate_pair", "\xF0\x9D\x84\x9E", u"\U0001D11E"},
                    Utf16Case{"cut_sequence", "a\xC3", u"a\uFFFD"},
                    Utf16Case{"stray_trail_byte", "\x80z", u"\uFFFDz"},
                    Utf16Case{"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    Utf16Case{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf16Case{"beyond_unicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}),
    kt48::test::CaseName());

TEST(PlatformText, Utf16BackToAnsi) {
    // One character each of one, two, three and four UTF-8 bytes, so every encoded length makes
    // the round trip.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
    EXPECT_EQ(pf::Utf16ToAnsi(pf::AnsiToUtf16(text)), text);
    EXPECT_EQ(pf::Utf16ToAnsi(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD") << "lone surrogate";
}

TEST(PlatformText, Utf16BufferForm) {
    const char* text = "a\xF0\x9D\x84\x9E"; // 'a', then a pair: 3 units, 4 with the terminator
    // A length of -1 means up to and including the terminator, and a null buffer of size 0 asks
    // only for the count: 1 + 2 + 1 = 4.
    EXPECT_EQ(pf::AnsiToUtf16(text, -1, nullptr, 0), 4);
    EXPECT_EQ(pf::AnsiToUtf16(text, 1, nullptr, 0), 1);
    char16_t out[5] = {u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(pf::AnsiToUtf16(text, -1, out, 3), 0) << "too small";
    EXPECT_EQ(out[0], u'#') << "nothing written when it does not fit";
    EXPECT_EQ(pf::AnsiToUtf16(text, -1, out, 4), 4);
    EXPECT_EQ(out[0], u'a');
    // U+1D11E less 0x10000 is 0xD11E. Its upper ten bits, 0x34, are added to D800 and its lower
    // ten, 0x11E, to DC00.
    EXPECT_EQ(out[1], 0xD834);
    EXPECT_EQ(out[2], 0xDD1E);
    EXPECT_EQ(out[3], 0);
    // The fifth slot lies past the size passed in and must keep its mark.
    EXPECT_EQ(out[4], u'#');

    char16_t ascii[4] = {u'#', u'#', u'#', u'#'}; // all of it one unit per byte
    EXPECT_EQ(pf::AnsiToUtf16("abc", -1, ascii, 3), 0) << "too small";
    EXPECT_EQ(ascii[0], u'#') << "nothing written when it does not fit";
    EXPECT_EQ(pf::AnsiToUtf16("abc", -1, ascii, 4), 4);
    // Four units are compared, so the terminator is checked along with the letters.
    EXPECT_EQ(std::u16string(ascii, 4), std::u16string(u"abc", 4));
    EXPECT_EQ(pf::AnsiToUtf16("abc", 2, ascii, 4), 2);
}

TEST(PlatformText, OemIsCodePage437) {
    EXPECT_EQ(pf::AnsiToOem("caf\xC3\xA9"), "caf\x82");
    EXPECT_EQ(pf::AnsiToOem("\xC3\x84\xC3\x9F\xE2\x94\x80"), "\x8E\xE1\xC4"); // Ä ß ─
    EXPECT_EQ(pf::AnsiToOem("\xE2\x82\xAC!"), "?!") << "the euro sign has no CP437 form";
    EXPECT_EQ(pf::OemToAnsi("\x82\xFF"), "\xC3\xA9\xC2\xA0");
    // Every byte survives the way to UTF-8 and back: the table has no hole and no duplicate.
    std::string all;
    // Zero is left out. The counter is an int because an unsigned char could never reach 256 and
    // the loop would not end.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(pf::AnsiToOem(pf::OemToAnsi(all)), all);
}

// The hook is a plain function with no argument for the test's own state, so what it sees goes
// into globals.
std::string g_seenText, g_seenCaption;

int CaptureBox(const void*, const char* text, const char* caption, unsigned) {
    g_seenText = text;
    g_seenCaption = caption;
    return 7;
}

// A clock made while SOURCE_DATE_EPOCH is set keeps giving that instant and a zone offset of 0
// whatever the variable says later; a clock made afterwards reads the variable anew.
TEST(PlatformClock, ReadsTheEpochWhenMade) {
    const char* const before = std::getenv("SOURCE_DATE_EPOCH");
    // Copied at once, because the setenv calls below may invalidate the text getenv points to.
    // Later on, before is only compared with null.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const pf::CalendarClock fixed;
    ::setenv("SOURCE_DATE_EPOCH", "1600000000", 1);
    EXPECT_EQ(fixed.Now(), 1700000000);
    EXPECT_EQ(fixed.ZoneOffset(), 0);
    EXPECT_EQ(pf::CalendarClock().Now(), 1600000000);
    EXPECT_EQ(pf::CurrentCalendarTime(), 1600000000);
    ::unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(fixed.Now(), 1700000000);
    const std::int64_t now = pf::CalendarClock().Now();
    // With the variable unset a new clock gives the real time, which is later than the instant
    // fixed still holds.
    EXPECT_GT(now, 1700000000);
    EXPECT_EQ(pf::CalendarClock().ZoneOffset(), pf::StandardTimeZoneOffset());
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (before != nullptr) {
        ::setenv("SOURCE_DATE_EPOCH", saved.c_str(), 1);
    }
}

TEST(PlatformMessageBox, HookAndStandardError) {
    const pf::MessageBoxHook previous = pf::SetMessageBoxHook(CaptureBox);
    EXPECT_EQ(pf::ShowMessageBox(nullptr, "body", "title", pf::kMessageBoxOk), 7);
    EXPECT_EQ(g_seenText, "body");
    EXPECT_EQ(g_seenCaption, "title");
    // Setting a hook returns the one it replaces. The earlier hook has to be back before the
    // second half, which expects the message on standard error.
    EXPECT_EQ(pf::SetMessageBoxHook(previous), CaptureBox);

    testing::internal::CaptureStderr();
    EXPECT_EQ(pf::ShowMessageBox(nullptr, "text", "caption", pf::kMessageBoxOk),
              pf::kMessageBoxResultOk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
}

} // namespace
