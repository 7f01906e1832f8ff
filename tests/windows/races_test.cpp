// kt48pack.exe and the DLL under Wine with the host changed under a build at exactly the moment
// that matters (the test builds' pause points), and stopped there: Windows programs cannot
// rename the folders the build walks through or its temporary file (the handles deny it), a
// folder swapped behind Windows' back is caught by its identity, Ctrl+C leaves the old images
// or both new ones, and an image path of the longest length the plug-in takes builds.
//
// Built by the native presets, run by the windows preset's CTest, which names the programs:
//   KT48_WINE_RUN           cmake/wine-run
//   KT48_WINDOWS_KT48PACK   kt48pack.exe (the DLL lies beside it)
//   KT48_WINDOWS_PAUSED     kt48pack_paused.exe (Q31KT48Packer_paused.dll beside it)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "support/oracle.h"
#include "tools/run.h"
#include "windows/wine_host.h"

namespace fs = std::filesystem;
using kt48::test::Environment;
using kt48::test::ReadAll;
using kt48::test::WinePath;
using kt48::test::WriteAll;

namespace {

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The names in folder once they are the expected ones, or after ten seconds: Wine's server
// removes a file marked for deletion when it closes the handles of the process that ended, a
// moment after the process is gone.
std::set<std::string> NamesSettled(const fs::path& folder, const std::set<std::string>& expected) {
    std::set<std::string> names = Names(folder);
    for (int i = 0; i < 10000 && names != expected; ++i) {
        ::usleep(1000);
        names = Names(folder);
    }
    return names;
}

std::string Small(const fs::path& path) {
    const std::string bytes = ReadAll(path);
    return bytes.size() < 64 ? bytes : std::to_string(bytes.size()) + " bytes";
}

// One Wine prefix for the whole program, with a server that stays meanwhile: each Wine start
// then takes a fraction of a second. The server runs on in the background, so none of the
// test's pipes may reach it.
class WinePrefix : public ::testing::Environment {
  public:
    void SetUp() override {
        prefix_ = std::make_unique<oracle::TempDir>();
        kt48::test::Shell("WINEPREFIX=" + kt48::test::Quote(prefix_->path()) +
                          " wineserver -p </dev/null >/dev/null 2>&1");
    }
    void TearDown() override {
        oracle::RunCommand({"wineserver", "-k"}, {"WINEPREFIX=" + prefix_->path()});
        prefix_.reset();
    }
    static std::string Path() { return s_instance->prefix_->path(); }
    static inline WinePrefix* s_instance = nullptr;

  private:
    std::unique_ptr<oracle::TempDir> prefix_;
};

const auto* const kPrefix = [] {
    WinePrefix::s_instance = new WinePrefix;
    return ::testing::AddGlobalTestEnvironment(WinePrefix::s_instance);
}();

class WineRaces : public ::testing::Test {
  protected:
    void SetUp() override {
        wineRun_ = Environment("KT48_WINE_RUN");
        product_ = Environment("KT48_WINDOWS_KT48PACK");
        paused_ = Environment("KT48_WINDOWS_PAUSED");
        ASSERT_FALSE(wineRun_.empty() || product_.empty() || paused_.empty())
            << "run by the windows preset's CTest, which names the Windows programs";
        fs::create_directories(d_ / "tree" / "s");
        fs::create_directories(d_ / "outside");
        fs::create_directories(d_ / "out");
        WriteAll(d_ / "tree" / "a.txt", "a");
        WriteAll(d_ / "tree" / "s" / "zz.txt", "inside");
        WriteAll(d_ / "outside" / "zz.txt", "OUTSIDE, never to be copied");
        WriteAll(d_ / "out" / "sys.img", "OLD-S");
        WriteAll(d_ / "out" / "u.img", "OLD-U");
    }

    std::vector<std::string> Env() const {
        return {"WINEPREFIX=" + WinePrefix::Path(), "WINEDEBUG=-all",
                "SOURCE_DATE_EPOCH=1700000000"};
    }

    // A pair build by the test build of kt48pack.exe, to stop at moment.
    std::unique_ptr<kt48::test::ChildProcess> Paused(const std::string& moment) {
        const fs::path module = fs::path(paused_).parent_path() / "Q31KT48Packer_paused.dll";
        kt48::test::ChildOptions options;
        options.env = Env();
        options.env.push_back("KT48_PAUSE_DIR=" + WinePath(d_ / "pause"));
        options.env.push_back("KT48_PAUSE_AT=" + moment);
        fs::create_directories(d_ / "pause");
        return std::make_unique<kt48::test::ChildProcess>(
            wineRun_,
            std::vector<std::string>{paused_, "build", "--module", WinePath(module), "--total",
                                     "12M", "--system", "4", "--mode", "inside", "--system-dir",
                                     "tree/s", "--system-image", "out/sys.img", "--user-dir",
                                     "tree", "--user-image", "out/u.img"},
            d_.string(), options);
    }
    bool Reached(kt48::test::ChildProcess& child, const std::string& moment) {
        return Wrote(child, moment + ".reached");
    }
    // The paused build began handling a console event (Ctrl+C) at moment: Wine delivers it on
    // a thread of its own, which the build must have started before it is let go.
    bool Signalled(kt48::test::ChildProcess& child, const std::string& moment) {
        return Wrote(child, moment + ".signalled");
    }
    // The paused build wrote file into the pause folder (within a minute, while it runs).
    bool Wrote(kt48::test::ChildProcess& child, const std::string& file) {
        for (int i = 0; i < 60000; ++i) {
            if (fs::exists(d_ / "pause" / file))
                return true;
            if (!child.Running())
                return false;
            ::usleep(1000);
        }
        return false;
    }
    void Go(const std::string& moment) { WriteAll(d_ / "pause" / (moment + ".go"), ""); }
    // A command of Windows' own, in the same Wine session.
    int Windows(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {wineRun_, "cmd", "/c"};
        argv.insert(argv.end(), command.begin(), command.end());
        kt48::test::ChildOptions options;
        options.env = Env();
        return kt48::test::ChildProcess(argv[0], {argv.begin() + 1, argv.end()}, d_.string(),
                                        options)
            .Wait()
            .status;
    }

    kt48::test::TempDir dir_;
    fs::path d_ = dir_.path();
    std::string wineRun_, product_, paused_;
};

// While the build copies the user image's files, neither its temporary file nor a folder it
// walks through can be moved by a Windows program.
TEST_F(WineRaces, WindowsProgramsCannotMoveWhatTheBuildHolds) {
    auto build = Paused("user-file-2");
    ASSERT_TRUE(Reached(*build, "user-file-2")) << build->Wait().err;
    EXPECT_NE(0, Windows({"move", "out\\u.tmp", "out\\moved.tmp"}));
    EXPECT_NE(0, Windows({"rename", "tree", "tree2"}));
    Go("user-file-2");
    const auto r = build->Wait();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(fs::is_directory(d_ / "tree"));
    EXPECT_EQ(8u << 20, fs::file_size(d_ / "out" / "u.img"));
    EXPECT_EQ((std::set<std::string>{"sys.img", "u.img"}), Names(d_ / "out"));
}

// A folder swapped behind Windows' back (a Linux rename ignores Windows' sharing) is caught by
// the identity of the file read.
TEST_F(WineRaces, AFolderSwappedBehindWindowsBackIsNamed) {
    auto build = Paused("user-file-2");
    ASSERT_TRUE(Reached(*build, "user-file-2")) << build->Wait().err;
    fs::rename(d_ / "tree" / "s", d_ / "tree" / "s.moved");
    fs::rename(d_ / "outside", d_ / "tree" / "s");
    Go("user-file-2");
    const auto r = build->Wait();
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("zz.txt': it is no longer the file the host saw"))
        << r.err;
    EXPECT_EQ("OLD-S", Small(d_ / "out" / "sys.img"));
    EXPECT_EQ("OLD-U", Small(d_ / "out" / "u.img"));
}

struct WineStop {
    const char* moment;
    int signal;  // SIGINT reaches the build as Ctrl+C; Wine ends it at once on SIGKILL
    bool held;   // the moment lies where the build holds Ctrl+C until it has gone on
    int renamed; // images in place afterwards
    int status;
};

class WineStopped : public WineRaces, public ::testing::WithParamInterface<WineStop> {};

TEST_P(WineStopped, LeavesOldImagesOrBothNew) {
    const WineStop& c = GetParam();
    auto build = Paused(c.moment);
    ASSERT_TRUE(Reached(*build, c.moment)) << build->Wait().err;
    build->Signal(c.signal);
    // Ctrl+C ends the build from a thread of its own, or waits there for the held moment to
    // pass: the paused build is let go only into a held moment, once that thread has begun.
    if (c.signal == SIGINT) {
        ASSERT_TRUE(Signalled(*build, c.moment)) << "no Ctrl+C reached the paused build";
    }
    if (c.held) {
        Go(c.moment);
    }
    const auto r = build->Wait();
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.renamed >= 1, Small(d_ / "out" / "sys.img") != "OLD-S");
    EXPECT_EQ(c.renamed >= 2, Small(d_ / "out" / "u.img") != "OLD-U");
    if (c.signal == SIGINT) {
        const std::set<std::string> images{"sys.img", "u.img"};
        EXPECT_EQ(images, NamesSettled(d_ / "out", images))
            << "Ctrl+C removes the build's temporary files";
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, WineStopped,
                         ::testing::Values(WineStop{"user-file-2", SIGINT, false, 0, 130},
                                           WineStop{"user-rename", SIGINT, true, 2, 130},
                                           WineStop{"user-rename", SIGKILL, false, 1,
                                                    128 + SIGKILL}),
                         [](const ::testing::TestParamInfo<WineStop>& info) {
                             std::string name = info.param.moment;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name + (info.param.signal == SIGINT ? "_CtrlC" : "_Kill");
                         });

// The longest image path the plug-in takes (259 characters): its temporary name is no longer,
// so it builds on Windows too.
TEST_F(WineRaces, ImagePathOf259CharactersBuilds) {
    const std::string folder = WinePath(d_ / "out") + "\\";
    ASSERT_LT(folder.size() + 8, 259u);
    const std::string name = std::string(259 - folder.size() - 4, 'u') + ".img";
    kt48::test::ChildOptions options;
    options.env = Env();
    const auto r =
        kt48::test::ChildProcess(wineRun_,
                                 {product_, "build", "--total", "8M", "--mode", "inside",
                                  "--user-folder", "logs", "--user-image", folder + name},
                                 d_.string(), options)
            .Wait();
    ASSERT_EQ((folder + name).size(), 259u);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(8u << 20, fs::file_size(d_ / "out" / name));
}

} // namespace
