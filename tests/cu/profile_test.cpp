// Profile access: values, numbered lists and path values on real files.
#include "cu/profile.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "cu/cu_test_files.h"
#include "cu/msghandler.h"
#include "cu/paths.h"
#include "platform/platform.h"

// The expectations (file bytes, "/" paths, refused line breaks) are those of our own POSIX
// profile writer; the Windows build uses the system's private-profile functions.
#if !defined(_WIN32)

namespace {

namespace fs = std::filesystem;

// Writes and reads values, numbered lists and paths in real ini files and compares both the
// returned texts and the bytes on disk. Some tests make the file through the write functions,
// others put raw text there to model hand-edited or outdated content. Path values are stored as a
// relative and an absolute form, so many cases turn on which form is used and which failure is
// reported. The fixture sends window messages into the global vector here, which must be emptied
// between tests.
std::vector<std::string> g_reports;

intptr_t Receive(kt48::platform::WindowHandle, uint32_t, uintptr_t, intptr_t lparam) {
    g_reports.emplace_back(reinterpret_cast<const MessageRecord*>(lparam)->text);
    return 1;
}

// The file's text with Windows line ends read as plain ones: the Windows backend writes through
// the system's writer, which ends every line it writes with CR LF.
std::string LinesOf(const std::string& path) {
    std::string text = ReadWholeFile(path);
#if defined(_WIN32)
    // Each round removes only the CR of one pair, leaving the LF, until the search finds no more.
    // A lone CR stays in the text.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
#endif
    return text;
}

// The texts are copied into strings, so the result stays usable after the list is cleared or
// refilled.
std::vector<std::string> TextsOf(C_CUStringList& list) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        texts.emplace_back(list.GetAt(i));
    }
    return texts;
}

class ProfileTest : public ::testing::Test {
  protected:
    // The ini file is only named, not created, so a test can start without one. The folders "cfg"
    // and "data" are siblings, which makes a file in "data" exactly one step up from the ini:
    // "../data/a.bin".
    void SetUp() override {
        g_reports.clear();
        if (kt48::platform::CurrentModule() == nullptr) {
            kt48::platform::SetCurrentModule(
                kt48::platform::ModuleFromAddress(reinterpret_cast<const void*>(&Receive)));
        }
        previous_ = kt48::platform::SetWindowMessageReceiver(Receive);
        fs::create_directories(dir.File("work/cfg"));
        fs::create_directories(dir.File("work/data"));
        ini = dir.File("work/cfg/set.ini");
    }
    void TearDown() override { kt48::platform::SetWindowMessageReceiver(previous_); }

    std::string Raw(const char* section, const char* key) {
        char out[600];
        kt48::platform::ReadProfileString(ini.c_str(), section, key, "<none>", out, sizeof out);
        return out;
    }

    kt48::platform::WindowMessageReceiver previous_ = nullptr;
    // googletest builds a new fixture object for each test, so each test has a TempDir object and
    // an ini path of its own.
    kt48::test::TempDir dir;
    std::string ini;
};

// The value is written under "Board" and "Name" but read as "board" and "name": section and key
// are matched without regard to case.
TEST_F(ProfileTest, PlainValueRoundTrip) {
    ASSERT_EQ(WriteProfileValue(ini.c_str(), "Board", "Name", "KT48 rev B", 0, kMsgModeWindow), 1);
    C_CUString out;
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "board", "name", out, kPathKindText, kMsgModeWindow),
              1);
    EXPECT_EQ(out, C_CUString("KT48 rev B"));
    EXPECT_TRUE(g_reports.empty());
}

// A value that is only a comment still counts as found: the result is 1 with an empty text, unlike
// a missing key, which gives 0. The blank and the tab before the semicolon go with the comment.
TEST_F(ProfileTest, CommentAndBlanksBeforeItAreDropped) {
    WriteWholeFile(ini, "[s]\nloader = boot.bin \t; main image\nonly=;comment\n");
    C_CUString out("stale");
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "s", "loader", out, kPathKindText, 0), 1);
    EXPECT_EQ(out, C_CUString("boot.bin"));
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "s", "only", out, kPathKindText, 0), 1);
    EXPECT_EQ(out, C_CUString(""));
}

// A failed read empties the output, so a caller can't go on with an old value by mistake. A line
// without an equals sign is not a key.
TEST_F(ProfileTest, MissingFileSectionOrKeyGiveNothing) {
    C_CUString out("stale");
    EXPECT_EQ(ReadProfileValue(dir.File("none.ini").c_str(), "s", "k", out, 0, 1), 0);
    EXPECT_EQ(out, C_CUString(""));
    WriteWholeFile(ini, "[s]\nk=v\nnoequals\n[open\nx=1\n");
    out = "stale";
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "other", "k", out, 0, 1), 0);
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "s", "missing", out, 0, 1), 0);
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "s", "noequals", out, 0, 1), 0);
    EXPECT_EQ(out, C_CUString(""));
#if !defined(_WIN32) // how a section line without its bracket reads is the system's choice there
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "open", "x", out, 0, 1), 1);
#endif
    C_CUStringList list;
    // For a list, finding no items is still success, so the count has to be checked, not the
    // result.
    EXPECT_EQ(ReadProfileList(ini.c_str(), "s", "item", &list, 0, 1), 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(ReadWholeFile(ini), "[s]\nk=v\nnoequals\n[open\nx=1\n") << "reads changed the file";
    EXPECT_FALSE(fs::exists(dir.File("none.ini")));
}

// The flag 1 makes the writer store "relative,absolute" in one value. The ini lies in "work/cfg",
// so the relative form climbs out of "cfg" and enters "data". Reading then gives a single absolute
// path.
TEST_F(ProfileTest, RelativePathValueIsWrittenBesideItsAbsoluteForm) {
    const std::string data = dir.Write("work/data/a.bin", "x");
    ASSERT_EQ(WriteProfileValue(ini.c_str(), "Paths", "Loader", data.c_str(), 1, kMsgModeWindow),
              1);
    EXPECT_EQ(Raw("Paths", "Loader"), "../data/a.bin," + data);

    C_CUString out;
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "Paths", "Loader", out, kPathKindFile, kMsgModeWindow),
              1);
    EXPECT_EQ(out, C_CUString(data)) << "resolved from the relative form";
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(ProfileTest, RelativeFormWinsOverStaleAbsoluteForm) {
    // The folder tree moved: the absolute form is stale, the relative form still fits.
    dir.Write("work/data/a.bin", "x");
    WriteWholeFile(ini, "[Paths]\nLoader=../data/a.bin,/gone/old/place/a.bin\n");
    C_CUString out;
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "Paths", "Loader", out, kPathKindFile, kMsgModeWindow),
              1);
    // Compares the files the two paths lead to, not their spelling.
    EXPECT_TRUE(fs::equivalent(std::string(out), dir.File("work/data/a.bin")));
    EXPECT_TRUE(g_reports.empty()) << "the silent first attempt succeeded";
}

// The relative form is tried first and without a report, because its failure doesn't matter while
// the absolute form works.
TEST_F(ProfileTest, AbsoluteFormServesWhenRelativeFails) {
    const std::string elsewhere = dir.Write("elsewhere.bin", "x");
    WriteWholeFile(ini, "[Paths]\nLoader=../moved/elsewhere.bin," + elsewhere + "\n");
    C_CUString out;
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "Paths", "Loader", out, kPathKindFile, kMsgModeWindow),
              1);
    EXPECT_EQ(out, C_CUString(elsewhere));
    EXPECT_TRUE(g_reports.empty());

#if defined(_WIN32)
    const std::string gone = "C:\\gone\\x.bin"; // absolute means with a drive there
#else
    const std::string gone = "/gone/x.bin";
#endif
    // With both forms failing, the read still returns 1 and hands over the absolute path, so for
    // this kind success doesn't prove that the file exists. The only sign is the one report naming
    // that path.
    WriteWholeFile(ini, "[Paths]\nLoader=../moved/x.bin," + gone + "\n");
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "Paths", "Loader", out, kPathKindFile, kMsgModeWindow),
              1);
    EXPECT_EQ(out, C_CUString(gone));
    ASSERT_EQ(g_reports.size(), 1u) << "only the second attempt reports";
    EXPECT_NE(g_reports[0].find(gone), std::string::npos);
}

// Items are stored as Item1, Item2 and so on, and reading goes on until a number is missing. A
// shorter list must therefore delete the old higher keys: with Item3 left behind, the next read
// would return A, B, three. Writing an empty list removes the items but leaves the section line.
TEST_F(ProfileTest, NumberedListRoundTripAndStaleKeysRemoved) {
    C_CUStringList five;
    for (const char* text : {"one", "two", "three", "four", "five"}) {
        five.Add(text);
    }
    ASSERT_EQ(WriteProfileList(ini.c_str(), "List", "Item", &five, 0, kMsgModeWindow), 1);
    C_CUStringList read;
    EXPECT_EQ(ReadProfileList(ini.c_str(), "List", "Item", &read, 0, kMsgModeWindow), 1);
    EXPECT_EQ(TextsOf(read), (std::vector<std::string>{"one", "two", "three", "four", "five"}));

    C_CUStringList two;
    two.Add("A");
    two.Add("B");
    ASSERT_EQ(WriteProfileList(ini.c_str(), "List", "Item", &two, 0, kMsgModeWindow), 1);
    EXPECT_EQ(LinesOf(ini), "[List]\nItem1=A\nItem2=B\n");

    // Reading adds to what the list already holds, so a caller who wants only the stored items
    // must clear it first.
    read.Clear();
    read.Add("kept");
    EXPECT_EQ(ReadProfileList(ini.c_str(), "List", "Item", &read, 0, kMsgModeWindow), 1);
    EXPECT_EQ(TextsOf(read), (std::vector<std::string>{"kept", "A", "B"})) << "appends";

    C_CUStringList none;
    ASSERT_EQ(WriteProfileList(ini.c_str(), "List", "Item", &none, 0, kMsgModeWindow), 1);
    EXPECT_EQ(LinesOf(ini), "[List]\n");
}

// I4 is out of reach because I3 is missing, and I3 in the second section because I2 is empty. An
// empty text in the middle of a stored list therefore hides the items after it.
TEST_F(ProfileTest, ListReadingStopsAtTheFirstGapOrEmptyValue) {
    WriteWholeFile(ini, "[L]\nI1=a\nI2=b\nI4=d\n[M]\nI1=a\nI2=\nI3=c\n");
    C_CUStringList list;
    ReadProfileList(ini.c_str(), "L", "I", &list, 0, 0);
    EXPECT_EQ(TextsOf(list), (std::vector<std::string>{"a", "b"}));
    list.Clear();
    ReadProfileList(ini.c_str(), "M", "I", &list, 0, 0);
    EXPECT_EQ(TextsOf(list), (std::vector<std::string>{"a"}));
}

// Writing doesn't look at the disk: the file never created is stored in both forms like the other
// one. The kind given when reading decides whether a missing file is left out or kept.
TEST_F(ProfileTest, PathListsWithKinds) {
    const std::string a = dir.Write("work/data/a.bin", "x");
    const std::string b = dir.File("work/data/b.bin"); // never created
    C_CUStringList paths;
    paths.Add(a.c_str());
    paths.Add(b.c_str());
    ASSERT_EQ(WriteProfileList(ini.c_str(), "P", "F", &paths, 1, kMsgModeWindow), 1);
    EXPECT_EQ(Raw("P", "F2"), "../data/b.bin," + b);

    C_CUStringList listed;
    ReadProfileList(ini.c_str(), "P", "F", &listed, kPathKindListedFile, kMsgModeWindow);
    ASSERT_EQ(listed.GetCount(), 1) << "kind 5 leaves the missing file out";
    EXPECT_TRUE(fs::equivalent(listed.GetAt(0), a));
    // Only the missing file is reported, and once, although both of its forms were tried.
    EXPECT_EQ(g_reports.size(), 1u);

    C_CUStringList kept;
    ReadProfileList(ini.c_str(), "P", "F", &kept, kPathKindFile, kMsgModeNone);
    EXPECT_EQ(kept.GetCount(), 2) << "kind 3 keeps it";
    EXPECT_EQ(std::string(kept.GetAt(1)), b);
}

#if !defined(_WIN32) // our own writer; the system's writer on Windows normalizes what it rewrites
// Only the bytes of the value may change. Blanks around the key and after the equals sign, the
// spelling "Name", comments, the junk line and the CR LF ends stay.
TEST_F(ProfileTest, HandEditedFileSurvivesAWrite) {
    const std::string original = "; board settings\r\n"
                                 "\r\n"
                                 "[Board]\r\n"
                                 "  Name =  old   \r\n"
                                 "junk line without equals\r\n"
                                 "Other=1 ; note\r\n"
                                 "\r\n"
                                 "[Tail]\r\n"
                                 "x=y\r\n";
    WriteWholeFile(ini, original);
    ASSERT_EQ(WriteProfileValue(ini.c_str(), "board", "NAME", "new", 0, kMsgModeWindow), 1);
    std::string expected = original;
    // The six characters are "old" and its three trailing blanks, so the blanks after the old
    // value go with it.
    expected.replace(expected.find("old   "), 6, "new");
    EXPECT_EQ(ReadWholeFile(ini), expected);
    C_CUString out;
    ReadProfileValue(ini.c_str(), "Board", "Other", out, 0, 0);
    EXPECT_EQ(out, C_CUString("1"));
}
#endif

// The parent folders don't exist, so opening the file for writing must fail. The report quotes the
// value that was lost; for a list it quotes the item.
TEST_F(ProfileTest, FailedWritesAreReported) {
    const std::string unwritable = dir.File("no/such/folder/set.ini");
    EXPECT_EQ(WriteProfileValue(unwritable.c_str(), "s", "k", "value-x", 0, kMsgModeWindow), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("value-x"), std::string::npos);

    C_CUStringList list;
    list.Add("first");
    EXPECT_EQ(WriteProfileList(unwritable.c_str(), "s", "k", &list, 0, kMsgModeWindow), 0);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_NE(g_reports[1].find("first"), std::string::npos);

    // A line break would split the value over two lines of the file, so it is refused before the
    // file is created.
    EXPECT_EQ(WriteProfileValue(ini.c_str(), "s", "k", "bad\nline", 0, kMsgModeNone), 0);
    EXPECT_FALSE(fs::exists(ini));
}

// Single values and list items have different limits, 511 and 519 characters. The cut affects only
// what is handed out: the 700 characters stay in the file.
TEST_F(ProfileTest, ValuesLongerThanTheBuffersAreCut) {
    const std::string longValue(700, 'v');
    WriteWholeFile(ini, "[s]\nk=" + longValue + "\nI1=" + longValue + "\n");
    C_CUString out;
    EXPECT_EQ(ReadProfileValue(ini.c_str(), "s", "k", out, kPathKindText, 0), 1);
    EXPECT_EQ(out, C_CUString(std::string(511, 'v')));
    C_CUStringList list;
    ReadProfileList(ini.c_str(), "s", "I", &list, kPathKindText, 0);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(std::string(list.GetAt(0)), std::string(519, 'v'));
    EXPECT_EQ(ReadWholeFile(ini), "[s]\nk=" + longValue + "\nI1=" + longValue + "\n");
}

// Null deletes the whole key line, and the section and its other keys remain.
TEST_F(ProfileTest, NullValueRemovesTheKey) {
    WriteWholeFile(ini, "[s]\na=1\nb=2\n");
    EXPECT_EQ(WriteProfileValue(ini.c_str(), "s", "a", nullptr, 0, kMsgModeWindow), 1);
    EXPECT_EQ(LinesOf(ini), "[s]\nb=2\n");
}

} // namespace

#endif // !_WIN32
