// Relative and absolute paths: resolving stored paths against a base, making paths relative.
#include "cu/paths.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "cu/msghandler.h"
#include "platform/platform.h"

namespace {

// Runs stored paths through resolving and relativizing and compares the resulting text, the return
// value and what the user would be told. Messages leave the code under test by two routes, a
// window message or a message box, and the fixture redirects both into the global vectors here.
// Table cases work on text alone, while the disk tests build real files in a temporary folder. The
// vectors are shared by the tests, so the fixture empties them before each one.
struct Received {
    int32_t type;
    std::string text;
};
std::vector<Received> g_received;
std::vector<std::string> g_boxes;

// The record arrives as a pointer packed into lparam. Its text is copied into a std::string, so
// the tests can look at it after the sending call has returned.
intptr_t Receive(kt48::platform::WindowHandle, uint32_t, uintptr_t, intptr_t lparam) {
    const auto* record = reinterpret_cast<const MessageRecord*>(lparam);
    g_received.push_back({record->type, record->text});
    return 1;
}

int RecordBox(const void*, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text);
    return 1;
}

class PathsTest : public ::testing::Test {
  protected:
    // Replaces both message routes before the test body runs and keeps the former receivers for
    // TearDown. Without the hook a failing path could open a real message box and stall the run.
    void SetUp() override {
        g_received.clear();
        g_boxes.clear();
        // A module recorded earlier is left alone. Otherwise the module holding this test code is
        // recorded, found through the address of one of its functions.
        if (kt48::platform::CurrentModule() == nullptr) {
            kt48::platform::SetCurrentModule(
                kt48::platform::ModuleFromAddress(reinterpret_cast<const void*>(&RecordBox)));
        }
        previousReceiver_ = kt48::platform::SetWindowMessageReceiver(Receive);
        previousHook_ = kt48::platform::SetMessageBoxHook(RecordBox);
    }
    // Both routes are process-wide, so the former receivers go back in place for tests that use
    // other fixtures.
    void TearDown() override {
        kt48::platform::SetWindowMessageReceiver(previousReceiver_);
        kt48::platform::SetMessageBoxHook(previousHook_);
    }
    kt48::platform::WindowMessageReceiver previousReceiver_ = nullptr;
    kt48::platform::MessageBoxHook previousHook_ = nullptr;
};

// The expected text is compared on failure too, so a row with ok false also pins what the path
// holds afterwards. A failure may be silent, which is why ok and reported are separate.
struct ResolveCase {
    const char* name;
    const char* base;
    const char* path;
    int kind;
    bool ok;
    const char* expected;
    bool reported;
};

// Text-only kinds: nothing on disk is consulted, so drive-letter paths work on every platform.
const ResolveCase kResolveCases[] = {
    {"climb_one_level", "C:\\p\\ini.ini", "..\\x\\f.txt", 1, true, "C:\\x\\f.txt", false},
    {"climb_above_top", "C:\\ini.ini", "..\\f.txt", 1, false, "..\\f.txt", true},
    {"climb_two_levels", "C:\\a\\b\\c\\set.ini", "..\\..\\f", 1, true, "C:\\a\\f", false},
    {"climb_to_top", "C:\\a\\set.ini", "..\\f", 1, true, "C:\\f", false},
    {"plain_relative", "C:\\p\\ini.ini", "sub\\f.txt", 1, true, "C:\\p\\sub\\f.txt", false},
    {"leading_backslash_joined", "C:\\p\\ini.ini", "\\f.txt", 1, true, "C:\\p\\\\f.txt", false},
    {"drive_path_untouched", "C:\\p\\ini.ini", "D:\\x\\..\\f", 1, true, "D:\\x\\..\\f", false},
    {"empty_folder_kind_is_base", "C:\\p\\ini.ini", "", 2, true, "C:\\p\\", false},
    {"empty_plain_kind_fails_silently", "C:\\p\\ini.ini", "", 1, false, "", false},
    {"empty_file_kind_fails_silently", "C:\\p\\ini.ini", "", 3, false, "", false},
    {"kind_zero_resolves_like_one", "C:\\p\\ini.ini", "..\\f", 0, true, "C:\\f", false},
    {"unknown_kind_like_one", "C:\\p\\ini.ini", "f", 42, true, "C:\\p\\f", false},
    {"dots_starting_a_name_are_no_climb", "C:\\p\\ini.ini", "..name\\f", 1, true,
     "C:\\p\\..name\\f", false},
    {"bare_climb", "C:\\p\\q\\ini.ini", "..", 1, true, "C:\\p\\", false},
    {"slash_separators", "C:/p/q/ini.ini", "../f", 1, true, "C:/p/f", false},
    {"posix_climb", "/p/q/set.ini", "../x/f", 1, true, "/p/x/f", false},
    {"posix_climb_above_root", "/set.ini", "../f", 1, false, "../f", true},
    {"base_without_folder", "set.ini", "f.txt", 1, true, "f.txt", false},
    {"base_without_folder_cannot_climb", "set.ini", "..\\f.txt", 1, false, "..\\f.txt", true},
};

class ResolvePathTable : public PathsTest, public ::testing::WithParamInterface<ResolveCase> {};

// The base names a file, so its last part is dropped first: "C:\p\ini.ini" gives "C:\p\", and
// "..\x\f.txt" then removes "p" to give "C:\x\f.txt". A climb above the top fails, reports once
// and leaves the path as it was. An empty path yields the base folder for kind 2 but fails without
// a report for kinds 1 and 3.
TEST_P(ResolvePathTable, Resolves) {
    const ResolveCase& c = GetParam();
    C_CUString path(c.path);
    EXPECT_EQ(ResolvePath(c.base, path, c.kind, kMsgModeWindow), c.ok);
    EXPECT_EQ(path, C_CUString(c.expected));
    ASSERT_EQ(g_received.size(), c.reported ? 1u : 0u);
    if (c.reported) {
        // The message has to quote the path as it was stored, since no resolved form exists after
        // a failed climb.
        EXPECT_NE(g_received[0].text.find(c.path), std::string::npos) << g_received[0].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolvePathTable, ::testing::ValuesIn(kResolveCases),
                         kt48::test::CaseName());

#if !defined(_WIN32)
TEST_F(PathsTest, PosixAbsolutePathIsNotJoined) {
    C_CUString path("/abs/f.txt");
    EXPECT_TRUE(ResolvePath("/p/set.ini", path, kPathKindPath, kMsgModeWindow));
    EXPECT_EQ(path, C_CUString("/abs/f.txt"));
}
#endif

// The same kind of climb above the top that is reported in window mode; here both vectors must
// stay empty, so the mode doesn't just switch from one route to the other.
TEST_F(PathsTest, ModeZeroReportsNothing) {
    C_CUString path("..\\f");
    EXPECT_FALSE(ResolvePath("C:\\ini.ini", path, kPathKindPath, kMsgModeNone));
    EXPECT_TRUE(g_received.empty());
    EXPECT_TRUE(g_boxes.empty());
}

// A path must exist and also be of the right sort: a file asked for as a folder fails, and so does
// a folder asked for as a file. Failures are counted together at the end, so the order of the
// calls matters to the indexes used there.
TEST_F(PathsTest, ExistenceChecksOnDisk) {
    kt48::test::TempDir dir;
    const std::string ini = dir.Write("set.ini", "");
    dir.Write("present.bin", "x");
    std::filesystem::create_directory(dir.File("sub"));

    C_CUString file("present.bin");
    EXPECT_TRUE(ResolvePath(ini.c_str(), file, kPathKindFile, kMsgModeWindow));
    EXPECT_EQ(file, C_CUString(dir.File("present.bin")));

    C_CUString missing("absent.bin");
    EXPECT_FALSE(ResolvePath(ini.c_str(), missing, kPathKindListedFile, kMsgModeWindow));
    EXPECT_EQ(missing, C_CUString(dir.File("absent.bin"))) << "the resolved path stays";

    C_CUString folder("sub");
    EXPECT_TRUE(ResolvePath(ini.c_str(), folder, kPathKindExistingFolder, kMsgModeWindow));
    C_CUString noFolder("nosub");
    EXPECT_FALSE(ResolvePath(ini.c_str(), noFolder, kPathKindListedFolder, kMsgModeWindow));
    C_CUString fileAsFolder("present.bin");
    EXPECT_FALSE(ResolvePath(ini.c_str(), fileAsFolder, kPathKindExistingFolder, kMsgModeWindow));
    C_CUString folderAsFile("sub");
    EXPECT_FALSE(ResolvePath(ini.c_str(), folderAsFile, kPathKindFile, kMsgModeWindow));

    // With a folder kind an empty text means the folder of the base file, which exists here, so
    // this call adds no report.
    C_CUString empty("");
    EXPECT_TRUE(ResolvePath(ini.c_str(), empty, kPathKindExistingFolder, kMsgModeWindow));
    EXPECT_EQ(empty, C_CUString(dir.File("")));

    // The four reports come from the absent file, the absent folder, the file taken as a folder
    // and the folder taken as a file.
    ASSERT_EQ(g_received.size(), 4u);
    EXPECT_NE(g_received[0].text.find(dir.File("absent.bin")), std::string::npos);
    EXPECT_NE(g_received[1].text.find(dir.File("nosub")), std::string::npos);
}

// A missing file doesn't shorten the target or turn the result into 0: both resolved paths are
// stored in source order, and the old "stale" entry is gone. The failure is shown through the
// message box hook, not as a window message.
TEST_F(PathsTest, ResolvePathListKeepsFailuresAndShowsThem) {
    kt48::test::TempDir dir;
    const std::string ini = dir.Write("set.ini", "");
    dir.Write("a.bin", "x");
    C_CUStringList source;
    source.Add("a.bin");
    source.Add("b.bin");
    C_CUStringList target;
    target.Add("stale");
    EXPECT_EQ(ResolvePathList(ini.c_str(), &source, &target, kPathKindFile), 1);
    ASSERT_EQ(target.GetCount(), 2);
    EXPECT_EQ(std::string(target.GetAt(0)), dir.File("a.bin"));
    EXPECT_EQ(std::string(target.GetAt(1)), dir.File("b.bin"));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find(dir.File("b.bin")), std::string::npos);

    // An empty source gives 0 and still empties the target, which held two paths from the call
    // before.
    C_CUStringList empty;
    EXPECT_EQ(ResolvePathList(ini.c_str(), &empty, &target, kPathKindFile), 0);
    EXPECT_EQ(target.GetCount(), 0);
}

// Unlike in ResolveCase, the base here is a folder ending in a separator, not a file inside it.
struct RelativeCase {
    const char* name;
    const char* base;
    const char* path;
    const char* expected;
};

const RelativeCase kRelativeCases[] = {
    {"below_base", "C:\\a\\b\\", "C:\\a\\b\\c\\f.txt", "c\\f.txt"},
    {"sibling", "C:\\a\\b\\", "C:\\a\\x\\f.txt", "..\\x\\f.txt"},
    {"other_drive", "C:\\a\\b\\", "D:\\f.txt", "D:\\f.txt"},
    {"drive_case_ignored", "C:\\a\\", "c:\\a\\f.txt", "f.txt"},
    {"root_base", "C:\\", "C:\\x\\f.txt", "x\\f.txt"},
    {"two_levels_up", "C:\\a\\b\\c\\", "C:\\a\\f.txt", "..\\..\\f.txt"},
    {"diverge_at_first", "C:\\a\\b\\", "C:\\z\\f.txt", "..\\..\\z\\f.txt"},
    {"prefix_name_is_no_match", "C:\\ab\\", "C:\\a\\f.txt", "..\\a\\f.txt"},
    {"relative_path_untouched", "C:\\a\\", "f.txt", "f.txt"},
    {"empty_path", "C:\\a\\", "", ""},
    {"posix_below", "/work/cfg/", "/work/cfg/sub/a.bin", "sub/a.bin"},
    {"posix_sibling", "/work/cfg/", "/work/data/a.bin", "../data/a.bin"},
    {"posix_root_base", "/", "/etc/x", "etc/x"},
    {"unrelated_relative_base", "cfg\\", "C:\\a", "C:\\a"},
};

class MakeRelativeTable : public ::testing::TestWithParam<RelativeCase> {};

// The shared leading folders are dropped and each base folder left over becomes one step up: from
// "C:\a\b\" to "C:\a\x\f.txt" only "b" is left, giving "..\x\f.txt". Whole names are compared, so
// "ab" doesn't match "a". With another drive, or a path that is already relative, the text stays
// unchanged.
TEST_P(MakeRelativeTable, Relates) {
    const RelativeCase& c = GetParam();
    C_CUString path(c.path);
    MakeRelative(c.base, path);
    EXPECT_EQ(path, C_CUString(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeRelativeTable, ::testing::ValuesIn(kRelativeCases),
                         kt48::test::CaseName());

// The drive letter is the same in both texts, so only the comparison of the folder names decides
// the result.
TEST(MakeRelative, CaseOfFoldersFollowsThePlatform) {
    C_CUString path("C:\\A\\f.txt");
    MakeRelative("C:\\a\\", path);
    EXPECT_EQ(path, C_CUString(kt48::platform::kPathsIgnoreCase ? "f.txt" : "..\\A\\f.txt"));
}

// MakeRelative gets the folder and ResolvePath the file in it, yet both must mean the same place.
// For "C:\c.bin" the middle form is "..\..\c.bin", which climbs back over "cfg" and "work". The
// plain path kind is used because none of these files exist.
TEST(MakeRelative, RoundTripsThroughResolvePath) {
    const char* base = "C:\\work\\cfg\\set.ini";
    for (const char* absolute : {"C:\\work\\data\\a.bin", "C:\\work\\cfg\\b.bin", "C:\\c.bin"}) {
        C_CUString path(absolute);
        MakeRelative("C:\\work\\cfg\\", path);
        EXPECT_TRUE(ResolvePath(base, path, kPathKindPath, kMsgModeNone));
        EXPECT_EQ(path, C_CUString(absolute));
    }
}

// The target is replaced, not extended, and a text on another drive is carried over as it is, so
// the positions of source and target match.
TEST(MakeRelativeList, ConvertsEachText) {
    C_CUStringList source;
    source.Add("C:\\a\\b\\x");
    source.Add("D:\\y");
    C_CUStringList target;
    target.Add("stale");
    MakeRelativeList("C:\\a\\b\\", &source, &target);
    ASSERT_EQ(target.GetCount(), 2);
    EXPECT_STREQ(target.GetAt(0), "x");
    EXPECT_STREQ(target.GetAt(1), "D:\\y");
}

} // namespace
