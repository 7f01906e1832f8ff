// kt48pack build's refusals of a tree, each followed as a user follows it: the run is refused
// with a "kt48pack: hint:" line, the options that line names are put into the command line
// (a one-value option replaced, a repeatable one added), and the build then succeeds with the
// real plug-in: fsck.fat finds nothing and mcopy gets back what was kept. Where a hint names
// the smallest size that fits, one megabyte less is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "command_line.h"
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"
#include "support/oracle.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

struct HintCase {
    const char* name;
    std::function<void(const fs::path& tree)> make; // fills the tree t/
    std::vector<std::string> args;                  // besides the base command line
    const char* hint;                               // in the hint line that is followed
    const char* kept = "";                          // a path the volume then holds
    const char* gone = "";                          // a path it then does not hold
    bool smallest = false;                          // the hint's --total is the smallest
};

void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> kBase = {"build",  "--total",      "20M",   "--mode",
                                        "inside", "--user-image", "u.img", "--user-dir",
                                        "t",      "--user-label", "HINTS"};

// The options of the hint line that holds text: what follows its first ": --".
std::vector<std::string> HintOptions(const std::string& err, const std::string& text) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("kt48pack: hint: ", 0) != 0 || line.find(text) == std::string::npos)
            continue;
        const size_t at = line.find(": --");
        if (at != std::string::npos)
            return kt48::test::ShellWords(line.substr(at + 2));
    }
    return {};
}

std::string ValueOf(const std::vector<std::string>& args, const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : "";
}

class FollowedHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(FollowedHint, MendsTheBuild) {
    const HintCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    c.make(d / "t");
    const std::vector<std::string> first = kt48::test::WithOptions(kBase, c.args);
    const auto refused = RunKt48pack(first, d.string());
    ASSERT_EQ(1, refused.status) << refused.err;
    const std::vector<std::string> options = HintOptions(refused.err, c.hint);
    ASSERT_FALSE(options.empty()) << "no hint with '" << c.hint << "':\n" << refused.err;

    const std::vector<std::string> followed = kt48::test::WithOptions(first, options);
    const auto built = RunKt48pack(followed, d.string());
    ASSERT_EQ(0, built.status) << "following " << c.hint << ":\n" << built.err;
    const std::string image = (d / "u.img").string();
    const oracle::FsckReport fsck = oracle::FsckImage(image);
    EXPECT_TRUE(fsck.Clean()) << fsck.Describe();
    const fs::path out = d / "out";
    fs::create_directories(out);
    const oracle::CommandResult m =
        oracle::McopyAll(image, oracle::ReadFirstPartition(image).offset(), out.string());
    EXPECT_EQ(0, m.exitCode) << m.output;
    if (*c.kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(out / fs::u8path(c.kept)))) << c.kept;
    }
    if (*c.gone) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(out / fs::u8path(c.gone)))) << c.gone;
    }

    if (c.smallest) {
        const std::string total = ValueOf(followed, "--total");
        ASSERT_EQ('M', total.back()) << total;
        const std::string less = std::to_string(std::stoul(total) - 1) + "M";
        const auto under =
            RunKt48pack(kt48::test::WithOptions(followed, {"--total", less}), d.string());
        EXPECT_EQ(1, under.status) << "--total " << less << " holds the tree too";
    }
}

void Files(const fs::path& t, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        fs::create_directories((t / fs::u8path(name)).parent_path());
        WriteAll(t / fs::u8path(name), "content of " + name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FollowedHint,
    ::testing::Values(
        HintCase{"DanglingLink",
                 [](const fs::path& t) {
                     Files(t, {"keep.txt"});
                     fs::create_symlink("missing", t / "dangling");
                 },
                 {},
                 "--symlinks skip",
                 "keep.txt",
                 "dangling"},
        HintCase{"LinkLoop",
                 [](const fs::path& t) {
                     Files(t, {"a/keep.txt"});
                     fs::create_symlink("..", t / "a" / "up");
                 },
                 {"--symlinks", "follow"},
                 "links that loop",
                 "a/keep.txt",
                 "a/up"},
        HintCase{"LinkOutOfTheTree",
                 [](const fs::path& t) {
                     WriteAll(t.parent_path() / "outside.txt", "outside");
                     fs::create_symlink("../outside.txt", t / "out.txt");
                 },
                 {},
                 "--symlinks follow",
                 "out.txt"},
        HintCase{"LinkErrorPolicy",
                 [](const fs::path& t) {
                     Files(t, {"a.txt"});
                     fs::create_symlink("a.txt", t / "b.txt");
                 },
                 {"--symlinks", "error"},
                 "to leave the links out",
                 "a.txt",
                 "b.txt"},
        HintCase{"NamesDifferInCase",
                 [](const fs::path& t) {
                     Files(t, {"docs/Index.html", "docs/index.html"});
                 },
                 {},
                 "one name of each clash",
                 "docs/Index.html",
                 "docs/index.html"},
        HintCase{"FolderAndFileDifferInCase",
                 [](const fs::path& t) {
                     Files(t, {"Notes/a.txt", "notes"});
                 },
                 {},
                 "one name of each clash",
                 "Notes/a.txt"},
        HintCase{"LeadingDot",
                 [](const fs::path& t) {
                     Files(t, {".hidden", "a/.git/x", "b"});
                 },
                 {},
                 "--exclude '.*'",
                 "b",
                 ".hidden"},
        HintCase{"TrailingDot",
                 [](const fs::path& t) {
                     Files(t, {"name.", "b"});
                 },
                 {},
                 "--exclude '*.'",
                 "b"},
        HintCase{"ReservedCharacter",
                 [](const fs::path& t) {
                     Files(t, {"a:b", "c?d", "e"});
                 },
                 {},
                 "--exclude '*:*'",
                 "e"},
        HintCase{"StarInAName",
                 [](const fs::path& t) {
                     Files(t, {"a*b", "e"});
                 },
                 {},
                 "--exclude '*\\**'",
                 "e"},
        HintCase{"ControlCharacter",
                 [](const fs::path& t) {
                     Files(t, {"tab\tin", "e"});
                 },
                 {},
                 "--exclude '*\\x09*'",
                 "e"},
        HintCase{"NotUtf8",
                 [](const fs::path& t) {
                     Files(t, {"caf\xE9.txt", "caf\xC3\xA9.txt"});
                 },
                 {},
                 "--exclude '/caf\\xE9.txt'",
                 "caf\xC3\xA9.txt"},
        HintCase{"Fifo",
                 [](const fs::path& t) {
                     Files(t, {"keep.txt"});
                     ::mkfifo((t / "pipe").c_str(), 0644);
                 },
                 {},
                 "--exclude /pipe",
                 "keep.txt",
                 "pipe"},
        HintCase{"Socket",
                 [](const fs::path& t) {
                     Files(t, {"keep.txt"});
                     const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                     struct sockaddr_un address = {};
                     address.sun_family = AF_UNIX;
                     const std::string path = (t / "sock").string();
                     path.copy(address.sun_path, sizeof address.sun_path - 1);
                     ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
                     ::close(s);
                 },
                 {},
                 "--exclude /sock",
                 "keep.txt",
                 "sock"},
        HintCase{"DeviceNameWithStrictNames",
                 [](const fs::path& t) {
                     Files(t, {"con.txt", "Aux", "keep.txt"});
                 },
                 {"--strict-names"},
                 "--exclude /con.txt",
                 "keep.txt",
                 "con.txt"},
        HintCase{"PathTooLongBelowTheTree",
                 [](const fs::path& t) {
                     Files(t, {std::string(130, 'a') + "/" + std::string(130, 'b') + "/x.txt",
                               "keep.txt"});
                 },
                 {},
                 "to leave them out",
                 "keep.txt"},
        HintCase{"VolumePathTooLong",
                 [](const fs::path& t) {
                     Files(t, {std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                                   std::string(20, 'c') + ".txt",
                               "keep.txt"});
                 },
                 {},
                 "to leave them out",
                 "keep.txt"},
        HintCase{"FullFat16Root",
                 [](const fs::path& t) {
                     for (int i = 0; i < 600; ++i)
                         Files(t, {"root file " + std::to_string(i) + ".txt"});
                 },
                 {},
                 "--fat 32",
                 "root file 599.txt",
                 "",
                 true},
        HintCase{"TreeTooLarge",
                 [](const fs::path& t) { WriteAll(t / "big.bin", std::string(30 << 20, 'B')); },
                 {},
                 "the smallest device that then holds the trees",
                 "big.bin",
                 "",
                 true},
        HintCase{"Fat32TooSmall",
                 [](const fs::path& t) { Files(t, {"a.txt"}); },
                 {"--fat", "32"},
                 "the smallest device",
                 "a.txt",
                 "",
                 true},
        HintCase{"Fat16WithTooManyClusters",
                 [](const fs::path& t) { Files(t, {"a.txt"}); },
                 {"--fat", "16", "--total", "520M"},
                 "--cluster 32",
                 "a.txt"},
        HintCase{"Fat32TooSmallByType",
                 [](const fs::path& t) { Files(t, {"a.txt"}); },
                 {"--fat", "32"},
                 "--fat auto",
                 "a.txt"}),
    kt48::test::CaseName());

} // namespace
