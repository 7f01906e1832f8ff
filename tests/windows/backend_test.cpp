// Win32 backend of the platform layer, where it differs from POSIX: the ANSI and OEM code pages
// of the system, 64-bit file positions split over two 32-bit halves, drive-letter paths.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/case_name.h"

namespace kt48::platform {
namespace {

// A fresh folder below the system's temporary folder, removed with its files at the end.
class TempFolder {
  public:
    // CreateDirectoryA fails for a name that exists, so the first success proves the folder is
    // new. Process 1234 tries the numbers 1234000 to 1234999, which keeps test programs running
    // side by side apart. A constructor cannot use the ASSERT macros, which return from the
    // function with a value, hence ADD_FAILURE.
    TempFolder() {
        char base[MAX_PATH + 1];
        // The returned length leaves out the terminator, and the path ends in a backslash, so the
        // folder's name can follow it directly.
        const DWORD length = ::GetTempPathA(sizeof base, base);
        const std::string prefix = std::string(base, length) + "kt48-backend-";
        const unsigned first = ::GetCurrentProcessId() * 1000u;
        for (unsigned n = first; n < first + 1000u; ++n) {
            m_path = prefix + std::to_string(n);
            if (::CreateDirectoryA(m_path.c_str(), nullptr))
                return;
        }
        ADD_FAILURE() << "no temporary folder could be made below " << prefix;
    }
    // RemoveDirectoryA removes empty folders only, so the files go first. Names that were never
    // created or were renamed away just fail to delete, which is ignored. Tests declare the folder
    // before their File objects, so that those are destroyed first.
    ~TempFolder() {
        for (const std::string& file : m_files)
            ::DeleteFileA(file.c_str());
        ::RemoveDirectoryA(m_path.c_str());
    }
    // Records the name for the destructor and returns the full path, but creates nothing. A file
    // made in the folder without this call would keep the folder from being removed. The result is
    // a copy, so it outlives any growth of the list.
    std::string File(const char* name) {
        m_files.push_back(m_path + "\\" + name);
        return m_files.back();
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// The three strings of a row must convert into each other without loss, since the test goes both
// ways. Characters that lack a form in one of the code pages have tests of their own below.
struct CodePageCase {
    const char* name;
    std::string ansi; // Windows-1252, the ANSI code page of an English system
    std::u16string wide;
    std::string oem; // code page 437
};

class CodePages : public ::testing::TestWithParam<CodePageCase> {};

// A failure here does not stop the table's tests; it explains why they fail on a system with other
// code pages.
TEST(CodePagesOfTheSystem, AreTheOnesTheTableAssumes) {
    ASSERT_EQ(::GetACP(), 1252u) << "the table below is written for Windows-1252";
    ASSERT_EQ(::GetOEMCP(), 437u) << "the table below is written for code page 437";
}

TEST_P(CodePages, ConvertBothWays) {
    const CodePageCase& c = GetParam();
    EXPECT_EQ(AnsiToUtf16(c.ansi), c.wide);
    EXPECT_EQ(Utf16ToAnsi(c.wide), c.ansi);
    EXPECT_EQ(AnsiToOem(c.ansi), c.oem);
    EXPECT_EQ(OemToAnsi(c.oem), c.ansi);
}

// The embedded_zero row gives the length 3 by hand because a string made from the bare literal
// would end at the zero. It proves that the conversions go by the string's size and not by a
// terminator.
INSTANTIATE_TEST_SUITE_P(
    Windows1252AndOem437, CodePages,
    ::testing::Values(CodePageCase{"ascii", "Boot.BIN", u"Boot.BIN", "Boot.BIN"},
                      CodePageCase{"accents", "caf\xE9 \xC4\xD6\xDC",
                                   u"caf\u00E9 \u00C4\u00D6\u00DC", "caf\x82 \x8E\x99\x9A"},
                      CodePageCase{"sharp_s_and_pound", "\xDF\xA3", u"\u00DF\u00A3", "\xE1\x9C"},
                      CodePageCase{"embedded_zero", std::string("a\0b", 3),
                                   std::u16string(u"a\0b", 3), std::string("a\0b", 3)}),
    kt48::test::CaseName());

// This cannot be a row of the table: the "?" that stands for the euro sign in the OEM form would
// not turn back into 0x80.
TEST(CodePages, EuroSignIsAnAnsiCharacterWithoutOemForm) {
    EXPECT_EQ(AnsiToUtf16("\x80"), u"\u20AC");
    EXPECT_EQ(AnsiToOem("\x80"), "?");
}

TEST(CodePages, CharacterOutsideTheAnsiCodePageBecomesQuestionMark) {
    EXPECT_EQ(Utf16ToAnsi(u"x\u4E2Dy"), "x?y");
}

// A count of -1 means up to and including the terminator, so three letters give 4, and a null
// buffer of size 0 only asks for that number. With an explicit count of 2, just two units are
// written and no terminator is added. "abcdef" needs 7 units and finds room for 3, which gives 0.
TEST(CodePages, BufferFormFollowsTheCountedAndTerminatedConventions) {
    char16_t out[8];
    EXPECT_EQ(AnsiToUtf16("\xE9t\xE9", -1, nullptr, 0), 4); // terminator counted
    ASSERT_EQ(AnsiToUtf16("\xE9t\xE9", -1, out, 8), 4);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"\u00E9t\u00E9\0", 4));
    EXPECT_EQ(AnsiToUtf16("abc", 2, out, 8), 2);
    EXPECT_EQ(AnsiToUtf16("abcdef", -1, out, 3), 0); // too small: nothing reported as written
}

TEST(Files, PositionsAndSizesBeyondFourGigabytes) {
    TempFolder folder;
    const std::string path = folder.File("large.bin");
    kt48::platform::File file;
    ASSERT_TRUE(file.Open(path.c_str(), OpenMode::CreateAlways));
    // This is 4294968320. If the high half were lost, the position would come out as 1024. The
    // 64-bit type is needed before the shift, as shifting a 32-bit int by 32 is undefined.
    const std::int64_t beyond = (std::int64_t{1} << 32) + 1024; // low half small, high half 1
    ASSERT_EQ(file.Seek(beyond), beyond);
    ASSERT_EQ(file.Write("KT48", 4), 4);
    EXPECT_EQ(file.Size(), beyond + 4);
    EXPECT_EQ(file.Tell(), beyond + 4);
    // A position whose low half is all ones, the value SetFilePointer also uses for errors.
    const std::int64_t allOnes = 0xFFFFFFFF;
    EXPECT_EQ(file.Seek(allOnes), allOnes);
    // The file is 4 bytes longer than beyond, so 4 back from its end is where "KT48" was written,
    // and the read below must find it there.
    EXPECT_EQ(file.Seek(-4, SeekFrom::End), beyond);
    char back[4] = {};
    ASSERT_EQ(file.Read(back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "KT48");
    // The new end lies far below the position, which must not be pulled back to it.
    ASSERT_TRUE(file.Resize(1000));
    EXPECT_EQ(file.Size(), 1000);
    EXPECT_EQ(file.Tell(), beyond + 4); // resizing keeps the position
}

// A folder has attributes like a file, so a test for mere existence would take it for one.
// RemoveFile must refuse it as well.
TEST(Files, FolderIsNeitherAnExistingFileNorOpenable) {
    TempFolder folder;
    EXPECT_FALSE(FileExists(folder.Path().c_str()));
    EXPECT_TRUE(FolderExists(folder.Path().c_str()));
    kt48::platform::File file;
    EXPECT_FALSE(file.Open(folder.Path().c_str(), OpenMode::Read));
    EXPECT_FALSE(RemoveFile(folder.Path().c_str()));
}

TEST(Files, RenameNeverReplacesAndFileTimesAreWindowsTicks) {
    TempFolder folder;
    const std::string a = folder.File("a.txt"), b = folder.File("b.txt"), c = folder.File("c.txt");
    // Creates a and b but not c, so the first rename below meets an existing target and the second
    // a free one. Each File ends with its pass of the loop, before the renames.
    for (const std::string* path : {&a, &b}) {
        kt48::platform::File file;
        ASSERT_TRUE(file.Open(path->c_str(), OpenMode::CreateAlways));
    }
    EXPECT_FALSE(RenameFile(a.c_str(), b.c_str()));
    EXPECT_TRUE(RenameFile(a.c_str(), c.c_str()));
    EXPECT_FALSE(FileExists(a.c_str()));
    kt48::platform::File file;
    ASSERT_TRUE(file.Open(c.c_str(), OpenMode::Read));
    FileTime written = 0;
    ASSERT_TRUE(file.GetTimes(nullptr, nullptr, &written));
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // FILETIME holds a count of 100-nanosecond ticks in two 32-bit halves; the high one is widened
    // first, or the shift would lose it.
    const FileTime nowTicks = (FileTime{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    EXPECT_LE(written, nowTicks);
    // Ten minutes are 6000000000 ticks, more than 32 bits hold, hence the ull.
    EXPECT_GT(written + 10ull * 60 * 10000000, nowTicks); // written in the last ten minutes
}

TEST(Files, SameFileSeesThroughSpellings) {
    TempFolder folder;
    const std::string a = folder.File("Same.txt"), b = folder.File("other.txt");
    for (const std::string* path : {&a, &b}) {
        kt48::platform::File file;
        ASSERT_TRUE(file.Open(path->c_str(), OpenMode::CreateAlways));
    }
    // The second spelling differs in three ways: a "." component, upper case and, after the loop,
    // forward slashes. A comparison of the two strings would fail on each.
    std::string spelled = folder.Path() + "\\.\\SAME.TXT";
    for (char& c : spelled)
        c = c == '\\' ? '/' : c;
    EXPECT_TRUE(SameFile(a.c_str(), spelled.c_str())) << spelled;
    EXPECT_FALSE(SameFile(a.c_str(), b.c_str()));
    EXPECT_FALSE(SameFile(a.c_str(), folder.File("missing").c_str()));
}

// The buffer has room for the character and its terminator, and mbstowcs counts only the first,
// hence 1. The locale belongs to the whole process, so the "C" locale is put back for the tests
// that follow.
TEST(RuntimeLocale, OemCodePageDrivesTheMultiByteConversions) {
    SetOemRuntimeLocale();
    wchar_t wide[2] = {};
    ASSERT_EQ(std::mbstowcs(wide, "\x82", 2), 1u);
    EXPECT_EQ(wide[0], L'\u00E9') << "0x82 is e-acute in code page 437";
    std::setlocale(LC_ALL, "C");
}

TEST(Libraries, FailureCodeIsKeptUntilTheNextFailure) {
    TempFolder folder;
    const std::string missing = folder.File("NoSuchLibrary.dll");
    EXPECT_EQ(OpenLibrary(missing.c_str()), nullptr);
    ::SetLastError(ERROR_SUCCESS); // an unrelated call in between must not lose the code
    char text[512];
    EXPECT_EQ(LastLibraryError(text, sizeof text), static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(text[0], '\0') << "the system's text for the code";

    LibraryHandle kernel = OpenLibrary("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(FindLibrarySymbol(kernel, "GetTickCount"), nullptr);
    // This newer failure replaces the code kept from the missing library, as the next check shows.
    EXPECT_EQ(FindLibrarySymbol(kernel, "NoSuchExport"), nullptr);
    EXPECT_EQ(LastLibraryError(nullptr, 0), static_cast<unsigned long>(ERROR_PROC_NOT_FOUND));
    char name[MAX_PATH];
    ASSERT_TRUE(LibraryFileName(kernel, name, sizeof name));
    EXPECT_NE(std::string(name).find("kernel32"), std::string::npos) << name;
    // Room for three characters and the terminator: a path that does not fit is shortened, and the
    // call still succeeds.
    char cut[4];
    ASSERT_TRUE(LibraryFileName(kernel, cut, sizeof cut));
    EXPECT_EQ(std::string(cut), std::string(name, 3)) << "cut and terminated";
    CloseLibrary(kernel);
}

TEST(Profiles, SystemReaderAndWriterWithLineBreaksRefused) {
    TempFolder folder;
    const std::string file = folder.File("set.ini");
    ASSERT_TRUE(WriteProfileString(file.c_str(), "Paths", "Boot1", "..\\a.bin,C:\\a.bin"));
    ASSERT_TRUE(WriteProfileString(file.c_str(), "Paths", "Boot2", "b.bin"));
    char value[64];
    // The 17 is 8 characters for each of the two paths and one for the comma; the terminator is
    // not counted.
    EXPECT_EQ(ReadProfileString(file.c_str(), "PATHS", "boot1", "", value, sizeof value), 17u);
    EXPECT_STREQ(value, "..\\a.bin,C:\\a.bin") << "names ignore case";
    EXPECT_EQ(ReadProfileString(file.c_str(), "Paths", "Boot9", "none", value, sizeof value), 4u);
    EXPECT_STREQ(value, "none");

    // Written as it stands, the value would end its line and start an entry of its own,
    // "Injected=1". The reads below prove that nothing of it arrived and that Boot2 still holds
    // the 5 characters of "b.bin".
    EXPECT_FALSE(WriteProfileString(file.c_str(), "Paths", "Boot2", "x\r\nInjected=1"));
    EXPECT_FALSE(WriteProfileString(file.c_str(), "Paths", "Boot\n3", "x"));
    EXPECT_EQ(ReadProfileString(file.c_str(), "Paths", "Injected", "", value, sizeof value), 0u);
    EXPECT_EQ(ReadProfileString(file.c_str(), "Paths", "Boot2", "", value, sizeof value), 5u);

    ASSERT_TRUE(WriteProfileString(file.c_str(), "Paths", "Boot2", nullptr)) << "removal";
    EXPECT_EQ(ReadProfileString(file.c_str(), "Paths", "Boot2", "", value, sizeof value), 0u);
}

TEST(Version, NtFamilyWithAProductType) {
    OsVersion version;
    ASSERT_TRUE(QueryOsVersion(version));
    EXPECT_EQ(version.platform, kOsPlatformNt);
    EXPECT_GE(version.major, 5u);
    char product[80];
    ASSERT_TRUE(ReadProductType(product, sizeof product));
    // WinNT is the product type of a workstation; Windows servers report another one, so this
    // expects a desktop system.
    EXPECT_EQ(::lstrcmpiA(product, "WinNT"), 0) << product;
}

// The receiver is a plain function with no object behind it, so it leaves the message in a global.
// Its answer, 42, differs from the 0 that a send without window or receiver gives.
std::intptr_t g_lastWindowMessage = 0;
std::intptr_t RecordWindowMessage(WindowHandle, std::uint32_t message, std::uintptr_t,
                                  std::intptr_t) {
    g_lastWindowMessage = message;
    return 42;
}

TEST(UserInterface, WindowMessagesReachTheReceiverWhileOneIsSet) {
    // The earlier receiver is kept and put back before the last send, which relies on none having
    // been set.
    const WindowMessageReceiver previous = SetWindowMessageReceiver(RecordWindowMessage);
    EXPECT_EQ(SendWindowMessage(nullptr, WM_USER + 100, 0, 0), 42);
    EXPECT_EQ(g_lastWindowMessage, WM_USER + 100);
    SetWindowMessageReceiver(previous);
    EXPECT_EQ(SendWindowMessage(nullptr, WM_USER + 100, 0, 0), 0) << "no window: no answer";
    WriteDebugText("kt48 backend test\n"); // goes to the debugger, never to the test output
}

TEST(Folders, SystemFoldersAndChangingFolders) {
    const std::string windows = WindowsFolder(), system = SystemFolder();
    ASSERT_GE(windows.size(), 3u);
    EXPECT_EQ(windows.substr(1, 2), ":\\") << windows;
    EXPECT_EQ(system.compare(0, windows.size(), windows), 0) << system << " below " << windows;
    TempFolder folder;
    const std::string inner = folder.Path() + "\\inner";
    ASSERT_TRUE(CreateFolder(inner.c_str()));
    EXPECT_FALSE(CreateFolder(inner.c_str())) << "exists already";
    // The current folder belongs to the whole process, and Windows does not remove a folder that
    // is in use as one. The test must therefore go back before it removes inner, which TempFolder
    // would not do: it deletes files and its own folder only.
    const std::string before = CurrentFolder();
    ASSERT_TRUE(ChangeFolder(inner.c_str()));
    EXPECT_EQ(::lstrcmpiA(CurrentFolder().c_str(), inner.c_str()), 0) << CurrentFolder();
    ASSERT_TRUE(ChangeFolder(before.c_str()));
    EXPECT_FALSE(ChangeFolder((inner + "\\missing").c_str()));
    ::RemoveDirectoryA(inner.c_str());
    const std::uint32_t previous = SetProcessErrorMode(kErrorModeNoDialogs);
    // Setting the mode returns the one before it, so this call both checks the first one and
    // restores the old mode.
    EXPECT_EQ(SetProcessErrorMode(previous), kErrorModeNoDialogs);
}

TEST(Modules, PathsAreDriveLetterPaths) {
    const std::string program = ModulePath(nullptr);
    ASSERT_GE(program.size(), 4u);
    EXPECT_EQ(program[1], ':') << program;
    EXPECT_EQ(program[2], '\\') << program;
    EXPECT_EQ(program.substr(program.size() - 4), ".exe");
    // A static object lies in the program's own image, so its address leads to the .exe; a local
    // one would lie on the stack, which belongs to no module.
    static const int anchor = 0;
    EXPECT_EQ(ModulePath(ModuleFromAddress(&anchor)), program);
    EXPECT_EQ(ModuleFromAddress(&anchor), static_cast<ModuleHandle>(::GetModuleHandleA(nullptr)));
    const std::string folder = CurrentFolder();
    ASSERT_FALSE(folder.empty());
    // Only a drive's root, such as "C:\", which has three characters, may end in a backslash.
    EXPECT_TRUE(folder.size() == 3 || folder.back() != '\\') << folder;
}

} // namespace
} // namespace kt48::platform
