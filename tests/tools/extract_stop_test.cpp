// kt48pack extract stopped at each moment of a file's writing: no temporary file of its own is
// left, a name holds the old file or the whole new one, never a part, and what others hold under
// the temporary names is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::WriteAll;

namespace {

struct StopCase {
    const char* name;
    const char* moment;
    int signal;
    bool force; // over an old file of the same name
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// Every file below folder with its bytes.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = ReadAll(entry.path());
    return files;
}

class StoppedExtract : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedExtract, LeavesNoTemporaryAndNoHalfFile) {
    const StopCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const std::string big(200000, 'b');
    fs::create_directories(d / "tree");
    WriteAll(d / "tree" / "big.bin", big);
    WriteAll(d / "tree" / "small.txt", "small\n");
    ASSERT_EQ("", kt48::test::MakePartitionedImage(d / "disk.img", 20480, 16, d / "tree", "STOP"));
    const fs::path dest = d / "out";
    fs::create_directories(dest);
    // What others hold under the names the temporary files would take first.
    WriteAll(dest / "big.tmp", "someone's");
    WriteAll(dest / "small.tmp", "someone else's");
    if (c.force) {
        WriteAll(dest / "big.bin", "old big");
        WriteAll(dest / "small.txt", "old small");
    }
    const auto before = Files(dest);

    const fs::path pause = d / "pause";
    fs::create_directories(pause);
    std::vector<std::string> args = {"extract", "--sync", (d / "disk.img").string(), dest.string()};
    if (c.force)
        args.insert(args.begin() + 1, "--force");
    kt48::test::ChildOptions options;
    options.env = {"KT48_PAUSE_DIR=" + pause.string(), std::string("KT48_PAUSE_AT=") + c.moment};
    kt48::test::ChildProcess child(KT48PACK_PAUSED_EXE, args, d.string(), options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(pause / (std::string(c.moment) + ".reached")) && child.Running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fs::exists(pause / (std::string(c.moment) + ".reached"))) << child.Wait().err;
    child.Signal(c.signal);
    const auto r = child.Wait();
    EXPECT_EQ(128 + c.signal, r.status) << r.err;

    // Each name holds what it held before or the whole file of the volume; nothing else is there.
    const std::map<std::string, std::string> whole = {{"big.bin", big}, {"small.txt", "small\n"}};
    for (const auto& [name, bytes] : Files(dest)) {
        const auto old = before.find(name);
        const auto extracted = whole.find(name);
        EXPECT_TRUE((old != before.end() && bytes == old->second) ||
                    (extracted != whole.end() && bytes == extracted->second))
            << name << " holds " << bytes.size() << " bytes";
    }
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE(fs::exists(dest / name)) << name << " went";
}

constexpr StopCase kCases[] = {
    {"TermWhenCreated", "extract-created", SIGTERM, false},
    {"TermWhenWritten", "extract-extend", SIGTERM, false},
    {"TermBeforeRename", "extract-rename", SIGTERM, false},
    {"IntWhenWrittenOverOld", "extract-extend", SIGINT, true},
    {"HupBeforeRenameOverOld", "extract-rename", SIGHUP, true},
    {"PipeWhenCreatedOverOld", "extract-created", SIGPIPE, true},
};

INSTANTIATE_TEST_SUITE_P(Moments, StoppedExtract, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
