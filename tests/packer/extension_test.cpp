// The host extension as a host that knows the plug-in sees it: asked for through the module's
// second export, its progress reports (recorded, no timing) and the cause of a failure. Also
// under Wine.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "module_fixture.h"
#include "packer/hostextension.h"
#include "packer/packing_rules.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using kt48::test::ModulePacker;
using kt48::test::TempDir;

namespace {

// The lookup goes by name because the extension is a second export beside LoadPacker. A module
// without it is caught by the null check in the first test below.
QueryPackerExtensionFunction Query() {
    return reinterpret_cast<QueryPackerExtensionFunction>(
        kt48::test::Module().Symbol(kQueryPackerExtensionName));
}

std::string ReadText(const std::string& path) {
    // Binary mode keeps image bytes unchanged on Windows. A file that does not open gives an empty
    // string, so the tests assert that the build succeeded before they search or compare an image.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file has to exist when this runs, because the identity comes from the opened file. A failed
// open marks the test as failed but does not stop it.
std::string IdentityOf(const std::string& path) {
    kt48::platform::File file;
    kt48::platform::FileFacts facts;
    EXPECT_TRUE(file.Open(path.c_str(), kt48::platform::OpenMode::Read) && file.Look(facts))
        << path;
    return kt48::InputIdentityText(facts, false);
}

// Each path followed by its identity, as a list of checked inputs.
std::string Checked(const std::vector<std::string>& paths) {
    // Paths a and b become a, NUL, identity of a, NUL, b, NUL, identity of b, NUL, and one more
    // NUL. Callers pass only c_str(), without a length, so that empty last entry is what ends the
    // list.
    std::string out;
    for (const std::string& path : paths)
        out += path + '\0' + IdentityOf(path) + '\0';
    return out + '\0';
}

// With checked inputs among these options a list carries path and identity pairs, so lists
// registered under this set must have the form that Checked builds.
constexpr uint32_t kAsKt48pack =
    kPackerReplaceTogether | kPackerCheckedInputs | kPackerInterruptCleanup | kPackerWideTails;

// ---------------------------------------------------------------------------------------------
// Asking for the extension.

TEST(Extension, IsOfferedAtItsVersionOnly) {
    const QueryPackerExtensionFunction query = Query();
    ASSERT_NE(query, nullptr) << "the module exports QueryPackerExtension";
    ModulePacker packer;
    // A pointer that is neither null nor real, so that a null found after a refused call was
    // written by the plug-in and not left over from here.
    I_PackerExtension* extension = reinterpret_cast<I_PackerExtension*>(1);
    EXPECT_EQ(query(packer.get(), kPackerExtensionVersion, &extension), 1);
    EXPECT_NE(extension, nullptr);
    // The version must match exactly: zero, the next one and the largest value are each refused
    // with 0, and the caller's pointer is cleared.
    for (const std::uint32_t version : {0u, kPackerExtensionVersion + 1, 0xFFFFFFFFu}) {
        // Set again in each round, since the refusal before it has already cleared the pointer.
        extension = reinterpret_cast<I_PackerExtension*>(1);
        EXPECT_EQ(query(packer.get(), version, &extension), 0) << version;
        EXPECT_EQ(extension, nullptr) << version;
    }
    // A null packer or a null place for the result is answered with 0, not with a crash.
    EXPECT_EQ(query(nullptr, kPackerExtensionVersion, &extension), 0);
    EXPECT_EQ(query(packer.get(), kPackerExtensionVersion, nullptr), 0);
}

TEST(Extension, RefusesOptionsItDoesNotKnowAndKeepsTheOnesSet) {
    ModulePacker packer;
    I_PackerExtension* extension = packer.extension();
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->SetHostOptions(kPackerCheckedInputs), 1);
    EXPECT_EQ(extension->SetHostOptions(kPackerKnownOptions + 1), 0);
    // Read from the packer's own state: the refused call must leave the earlier set whole, neither
    // cleared nor partly merged. The braces turn the enumerator into the field's unsigned type for
    // the comparison.
    EXPECT_EQ(packer.fields().m_hostOptions, uint32_t{kPackerCheckedInputs});
}

// Relative checked inputs are walked from the folder the host gives, not from the current one.
TEST(Extension, WalksRelativeInputsFromTheFolderGiven) {
    TempDir dir;
    ModulePacker packer;
    I_PackerExtension* extension = packer.extension();
    ASSERT_NE(extension, nullptr);
    fs::create_directories(dir.File("trees/sub"));
    const std::string input = dir.Write("trees/sub/in.txt", "walked from the folder");
    kt48::platform::Folder trees;
    ASSERT_TRUE(trees.Open(dir.File("trees").c_str()));
    // An open handle alone is not enough: one that belongs to a regular file must be turned down,
    // and the real folder is still accepted afterwards.
    kt48::platform::File notAFolder;
    ASSERT_TRUE(notAFolder.Open(input.c_str(), kt48::platform::OpenMode::Read));
    EXPECT_EQ(extension->SetInputFolder(kt48::platform::HandleAsInteger(notAFolder.native())), 0);
    ASSERT_EQ(extension->SetInputFolder(kt48::platform::HandleAsInteger(trees.native())), 1);
    trees.Close(); // the plug-in holds its own
    const std::string loader = dir.Write("loader.bin", "");
    ASSERT_EQ(extension->SetHostOptions(kAsKt48pack), 1);
    ASSERT_EQ(packer->Configure(kt48::kModeInside, loader.c_str(), "", 8, 0, 0, "U", "", 0), 1);
    // Written out by hand because Checked would open the same path that it lists. Here the list
    // needs the relative path, while the identity has to be read through the full one.
    const std::string list = std::string("sub") + kt48::platform::kPathSeparator + "in.txt" + '\0' +
                             IdentityOf(input) + '\0' + '\0';
    ASSERT_EQ(packer->AddUserFolder(list.c_str(), "\\"), 1);
    const std::string user = dir.File("user.img");
    ASSERT_EQ(packer->Build(user.c_str(), ""), 1) << packer.ErrorText();
    // FAT stores file contents as they are, and these 22 bytes fit in one sector, so a plain
    // search of the raw image finds them unbroken.
    EXPECT_NE(std::string::npos, ReadText(user).find("walked from the folder"));
    // From the current folder again, where sub/in.txt is not.
    ASSERT_EQ(extension->SetInputFolder(-1), 1);
    // The list is not registered again. That the same registration now fails shows that relative
    // paths are resolved during Build, not when they are added.
    EXPECT_EQ(packer->Build(user.c_str(), ""), 0);
}

// ---------------------------------------------------------------------------------------------
// Progress.

struct Recorded {
    std::vector<PackerProgress> reports;
    // A static function, since the plug-in takes a plain function pointer and hands context back.
    // The Recorded behind it must outlive the builds that report to it; each report is copied, so
    // nothing points into the plug-in's struct later.
    static void Receive(void* context, const PackerProgress* progress) {
        static_cast<Recorded*>(context)->reports.push_back(*progress);
    }
    // (image, phase) in the order they came, each once per run of reports.
    std::vector<std::pair<uint32_t, uint32_t>> Phases() const {
        // Only neighbours are merged: system copy, system copy, user tables gives two entries. A
        // phase that came back later would be listed a second time, so a wrong order cannot hide.
        std::vector<std::pair<uint32_t, uint32_t>> phases;
        for (const PackerProgress& p : reports)
            if (phases.empty() || phases.back() != std::make_pair(p.image, p.phase))
                phases.emplace_back(p.image, p.phase);
        return phases;
    }
};

// A system image of 4 MB with two files and a user image of 8 MB with three (one of 3 MiB, so
// more than one block), the loader in a 16 KiB area in front.
struct ProgressBuild {
    // Declared before the packer and therefore destroyed after it, so the folder outlives the
    // plug-in object that works in it.
    TempDir dir;
    ModulePacker packer;
    std::string system, user;
    // Sum of the registered files without the loader: 10 + 5000 for the system image, 3145728 + 0
    // + 10 for the user image, 3150748 in all.
    uint64_t bytes = 0;
    explicit ProgressBuild(const std::string& loaderBytes) {
        const std::string loader = dir.Write("loader.bin", loaderBytes);
        const std::vector<std::string> systemFiles = {dir.Write("s1.bin", "system one"),
                                                      dir.Write("s2.bin", std::string(5000, 's'))};
        const std::vector<std::string> userFiles = {dir.Write("u1.bin", std::string(3 << 20, 'u')),
                                                    dir.Write("u2.bin", ""),
                                                    dir.Write("u3.bin", "user three")};
        for (const auto* list : {&systemFiles, &userFiles})
            for (const std::string& file : *list)
                bytes += fs::file_size(file);
        system = dir.File("system.img");
        user = dir.File("user.img");
        // A constructor cannot use the ASSERT macros, which return from the function, so failures
        // here are only recorded and the test goes on to its own check of Build.
        EXPECT_EQ(packer.extension()->SetHostOptions(kAsKt48pack), 1);
        EXPECT_EQ(packer->Configure(kt48::kModeAhead16, loader.c_str(), "", 13, 0, 4, "U", "S", 0),
                  1)
            << packer.ErrorText();
        EXPECT_EQ(packer->AddSystemFolder(Checked(systemFiles).c_str(), "\\"), 1);
        EXPECT_EQ(packer->AddUserFolder(Checked(userFiles).c_str(), "\\data"), 1);
    }
    int Build(Recorded* recorded) {
        // Set anew for each build; a null callback turns the reports off, which gives the quiet
        // build to compare with.
        packer.extension()->SetProgress(recorded != nullptr ? &Recorded::Receive : nullptr,
                                        recorded);
        return packer->Build(user.c_str(), system.c_str());
    }
};

TEST(Progress, CountsTheRegisteredFilesAndBytesAndNeverGoesBack) {
    ProgressBuild b("LOADER");
    Recorded recorded;
    ASSERT_EQ(b.Build(&recorded), 1) << b.packer.ErrorText();
    ASSERT_FALSE(recorded.reports.empty());
    const PackerProgress* previous = nullptr;
    for (const PackerProgress& p : recorded.reports) {
        // The totals cover both images from the first report on: two system files and three user
        // files. The empty u2.bin counts as a file but adds no bytes.
        EXPECT_EQ(p.filesTotal, 5u);
        EXPECT_EQ(p.bytesTotal, b.bytes);
        EXPECT_LE(p.filesDone, p.filesTotal);
        EXPECT_LE(p.bytesDone, p.bytesTotal);
        if (previous != nullptr) {
            EXPECT_GE(p.filesDone, previous->filesDone);
            EXPECT_GE(p.bytesDone, previous->bytesDone);
        }
        previous = &p;
    }
    EXPECT_EQ(recorded.reports.back().filesDone, 5u);
    EXPECT_EQ(recorded.reports.back().bytesDone, b.bytes);
    // The system image's files are done before the user image starts.
    for (const PackerProgress& p : recorded.reports) {
        // The system image's two files must already be counted when the user image's tables begin.
        if (p.image == kPackerImageUser && p.phase == kPackerPhaseTables) {
            EXPECT_EQ(p.filesDone, 2u);
        }
    }
    // The large file is reported block by block, not only once it is in.
    unsigned partial = 0;
    // Two files done means the 3 MiB file is still under way. The system files account for 5010
    // bytes, so the limit of 1053585 is passed once at least 1 MiB of the large file is in; two
    // such reports prove steps within one file.
    for (const PackerProgress& p : recorded.reports)
        partial += p.filesDone == 2 && p.bytesDone > 5010 + (1u << 20) - 1 ? 1 : 0;
    EXPECT_GE(partial, 2u) << "reports while the 3 MiB file was copied";
}

TEST(Progress, NamesEachImagesPhasesInOrderAndTheLoaderOnlyWhenThereIsOne) {
    using Phase = std::pair<uint32_t, uint32_t>;
    // The system image is written and synced first, yet its done phase waits until the user image
    // is synced too: both are completed together at the end.
    const std::vector<Phase> withLoader = {
        {kPackerImageSystem, kPackerPhaseTables}, {kPackerImageSystem, kPackerPhaseCopy},
        {kPackerImageSystem, kPackerPhaseSync},   {kPackerImageUser, kPackerPhaseTables},
        {kPackerImageUser, kPackerPhaseCopy},     {kPackerImageUser, kPackerPhaseLoader},
        {kPackerImageUser, kPackerPhaseSync},     {kPackerImageSystem, kPackerPhaseDone},
        {kPackerImageUser, kPackerPhaseDone}};
    std::vector<Phase> withoutLoader = withLoader;
    // Index 5 is the user image's loader phase, the only one that an empty loader file takes away.
    withoutLoader.erase(withoutLoader.begin() + 5);
    for (const bool loader : {true, false}) {
        ProgressBuild b(loader ? "LOADER" : "");
        Recorded recorded;
        ASSERT_EQ(b.Build(&recorded), 1) << b.packer.ErrorText();
        EXPECT_EQ(recorded.Phases(), loader ? withLoader : withoutLoader) << loader;
    }
}

TEST(Progress, LeavesTheImageBytesAsTheyAre) {
    ProgressBuild quiet("LOADER");
    ASSERT_EQ(quiet.Build(nullptr), 1) << quiet.packer.ErrorText();
    ProgressBuild followed("LOADER");
    Recorded recorded;
    ASSERT_EQ(followed.Build(&recorded), 1) << followed.packer.ErrorText();
    // The two builds run in different temporary folders, so equality also requires that no host
    // path finds its way into an image.
    EXPECT_EQ(ReadText(quiet.user), ReadText(followed.user));
    EXPECT_EQ(ReadText(quiet.system), ReadText(followed.system));
}

// ---------------------------------------------------------------------------------------------
// The cause of a failure.

struct FailureCase {
    const char* name;
    // Prepares the build in dir (after the registration) and returns the user image's path.
    std::string (*prepare)(const TempDir& dir, ModulePacker& packer);
    // Compared as a whole, unlike the path and the plug-in's own reason, which are matched in
    // part.
    const char* operation;
    const char* pathEnd; // the end of the host path the failure names ("" for none)
    // Zero is checked too: the failure must then carry no system code at all.
    int systemCode;      // errno of the system's reason (POSIX); 0: the plug-in's own reason
    // Looked at only when systemCode is 0. Otherwise the reason must equal the system's text for
    // the reported code, so those rows leave this empty.
    const char* reason;  // a part of the reason
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Common start of the cases: a fresh loader and a user image only, as the system size is 0.
// Configure has to succeed, so whatever a case breaks shows up in Build and not here.
std::string Configured(const TempDir& dir, ModulePacker& packer, const char* label = "USER",
                       uint32_t totalMB = 8) {
    const std::string loader = dir.Write("loader.bin", "LOADER");
    EXPECT_EQ(packer.extension()->SetHostOptions(kAsKt48pack), 1);
    EXPECT_EQ(packer->Configure(kt48::kModeInside, loader.c_str(), "", totalMB, 0, 0, label, "", 0),
              1);
    return dir.File("user.img");
}

std::string MissingInput(const TempDir& dir, ModulePacker& packer) {
    const std::string user = Configured(dir, packer);
    const std::string input = dir.Write("gone.txt", "soon gone");
    // Registered while the file still exists, because Checked reads its identity; the removal
    // comes afterwards so that Build is the one to miss it.
    packer->AddUserFolder(Checked({input}).c_str(), "\\");
    fs::remove(input);
    return user;
}

std::string ReplacedInput(const TempDir& dir, ModulePacker& packer) {
    const std::string user = Configured(dir, packer);
    const std::string input = dir.Write("swapped.txt", "the file the host saw");
    packer->AddUserFolder(Checked({input}).c_str(), "\\");
    fs::rename(input, dir.File("kept.txt")); // kept, so that its number is not given again
    // The path opens again, so the system has no error to give. Only the identity differs, which
    // is why this case expects code 0 and the plug-in's own reason.
    dir.Write("swapped.txt", "another file");
    return user;
}

std::string MissingLoader(const TempDir& dir, ModulePacker& packer) {
    const std::string user = Configured(dir, packer);
    // Configure has already accepted the loader, so its loss is first noticed when Build opens it.
    fs::remove(dir.File("loader.bin"));
    return user;
}

std::string MissingImageFolder(const TempDir& dir, ModulePacker& packer) {
    Configured(dir, packer);
    // Joined with a literal slash on each platform, so that the end of the path expected in the
    // table matches on Windows as well.
    return dir.File("no-such-folder") + "/user.img";
}

std::string FullVolume(const TempDir& dir, ModulePacker& packer) {
    const std::string user = Configured(dir, packer, "USER", 2);
    // 3 MiB of data cannot fit on a disk of 2 MB, so the copy runs out of room.
    const std::string input = dir.Write("big.bin", std::string(3 << 20, 'b'));
    packer->AddUserFolder(Checked({input}).c_str(), "\\");
    return user;
}

std::string BadLabel(const TempDir& dir, ModulePacker& packer) {
    // FAT labels may not contain an asterisk. Configure takes the text regardless, and the refusal
    // comes from Build, with no input file to name.
    return Configured(dir, packer, "A*B");
}

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, NamesTheImageTheHostFileTheOperationAndTheReason) {
    const FailureCase& c = GetParam();
    TempDir dir;
    ModulePacker packer;
    const std::string user = c.prepare(dir, packer);
    ASSERT_EQ(packer->Build(user.c_str(), ""), 0);
    // rfind from position 0 tests for a prefix. Either of two messages may lead, since a case can
    // fail on the image or on the loader.
    EXPECT_EQ(packer.ErrorText().rfind("Create user image file fail.", 0) == 0 ||
                  packer.ErrorText().rfind("Pack loader program fail.", 0) == 0,
              true)
        << "the message stays the plug-in's own: " << packer.ErrorText();
    PackerFailure failure = {};
    ASSERT_EQ(packer.extension()->GetFailure(&failure), 1);
    EXPECT_EQ(failure.image, uint32_t{kPackerImageUser});
    EXPECT_STREQ(failure.operation, c.operation);
    const std::string path = failure.hostPath;
    const std::string end = c.pathEnd;
    // Only the tail is compared, as the temporary folder in front differs from run to run. The
    // size test must come first: with a shorter path the subtraction would wrap and compare would
    // throw.
    EXPECT_TRUE(path.size() >= end.size() &&
                path.compare(path.size() - end.size(), end.size(), end) == 0)
        << path << " does not end with " << end;
    if (c.systemCode != 0) {
#if !defined(_WIN32) // Windows gives its own codes (ERROR_FILE_NOT_FOUND, ...)
        EXPECT_EQ(failure.systemCode, c.systemCode);
#endif
        EXPECT_NE(failure.systemCode, 0);
        // The expected text is made from the code just reported, so the check holds whatever codes
        // or wording the system uses.
        EXPECT_EQ(failure.reason, kt48::platform::SystemErrorText(failure.systemCode));
    } else {
        EXPECT_EQ(failure.systemCode, 0);
        EXPECT_NE(std::string(failure.reason).find(c.reason), std::string::npos) << failure.reason;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Failure,
    testing::Values(FailureCase{"MissingInput", MissingInput, "open", "gone.txt", ENOENT, ""},
                    FailureCase{"ReplacedInput", ReplacedInput, "open", "swapped.txt", 0,
                                "no longer the file the host saw"},
                    FailureCase{"MissingLoader", MissingLoader, "open", "loader.bin", ENOENT, ""},
                    FailureCase{"MissingImageFolder", MissingImageFolder, "open folder",
                                "no-such-folder/user.img", ENOENT, ""},
                    FailureCase{"FullVolume", FullVolume, "copy", "big.bin", 0,
                                "the volume is full"},
                    FailureCase{"BadLabel", BadLabel, "label", "", 0, "label"}),
    kt48::test::CaseName());

// A plain test that does not use the fixture of the same name; the parameterized cases run under
// Causes/Failure, so the two do not mix.
TEST(Failure, IsForgottenByTheNextBuildThatSucceeds) {
    TempDir dir;
    ModulePacker packer;
    const std::string user = MissingInput(dir, packer);
    ASSERT_EQ(packer->Build(user.c_str(), ""), 0);
    PackerFailure failure = {};
    // Proves that a failure was recorded, so that the 0 at the end means it was forgotten and not
    // that it never existed.
    ASSERT_EQ(packer.extension()->GetFailure(&failure), 1);
    // Configuring the same packer again drops the registered gone.txt, which is still missing;
    // without this the second build would fail like the first.
    Configured(dir, packer);
    ASSERT_EQ(packer->Build(user.c_str(), ""), 1) << packer.ErrorText();
    EXPECT_EQ(packer.extension()->GetFailure(&failure), 0);
}

} // namespace
