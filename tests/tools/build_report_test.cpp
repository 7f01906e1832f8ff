// kt48pack build's reports with the real plug-in: --dry-run checks and plans without writing
// anything, and its plan is what the build then makes (inspect reads the free clusters back);
// --json gives the summary as one document; -q prints nothing on success; -v names each file
// as it is registered; device names are warned about and stored.
#include <gtest/gtest.h>

#include <filesystem>

#include "command_line.h"
#include "common/temp_dir.h"
#include "run.h"
#include "support/oracle.h"

namespace fs = std::filesystem;
using kt48::test::JsonField;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

struct Fixture {
    kt48::test::TempDir dir;
    fs::path d = dir.path();
    Fixture() {
        fs::create_directories(d / "t" / "docs");
        fs::create_directories(d / "t" / "empty");
        WriteAll(d / "t" / "a.txt", "alpha");
        WriteAll(d / "t" / "docs" / "manual.txt", std::string(70000, 'm'));
        WriteAll(d / "loader.bin", std::string(300, 'L'));
    }
    kt48::test::RunResult Run(std::vector<std::string> more) const {
        std::vector<std::string> args = {"build",        "--total",      "8M",    "--loader",
                                         "loader.bin",   "--user-dir",   "t",     "--user-image",
                                         "out/user.img", "--user-label", "REPORT"};
        return RunKt48pack(kt48::test::WithOptions(args, more), d.string());
    }
    fs::path Document(const std::string& text, const std::string& name) const {
        WriteAll(d / name, text);
        return d / name;
    }
};

TEST(DryRun, ChecksPlansAndWritesNothing) {
    Fixture f;
    const auto r = f.Run({"--dry-run"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(fs::exists(f.d / "out")) << "not even the image folder is made";
    for (const char* line :
         {"user image: out/user.img\n", "  FAT16, 1024-byte clusters, label \"REPORT\"\n",
          "  2 folders, 2 files, 70005 bytes\n", "  free after the build: ",
          "  loader area: 16 KiB in front of the image (mode ahead16), loader 300 bytes\n",
          "dry run: every check passed, nothing was written\n"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << "missing: " << line << r.out;
    const auto refused = f.Run({"--dry-run", "--exclude", "nothing", "--user-file", "/=gone.txt"});
    EXPECT_EQ(1, refused.status) << "a dry run makes every check";
}

// What a dry run plans is what the build makes: the same figures in both documents, and the
// free clusters it foresees are those the built volume reports.
TEST(DryRun, PlanIsWhatTheBuildMakes) {
    Fixture f;
    const auto plan = f.Run({"--dry-run", "--json"});
    ASSERT_EQ(0, plan.status) << plan.err;
    const fs::path planned = f.Document(plan.out, "plan.json");
    EXPECT_EQ("True", JsonField(planned, "dry_run"));
    const auto built = f.Run({"--json"});
    ASSERT_EQ(0, built.status) << built.err;
    const fs::path summary = f.Document(built.out, "summary.json");
    EXPECT_EQ("False", JsonField(summary, "dry_run"));
    // Every figure of the image alike: name, path, FAT type, cluster size, label, folders,
    // files, bytes, clusters, free clusters, loader area, mode, the file's length.
    const std::string image = JsonField(planned, "images.0");
    EXPECT_NE(std::string::npos, image.find("'free_clusters': ")) << image;
    EXPECT_EQ(image, JsonField(summary, "images.0"));
    EXPECT_EQ(std::to_string(fs::file_size(f.d / "out" / "user.img")),
              JsonField(summary, "images.0.file_bytes"));
    const auto inspect = RunKt48pack({"inspect", "--json", "out/user.img"}, f.d.string());
    ASSERT_EQ(0, inspect.status) << inspect.err;
    EXPECT_EQ(JsonField(f.Document(inspect.out, "inspect.json"), "volume.free_clusters"),
              JsonField(planned, "images.0.free_clusters"));
    EXPECT_EQ("[]", JsonField(summary, "warnings"));
}

TEST(Quiet, PrintsNothingOnSuccess) {
    Fixture f;
    // A label cut short and a device name would be warned about.
    WriteAll(f.d / "t" / "aux.h", "x");
    const auto r = f.Run({"-q", "--user-label", "MUCH TOO LONG A LABEL"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    const auto failed = f.Run({"--quiet", "--user-dir", "missing"});
    EXPECT_EQ(1, failed.status);
    EXPECT_NE(std::string::npos, failed.err.find("kt48pack: error: --user-dir: 'missing'"))
        << "errors as always: " << failed.err;
}

TEST(Verbose, NamesEachFileAsItIsRegistered) {
    Fixture f;
    const auto r = f.Run({"-v"});
    ASSERT_EQ(0, r.status) << r.err;
    for (const char* line : {"user: \\a.txt <- t/a.txt\n",
                             "user: \\docs\\manual.txt <- t/docs/manual.txt\n", "user: \\empty\n"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << "missing: " << line << r.out;
    const auto json = f.Run({"-v", "--json"});
    ASSERT_EQ(0, json.status) << json.err;
    EXPECT_NE(std::string::npos, json.err.find("user: \\a.txt <- t/a.txt\n"))
        << "beside a JSON document the list goes to standard error";
    EXPECT_EQ("user", JsonField(f.Document(json.out, "v.json"), "images.0.name"));
}

// CON, AUX and the others are stored (the volume takes them), each with a warning that names it;
// the JSON summary carries the warnings too.
TEST(DeviceNames, AreWarnedAboutAndStored) {
    Fixture f;
    WriteAll(f.d / "t" / "con.txt", "c");
    WriteAll(f.d / "t" / "docs" / "Lpt1", "l");
    const auto r = f.Run({"--json"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("kt48pack: warning: user volume: file 't/con.txt' is stored as "
                         "\\con.txt, which Windows and DOS take for the device CON"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("take for the device LPT1")) << r.err;
    const fs::path doc = f.Document(r.out, "d.json");
    EXPECT_NE(std::string::npos, JsonField(doc, "warnings.0").find("device")) << r.out;
    const std::string image = (f.d / "out" / "user.img").string();
    const oracle::CommandResult listing =
        oracle::Mdir(image, oracle::ReadFirstPartition(image, 16384).offset(), "::/");
    EXPECT_NE(std::string::npos, listing.output.find("CON      TXT")) << listing.output;
}

} // namespace
