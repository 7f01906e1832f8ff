// Folders and file search: probing and creating folders, looking for files in candidate lists.
#include "cu/folders.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// One row: the first n components of path, counted from the left, must give expected. A drive or
// the POSIX root is component one, so "/usr/lib/x" cut to 2 is "/usr".
struct PrefixCase {
    const char* name;
    const char* path;
    int32_t n;
    const char* expected;
};

// Asking for exactly as many components as there are gives the whole path, but one more gives an
// empty result, not the whole path again. A trailing separator adds no component. The pieces are
// joined with the first separator found in the path, so "C:/a\b" comes back as "C:/a/b". The
// INT32_MAX row checks that the count is handled at the top of its range.
const PrefixCase kPrefixCases[] = {
    {"drive_alone_keeps_backslash", "C:\\a\\b", 1, "C:\\"},
    {"two", "C:\\a\\b", 2, "C:\\a"},
    {"all", "C:\\a\\b", 3, "C:\\a\\b"},
    {"past_the_end", "C:\\a\\b", 4, ""},
    {"trailing_separator_no_component", "C:\\a\\b\\", 3, "C:\\a\\b"},
    {"trailing_separator_past_end", "C:\\a\\b\\", 4, ""},
    {"doubled_separators_collapse", "C:\\\\a\\\\\\b", 3, "C:\\a\\b"},
    {"zero", "C:\\a", 0, ""},
    {"negative", "C:\\a", -1, ""},
    {"empty_path", "", 1, ""},
    {"relative_first", "a\\b\\c", 1, "a"},
    {"relative_two", "a\\b\\c", 2, "a\\b"},
    {"posix_root", "/usr/lib/x", 1, "/"},
    {"posix_two", "/usr/lib/x", 2, "/usr"},
    {"posix_all", "/usr/lib/x/", 4, "/usr/lib/x"},
    {"mixed_uses_first_separator", "C:/a\\b", 3, "C:/a/b"},
    {"int_max", "C:\\a", INT32_MAX, ""},
};

class PathPrefixTable : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PathPrefixTable, Cuts) {
    const PrefixCase& c = GetParam();
    EXPECT_EQ(PathPrefix(c.path, c.n), C_CUString(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, PathPrefixTable, ::testing::ValuesIn(kPrefixCases),
                         kt48::test::CaseName());

// Every test starts and must end in the same current folder.
class FoldersTest : public ::testing::Test {
  protected:
    // home_ is where the test has to end, and original_ is where the next test has to start. They
    // differ once WorkInside has run.
    void SetUp() override { original_ = home_ = kt48::platform::CurrentFolder(); }
    void TearDown() override {
        // EXPECT and not ASSERT, because an ASSERT would return on failure and skip the restoring
        // call below.
        EXPECT_EQ(kt48::platform::CurrentFolder(), home_) << "the current folder moved";
        // TearDown runs before the fixture's members are destroyed, so the program has left the
        // temporary folder by the time TempDir removes it. Windows refuses to remove a folder that
        // is some process's current one.
        kt48::platform::ChangeFolder(original_.c_str());
    }
    // Tests that work from inside the temporary folder move home_ there.
    void WorkInside() {
        ASSERT_TRUE(kt48::platform::ChangeFolder(dir.path().c_str()));
        // The folder is read back and not copied from dir, since the system may spell it
        // differently, for example with symbolic links resolved.
        home_ = kt48::platform::CurrentFolder();
    }
    std::string original_;
    std::string home_;
    kt48::test::TempDir dir;
};

TEST_F(FoldersTest, FolderExists) {
    fs::create_directory(dir.File("sub"));
    const std::string file = dir.Write("file.bin", "x");
    EXPECT_TRUE(FolderExists(dir.path().c_str()));
    EXPECT_TRUE(FolderExists(dir.File("sub").c_str()));
    // A trailing separator must not change the answer.
    EXPECT_TRUE(FolderExists((dir.File("sub") + "/").c_str()));
    EXPECT_FALSE(FolderExists(dir.File("none").c_str()));
    EXPECT_FALSE(FolderExists(file.c_str()));
    EXPECT_FALSE(FolderExists(nullptr));
    EXPECT_TRUE(FolderExists("/"));
}

TEST_F(FoldersTest, FolderExistsRelativeToCurrentFolder) {
    fs::create_directory(dir.File("sub"));
    WorkInside();
    EXPECT_TRUE(FolderExists("sub"));
    EXPECT_FALSE(FolderExists("none"));
    // An empty path stands for the current folder, unlike null, which is no folder.
    EXPECT_TRUE(FolderExists(""));
}

TEST_F(FoldersTest, CreateFolderPathCreatesEachLevel) {
    // Three levels are missing at once, so a single plain folder creation would fail here.
    const std::string target = dir.File("new1/new2/new3");
    EXPECT_EQ(CreateFolderPath(target.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(CreateFolderPath(target.c_str()), 0) << "an existing folder gives 0";
    // CreateFolderPath gives 0 both for an existing folder and for a failure. EnsureFolder
    // separates the two: 1 means that the folder is there, whoever created it.
    EXPECT_EQ(EnsureFolder(target.c_str()), 1);
}

TEST_F(FoldersTest, CreateFolderPathRelative) {
    WorkInside();
    // The path is relative and its first level exists. If the check for "have" stepped into it and
    // stayed, the remaining levels would be created from the wrong place.
    fs::create_directory(dir.File("have"));
    EXPECT_EQ(CreateFolderPath("have/x/y"), 1);
    EXPECT_TRUE(fs::is_directory(dir.File("have/x/y")));
    EXPECT_FALSE(fs::exists(dir.File("have/have"))) << "a probe left the current folder moved";
}

TEST_F(FoldersTest, CreateFolderPathBlockedByAFile) {
    dir.Write("blocker", "x");
    // A file in the middle of the path cannot hold folders, so creation has to stop there.
    EXPECT_EQ(CreateFolderPath(dir.File("blocker/sub").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir.File("blocker/sub")));

    std::vector<std::string> boxes;
    // The hook is a plain function pointer, so the lambda cannot capture the local vector. A
    // static pointer needs no capture, and it is set again on each run of the test.
    static std::vector<std::string>* s_boxes = nullptr;
    s_boxes = &boxes;
    const auto previous =
        kt48::platform::SetMessageBoxHook([](const void*, const char* text, const char*, unsigned) {
            s_boxes->emplace_back(text);
            // In Win32 terms 1 is the answer of the OK button.
            return 1;
        });
    // A module that is already current is kept. Otherwise the address of the static pointer, which
    // lies in this program, supplies one.
    if (kt48::platform::CurrentModule() == nullptr) {
        kt48::platform::SetCurrentModule(kt48::platform::ModuleFromAddress(&s_boxes));
    }
    const std::string blocked = dir.File("blocker/sub");
    EXPECT_EQ(EnsureFolder(blocked.c_str()), 0);
    // The old hook goes back before the ASSERT below, which returns on failure and would otherwise
    // leave a hook that writes to a destroyed vector.
    kt48::platform::SetMessageBoxHook(previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(blocked), std::string::npos) << boxes[0];
}

TEST_F(FoldersTest, PathsAboveTheSystemLimitFailCleanly) {
    std::string deep = dir.path();
    // Each round adds 201 characters, and the total passes the 4096 of Linux's PATH_MAX. Each
    // single name stays under the usual limit of 255, so only the length of the whole path can be
    // at fault.
    while (deep.size() < 5000) {
        deep += "/" + std::string(200, 'd');
    }
    EXPECT_FALSE(FolderExists(deep.c_str()));
    // Levels are created one by one, so those that still fit the limit stay behind (as with
    // mkdir -p); the result names the failure.
    EXPECT_EQ(CreateFolderPath(deep.c_str()), 0);
}

// Two folders and two extensions give four candidates for "boot", tried in this order: A/boot.bin,
// A/boot.img, B/boot.bin, B/boot.img.
class FindFileTest : public FoldersTest {
  protected:
    void SetUp() override {
        // The base must run first, because its TearDown compares with the folder recorded there.
        FoldersTest::SetUp();
        fs::create_directory(dir.File("A"));
        fs::create_directory(dir.File("B"));
        // The entries carry their own trailing separator, as the expected paths contain exactly
        // one.
        folders.Add((dir.File("A") + "/").c_str());
        folders.Add((dir.File("B") + "/").c_str());
        extensions.Add(".bin");
        extensions.Add(".img");
    }
    C_CUStringList folders;
    C_CUStringList extensions;
};

TEST_F(FindFileTest, TriesFoldersThenExtensionsInOrder) {
    C_CUString out;
    EXPECT_EQ(FindFile("boot", &folders, &extensions, out), 0);
    EXPECT_EQ(out, C_CUString(dir.File("B/boot.img"))) << "the last candidate stays";

    // The files are added from lower to higher priority, so each new one must win over those
    // already there. In particular A/boot.img beats B/boot.bin: the folder counts before the
    // extension.
    dir.Write("B/boot.bin", "x");
    EXPECT_EQ(FindFile("boot", &folders, &extensions, out), 1);
    EXPECT_EQ(out, C_CUString(dir.File("B/boot.bin")));
    dir.Write("A/boot.img", "x");
    EXPECT_EQ(FindFile("boot", &folders, &extensions, out), 1);
    EXPECT_EQ(out, C_CUString(dir.File("A/boot.img")));
    dir.Write("A/boot.bin", "x");
    EXPECT_EQ(FindFile("boot", &folders, &extensions, out), 1);
    EXPECT_EQ(out, C_CUString(dir.File("A/boot.bin")));
}

TEST_F(FindFileTest, NameWithExtensionIgnoresTheExtensionList) {
    dir.Write("B/boot.rom", "x");
    C_CUString out;
    EXPECT_EQ(FindFile("boot.rom", &folders, &extensions, out), 1);
    EXPECT_EQ(out, C_CUString(dir.File("B/boot.rom")));
    EXPECT_EQ(FindFile("boot.bin", &folders, &extensions, out), 0);
    // The name is kept as given, so the last candidate is B/boot.bin and not B/boot.bin.bin.
    EXPECT_EQ(out, C_CUString(dir.File("B/boot.bin")));
}

TEST_F(FindFileTest, NameWithFolderIsTakenAsItIs) {
    const std::string file = dir.Write("A/given.bin", "x");
    C_CUString out;
    EXPECT_EQ(FindFile(file.c_str(), &folders, &extensions, out), 1);
    EXPECT_EQ(out, C_CUString(file));
    EXPECT_EQ(FindFile(dir.File("A/none").c_str(), &folders, &extensions, out), 0);
    // Even on failure the output receives the given name, with no folder or extension added.
    EXPECT_EQ(out, C_CUString(dir.File("A/none")));
}

TEST_F(FindFileTest, EmptyListsFindNothing) {
    C_CUStringList none;
    // With either list empty there is no candidate at all, not even the bare name, and so nothing
    // is written to the output.
    C_CUString out("unchanged");
    EXPECT_EQ(FindFile("boot", &none, &extensions, out), 0);
    EXPECT_EQ(FindFile("boot", &folders, &none, out), 0);
    EXPECT_EQ(FindFile("boot", nullptr, nullptr, out), 0);
    EXPECT_EQ(out, C_CUString("unchanged"));
}

TEST_F(FindFileTest, FindFileInFolders) {
    C_CUString out("unchanged");
    EXPECT_EQ(FindFileInFolders(out, &folders, "f.bin"), 0);
    // Unlike FindFile, a failed search here leaves the output alone, although two candidates were
    // tried.
    EXPECT_EQ(out, C_CUString("unchanged"));
    dir.Write("B/f.bin", "x");
    EXPECT_EQ(FindFileInFolders(out, &folders, "f.bin"), 1);
    EXPECT_EQ(out, C_CUString(dir.File("B/f.bin")));
    C_CUStringList none;
    EXPECT_EQ(FindFileInFolders(out, &none, "f.bin"), 0);
}

TEST_F(FindFileTest, FindFileWithFallback) {
    const std::string a = dir.File("A") + "/";
    const std::string b = dir.File("B") + "/";
    // The entries are separated by semicolons, and the blanks around them are there to be trimmed.
    const std::string fallback = " " + a + " ; " + b + " ";
    C_CUString out;
    EXPECT_EQ(FindFileWithFallback(out, a.c_str(), "f", ".bin", nullptr), 0);
    EXPECT_EQ(out, C_CUString(a + "f.bin"));
    // Here 1 does not prove that the file exists. The output goes back to the candidate in the
    // first folder, so a caller that needs the file must check for it.
    EXPECT_EQ(FindFileWithFallback(out, a.c_str(), "f", ".bin", fallback.c_str()), 1)
        << "a used-up list still gives 1";
    EXPECT_EQ(out, C_CUString(a + "f.bin"));
    dir.Write("B/f.bin", "x");
    EXPECT_EQ(FindFileWithFallback(out, a.c_str(), "f", ".bin", fallback.c_str()), 1);
    EXPECT_EQ(out, C_CUString(b + "f.bin"));
    dir.Write("A/f.bin", "x");
    EXPECT_EQ(FindFileWithFallback(out, a.c_str(), "f", ".bin", nullptr), 1);
    EXPECT_EQ(out, C_CUString(a + "f.bin"));
}

TEST_F(FoldersTest, FindInSystemFolders) {
    // The buffer has the size of Windows' MAX_PATH, and the call is given no length.
    char buffer[260];
    const std::string windows = kt48::platform::WindowsFolder();
    const std::string system = kt48::platform::SystemFolder();
    // Some name that the Windows folder does not hold but the system folder does.
    std::string onlyInSystem;
    std::error_code error;
    // The error argument keeps an unreadable or absent folder from throwing. The loop then finds
    // nothing and the positive check below is skipped.
    for (const auto& entry : fs::directory_iterator(system, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && !fs::exists(fs::path(windows) / name, error)) {
            onlyInSystem = name;
            break;
        }
    }
    if (!onlyInSystem.empty()) {
        EXPECT_EQ(FindInSystemFolders(onlyInSystem.c_str(), buffer), 1);
        EXPECT_EQ(fs::path(buffer), fs::path(system) / onlyInSystem);
    }
    EXPECT_EQ(FindInSystemFolders("kt48-no-such-file.none", buffer), 0);
    // A failed search still leaves a path in the buffer, the one below "Accessories".
    EXPECT_NE(std::string(buffer).find("Accessories"), std::string::npos) << buffer;
    const std::string longName(400, 'n');
    EXPECT_EQ(FindInSystemFolders(longName.c_str(), buffer), 0);
    // The name is longer than the whole buffer, so the result must have been cut and terminated
    // inside it.
    EXPECT_LT(std::strlen(buffer), sizeof buffer);
}

} // namespace
