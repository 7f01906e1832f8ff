// kt48pack build stopped part way and failing for a cause it can see: a stopped build leaves
// each image path holding its old image or the whole new one and, when it could clean up, none
// of the temporary files it made, and nothing that was there before goes; a failure names the
// cause after the plug-in's message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "paused_build.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::WriteAll;

namespace {

// Every file in folder with its bytes (small files) or its size (large ones).
std::map<std::string, std::string> Listing(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const uintmax_t size = entry.file_size();
        files[entry.path().filename().string()] =
            size < 64 ? ReadAll(entry.path()) : std::to_string(size) + " bytes";
    }
    return files;
}

struct StopCase {
    const char* name;
    int signal;
    bool cleansUp; // the signal can be caught
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedBuild : public ::testing::TestWithParam<StopCase> {};

// A large sparse input keeps the plug-in copying long enough to be stopped once the image
// being written has grown past 1 MiB.
TEST_P(StoppedBuild, LeavesNoImage) {
    const StopCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    fs::create_directories(d / "out");
    WriteAll(d / "tree" / "big.bin", "");
    fs::resize_file(d / "tree" / "big.bin", 128u << 20);
    // Names the plug-in's temporary files would take, held by someone else before the build.
    WriteAll(d / "out" / "u.img.tmp", "keep");
    WriteAll(d / "out" / "u.tmp", "keep too");
    const auto before = Listing(d / "out");

    kt48::test::ChildProcess child(
        KT48PACK_EXE,
        {"build", "--total", "160M", "--user-dir", "tree", "--user-image", "out/u.img"},
        d.string());
    std::string grown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (grown.empty() && child.Running() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(d / "out"))
            if (entry.file_size() > (1u << 20))
                grown = entry.path().filename().string();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child.Signal(c.signal);
    const auto r = child.Wait();
    if (r.err.find("no space left") != std::string::npos)
        GTEST_SKIP() << "too little space in " << d << " for the build: " << r.err;
    ASSERT_FALSE(grown.empty()) << "the build ended before it grew an image: " << r.err;
    EXPECT_EQ(128 + c.signal, r.status) << r.err;
    if (!c.cleansUp && grown == "u.img")
        GTEST_SKIP() << "this plug-in writes the image in place, which a killed build leaves";
    EXPECT_FALSE(fs::exists(d / "out" / "u.img")) << "a half image at the path";
    auto after = Listing(d / "out");
    if (!c.cleansUp)
        after.erase(grown); // a killed build leaves its temporary file; nothing else changes
    EXPECT_EQ(before, after);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBuild,
                         ::testing::Values(StopCase{"Interrupt", SIGINT, true},
                                           StopCase{"Terminate", SIGTERM, true},
                                           StopCase{"HangUp", SIGHUP, true},
                                           StopCase{"Kill", SIGKILL, false}),
                         kt48::test::CaseName());

// ---------------------------------------------------------------------------------------------
// A system and user pair stopped at each moment of a fixed schedule by each stop signal.

// The moments, in the order a build passes them. From "system-rename" on the stop signals are
// held: a catchable one is handled once both images are in place.
struct Moment {
    const char* name;
    int renamed; // images renamed into place at this moment: 0, 1 (the system image), or 2
    bool held;
};
constexpr Moment kMoments[] = {
    {"scanned", 0, false},     {"system-file-1", 0, false}, {"user-file-1", 0, false},
    {"user-file-2", 0, false}, {"user-extend", 0, false},   {"system-rename", 0, true},
    {"user-rename", 1, true},  {"renamed", 2, true},
};

struct Stop {
    const char* name;
    int signal;
};
constexpr Stop kStops[] = {
    {"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Pipe", SIGPIPE}, {"Kill", SIGKILL}};

void PrintTo(const Moment& m, std::ostream* os) {
    *os << m.name;
}
void PrintTo(const Stop& s, std::ostream* os) {
    *os << s.name;
}

class StopSchedule : public ::testing::TestWithParam<std::tuple<Moment, Stop>> {};

// A new image starts with its partition table and holds its whole disk; an old one is the text
// the test left there.
std::string State(const fs::path& image, const std::string& old, uintmax_t disk) {
    const std::string bytes = ReadAll(image);
    if (bytes == old)
        return "old";
    if (bytes.size() == disk && bytes.substr(510, 2) == "\x55\xAA")
        return "new";
    return "neither (" + std::to_string(bytes.size()) + " bytes)";
}

TEST_P(StopSchedule, LeavesOldImagesOrBothNew) {
    const auto& [moment, stop] = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree" / "s");
    fs::create_directories(d / "out");
    WriteAll(d / "tree" / "a.txt", "a");
    WriteAll(d / "tree" / "s" / "zz.txt", std::string(5000, 'z'));
    WriteAll(d / "out" / "sys.img", "OLD-S");
    WriteAll(d / "out" / "u.img", "OLD-U");
    WriteAll(d / "out" / "u.tmp", "someone else's"); // the user image's first temporary name
    kt48::test::PausedBuild build({"--total", "12M", "--system", "4", "--mode", "inside",
                                   "--system-dir", "tree/s", "--system-image", "out/sys.img",
                                   "--user-dir", "tree", "--user-image", "out/u.img"},
                                  d, d / "pause", moment.name);
    ASSERT_TRUE(build.Reached()) << build.Finish().err;
    build.Signal(stop.signal);
    if (!moment.held)
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // stopped while it waits
    const auto r = build.Finish();
    EXPECT_EQ(128 + stop.signal, r.status) << r.err;

    // Caught or held, a stop never splits the pair; only SIGKILL between the renames does.
    const bool kill = stop.signal == SIGKILL;
    const int renamed = kill ? moment.renamed : moment.held ? 2 : 0;
    EXPECT_EQ(renamed >= 1 ? "new" : "old", State(d / "out" / "sys.img", "OLD-S", 4u << 20));
    EXPECT_EQ(renamed >= 2 ? "new" : "old", State(d / "out" / "u.img", "OLD-U", 8u << 20));
    EXPECT_TRUE(ReadAll(d / "out" / "u.tmp") == "someone else's");
    if (!kill) {
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(d / "out"))
            left.insert(entry.path().filename().string());
        EXPECT_EQ((std::set<std::string>{"sys.img", "u.img", "u.tmp"}), left)
            << "the build's temporary files are gone";
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, StopSchedule,
                         ::testing::Combine(::testing::ValuesIn(kMoments),
                                            ::testing::ValuesIn(kStops)),
                         [](const ::testing::TestParamInfo<std::tuple<Moment, Stop>>& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                std::get<1>(info.param).name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

struct CauseCase {
    const char* name;
    std::vector<std::string> args;
    const char* cause;
    uint64_t fileSizeLimit = 0;
    bool readOnlyOut = false;
    bool fakeRemovesInput = false; // the stand-in module fails after removing tree/a.txt
};

void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(FailureCause, IsNamed) {
    const CauseCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    fs::create_directories(d / "out");
    WriteAll(d / "tree" / "a.txt", "a");
    WriteAll(d / "tree" / "big.bin", std::string(2 << 20, 'b'));
    kt48::test::ChildOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    if (c.readOnlyOut) {
        fs::permissions(d / "out",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        if (::geteuid() == 0) {
            // Permissions do not stop root: the build runs as an unprivileged user.
            options.uid = 65534;
            fs::permissions(d, fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
            if (::access(KT48PACK_EXE, X_OK) != 0)
                GTEST_SKIP() << "kt48pack cannot run as another user here";
        } else if (::access((d / "out").c_str(), W_OK) == 0) {
            GTEST_SKIP() << "this user writes into read-only folders";
        }
    }
    std::vector<std::string> args = {"build", "--total",      "8M",       "--user-dir",
                                     "tree",  "--user-image", "out/u.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.fakeRemovesInput) {
        args.insert(args.end(), {"--module", KT48_FAKE_PACKER});
        options.env.push_back("KT48_FAKE_REMOVE=" + (d / "tree" / "a.txt").string());
    }
    const auto r = kt48::test::ChildProcess(KT48PACK_EXE, args, d.string(), options).Wait();
    if (options.uid >= 0 && r.status == 126)
        GTEST_SKIP() << "cannot switch to an unprivileged user";
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.cause)) << r.err;
    EXPECT_FALSE(fs::exists(d / "out" / "u.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureCause,
    ::testing::Values(
        CauseCase{"FileSizeLimitOfTheFullImage",
                  {"--mode", "inside"},
                  "the file-size limit (ulimit -f) is 1.0 MiB, the user image needs about 8.0 MiB",
                  1u << 20},
        CauseCase{"FileSizeLimitOfTheCompactImage",
                  {"--mode", "inside", "--compact"},
                  "the file-size limit (ulimit -f) is 1.0 MiB, the user image needs about 2.",
                  1u << 20},
        CauseCase{"ReadOnlyFolder", {}, "the folder 'out/' is not writable", 0, true},
        CauseCase{"InputVanished",
                  {},
                  "kt48pack: error: Fake build failure. (the user image: cannot open 'tree/a.txt': "
                  "No such file or directory)",
                  0,
                  false,
                  true}),
    kt48::test::CaseName());

// A full disk: the image folder is a 1 MiB file system of its own (tmpfs in a private mount
// namespace), too small for the tree; the build does not start and says so with figures.
TEST(FailureCause, TooLittleSpaceIsNamedBeforeTheBuild) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    fs::create_directories(d / "out");
    WriteAll(d / "tree" / "big.bin", std::string(2 << 20, 'b'));
    const std::string mount = "mount -t tmpfs -o size=1m kt48-test " + kt48::test::Quote("out");
    if (kt48::test::Shell("cd " + kt48::test::Quote(d.string()) + " && unshare -m sh -c " +
                          kt48::test::Quote(mount) + " 2>probe.txt") != 0)
        GTEST_SKIP() << "this system does not let the test mount a small file system";
    const std::string build = mount + " && " + kt48::test::Quote(KT48PACK_EXE) +
                              " build --total 8M --mode inside --user-dir tree --user-image "
                              "out/u.img 2>err.txt; echo $? >status.txt";
    kt48::test::Shell("cd " + kt48::test::Quote(d.string()) + " && unshare -m sh -c " +
                      kt48::test::Quote(build));
    EXPECT_EQ("1\n", ReadAll(d / "status.txt"));
    const std::string err = ReadAll(d / "err.txt");
    EXPECT_NE(std::string::npos,
              err.find("kt48pack: error: cannot write the images: no space left on 'out/': "))
        << err;
    EXPECT_NE(std::string::npos, err.find(" free, the image needs about 2.")) << err;
}

// The disk fills up while the build writes: the image folder is a 4 MiB file system of its own
// (tmpfs in a private mount namespace) that another file fills once the build has begun copying.
// The plug-in met the full disk, and kt48pack says so with the system's words and the file it
// was writing, keeping the old image.
TEST(FailureCause, ADiskThatFillsDuringTheBuildIsNamedByThePlugin) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    fs::create_directories(d / "out");
    fs::create_directories(d / "pause");
    WriteAll(d / "tree" / "a.bin", std::string(1 << 20, 'a'));
    WriteAll(d / "tree" / "b.bin", std::string(1 << 20, 'b'));
    const std::string mount = "mount -t tmpfs -o size=4m kt48-test " + kt48::test::Quote("out");
    if (kt48::test::Shell("cd " + kt48::test::Quote(d.string()) + " && unshare -m sh -c " +
                          kt48::test::Quote(mount) + " 2>probe.txt") != 0)
        GTEST_SKIP() << "this system does not let the test mount a small file system";
    const std::string build =
        mount + " && echo OLD > out/u.img && (KT48_PAUSE_DIR=pause KT48_PAUSE_AT=user-file-2 " +
        kt48::test::Quote(KT48PACK_PAUSED_EXE) + " build --module " +
        kt48::test::Quote(KT48_PAUSED_MODULE) +
        " --total 8M --mode inside --compact --user-dir tree --user-image out/u.img 2>err.txt;"
        " echo $? >status.txt) & while [ ! -e pause/user-file-2.reached ]; do sleep 0.01; done;"
        " dd if=/dev/zero of=out/filler bs=64k 2>/dev/null; touch pause/user-file-2.go; wait;"
        " cat out/u.img >old.txt; ls out >names.txt";
    kt48::test::Shell("cd " + kt48::test::Quote(d.string()) + " && unshare -m sh -c " +
                      kt48::test::Quote(build));
    EXPECT_EQ("1\n", ReadAll(d / "status.txt"));
    const std::string err = ReadAll(d / "err.txt");
    EXPECT_NE(std::string::npos, err.find("(the user image: cannot write 'out/u.tmp': No space "
                                          "left on device)"))
        << err;
    EXPECT_EQ("OLD\n", ReadAll(d / "old.txt"));
    EXPECT_EQ("filler\nu.img\n", ReadAll(d / "names.txt")) << "the temporary file is gone";
}

} // namespace
