// The companion FileAttributes library: a test module copied into a folder of its own loads
// libFileAttributes.so from there when it is loaded; lengths and times then come from it.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "box_recorder.h"
#include "common/temp_dir.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

using SetHookFunction = void* (*)(void*);
using HasCompanionFunction = int (*)();
using FileLengthFunction = std::int32_t (*)(const char*);
using FileTimesFunction = std::int32_t (*)(const char*, std::uint64_t*, std::uint64_t*,
                                           std::uint64_t*);
using IsFileNewerFunction = int (*)(const char*, const char*);

// One loaded copy of the test module, in a folder whose name has mixed case (POSIX keeps it).
class ModuleCopy {
  public:
    // The order matters: the companion has to lie beside the module before the module is opened,
    // since it is looked for during loading. The exports are resolved next, and the hook is set
    // last through one of them.
    ModuleCopy(const kt48::test::TempDir& dir, const char* companion) {
        folder_ = dir.path() + "/Module Folder MiXed";
        // The folder name is fixed, so one TempDir serves one ModuleCopy; copying over an existing
        // module would throw.
        fs::create_directory(folder_);
        const std::string module = folder_ + "/libModuleCopy.so";
        fs::copy_file(KT48_TEST_MODULE, module);
        if (companion != nullptr) {
            fs::copy_file(companion, folder_ + "/libFileAttributes.so");
        }
        library_ = kt48::platform::OpenLibrary(module.c_str());
        // A constructor has no result to return, so the failure is recorded here and the function
        // pointers stay null. The tests stop at their check of loaded().
        if (library_ == nullptr) {
            char text[512];
            kt48::platform::LastLibraryError(text, sizeof text);
            ADD_FAILURE() << "cannot load the test module: " << text;
            return;
        }
        Resolve(setHook, "TestModuleSetMessageBoxHook");
        Resolve(hasCompanion, "TestModuleHasCompanion");
        Resolve(fileLength, "TestModuleFileLength");
        Resolve(fileTimes, "TestModuleFileTimes");
        Resolve(isFileNewer, "TestModuleIsFileNewer");
        // The list is shared by all tests in the program, so boxes from an earlier one are dropped
        // here.
        RecordedBoxes().clear();
        if (setHook != nullptr) {
            // The hook is passed as a void pointer, so the compiler cannot check it: RecordBox
            // must keep the signature with which the module calls it.
            setHook(reinterpret_cast<void*>(&RecordBox));
        }
    }
    // The function pointers are invalid from here on. The tests declare the TempDir before the
    // ModuleCopy, so the module is closed first and its folder removed afterwards.
    ~ModuleCopy() { kt48::platform::CloseLibrary(library_); }
    ModuleCopy(const ModuleCopy&) = delete;
    ModuleCopy& operator=(const ModuleCopy&) = delete;

    bool loaded() const {
        return library_ != nullptr && setHook && hasCompanion && fileLength && fileTimes &&
               isFileNewer;
    }
    const std::string& folder() const { return folder_; }

    SetHookFunction setHook = nullptr;
    HasCompanionFunction hasCompanion = nullptr;
    FileLengthFunction fileLength = nullptr;
    FileTimesFunction fileTimes = nullptr;
    IsFileNewerFunction isFileNewer = nullptr;

  private:
    // The member's declared type is the only statement of an export's signature, and the cast
    // accepts whatever it says, so both must be changed together. A missing symbol is reported by
    // name without stopping, so one run lists all that are missing.
    template <class Function> void Resolve(Function& function, const char* name) {
        function = reinterpret_cast<Function>(kt48::platform::FindLibrarySymbol(library_, name));
        EXPECT_NE(function, nullptr) << name;
    }
    std::string folder_;
    kt48::platform::LibraryHandle library_ = nullptr;
};

TEST(Companion, LengthsAndTimesComeFromTheLibrary) {
    kt48::test::TempDir dir;
    ModuleCopy module(dir, KT48_FAKE_COMPLETE);
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.hasCompanion(), 1);

    const std::string real = dir.Write("real.bin", "12345");
    // The fake library counts the characters of the path, whereas the disk would answer 5.
    EXPECT_EQ(module.fileLength(real.c_str()), 4242 + static_cast<int32_t>(real.size()));
    // The name has 12 characters and no such file exists, so 4254 can only come from the library.
    EXPECT_EQ(module.fileLength("no/such/file"), 4242 + 12) << "the library answers, not the disk";
    // The fake library fails for names that contain "refuse", which shows how its failures are
    // passed on.
    EXPECT_EQ(module.fileLength("refuse"), -1);

    std::uint64_t creation = 0, access = 0, write = 0;
    EXPECT_EQ(module.fileTimes("abc", &creation, &access, &write), 1);
    EXPECT_EQ(creation, 0x1111222233334444ull);
    EXPECT_EQ(access, 0x5555666677778888ull);
    // The low part is the length of "abc", 3.
    EXPECT_EQ(write, 0x0100000000000003ull);
    EXPECT_EQ(module.fileTimes("abc", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(module.fileTimes("refuse", nullptr, nullptr, &write), 0);

    // The library's last-write time grows with the name's length.
    EXPECT_EQ(module.isFileNewer("longer", "short"), 1);
    EXPECT_EQ(module.isFileNewer("short", "longer"), 0);
    EXPECT_EQ(module.isFileNewer("same1", "same2"), 0);
    // A name whose times are refused behaves like a missing file: never newer itself, and older
    // than one that has a time.
    EXPECT_EQ(module.isFileNewer("refuse", "x"), 0);
    EXPECT_EQ(module.isFileNewer("x", "refuse"), 1);
    EXPECT_TRUE(RecordedBoxes().empty());
}

TEST(Companion, WithoutTheLibraryThePlatformServes) {
    kt48::test::TempDir dir;
    // Without a companion the same exports must answer from the disk: 5 and 0 for real files, -1
    // for a missing file or a folder.
    ModuleCopy module(dir, nullptr);
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.hasCompanion(), 0);

    const std::string real = dir.Write("real.bin", "12345");
    const std::string empty = dir.Write("empty.bin", "");
    EXPECT_EQ(module.fileLength(real.c_str()), 5);
    EXPECT_EQ(module.fileLength(empty.c_str()), 0);
    EXPECT_EQ(module.fileLength(dir.File("missing").c_str()), -1);
    EXPECT_EQ(module.fileLength(dir.path().c_str()), -1) << "a folder is no file";

    std::uint64_t write = 0;
    EXPECT_EQ(module.fileTimes(real.c_str(), nullptr, nullptr, &write), 1);
    EXPECT_NE(write, 0u);
    EXPECT_EQ(module.fileTimes(real.c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(module.fileTimes(dir.File("missing").c_str(), nullptr, nullptr, &write), 0);
    EXPECT_TRUE(RecordedBoxes().empty());
}

TEST(Companion, FileNewerOnThePlatform) {
    kt48::test::TempDir dir;
    ModuleCopy module(dir, nullptr);
    ASSERT_TRUE(module.loaded());
    const std::string older = dir.Write("older.bin", "a");
    const std::string newer = dir.Write("newer.bin", "b");
    // The explicit hour keeps the result independent of the file system's time resolution.
    fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));
    const std::string missing = dir.File("missing");
    EXPECT_EQ(module.isFileNewer(newer.c_str(), older.c_str()), 1);
    EXPECT_EQ(module.isFileNewer(older.c_str(), newer.c_str()), 0);
    EXPECT_EQ(module.isFileNewer(newer.c_str(), newer.c_str()), 0);
    EXPECT_EQ(module.isFileNewer(missing.c_str(), older.c_str()), 0);
    EXPECT_EQ(module.isFileNewer(older.c_str(), missing.c_str()), 1);
}

TEST(Companion, MissingExportIsExplainedAtEveryUse) {
    kt48::test::TempDir dir;
    ModuleCopy module(dir, KT48_FAKE_NOLENGTH);
    ASSERT_TRUE(module.loaded());
    // The library itself loads, so it counts as present although one of its exports is missing.
    EXPECT_EQ(module.hasCompanion(), 1);

    const std::string real = dir.Write("real.bin", "12345");
    // There is no fallback to the platform for a single missing export: the result is -1 and not
    // the 5 bytes on the disk.
    EXPECT_EQ(module.fileLength(real.c_str()), -1);
    // The second call shows that the message comes with each use and not just the first.
    EXPECT_EQ(module.fileLength(real.c_str()), -1);
    ASSERT_EQ(RecordedBoxes().size(), 2u);
    const std::string library = module.folder() + "/libFileAttributes.so";
    for (const RecordedBox& box : RecordedBoxes()) {
        EXPECT_EQ(box.caption, "File Attributes");
        EXPECT_EQ(box.owner, nullptr);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The error code that follows is left out of the comparison.
        EXPECT_EQ(box.text.rfind("Get 'GetFileLen()' address from '" + library +
                                     "' failed !\r\nError Code ",
                                 0),
                  0u)
            << box.text;
    }
    // The other export is still there and answers.
    std::uint64_t write = 0;
    EXPECT_EQ(module.fileTimes("abc", nullptr, nullptr, &write), 1);
    EXPECT_EQ(write, 0x0100000000000003ull);
    // The working export adds no box to the two from the length calls.
    EXPECT_EQ(RecordedBoxes().size(), 2u);
}

TEST(Companion, BrokenLibraryIsIgnoredSilently) {
    kt48::test::TempDir dir;
    // The file has the right name once copied but is plain text, so the loader rejects it.
    const std::string broken = dir.Write("broken.so", "this is not a library");
    ModuleCopy module(dir, broken.c_str());
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.hasCompanion(), 0);
    const std::string real = dir.Write("real.bin", "123");
    // The length comes from the disk, just as when no companion is there.
    EXPECT_EQ(module.fileLength(real.c_str()), 3);
    EXPECT_TRUE(RecordedBoxes().empty());
}

} // namespace
