// kt48pack build: how a registered tree is scanned: symbolic links by policy, special files,
// exclude patterns. What reaches I_Packer is read from the stand-in module's log; what reaches
// the volume, from the image with mtools.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"
#include "stand_in.h"
#include "support/oracle.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// Builds through the stand-in module with a small user image.
struct Fixture : kt48::test::StandInBuild {
    // The arguments end up as build --module, then --total 8M --user-image u.img, then the test's
    // own, because the base Run inserts its part in front of what it gets here. The base runs
    // kt48pack in the temporary folder, so a test can pass relative names such as t and p.ini.
    kt48::test::RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--total", "8M", "--user-image", "u.img"});
        return StandInBuild::Run(args);
    }
    // An empty result means either that no log was written or that the log holds no AddUserFolder
    // line. Tests compare it with "" to show that a refusal came before any folder was handed
    // over.
    std::string Registered() const { return UserFolders(); }
};

// t/a/f.txt, t/outside.txt beside the tree, and in the tree: an inside link (in.txt -> a/f.txt),
// an outside link (out -> ../outside.txt), a dangling link (dangling -> missing) and two loops
// (a/up -> .., a/here -> .).
void MakeLinkTree(const fs::path& d) {
    // Made first, with its parent t, because the links below need both folders to exist.
    fs::create_directories(d / "t" / "a");
    WriteAll(d / "t" / "a" / "f.txt", "inside");
    WriteAll(d / "outside.txt", "outside");
    // A relative target is resolved from the folder that holds the link, not from the working
    // folder: a/f.txt is found from t, and ../outside.txt leads to the file beside t.
    fs::create_symlink("a/f.txt", d / "t" / "in.txt");
    fs::create_symlink("../outside.txt", d / "t" / "out");
    fs::create_symlink("missing", d / "t" / "dangling");
    // From t/a, the target .. is t, the tree's own root, and the target . is t/a itself, so
    // following either one comes back to a folder the scan is already in.
    fs::create_symlink("..", d / "t" / "a" / "up");
    fs::create_symlink(".", d / "t" / "a" / "here");
    // Lies beside t, not in it, so it is never scanned. It has an effect only in a case that
    // passes --project p.ini.
    WriteAll(d / "p.ini", "[image]\nsymlinks=skip\n");
}

struct LinkCase {
    const char* name;
    std::vector<std::string> args;
    // Parts of messages, searched for anywhere in the error output, so their order is not checked.
    std::vector<std::string> messages; // each on standard error
    std::vector<std::string> absent;   // none of these
    // Compared as a whole, so an extra folder, a missing file or another order fails the case.
    const char* registered;            // AddUserFolder lines; "" when refused before the plug-in
};

// GoogleTest finds this overload through the argument's type and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class SymlinkPolicy : public ::testing::TestWithParam<LinkCase> {};

// Runs one tree under different policies. A case that lists kPlugin in messages must get past the
// scan; one that lists it in absent must be stopped by it.
TEST_P(SymlinkPolicy, FollowsRefusesOrSkipsByPolicy) {
    const LinkCase& c = GetParam();
    Fixture f;
    MakeLinkTree(f.d);
    std::vector<std::string> args = {"--user-dir", "t"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = f.Run(args);
    EXPECT_EQ(1, r.status) << r.err;
    for (const std::string& m : c.messages)
        EXPECT_NE(std::string::npos, r.err.find(m)) << "missing: " << m << "\n" << r.err;
    for (const std::string& m : c.absent)
        EXPECT_EQ(std::string::npos, r.err.find(m)) << "unexpected: " << m << "\n" << r.err;
    EXPECT_EQ(c.registered, f.Registered()) << r.err;
}

const char kOutside[] = "'t/out' points to '../outside.txt', outside the tree 't'";
const char kDangling[] = "'t/dangling' points to 'missing', which does not exist";
const char kLoopUp[] = "'t/a/up' is a symbolic link loop";
const char kLoopHere[] = "'t/a/here' is a symbolic link loop";
const char kPlugin[] = "Fake build failure.";

INSTANTIATE_TEST_SUITE_P(
    Trees, SymlinkPolicy,
    ::testing::Values(
        LinkCase{
            "InsideIsTheDefault", {}, {kOutside, kDangling, kLoopUp, kLoopHere}, {kPlugin}, ""},
        LinkCase{"Inside",
                 {"--symlinks", "inside"},
                 {kOutside, kDangling, kLoopUp, kLoopHere},
                 {kPlugin},
                 ""},
        LinkCase{"InsideFollowsLinksThatStayInTheTree",
                 {"--exclude", "out", "--exclude", "dangling", "--exclude", "a/up", "--exclude",
                  "a/here"},
                 {kPlugin},
                 {},
                 "\\ in.txt\n\\a f.txt\n"},
        LinkCase{"Follow",
                 {"--symlinks", "follow"},
                 {kDangling, kLoopUp, kLoopHere},
                 {"outside the tree", kPlugin},
                 ""},
        LinkCase{"FollowCopiesWhatLeavesTheTree",
                 {"--symlinks", "follow", "--exclude", "dangling", "--exclude", "a/up", "--exclude",
                  "a/here"},
                 {kPlugin},
                 {},
                 "\\ in.txt|out\n\\a f.txt\n"},
        LinkCase{"SkipLeavesEveryLinkOut",
                 {"--symlinks", "skip"},
                 {kPlugin},
                 {"symbolic link", "points to"},
                 "\\a f.txt\n"},
        LinkCase{"SkipFromTheProjectFile",
                 {"--project", "p.ini"},
                 {kPlugin},
                 {"symbolic link", "points to"},
                 "\\a f.txt\n"},
        LinkCase{"ErrorRefusesEveryLink",
                 {"--symlinks", "error"},
                 {"'t/in.txt' is a symbolic link (to 'a/f.txt'), which --symlinks error refuses",
                  "'t/out' is a symbolic link (to '../outside.txt')",
                  "'t/dangling' is a symbolic link (to 'missing')",
                  "'t/a/up' is a symbolic link (to '..')",
                  "'t/a/here' is a symbolic link (to '.')"},
                 {kPlugin},
                 ""}),
    kt48::test::CaseName());

// A link loop that leaves the tree and comes back through its parent, and a pair of links that
// point at each other's folders: each is named once, at the first step that repeats a folder.
TEST(TreeScan, LoopsThroughTheParentAndBetweenFoldersAreNamedAtOnce) {
    Fixture f;
    fs::create_directories(f.d / "t" / "a");
    fs::create_directories(f.d / "t" / "b");
    // Through this link t/a/to-b is t/b, and to-a inside it is t/a again, so the repeat shows at
    // t/a/to-b/to-a. Starting from t/b, the same pair repeats at t/b/to-a/to-b.
    fs::create_symlink("../b", f.d / "t" / "a" / "to-b");
    fs::create_symlink("../a", f.d / "t" / "b" / "to-a");
    // From t/a this leads to the folder that holds t. The loop is expected at the link itself, not
    // one step later at t/a/parent/t.
    fs::create_symlink("../..", f.d / "t" / "a" / "parent");
    const auto r = f.Run({"--user-dir", "t", "--symlinks", "follow"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("'t/a/parent' is a symbolic link loop")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("'t/a/to-b/to-a' is a symbolic link loop")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("'t/b/to-a/to-b' is a symbolic link loop")) << r.err;
    // The closing quote matters: t/a/to-b alone leads to a folder not yet on the path and must not
    // be reported, while the longer t/a/to-b/to-a must be.
    EXPECT_EQ(std::string::npos, r.err.find("'t/a/to-b' is")) << r.err;
}

// A plain folder (no link) that is the tree itself, through a bind mount in a private mount
// namespace, and one that is the folder holding the tree: each is named at the first folder
// that repeats, and nothing is built.
TEST(TreeScan, BindMountedLoopsAreNamedByFolderIdentity) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t" / "a" / "self");
    fs::create_directories(d / "t" / "b" / "above");
    WriteAll(d / "t" / "a" / "f.txt", "f");
    // The paths are relative, so the shell has to change to the temporary folder first. A bind
    // mount shows the same folder with the same device and inode and has no link to read, so only
    // the folder's identity can give the loop away.
    const std::string binds = "mount --bind t t/a/self && mount --bind . t/b/above";
    // A trial run of the mounts alone, so that a system without the needed rights skips the test
    // instead of failing it. The mounts vanish with the namespace when its shell ends.
    if (kt48::test::Shell("cd " + kt48::test::Quote(d.string()) + " && unshare -m sh -c " +
                          kt48::test::Quote(binds) + " 2>probe.txt") != 0)
        GTEST_SKIP() << "this system does not let the test make bind mounts";
    // The mounts are made again because those of the trial are gone. The exit status goes through
    // a file, since the shell's own status would be that of echo.
    const std::string build = binds + " && " + kt48::test::Quote(KT48PACK_EXE) +
                              " build --total 8M --mode inside --user-dir t --user-image u.img "
                              "2>err.txt; echo $? >status.txt";
    kt48::test::Shell("cd " + kt48::test::Quote(d.string()) + " && unshare -m sh -c " +
                      kt48::test::Quote(build));
    EXPECT_EQ("1\n", ReadAll(d / "status.txt"));
    const std::string err = ReadAll(d / "err.txt");
    EXPECT_NE(std::string::npos, err.find("'t/a/self' leads back to a folder it lies in")) << err;
    EXPECT_NE(std::string::npos, err.find("'t/b/above/t' leads back to a folder it lies in"))
        << err;
    // A mount namespace separates mounts, not file contents, so an image written by the build
    // inside it would be visible here.
    EXPECT_FALSE(fs::exists(d / "u.img"));
}

// What a followed link registers is the target's content under the link's name.
TEST(TreeScan, FollowedLinksHoldTheirTargetsInTheImage) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeLinkTree(d);
    // The patterns up and here hold no slash, so they match inside a as well as at the top of the
    // tree.
    const auto r = RunKt48pack({"build", "--total", "8M", "--mode", "inside", "--user-image",
                                "u.img", "--user-dir", "t", "--symlinks", "follow", "--exclude",
                                "dangling", "--exclude", "up", "--exclude", "here"},
                               dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    fs::create_directories(d / "expected" / "a");
    WriteAll(d / "expected" / "a" / "f.txt", "inside");
    WriteAll(d / "expected" / "in.txt", "inside");
    // An ordinary file with the text of outside.txt: the volume gets the content, not the link.
    WriteAll(d / "expected" / "out", "outside");
    // The volume starts inside a partition, so mtools needs the partition's byte offset to find
    // it.
    const oracle::PartitionEntry p = oracle::ReadFirstPartition((d / "u.img").string());
    ASSERT_TRUE(p.valid);
    fs::create_directories(d / "got");
    const oracle::CommandResult m =
        oracle::McopyAll((d / "u.img").string(), p.offset(), (d / "got").string());
    ASSERT_EQ(0, m.exitCode) << m.output;
    EXPECT_EQ("", oracle::CompareTrees((d / "expected").string(), (d / "got").string()));
    // The three are dangling, a/up and a/here.
    EXPECT_NE(std::string::npos, r.out.find("3 files and folders left out by the exclude patterns"))
        << r.out;
}

// Special files are refused by name and never opened: a FIFO opened for reading would block
// the build until a writer came.
struct SpecialCase {
    const char* name;
    // Makes the special file at path. A false return skips the case, so a missing right is not
    // taken for a failure of kt48pack.
    bool (*make)(const fs::path& path); // false when this system does not let the test make it
    // The kind with its article, as it must stand both after "is" for the file itself and after
    // "points to" for a link to it.
    const char* message;
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.name;
}

bool MakeFifo(const fs::path& p) {
    return ::mkfifo(p.c_str(), 0600) == 0;
}

// Binding a Unix socket to a path creates a socket file there. Closing the descriptor does not
// remove it, so the scan still meets it.
bool MakeSocket(const fs::path& p) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (s < 0 || p.native().size() >= sizeof address.sun_path)
        return false;
    // The address was zeroed and the last byte is left out of the copy, so the path stays
    // zero-terminated.
    p.native().copy(address.sun_path, sizeof address.sun_path - 1);
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return bound;
}

bool MakeCharacterDevice(const fs::path& p) {
    return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; // needs the right to
}

class SpecialFile : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialFile, IsRefusedByName) {
    Fixture f;
    fs::create_directories(f.d / "t");
    // A file that could be stored. Since the expected registration is still empty, the test shows
    // that one special file stops the whole build and is not just left out.
    WriteAll(f.d / "t" / "plain.txt", "p");
    if (!GetParam().make(f.d / "t" / "special"))
        GTEST_SKIP() << "this system does not let the test make a " << GetParam().name;
    // Reaches the special file a second way: the type of a link's target must be checked too, and
    // the message must name the link.
    fs::create_symlink("special", f.d / "t" / "link");
    const auto r = f.Run({"--user-dir", "t"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(std::string("'t/special' is ") + GetParam().message +
                                            "; only files and folders can be stored"))
        << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find(std::string("'t/link' points to ") + GetParam().message))
        << r.err;
    EXPECT_EQ("", f.Registered());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFile,
                         ::testing::Values(SpecialCase{"Fifo", MakeFifo, "a FIFO (named pipe)"},
                                           SpecialCase{"Socket", MakeSocket, "a socket"},
                                           SpecialCase{"CharacterDevice", MakeCharacterDevice,
                                                       "a character device"}),
                         kt48::test::CaseName());

// Exclude patterns on a tree with dotfiles, a folder and a file of one name, and files at
// several depths.
struct ExcludeCase {
    const char* name;
    std::vector<std::string> args;
    const char* registered;
};

void PrintTo(const ExcludeCase& c, std::ostream* os) {
    *os << c.name;
}

class Exclude : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(Exclude, LeavesOutWhatThePatternsMatch) {
    Fixture f;
    // The name build is both a folder at the top and a file in src, which separates patterns for
    // folders from patterns for names. The .tmp files at two depths do the same for * and **.
    for (const char* file :
         {"keep.txt", ".gitignore", ".git/config", "build/out.o", "src/build", "src/main.c",
          "src/.cache/x", "docs/a.tmp", "docs/deep/b.tmp", "docs/deep/c.txt"}) {
        fs::create_directories((f.d / "t" / file).parent_path());
        WriteAll(f.d / "t" / file, file);
    }
    // Two numbered keys give two patterns. Only the case that passes --project reads them.
    WriteAll(f.d / "p.ini", "[user]\nexclude=.*\nexclude1=build\n");
    std::vector<std::string> args = {"--user-dir", "t"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = f.Run(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(GetParam().registered, f.Registered()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Exclude,
    ::testing::Values(
        ExcludeCase{"DotfilesAtAnyDepth",
                    {"--exclude", ".*"},
                    "\\ keep.txt\n\\build out.o\n\\docs a.tmp\n\\docs\\deep b.tmp|c.txt\n"
                    "\\src build|main.c\n"},
        ExcludeCase{"TrailingSlashMatchesFoldersOnly",
                    {"--exclude", ".*", "--exclude", "build/"},
                    "\\ keep.txt\n\\docs a.tmp\n\\docs\\deep b.tmp|c.txt\n\\src build|main.c\n"},
        ExcludeCase{"SlashAnchorsAtTheTree",
                    {"--exclude", ".*", "--exclude", "docs/*.tmp"},
                    "\\ keep.txt\n\\build out.o\n\\docs \n\\docs\\deep b.tmp|c.txt\n"
                    "\\src build|main.c\n"},
        ExcludeCase{"DoubleStarAnyDepth",
                    {"--exclude", ".*", "--exclude", "docs/**/*.tmp"},
                    "\\ keep.txt\n\\build out.o\n\\docs \n\\docs\\deep c.txt\n"
                    "\\src build|main.c\n"},
        ExcludeCase{"DoubleStarBelowAFolder",
                    {"--exclude", ".*", "--exclude", "docs/**"},
                    "\\ keep.txt\n\\build out.o\n\\docs \n\\src build|main.c\n"},
        ExcludeCase{"ProjectLinesAddToOptions",
                    {"--project", "p.ini", "--exclude", "docs/"},
                    "\\ keep.txt\n\\src main.c\n"}),
    kt48::test::CaseName());

// Without a pattern a dotfile stops the build, and a hint under the errors says how to leave
// every such name out.
TEST(TreeScan, DotfileMessageShowsTheExclude) {
    Fixture f;
    // Left empty on purpose: the folder's own name is enough to stop the build.
    fs::create_directories(f.d / "t" / ".git");
    WriteAll(f.d / "t" / ".gitignore", "x");
    const auto r = f.Run({"--user-dir", "t"});
    EXPECT_EQ(1, r.status);
    // Ends in a newline, so the checks below also prove that nothing follows the reason on the
    // line of either name.
    const std::string words = "names that start or end with a dot cannot be stored on this "
                              "volume\n";
    EXPECT_NE(std::string::npos, r.err.find("'t/.git' (a folder): " + words)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("'t/.gitignore': " + words)) << r.err;
    // The newline in front requires the hint to start a line of its own. The quotes round .* are
    // part of the text, so that a shell does not expand the pattern when a user copies it.
    EXPECT_NE(std::string::npos,
              r.err.find("\nkt48pack: hint: to leave out the names the volume cannot store: "
                         "--exclude '.*'\n"))
        << "one hint for both: " << r.err;
}

} // namespace
