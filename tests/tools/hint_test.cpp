// kt48pack build's refusals of a tree, each followed as a user follows it: the run is refused
// with "kt48pack: hint:" lines and a whole command line that follows them (its own for a hint
// that is another way); that line, run as printed through sh, builds with the real plug-in:
// fsck.fat finds nothing and mcopy gets back what was kept. Where a hint names the smallest
// size that fits, one megabyte less is refused; --json carries the same hints.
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

// A row drives FollowedHint.MendsTheBuild: make and args bring about a refusal, hint picks the
// line to follow, and the remaining fields choose the checks on the built image. An empty kept or
// gone skips its check. Rows are brace-initialized in this order and leave off trailing fields, so
// a new field belongs at the end with a default.
struct HintCase {
    const char* name;
    std::function<void(const fs::path& tree)> make; // fills the tree t/
    std::vector<std::string> args;                  // besides the base command line
    const char* hint;                               // in the hint line that is followed
    const char* kept = "";                          // a path the volume then holds
    const char* gone = "";                          // a path it then does not hold
    bool smallest = false;                          // the line's --total is the smallest
    bool smallestSystem = false; // so is its --system, with the user image keeping its size
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.name;
}

// The paths are relative, so a run has to start in the temporary folder that holds t/. Several
// rows depend on the 20M: their trees of 24 or 30 MiB are refused because they do not fit it.
const std::vector<std::string> kBase = {"build",  "--total",      "20M",   "--mode",
                                        "inside", "--user-image", "u.img", "--user-dir",
                                        "t",      "--user-label", "HINTS"};

// These strings have to match the program's output letter for letter. kEveryHint starts with
// kHintLine, so the line that follows all hints counts as a hint line too. kCommand starts with a
// colon and a space, which is why CommandLineFor skips two characters to land on "kt48pack".
const char kHintLine[] = "kt48pack: hint: ";
const char kCommand[] = ": kt48pack build ";
const char kEveryHint[] = "kt48pack: hint: every hint above followed: ";

// A newline at the end of the text adds no empty last line, and a last line without one is still
// returned.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The command line the refusal gives for the hint that holds text: the hint's own when it is
// one (another way to a build), else the one with every hint followed; empty when none.
std::string CommandLineFor(const std::string& err, const std::string& text) {
    // Remembers that some hint held the text. Without it a refusal for quite another reason would
    // hand back its shared command line, and the test would follow a hint it never asked for.
    bool hinted = false;
    for (const std::string& line : Lines(err)) {
        if (line.rfind(kHintLine, 0) != 0 || line.find(text) == std::string::npos)
            continue;
        hinted = true;
        // A hint line that carries a command ends the search at once. One without a command lets
        // the loop go on, as a later line may hold the text as well; the text "every hint above
        // followed" is found in the shared line itself.
        if (line.find(kCommand) != std::string::npos)
            return line.substr(line.find(kCommand) + 2);
    }
    // Reached when the text stands in a hint without a command and not in the shared line's
    // options, as a phrase like "to leave the links out" may.
    for (const std::string& line : Lines(err))
        if (hinted && line.rfind(kEveryHint, 0) == 0)
            return line.substr(sizeof kEveryHint - 1);
    return "";
}

// line run by sh in folder cwd, "kt48pack" being the built program.
kt48::test::RunResult RunLine(const std::string& line, const std::string& cwd) {
    // A shell function stands in for the program name, so the printed line is run unchanged and sh
    // itself undoes its quoting. "$@" passes the words on without splitting them again, which
    // patterns such as '*\**' need.
    const std::string program =
        "kt48pack() { " + kt48::test::Quote(KT48PACK_EXE) + " \"$@\"; }; " + line;
    return kt48::test::RunProgram("/bin/sh", {"-c", program}, cwd);
}

// Looks for the option as a whole word and returns the word after its first occurrence; the form
// --total=20M would not be found. The result is empty when the option is absent or is the last
// word.
std::string ValueOf(const std::vector<std::string>& args, const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : "";
}

// The "hints" of the --json error document, one "WHY: OPTIONS" line each.
std::string JsonHints(const fs::path& document) {
    const fs::path lines = document.string() + ".hints";
    const std::string script = "import json,sys\n"
                               "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                               "for h in d['error']['hints']:\n"
                               "    print(h['why'] + ': ' + h['options'])\n";
    // EXPECT rather than ASSERT, since a fatal assertion can be used only in a function that
    // returns void. The script prints the same "why: options" shape that TextHints leaves, so the
    // two can be compared as plain strings.
    EXPECT_EQ(0, kt48::test::Shell("python3 -c " + kt48::test::Quote(script) + " " +
                                   kt48::test::Quote(document.string()) + " >" +
                                   kt48::test::Quote(lines.string())));
    return ReadAll(lines);
}

// The text's hint lines without their prefix; without the word drop ("--json") where given.
std::string TextHints(const std::string& err, const std::string& drop = "") {
    std::string lines;
    for (std::string line : Lines(err)) {
        if (line.rfind(kHintLine, 0) != 0)
            continue;
        // The blank before the word goes with it, so "build --json --total 30M" becomes "build
        // --total 30M" and equals the line of a run without --json. An empty drop gives npos and
        // leaves the line alone.
        const size_t at = drop.empty() ? std::string::npos : line.find(" " + drop);
        if (at != std::string::npos)
            line.erase(at, drop.size() + 1);
        // sizeof counts the closing NUL, so one is taken off to skip just the 16 characters of the
        // prefix. The line for all hints passes through here too, so the JSON list must have an
        // entry for it.
        lines += line.substr(sizeof kHintLine - 1) + "\n";
    }
    return lines;
}

class FollowedHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(FollowedHint, MendsTheBuild) {
    const HintCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    // Made before make runs, so a row can write straight into t/. The folder above it is where
    // rows put what must stay outside the tree: l.bin, outside.txt and the system tree s.
    fs::create_directories(d / "t");
    c.make(d / "t");
    const std::vector<std::string> first = kt48::test::WithOptions(kBase, c.args);
    const auto refused = RunKt48pack(first, d.string());
    ASSERT_EQ(1, refused.status) << refused.err;
    const std::string line = CommandLineFor(refused.err, c.hint);
    ASSERT_FALSE(line.empty()) << "no command line for '" << c.hint << "':\n" << refused.err;

    const auto built = RunLine(line, d.string());
    ASSERT_EQ(0, built.status) << "following " << line << ":\n" << built.err;
    const std::string image = (d / "u.img").string();
    const std::vector<std::string> followed = kt48::test::ShellWords(line);
    // The loader area the followed mode puts in front of the disk.
    const std::string mode = ValueOf(followed, "--mode");
    // Any other mode, or a line without --mode, gives 0. LoaderTooLargeForItsMode follows a line
    // with ahead16, so there fsck and the partition lookup are given 16384.
    const uint64_t front = mode == "ahead16" ? 16384 : mode == "ahead8" ? 8192 : 0;
    const oracle::FsckReport fsck = oracle::FsckImage(image, front);
    EXPECT_TRUE(fsck.Clean()) << fsck.Describe();
    // The folder lies beside t/, so the files copied back do not become part of the tree that the
    // later runs pack.
    const fs::path out = d / "out";
    fs::create_directories(out);
    const oracle::CommandResult m =
        oracle::McopyAll(image, oracle::ReadFirstPartition(image, front).offset(), out.string());
    EXPECT_EQ(0, m.exitCode) << m.output;
    if (*c.kept) {
        // symlink_status looks at the entry itself. A plain exists would follow a link, and a
        // dangling one would then pass for an absent file in the check of gone below.
        EXPECT_TRUE(fs::exists(fs::symlink_status(out / fs::u8path(c.kept)))) << c.kept;
    }
    if (*c.gone) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(out / fs::u8path(c.gone)))) << c.gone;
    }

    if (c.smallest) {
        const std::string total = ValueOf(followed, "--total");
        ASSERT_EQ('M', total.back()) << total;
        // The newline in the searched text ties the match to the end of a line, so the refusal
        // itself has to state this very size as the last thing in a line.
        EXPECT_NE(std::string::npos, refused.err.find("--total " + total + "\n")) << refused.err;
        // stoul stops at the M, so "27M" gives 27 and the next run asks for "26M".
        const std::string less = std::to_string(std::stoul(total) - 1) + "M";
        std::vector<std::string> fewer = {"--total", less};
        // Both sizes go down by one megabyte, so the difference left to the user image stays: 30M
        // with 12M and 29M with 11M both leave 18M. Lowering the total alone could be refused for
        // the user image and would prove nothing about the system size.
        if (c.smallestSystem) {
            const std::string system = ValueOf(followed, "--system");
            fewer.insert(fewer.end(), {"--system", std::to_string(std::stoul(system) - 1) + "M"});
        }
        // The first word is the program name, which RunKt48pack does not take. The run starts from
        // the followed line, not from the refused one, as the original cause would otherwise
        // refuse it again at any size.
        const std::vector<std::string> under(followed.begin() + 1, followed.end());
        const auto smaller = RunKt48pack(kt48::test::WithOptions(under, fewer), d.string());
        EXPECT_EQ(1, smaller.status) << "one megabyte less holds the tree too";
    }

    // The document of the same refusal carries the same hints, the line with its --json.
    const auto json = RunKt48pack(kt48::test::WithOptions(first, {"--json"}), d.string());
    // With --json the error document comes on standard output while the hint lines still appear on
    // standard error, so one run gives both sides of the comparison.
    WriteAll(d / "refusal.json", json.out);
    EXPECT_EQ(TextHints(json.err), JsonHints(d / "refusal.json"));
    EXPECT_EQ(TextHints(refused.err), TextHints(json.err, "--json"));
}

// Makes missing parent folders, so a name may be a path such as a/.git/x. The content includes the
// name, so two files whose names differ never hold the same bytes.
void Files(const fs::path& t, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        fs::create_directories((t / fs::u8path(name)).parent_path());
        WriteAll(t / fs::u8path(name), "content of " + name);
    }
}

// Reserved and system regions of 12 MB on a 10 MB device.
const std::vector<std::string> kRegionsOverTheTotal = {
    "--total", "10M", "--reserved", "4M", "--system", "8M", "--system-image", "s.img"};

// A file and a loader too large for mode ahead8's area, which ahead16's and inside's hold.
void TreeAndLoader(const fs::path& t) {
    Files(t, {"a.txt"});
    // 12000 bytes lie between the 8192 of ahead8 and the 16384 of ahead16. The file goes beside
    // the tree, where --loader l.bin finds it from the working folder and the volume does not
    // include it.
    WriteAll(t.parent_path() / "l.bin", std::string(12000, 'L'));
}

// kRegionsOverTheTotal is copied into rows while this table is initialized, so it has to stay
// defined above it.
const std::vector<HintCase> kRefusals = {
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
                 // Inside a/ the target ".." is the tree itself, so following the link leads to
                 // a/up/a/up and on without end.
                 fs::create_symlink("..", t / "a" / "up");
             },
             {"--symlinks", "follow"},
             "links that loop",
             "a/keep.txt",
             "a/up"},
    HintCase{"LinkOutOfTheTree",
             [](const fs::path& t) {
                 WriteAll(t.parent_path() / "outside.txt", "outside");
                 // The target is resolved from t/, so it names the file just written above the
                 // tree. Following the link has to give the volume a file out.txt.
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
                 // FAT compares names without regard to case, so these two cannot share a folder.
                 // The test's own file system must tell them apart, both to create them and to
                 // check that just one came back.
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
                 // The pattern in the hint reads *\** once C++ has undone its escapes. The
                 // backslash makes the middle star a literal one; without it the pattern would
                 // match any name, and the kept file e would be lost.
                 Files(t, {"a*b", "e"});
             },
             {},
             "--exclude '*\\**'",
             "e"},
    HintCase{"ControlCharacter",
             [](const fs::path& t) {
                 // The hint writes the tab as \x09, so the command line stays printable and on one
                 // line.
                 Files(t, {"tab\tin", "e"});
             },
             {},
             "--exclude '*\\x09*'",
             "e"},
    HintCase{"NotUtf8",
             [](const fs::path& t) {
                 // A lone byte E9 is not valid UTF-8, while C3 A9 is the same letter encoded
                 // properly. The followed line may drop the first name but has to keep the second.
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
                 // copy writes no NUL, so one byte of sun_path is left over; the address was
                 // zeroed above, which ends the path. bind then creates the entry in the tree, and
                 // it stays there after close.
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
    HintCase{"MoreFifosThanTheHintLists",
             [](const fs::path& t) {
                 Files(t, {"keep.txt"});
                 // The names run from pipe0 to pipe24. The last one is checked, so the followed
                 // line has to leave out the pipes beyond the hint's list as well.
                 for (int i = 0; i < 25; ++i)
                     ::mkfifo((t / ("pipe" + std::to_string(i))).c_str(), 0644);
             },
             {},
             "to leave them out",
             "keep.txt",
             "pipe24"},
    HintCase{
        "PathTooLongBelowTheTree",
        [](const fs::path& t) {
            // The two folders alone make 130 + 1 + 130 = 261 characters, though neither name is
            // over 255. In VolumePathTooLong the folders stay at 241 and the file name brings the
            // path to 266.
            Files(t, {std::string(130, 'a') + "/" + std::string(130, 'b') + "/x.txt", "keep.txt"});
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
                 // A FAT16 root folder has a fixed number of entries. Names of 15 to 17 characters
                 // take two long-name entries and a short one, so 600 files need 1800. FAT32 lifts
                 // that limit but needs a larger volume, hence the check of --total too.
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
    HintCase{"SizeOnceTheLinksAreSkipped",
             [](const fs::path& t) {
                 // Copied through its link as well, the file would count twice, 48 MiB instead of
                 // 24. The run with one megabyte less would then succeed and show that the size
                 // was worked out with the links still in.
                 WriteAll(t / "big.bin", std::string(24 << 20, 'B'));
                 fs::create_symlink("big.bin", t / "copy.bin");
                 fs::create_symlink("missing", t / "dangling");
             },
             {},
             "every hint above followed",
             "big.bin",
             "copy.bin",
             true},
    HintCase{"SizeOnceTheClashIsLeftOut",
             [](const fs::path& t) {
                 // Both files are 24 MiB, so a size that still counted the one left out would be
                 // far from the smallest.
                 WriteAll(t / "Big.bin", std::string(24 << 20, 'B'));
                 WriteAll(t / "big.bin", std::string(24 << 20, 'b'));
             },
             {},
             "one name of each clash",
             "Big.bin",
             "",
             true},
    HintCase{"SystemSizeOnceTheLinksAreSkipped",
             [](const fs::path& t) {
                 Files(t, {"a.txt"});
                 const fs::path s = t.parent_path() / "s";
                 fs::create_directories(s);
                 // 5 MiB do not fit the 2M system region, and copy.bin would double them if it
                 // were followed. The user tree stays tiny, so the system tree is what sets the
                 // size here.
                 WriteAll(s / "big.bin", std::string(5 << 20, 'S'));
                 fs::create_symlink("big.bin", s / "copy.bin");
                 fs::create_symlink("missing", s / "dangling");
             },
             {"--system", "2M", "--system-image", "s.img", "--system-dir", "s"},
             "every hint above followed",
             "a.txt",
             "",
             true,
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
             "a.txt"},
    HintCase{"LoaderTooLargeForItsMode",
             TreeAndLoader,
             {"--mode", "ahead8", "--loader", "l.bin"},
             "--mode ahead16",
             "a.txt"},
    HintCase{"LoaderInsideInstead",
             TreeAndLoader,
             {"--mode", "ahead8", "--loader", "l.bin"},
             "--mode inside", // in the line of its own, which keeps no "--mode ahead16"
             "a.txt"},
    HintCase{"LabelWithForbiddenCharacters",
             [](const fs::path& t) { Files(t, {"a.txt"}); },
             {"--user-label", "A:B*C"},
             "--user-label ABC",
             "a.txt"},
    HintCase{"LabelOutsideCodePage437",
             [](const fs::path& t) { Files(t, {"a.txt"}); },
             {"--user-label", "\xD0\x96X"},
             "--user-label X",
             "a.txt"},
    HintCase{"SizesDoNotAddUp", [](const fs::path& t) { Files(t, {"a.txt"}); },
             kRegionsOverTheTotal, "room for a user image", "a.txt", "", true},
    HintCase{"SizesDoNotAddUpForTheTree",
             [](const fs::path& t) { WriteAll(t / "big.bin", std::string(5 << 20, 'B')); },
             kRegionsOverTheTotal, "the smallest device that then holds the trees", "big.bin", "",
             true},
};

INSTANTIATE_TEST_SUITE_P(Refusals, FollowedHint, ::testing::ValuesIn(kRefusals),
                         kt48::test::CaseName());

// A project's setting is changed by the option that overrides its key, and the hint says which.
TEST(FollowedHint, NamesTheProjectKeyItOverrides) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    WriteAll(d / "t" / "big.bin", std::string(24 << 20, 'B'));
    fs::create_symlink("missing", d / "t" / "dangling");
    // Sets in a file what kBase passes as options, apart from the label. With no --total on the
    // command line, the hint has to name the key whose value it overrides.
    WriteAll(d / "p.ini", "[image]\ntotal=20M\nmode=inside\n[user]\nimage=u.img\ndir=t\n");
    const auto refused = RunKt48pack({"build", "--project", "p.ini"}, d.string());
    ASSERT_EQ(1, refused.status) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("override total in [image] of p.ini"))
        << refused.err;
    const std::string line = CommandLineFor(refused.err, "every hint above followed");
    ASSERT_FALSE(line.empty()) << refused.err;
    const auto built = RunLine(line, d.string());
    ASSERT_EQ(0, built.status) << line << ":\n" << built.err;
    const std::vector<std::string> words = kt48::test::ShellWords(line);
    const std::string total = ValueOf(words, "--total");
    // As in MendsTheBuild, the followed words are the starting point, so the dangling link is
    // already dealt with and the size alone can cause the refusal.
    const std::string less = std::to_string(std::stoul(total) - 1) + "M";
    const auto smaller = RunKt48pack(
        kt48::test::WithOptions({words.begin() + 1, words.end()}, {"--total", less}), d.string());
    EXPECT_EQ(1, smaller.status) << "--total " << less << " holds the tree too";
}

// A size a later round of the rehearsal named again (the regions' room, then the tree's) is
// shown once, as the one that builds.
TEST(FollowedHint, ShowsOnlyTheSizeThatBuilds) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    // The regions take 4M + 8M = 12M of a 10M device, so the first size to be found is one with
    // room for them; the 5 MiB file then asks for more.
    WriteAll(d / "t" / "big.bin", std::string(5 << 20, 'B'));
    const auto refused =
        RunKt48pack(kt48::test::WithOptions(kBase, kRegionsOverTheTotal), d.string());
    ASSERT_EQ(1, refused.status) << refused.err;
    const std::string hints = TextHints(refused.err);
    // The row SizesDoNotAddUp does find this text with the same options and a tiny tree. Here the
    // larger size for the tree has to take its place.
    EXPECT_EQ(std::string::npos, hints.find("room for a user image")) << hints;
    EXPECT_NE(std::string::npos, hints.find("holds the trees: --total ")) << hints;
}

// A loader no mode holds gets no hint to follow, but the largest loader there is.
TEST(FollowedHint, LoaderNoModeHoldsNamesTheLargest) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    // One byte over the 16384 that the largest loader area holds, so this is the smallest loader
    // that has to be refused in all modes.
    WriteAll(d / "l.bin", std::string(16385, 'L'));
    const auto refused =
        RunKt48pack(kt48::test::WithOptions(kBase, {"--loader", "l.bin"}), d.string());
    ASSERT_EQ(1, refused.status) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("no mode takes a loader over 16384 bytes"))
        << refused.err;
    // Empty means that no line starts with the hint prefix, the line for all hints included; the
    // limit is told in the error text alone.
    EXPECT_EQ("", TextHints(refused.err));
}

} // namespace
