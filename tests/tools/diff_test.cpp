// kt48pack diff on builds that differ in one thing each, on copies, and against an image
// mkfs.fat and mcopy wrote from the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::JsonField;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

// The lines diff printed before its summary line.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (!lines.empty())
        lines.pop_back();
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class Diff : public ::testing::Test {
  protected:
    void SetUp() override { kt48::test::MakeSampleTree(d / "tree"); }

    // A tree built into image (in the test's folder) with more options, at the epoch env gives.
    void Build(const std::string& image, const std::vector<std::string>& more = {},
               const std::string& env = kEpoch) {
        std::vector<std::string> args = {"build",  "--total",    "32M",  "--mode",
                                         "inside", "--user-dir", "tree", "--user-image",
                                         image,    "-q"};
        args.insert(args.end(), more.begin(), more.end());
        if (std::find(more.begin(), more.end(), "--user-label") == more.end())
            args.insert(args.end(), {"--user-label", "KT48 USER"});
        const auto r = RunKt48pack(args, d.string(), {env});
        ASSERT_EQ(0, r.status) << r.err;
    }
    kt48::test::RunResult Run(const std::string& a, const std::string& b,
                              const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"diff", a, b};
        args.insert(args.end(), more.begin(), more.end());
        return RunKt48pack(args, d.string());
    }
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
};

// Two builds of one tree at other SOURCE_DATE_EPOCH values: every folder and file, and nothing
// else, has "stamps differ".
TEST_F(Diff, OtherEpochGivesStampsOnEveryEntryOnly) {
    Build("a.img");
    Build("b.img", {}, "SOURCE_DATE_EPOCH=1704067200");
    const auto r = Run("a.img", "b.img");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const std::vector<std::string> lines = Lines(r.out);
    // The sample tree: 6 folders, 6 files.
    EXPECT_EQ(12u, lines.size()) << r.out;
    for (const std::string& line : lines)
        EXPECT_NE(std::string::npos,
                  line.find(": stamps differ (modified A 2023-11-14 22:13:20, B 2024-01-01 "
                            "00:00:00; created and accessed too)"))
            << line;
    EXPECT_NE(std::string::npos, r.out.find("'data/deep/deeper/big.bin': stamps differ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("'empty/': stamps differ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("differ: 12 differences\n")) << r.out;

    const auto json = Run("a.img", "b.img", {"--json"});
    EXPECT_EQ(1, json.status);
    const fs::path doc = d / "diff.json";
    WriteAll(doc, json.out);
    EXPECT_EQ("False", JsonField(doc, "same"));
    EXPECT_EQ("stamps", JsonField(doc, "differences.11.kind"));
    EXPECT_EQ("[]", JsonField(doc, "images.0.findings"));
}

// An image and its copy hold the same; -q says it by the exit status alone.
TEST_F(Diff, CopyHoldsTheSame) {
    Build("a.img");
    fs::copy_file(d / "a.img", d / "copy.img");
    const auto r = Run("a.img", "copy.img");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("'a.img' (A) and 'copy.img' (B) hold the same\n", r.out);
    const auto quiet = Run("a.img", "copy.img", {"-q"});
    EXPECT_EQ(0, quiet.status);
    EXPECT_EQ("", quiet.out);
    // A compact build of the same holds the same too: its missing tail reads as zeros.
    Build("compact.img", {"--compact"});
    const auto compact = Run("a.img", "compact.img");
    EXPECT_EQ(0, compact.status) << compact.out;
    EXPECT_NE(std::string::npos, compact.out.find("note: the files' lengths differ"))
        << compact.out;
}

struct ChangeCase {
    const char* name;
    std::function<void(const fs::path& dir)> change; // on the tree, or on the image b.img
    std::vector<std::string> options;                // for the build of b.img
    std::vector<std::string> lines;                  // all diff gives, in its order
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class DiffChange : public Diff, public ::testing::WithParamInterface<ChangeCase> {};

// One change each, and its own line: exit 1.
TEST_P(DiffChange, GivesItsOwnLine) {
    const ChangeCase& c = GetParam();
    Build("a.img");
    if (c.options.empty() || c.options.front() != "image") {
        c.change(d);
        Build("b.img", c.options);
    } else {
        fs::copy_file(d / "a.img", d / "b.img");
        c.change(d);
    }
    const auto r = Run("a.img", "b.img");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(Joined(c.lines), Joined(Lines(r.out)));
}

// Bytes of b.img at offset replaced by bytes.
void Patch(const fs::path& dir, uint64_t offset, const std::string& bytes) {
    std::string image = ReadAll(dir / "b.img");
    image.replace(offset, bytes.size(), bytes);
    WriteAll(dir / "b.img", image);
}

// The volume of a 32M "inside" build starts at sector 64.
constexpr uint64_t kVolume = 64 * 512;

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffChange,
    ::testing::Values(
        ChangeCase{"ChangedFile",
                   [](const fs::path& dir) { WriteAll(dir / "tree" / "readme.txt", "HELLO\n"); },
                   {},
                   {"'readme.txt': content differs (6 bytes)"}},
        ChangeCase{"AddedFolder",
                   [](const fs::path& dir) {
                       fs::create_directories(dir / "tree" / "new" / "inner");
                       WriteAll(dir / "tree" / "new" / "inner" / "n.txt", "new\n");
                   },
                   {},
                   {"free clusters: A 4068, B 4065",
                    "'new/': folder only in B (1 folder, 1 file, 4 bytes)"}},
        ChangeCase{"OtherLabel",
                   [](const fs::path&) {},
                   {"--user-label", "OTHER"},
                   {"boot sector label: A \"KT48 USER\", B \"OTHER\"",
                    "root folder label: A \"KT48 USER\", B \"OTHER\""}},
        ChangeCase{"OtherSerial",
                   [](const fs::path& dir) { Patch(dir, kVolume + 39, "\x78\x56\x34\x12"); },
                   {"image"},
                   {"serial: A FFFF-FFFF, B 1234-5678"}},
        ChangeCase{"RemovedFile",
                   [](const fs::path& dir) { fs::remove(dir / "tree" / "data" / "zero.bin"); },
                   {},
                   {"'data/zero.bin': file only in A (0 bytes)"}},
        ChangeCase{"ByteInFreeSpace",
                   [](const fs::path& dir) { Patch(dir, kVolume + 512 * 20000, "x"); },
                   {"image"},
                   {"same files and fields, but 1 byte differs, the first at byte 10272768: "
                    "data cluster 1247 (byte 7680 of it)"}}),
    kt48::test::CaseName());

// The same files registered in another order lie in other clusters; diff says so and names
// the first.
TEST_F(Diff, SameFilesInOtherClusters) {
    WriteAll(d / "a.txt", "aaa\n");
    WriteAll(d / "b.txt", "bbbb\n");
    const auto one = RunKt48pack({"build", "--total", "16M", "--user-file", "/=a.txt",
                                  "--user-file", "/=b.txt", "--user-image", "one.img", "-q"},
                                 d.string(), {kEpoch});
    ASSERT_EQ(0, one.status) << one.err;
    const auto two = RunKt48pack({"build", "--total", "16M", "--user-file", "/=b.txt",
                                  "--user-file", "/=a.txt", "--user-image", "two.img", "-q"},
                                 d.string(), {kEpoch});
    ASSERT_EQ(0, two.status) << two.err;
    const auto r = Run("one.img", "two.img");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("same files, placed in other clusters: 2 entries start elsewhere, the first "
              "'b.txt' (cluster 3 in A, 2 in B)\n",
              Joined(Lines(r.out)));
}

// mkfs.fat + mcopy against our build of the same tree: the same files with the same content
// (no line says otherwise), and what differs is what each writer chooses.
TEST_F(Diff, MkfsImageComparedMeaningfully) {
    Build("ours.img");
    ASSERT_EQ("",
              kt48::test::MakePartitionedImage(d / "mkfs.img", 65536, 16, d / "tree", "KT48 USER"));
    const auto r = Run("mkfs.img", "ours.img");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("", r.err);
    for (const char* expected :
         {"OEM name: A \"mkfs.fat\", B \"MSWIN4.1\"", "serial: A 1234-5678, B FFFF-FFFF",
          "'readme.txt': attributes differ (A 0x20 archive, B 0x00 none)",
          "'readme.txt': stamps differ"})
        EXPECT_NE(std::string::npos, r.out.find(expected)) << expected << "\n" << r.out;
    for (const char* absent : {"content differs", "size differs", "only in", "layout:"})
        EXPECT_EQ(std::string::npos, r.out.find(absent)) << absent << "\n" << r.out;
}

// A damaged volume gives its findings (and 2), not a diff that takes its broken chain for content.
TEST_F(Diff, DamagedImageGivesItsFindings) {
    Build("a.img");
    fs::copy_file(d / "a.img", d / "b.img");
    // The first FAT's entry of cluster 2 (the first folder's only cluster) marked free.
    Patch(d, kVolume + 512 + 2 * 2, std::string(2, '\0'));
    const auto r = Run("a.img", "b.img");
    EXPECT_EQ(2, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("kt48pack: warning: 'b.img': ")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("'a.img'")) << r.err;
    const auto json = Run("a.img", "b.img", {"--json"});
    EXPECT_EQ(2, json.status);
    const fs::path doc = d / "diff.json";
    WriteAll(doc, json.out);
    EXPECT_EQ("[]", JsonField(doc, "images.0.findings"));
    EXPECT_NE("[]", JsonField(doc, "images.1.findings"));
    EXPECT_EQ("b.img", JsonField(doc, "images.1.image"));
}

// Usage errors and images that cannot be read give 2, as cmp and diff do.
TEST_F(Diff, TroubleIsTwo) {
    Build("a.img");
    EXPECT_EQ(2, Run("a.img", "missing.img").status);
    WriteAll(d / "junk.img", std::string(4096, 'j'));
    const auto junk = Run("a.img", "junk.img");
    EXPECT_EQ(2, junk.status);
    EXPECT_NE(std::string::npos, junk.err.find("'junk.img'")) << junk.err;
    EXPECT_EQ(2, RunKt48pack({"diff", "a.img"}, d.string()).status);
    EXPECT_EQ(2, RunKt48pack({"diff", "a.img", "a.img", "a.img"}, d.string()).status);
    EXPECT_EQ(2, RunKt48pack({"diff", "--bogus", "a.img", "a.img"}, d.string()).status);
}

} // namespace
