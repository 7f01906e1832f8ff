// What a host that knows the plug-in may ask of it beyond its documented interface (the host
// options of packer/hostextension.h), through the module's extension, and the temporary names
// every build writes its images under. Also under Wine.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "module_fixture.h"
#include "packer/packing_rules.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;
using kt48::test::ModulePacker;
using kt48::test::TempDir;

namespace {

constexpr const char* kUserFail = "Create user image file fail.";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of a folder (not below it) with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadText(entry.path().string());
    return files;
}

std::string Multi(std::initializer_list<std::string> texts) {
    std::string out;
    for (const std::string& t : texts)
        out += t + '\0';
    return out + '\0';
}

std::string IdentityOf(const std::string& path) {
    kt48::platform::File file;
    kt48::platform::FileFacts facts;
    EXPECT_TRUE(file.Open(path.c_str(), kt48::platform::OpenMode::Read) && file.Look(facts))
        << path;
    return kt48::InputIdentityText(facts, false);
}

// The high half of Configure's mode that once asked for host options, and the bits it carried:
// now ignored as every other value there.
constexpr uint32_t kFormerOptionsInMode = 0x4B48FFFC;

// A build of a 4 MB system image and an 8 MB user image in mode "inside" (no loader area), over
// old images at both paths, with the host options given through the extension (asked) or, as a
// host once did, in Configure's mode.
struct PairBuild {
    TempDir dir;
    ModulePacker packer;
    std::string loader, input, system, user;
    explicit PairBuild(uint32_t options, bool asked = true) {
        loader = dir.Write("loader.bin", "LOADER");
        input = dir.Write("input.txt", "input bytes");
        system = dir.Write("system.img", "old system");
        user = dir.Write("user.img", "old user");
        if (asked) {
            EXPECT_NE(packer.extension(), nullptr);
            EXPECT_EQ(packer.extension()->SetHostOptions(options), 1);
        }
        const uint32_t mode = asked ? kt48::kModeInside : kt48::kModeInside | kFormerOptionsInMode;
        EXPECT_EQ(packer->Configure(mode, loader.c_str(), "", 12, 0, 4, "USER", "SYSTEM", 0), 1)
            << packer.ErrorText();
    }
    int Build() { return packer->Build(user.c_str(), system.c_str()); }
};

// ---------------------------------------------------------------------------------------------
// Replacing the images together.

struct TogetherCase {
    const char* name;
    uint32_t options;
    bool asked;          // through the extension
    bool systemReplaced; // when the user image fails
    bool userKept;
};

void PrintTo(const TogetherCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedUserImage : public testing::TestWithParam<TogetherCase> {};

// The user image lists a file that does not exist: it fails after the system image is complete.
TEST_P(FailedUserImage, LeavesThePathsAsTheOptionsSay) {
    const TogetherCase& c = GetParam();
    PairBuild b(c.options, c.asked);
    ASSERT_NE(b.packer.get(), nullptr);
    ASSERT_EQ(b.packer->AddSystemFolder(Multi({b.input}).c_str(), "\\"), 1);
    ASSERT_EQ(b.packer->AddUserFolder(Multi({b.dir.File("missing.txt")}).c_str(), "\\"), 1);
    EXPECT_EQ(b.Build(), 0);
    EXPECT_EQ(b.packer.ErrorText(), kUserFail);
    const auto files = Files(b.dir.path());
    EXPECT_EQ(files.at("system.img") != "old system", c.systemReplaced);
    EXPECT_EQ(files.count("user.img") == 1 && files.at("user.img") == "old user", c.userKept);
    EXPECT_EQ(files.size(), 3u + (c.userKept ? 1 : 0)) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Options, FailedUserImage,
    testing::Values(
        // As documented: the system image stays, the failed user image's path is removed.
        TogetherCase{"NoOptions", 0, true, true, false},
        // The mode's former options key changes nothing.
        TogetherCase{"FormerKeyInTheMode", 0, false, true, false},
        TogetherCase{"ReplaceTogether", kPackerReplaceTogether, true, false, true}),
    kt48::test::CaseName());

TEST(ReplaceTogether, BothImagesReplaceTheirPathsAndNothingIsLeft) {
    PairBuild b(kPackerReplaceTogether);
    ASSERT_NE(b.packer.get(), nullptr);
    ASSERT_EQ(b.packer->AddSystemFolder(Multi({b.input}).c_str(), "\\"), 1);
    ASSERT_EQ(b.packer->AddUserFolder(Multi({b.input}).c_str(), "\\docs"), 1);
    ASSERT_EQ(b.Build(), 1) << b.packer.ErrorText();
    const auto files = Files(b.dir.path());
    EXPECT_EQ(files.size(), 4u) << "loader, input and the two images";
    EXPECT_EQ(files.at("system.img").substr(510, 2), "\x55\xAA");
    EXPECT_EQ(files.at("user.img").substr(512, 6), "LOADER");
}

// ---------------------------------------------------------------------------------------------
// The full length.

TEST(FullLength, EachImageFileHoldsItsWholeDisk) {
    for (const bool full : {false, true}) {
        PairBuild b(full ? uint32_t{kPackerFullLength} : 0u);
        ASSERT_NE(b.packer.get(), nullptr);
        ASSERT_EQ(b.packer->AddUserFolder(Multi({b.input}).c_str(), "\\"), 1);
        ASSERT_EQ(b.Build(), 1) << b.packer.ErrorText();
        const auto systemSize = fs::file_size(b.system), userSize = fs::file_size(b.user);
        if (full) {
            EXPECT_EQ(systemSize, 4u << 20);
            EXPECT_EQ(userSize, 8u << 20);
        } else {
            EXPECT_LT(systemSize, 4u << 20);
            EXPECT_LT(userSize, 8u << 20);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Checked inputs: each listed file with the identity the host saw.

struct CheckedCase {
    const char* name;
    // The list for the user root, given the input's path and its true identity text.
    std::string (*list)(const std::string& input, const std::string& identity,
                        const std::string& other);
    int registered;
    int built;
};

void PrintTo(const CheckedCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckedInputs : public testing::TestWithParam<CheckedCase> {};

TEST_P(CheckedInputs, BuildOnlyWhatTheHostSaw) {
    const CheckedCase& c = GetParam();
    PairBuild b(kPackerCheckedInputs | kPackerReplaceTogether);
    ASSERT_NE(b.packer.get(), nullptr);
    const std::string other = b.dir.Write("other.txt", "someone else's bytes");
    const std::string list = c.list(b.input, IdentityOf(b.input), IdentityOf(other));
    EXPECT_EQ(b.packer->AddUserFolder(list.c_str(), "\\"), c.registered);
    EXPECT_EQ(b.Build(), c.built) << b.packer.ErrorText();
    const auto files = Files(b.dir.path());
    EXPECT_EQ(files.at("user.img") == "old user", c.built == 0);
    EXPECT_EQ(files.at("system.img") == "old system", c.built == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CheckedInputs,
    testing::Values(
        CheckedCase{"AsTheHostSawIt",
                    [](const std::string& input, const std::string& id, const std::string&) {
                        return Multi({input, id});
                    },
                    1, 1},
        CheckedCase{"AnotherFilesIdentity",
                    [](const std::string& input, const std::string&, const std::string& other) {
                        return Multi({input, other});
                    },
                    1, 0},
        // Registration refuses a list that is not paths and identities, and nothing is
        // registered: the build then has nothing of it (and succeeds).
        CheckedCase{"PathWithoutIdentity",
                    [](const std::string& input, const std::string&, const std::string&) {
                        return Multi({input});
                    },
                    0, 1},
        CheckedCase{"IdentityNotAnIdentity",
                    [](const std::string& input, const std::string&, const std::string&) {
                        return Multi({input, input});
                    },
                    0, 1}),
    kt48::test::CaseName());

#if !defined(_WIN32)
// A folder on the way that is a symbolic link is never walked, even when it leads to the very
// file the host saw.
TEST(CheckedInputsWalk, LinkOnThePathFailsTheImage) {
    PairBuild b(kPackerCheckedInputs | kPackerReplaceTogether);
    ASSERT_NE(b.packer.get(), nullptr);
    fs::create_directory_symlink(b.dir.path(), b.dir.File("link"));
    const std::string viaLink = b.dir.File("link") + "/input.txt";
    ASSERT_EQ(b.packer->AddUserFolder(Multi({viaLink, IdentityOf(b.input)}).c_str(), "\\"), 1);
    EXPECT_EQ(b.Build(), 0);
    EXPECT_EQ(ReadText(b.user), "old user");
    ASSERT_EQ(b.packer.extension()->SetHostOptions(0), 1);
    ASSERT_EQ(b.packer->Configure(kt48::kModeInside, b.loader.c_str(), "", 12, 0, 4, "", "", 0), 1);
    ASSERT_EQ(b.packer->AddUserFolder(Multi({viaLink}).c_str(), "\\"), 1);
    EXPECT_EQ(b.Build(), 1) << "unchecked, the path is followed: " << b.packer.ErrorText();
}
#endif

// ---------------------------------------------------------------------------------------------
// Temporary names: never longer than the image path, never a file that is there already.

struct TempNameCase {
    const char* name;
    const char* image;
    const char* first[4]; // the names of attempts 0, 1, 2, 3 ("" for none)
};

void PrintTo(const TempNameCase& c, std::ostream* os) {
    *os << c.name;
}

class TempNames : public testing::TestWithParam<TempNameCase> {};

TEST_P(TempNames, FollowTheRule) {
    const TempNameCase& c = GetParam();
    for (unsigned attempt = 0; attempt < 4; ++attempt) {
        std::string path;
        const kt48::TempName name = kt48::ImageTempPath(c.image, attempt, path);
        EXPECT_EQ(name == kt48::TempName::Named ? path : std::string(), c.first[attempt])
            << "attempt " << attempt;
        if (name == kt48::TempName::Named) {
            EXPECT_LE(path.size(), std::string(c.image).size()) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, TempNames,
    testing::Values(
        TempNameCase{"ExtensionReplaced",
                     "out/user.img",
                     {"out/user.tmp", "out/us~1.tmp", "out/us~2.tmp", "out/us~3.tmp"}},
        TempNameCase{"ShortNameDropsTmp",
                     "C:\\out\\u.bin",
                     {"C:\\out\\u.tmp", "C:\\out\\~1", "C:\\out\\~2", "C:\\out\\~3"}},
        TempNameCase{
            "KeepsWhatFitsOfTheStem", "a.image", {"a.tmp", "a~1.tmp", "a~2.tmp", "a~3.tmp"}},
        TempNameCase{"NoExtensionHasNoRoomForTmp", "out/image", {"", "out/~1", "out/~2", "out/~3"}},
        TempNameCase{"OneCharacter", "x", {"", "1", "2", "3"}},
        TempNameCase{"AlreadyTmpIsNeverItself", "d/u.TMP", {"", "d/~1", "d/~2", "d/~3"}},
        TempNameCase{
            "LongerTmpImage", "d/user.tmp", {"", "d/us~1.tmp", "d/us~2.tmp", "d/us~3.tmp"}},
        TempNameCase{"CutBetweenCharacters",
                     "d/\xC3\xA9\xC3\xA9\xC3\xA9.img",
                     {"d/\xC3\xA9\xC3\xA9\xC3\xA9.tmp", "d/\xC3\xA9\xC3\xA9~1.tmp",
                      "d/\xC3\xA9\xC3\xA9~2.tmp", "d/\xC3\xA9\xC3\xA9~3.tmp"}}),
    kt48::test::CaseName());

TEST(TempNames, RunOutOnlyPastEveryNameThatFits) {
    std::string path;
    EXPECT_EQ(kt48::ImageTempPath("u.img", 9999, path), kt48::TempName::Named);
    EXPECT_EQ(path, "~9999");
    EXPECT_EQ(kt48::ImageTempPath("u.img", 99999, path), kt48::TempName::Named);
    EXPECT_EQ(path, "99999");
    EXPECT_EQ(kt48::ImageTempPath("u.img", 100000, path), kt48::TempName::Exhausted);
    EXPECT_EQ(kt48::ImageTempPath("x", 10, path), kt48::TempName::Exhausted);
}

// Names held by files that are not this build's are passed over and left as they are.
TEST(TempNames, TakenNamesAreLeftAlone) {
    PairBuild b(0);
    ASSERT_NE(b.packer.get(), nullptr);
    b.dir.Write("user.tmp", "someone's");
    b.dir.Write("us~1.tmp", "someone else's");
    b.dir.Write("system.tmp", "a third one's");
    ASSERT_EQ(b.packer->AddUserFolder(Multi({b.input}).c_str(), "\\"), 1);
    ASSERT_EQ(b.Build(), 1) << b.packer.ErrorText();
    const auto files = Files(b.dir.path());
    EXPECT_EQ(files.at("user.tmp"), "someone's");
    EXPECT_EQ(files.at("us~1.tmp"), "someone else's");
    EXPECT_EQ(files.at("system.tmp"), "a third one's");
    EXPECT_EQ(files.size(), 7u) << "loader, input, two images, three files of others";
}

// A path of the longest length the interface takes builds: its temporary name is no longer.
TEST(TempNames, ImagePathOf259CharactersBuilds) {
    TempDir dir;
    const std::string folder = dir.File("");
    ASSERT_LT(folder.size() + 8, 259u) << "the temporary folder's path is too long";
    const std::string user = folder + std::string(259 - folder.size() - 4, 'u') + ".img";
    ASSERT_EQ(user.size(), 259u);
    const std::string loader = dir.Write("l.bin", "L");
    ModulePacker packer;
    ASSERT_NE(packer.get(), nullptr);
    ASSERT_EQ(packer->Configure(kt48::kModeInside, loader.c_str(), "", 4, 0, 0, "", "", 0), 1);
    ASSERT_EQ(packer->Build(user.c_str(), ""), 1) << packer.ErrorText();
    EXPECT_EQ(ReadText(user).substr(510, 2), "\x55\xAA");
    EXPECT_EQ(Files(dir.path()).size(), 2u) << "the loader and the image, nothing else";
}

} // namespace
