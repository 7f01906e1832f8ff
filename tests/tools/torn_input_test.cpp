// kt48pack build with an input written in place while the plug-in copies it (same size, so its
// length says nothing): the build fails naming the file and leaves both old images, as tar's
// "file changed as we read it", instead of an image holding a file that never existed. A run
// left alone at the same moments builds the bytes of an uninterrupted build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "paused_build.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::WriteAll;

namespace {

// More than the plug-in's 1 MiB block, so that a moment falls in the middle of its copy.
constexpr std::size_t kLargeInput = 3 << 20;
constexpr std::size_t kPage = 4096;

// d/sys/s.txt; d/tree/a.bin (kLargeInput bytes); old images in d/out.
struct Workspace {
    kt48::test::TempDir dir;
    fs::path d = dir.path();
    Workspace() {
        fs::create_directories(d / "sys");
        fs::create_directories(d / "tree");
        fs::create_directories(d / "out");
        WriteAll(d / "sys" / "s.txt", "system");
        std::string bytes(kLargeInput, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 23);
        WriteAll(d / "tree" / "a.bin", bytes);
        WriteAll(d / "out" / "sys.img", "OLD-S");
        WriteAll(d / "out" / "u.img", "OLD-U");
    }
};

const std::vector<std::string> kPair = {"--total",        "12M",         "--system",     "4",
                                        "--mode",         "inside",      "--system-dir", "sys",
                                        "--system-image", "out/sys.img", "--user-dir",   "tree",
                                        "--user-image",   "out/u.img"};

// The first and the last 4 KiB rewritten in place: the size stays.
void RewriteEnds(const fs::path& file) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::string page(kPage, 'X');
    io.write(page.data(), page.size());
    io.seekp(kLargeInput - kPage);
    io.write(page.data(), page.size());
    ASSERT_TRUE(io.good());
}

// Only the modification time moves (touch -m -d 2001-01-01), the bytes stay.
void Touch(const fs::path& file) {
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
    fs::last_write_time(file, then);
}

struct TornCase {
    const char* name;
    const char* moment;
    void (*change)(const fs::path& file);
};

void PrintTo(const TornCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedInput : public testing::TestWithParam<TornCase> {};

TEST_P(ChangedInput, FailsNamingTheFileAndKeepsBothOldImages) {
    const TornCase& c = GetParam();
    Workspace w;
    kt48::test::PausedBuild build(kPair, w.d, w.d / "pause", c.moment);
    ASSERT_TRUE(build.Reached()) << build.Finish().err;
    c.change(w.d / "tree" / "a.bin");
    const auto r = build.Finish();
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("'tree/a.bin'")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("changed during the build")) << r.err;
    EXPECT_EQ("OLD-S", ReadAll(w.d / "out" / "sys.img"));
    EXPECT_EQ("OLD-U", ReadAll(w.d / "out" / "u.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedInput,
    testing::Values(TornCase{"RewrittenMidCopy", "copied-first-block", RewriteEnds},
                    TornCase{"TouchedMidCopy", "copied-first-block", Touch},
                    TornCase{"RewrittenBeforeItsCopy", "user-file-1", RewriteEnds},
                    TornCase{"TouchedBeforeItsCopy", "user-file-1", Touch}),
    kt48::test::CaseName());

// Paused mid-copy but left alone, the build gives the bytes of one never paused.
TEST(UnchangedInput, BuildsTheBytesOfAnUninterruptedBuild) {
    Workspace w;
    {
        kt48::test::PausedBuild build(kPair, w.d, w.d / "pause", "copied-first-block");
        ASSERT_TRUE(build.Reached()) << build.Finish().err;
        const auto r = build.Finish();
        ASSERT_EQ(0, r.status) << r.err;
    }
    const std::string paused = ReadAll(w.d / "out" / "u.img");
    const std::string pausedSystem = ReadAll(w.d / "out" / "sys.img");
    std::vector<std::string> args = {"build"};
    args.insert(args.end(), kPair.begin(), kPair.end());
    const auto r = kt48::test::RunKt48pack(args, w.d.string(), {"SOURCE_DATE_EPOCH=1700000000"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(paused == ReadAll(w.d / "out" / "u.img"));
    EXPECT_TRUE(pausedSystem == ReadAll(w.d / "out" / "sys.img"));
    EXPECT_GT(paused.size(), kLargeInput);
}

} // namespace
