// kt48pack build with the host changed under it at exactly the moment that matters (the test
// builds' pause points): a tree changed after the scan cannot make the build read outside it or
// past the --symlinks policy, and a name swapped under the build's own files cannot redirect its
// writes, its renames or its removals. Every node is made in the test's own folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "paused_build.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::WriteAll;

namespace {

// A small file's bytes; a large one (an image written where it must not be) by its size.
std::string Small(const fs::path& path) {
    const std::string bytes = ReadAll(path);
    return bytes.size() < 64 ? bytes : std::to_string(bytes.size()) + " bytes";
}

// d/tree: a.txt, s/zz.txt; d/outside/zz.txt; old images in d/out.
struct Workspace {
    kt48::test::TempDir dir;
    fs::path d = dir.path();
    Workspace() {
        fs::create_directories(d / "tree" / "s");
        fs::create_directories(d / "outside");
        fs::create_directories(d / "out");
        WriteAll(d / "tree" / "a.txt", "a");
        WriteAll(d / "tree" / "s" / "zz.txt", "inside");
        WriteAll(d / "outside" / "zz.txt", "OUTSIDE, never to be copied");
        WriteAll(d / "out" / "sys.img", "OLD-S");
        WriteAll(d / "out" / "u.img", "OLD-U");
    }
    std::set<std::string> Out() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(d / "out"))
            names.insert(entry.path().filename().string());
        return names;
    }
};

const std::vector<std::string> kPair = {"--total",        "12M",         "--system",     "4",
                                        "--mode",         "inside",      "--system-dir", "tree/s",
                                        "--system-image", "out/sys.img", "--user-dir",   "tree",
                                        "--user-image",   "out/u.img"};

// ---------------------------------------------------------------------------------------------
// The tree changed under the build.

struct TreeRace {
    const char* name;
    const char* moment;
    void (*change)(const fs::path& d);
};

void PrintTo(const TreeRace& c, std::ostream* os) {
    *os << c.name;
}

void FolderToLink(const fs::path& d) {
    fs::rename(d / "tree" / "s", d / "tree" / "s.moved");
    fs::create_directory_symlink("../outside", d / "tree" / "s");
}
void FolderToFolder(const fs::path& d) {
    fs::rename(d / "tree" / "s", d / "tree" / "s.moved");
    fs::rename(d / "outside", d / "tree" / "s");
}
void FileToFile(const fs::path& d) {
    fs::rename(d / "outside" / "zz.txt", d / "tree" / "s" / "zz.txt");
}
void FileToLink(const fs::path& d) {
    fs::remove(d / "tree" / "s" / "zz.txt");
    fs::create_symlink("../../outside/zz.txt", d / "tree" / "s" / "zz.txt");
}

class ChangedTree : public testing::TestWithParam<std::tuple<TreeRace, const char*>> {};

TEST_P(ChangedTree, FailsNamingTheEntryAndKeepsTheOldImages) {
    const auto& [race, policy] = GetParam();
    Workspace w;
    std::vector<std::string> args = {"--total",      "8M",       "--mode",     "inside",
                                     "--symlinks",   policy,     "--user-dir", "tree",
                                     "--user-image", "out/u.img"};
    kt48::test::PausedBuild build(args, w.d, w.d / "pause", race.moment);
    ASSERT_TRUE(build.Reached()) << build.Finish().err;
    race.change(w.d);
    const auto r = build.Finish();
    EXPECT_EQ(1, r.status) << r.err;
    // The plug-in met the change: it names the file and the system's reason (or its own).
    EXPECT_NE(std::string::npos, r.err.find("(the user image: cannot open 'tree/s/zz.txt': "))
        << r.err;
    EXPECT_EQ("OLD-U", Small(w.d / "out" / "u.img"));
    EXPECT_EQ((std::set<std::string>{"sys.img", "u.img"}), w.Out()) << "nothing left beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Races, ChangedTree,
    testing::Combine(
        testing::Values(TreeRace{"FolderToLinkAfterScan", "scanned", FolderToLink},
                        TreeRace{"FolderToLinkBetweenFiles", "user-file-2", FolderToLink},
                        TreeRace{"FolderToFolderBetweenFiles", "user-file-2", FolderToFolder},
                        TreeRace{"FileToFileAfterScan", "scanned", FileToFile},
                        TreeRace{"FileToLinkBetweenFiles", "user-file-2", FileToLink}),
        testing::Values("follow", "inside", "skip", "error")),
    [](const testing::TestParamInfo<std::tuple<TreeRace, const char*>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// ---------------------------------------------------------------------------------------------
// Names swapped under the build's own files.

// The temporary file is swapped for a link to someone's file before its extension: nothing
// reaches that file, the link is neither renamed into place nor removed.
TEST(SwappedName, TemporaryFileForALinkBeforeTheExtension) {
    Workspace w;
    WriteAll(w.d / "victim", "someone's");
    kt48::test::PausedBuild build(kPair, w.d, w.d / "pause", "user-extend");
    ASSERT_TRUE(build.Reached()) << build.Finish().err;
    ASSERT_TRUE(fs::exists(w.d / "out" / "u.tmp")) << "the user image's temporary name";
    fs::rename(w.d / "out" / "u.tmp", w.d / "out" / "moved.tmp");
    fs::create_symlink("../victim", w.d / "out" / "u.tmp");
    const auto r = build.Finish();
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("no longer the one this build made")) << r.err;
    EXPECT_EQ("someone's", Small(w.d / "victim"));
    EXPECT_TRUE(fs::is_symlink(w.d / "out" / "u.tmp"));
    EXPECT_EQ("OLD-S", Small(w.d / "out" / "sys.img")) << "the pair is kept together";
    EXPECT_EQ("OLD-U", Small(w.d / "out" / "u.img"));
}

// The image path is taken over right after the rename: nothing reaches the file now there (the
// extension was made before, through the build's own handle).
TEST(SwappedName, ImagePathAfterTheRename) {
    Workspace w;
    kt48::test::PausedBuild build(kPair, w.d, w.d / "pause", "renamed");
    ASSERT_TRUE(build.Reached()) << build.Finish().err;
    fs::rename(w.d / "out" / "u.img", w.d / "out" / "built.img");
    WriteAll(w.d / "out" / "u.img", "someone's");
    const auto r = build.Finish();
    EXPECT_EQ("someone's", Small(w.d / "out" / "u.img")) << r.err;
    EXPECT_EQ(8u << 20, fs::file_size(w.d / "out" / "built.img")) << "whole before the rename";
}

// The user image's path becomes a folder once the system image is in place: the build says
// which image replaced its path and leaves the folder alone.
TEST(SwappedName, UserPathForAFolderBetweenTheRenames) {
    Workspace w;
    kt48::test::PausedBuild build(kPair, w.d, w.d / "pause", "user-rename");
    ASSERT_TRUE(build.Reached()) << build.Finish().err;
    fs::remove(w.d / "out" / "u.img");
    fs::create_directory(w.d / "out" / "u.img");
    const auto r = build.Finish();
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("The system image replaced its path; the user image did not."))
        << r.err;
    EXPECT_NE("OLD-S", Small(w.d / "out" / "sys.img"));
    EXPECT_TRUE(fs::is_directory(w.d / "out" / "u.img"));
    EXPECT_TRUE(fs::is_empty(w.d / "out" / "u.img"));
    EXPECT_EQ((std::set<std::string>{"sys.img", "u.img"}), w.Out());
}

// ---------------------------------------------------------------------------------------------
// Folders of the workspace moved, replaced or linked elsewhere during the build.

// d/ws/proj/tree (the inputs, the build runs in d/ws/proj), old images in d/ws/out, d/victim a
// folder someone else owns. After the change, the output folder the build was given is at
// heldOut.
struct MovedWorkspace {
    kt48::test::TempDir dir;
    fs::path d = dir.path();
    MovedWorkspace() {
        fs::create_directories(d / "ws" / "proj" / "tree" / "s");
        fs::create_directories(d / "ws" / "out");
        fs::create_directories(d / "victim");
        fs::create_directories(d / "elsewhere");
        WriteAll(d / "ws" / "proj" / "tree" / "a.txt", "a");
        WriteAll(d / "ws" / "proj" / "tree" / "s" / "zz.txt", "inside");
        WriteAll(d / "ws" / "out" / "sys.img", "OLD-S");
        WriteAll(d / "ws" / "out" / "u.img", "OLD-U");
    }
};

struct FolderChange {
    const char* name;
    void (*change)(const fs::path& d);
    const char* heldOut; // where the output folder the build holds is afterwards
};

void PrintTo(const FolderChange& c, std::ostream* os) {
    *os << c.name;
}

// The project moves away and a link named like the output folder beside it leads elsewhere
// (relative paths from the old working folder would now land in d/victim).
void ProjectMoved(const fs::path& d) {
    fs::rename(d / "ws" / "proj", d / "elsewhere" / "proj");
    fs::create_directory_symlink("../victim", d / "elsewhere" / "out");
}
// The project is replaced by another with the same names.
void ProjectReplaced(const fs::path& d) {
    fs::rename(d / "ws" / "proj", d / "ws" / "proj.old");
    fs::create_directories(d / "ws" / "proj" / "tree" / "s");
    WriteAll(d / "ws" / "proj" / "tree" / "a.txt", "A, another file");
    WriteAll(d / "ws" / "proj" / "tree" / "s" / "zz.txt", "another file");
}
// The output folder moves and a link to someone else's folder takes its name.
void OutputLinked(const fs::path& d) {
    fs::rename(d / "ws" / "out", d / "ws" / "out.moved");
    fs::create_directory_symlink("../victim", d / "ws" / "out");
}
// The output folder moves and an empty folder takes its name.
void OutputReplaced(const fs::path& d) {
    fs::rename(d / "ws" / "out", d / "ws" / "out.moved");
    fs::create_directory(d / "ws" / "out");
}
// The whole workspace moves and a new one with an output folder takes its place.
void WorkspaceMoved(const fs::path& d) {
    fs::rename(d / "ws", d / "ws2");
    fs::create_directories(d / "ws" / "out");
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

class MovedFolder : public testing::TestWithParam<std::tuple<FolderChange, const char*>> {};

// Whenever the change comes, the build reads the trees from the folder it held and puts both new
// images into the folder it was given: nothing is read from a replacement, nothing is written
// anywhere else, nothing is left beside the images.
TEST_P(MovedFolder, BuildsFromAndIntoTheHeldFoldersOnly) {
    const auto& [change, moment] = GetParam();
    MovedWorkspace w;
    const std::vector<std::string> args = {"--total",        "12M",
                                           "--system",       "4",
                                           "--mode",         "inside",
                                           "--system-dir",   "tree/s",
                                           "--system-image", "../out/sys.img",
                                           "--user-dir",     "tree",
                                           "--user-image",   "../out/u.img"};
    kt48::test::PausedBuild build(args, w.d / "ws" / "proj", w.d / "pause", moment);
    ASSERT_TRUE(build.Reached()) << build.Finish().err;
    change.change(w.d);
    const auto r = build.Finish();
    EXPECT_EQ(0, r.status) << r.err;
    const fs::path held = w.d / change.heldOut;
    EXPECT_EQ((std::set<std::string>{"sys.img", "u.img"}), Names(held)) << r.err;
    const std::string system = ReadAll(held / "sys.img"), user = ReadAll(held / "u.img");
    EXPECT_EQ(4u << 20, system.size());
    EXPECT_EQ(8u << 20, user.size());
    for (const std::string* image : {&system, &user}) {
        EXPECT_NE(std::string::npos, image->find("inside")) << "the held tree's file";
        EXPECT_EQ(std::string::npos, image->find("another file")) << "a replacement's file";
    }
    EXPECT_TRUE(Names(w.d / "victim").empty()) << r.err;
    // The replacements made by the change hold only what the change put there.
    const std::set<std::string> nothing, project = {"out", "proj"};
    for (const char* other : {"ws/out", "ws2/out", "elsewhere"}) {
        const fs::path folder = w.d / other;
        if (folder != held && fs::is_directory(fs::symlink_status(folder))) {
            const std::set<std::string> names = Names(folder);
            EXPECT_TRUE(names == nothing || names == project) << other << ": " << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, MovedFolder,
    testing::Combine(testing::Values(FolderChange{"ProjectMoved", ProjectMoved, "ws/out"},
                                     FolderChange{"ProjectReplaced", ProjectReplaced, "ws/out"},
                                     FolderChange{"OutputLinked", OutputLinked, "ws/out.moved"},
                                     FolderChange{"OutputReplaced", OutputReplaced, "ws/out.moved"},
                                     FolderChange{"WorkspaceMoved", WorkspaceMoved, "ws2/out"}),
                     testing::Values("scanned", "system-file-1", "system-extend", "user-file-1",
                                     "user-extend", "system-rename", "user-rename")),
    [](const testing::TestParamInfo<std::tuple<FolderChange, const char*>>& info) {
        std::string moment = std::get<1>(info.param);
        for (char& c : moment)
            c = c == '-' ? '_' : c;
        return std::string(std::get<0>(info.param).name) + "_" + moment;
    });

// Killed builds leave temporary files; a thousand of them beside the image do not stop the next
// build, which removes none of them.
TEST(StaleTemporaryFiles, AThousandDoNotBlockTheBuild) {
    Workspace w;
    WriteAll(w.d / "out" / "u.tmp", "stale");
    for (int n = 1; n < 1000; ++n)
        WriteAll(w.d / "out" / ("~" + std::to_string(n)), "stale");
    const auto r = kt48::test::RunKt48pack(
        {"build", "--total", "8M", "--user-dir", "tree", "--user-image", "out/u.img"},
        w.d.string());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1002u, w.Out().size()) << "sys.img, u.img and the thousand stale files";
    EXPECT_EQ("stale", Small(w.d / "out" / "~999"));
}

} // namespace
