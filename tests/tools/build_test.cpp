// kt48pack build with the real plug-in: the example, every packing layout, reproducible images
// and the capacity check at its edge; the images judged by fsck.fat, mtools and 7-Zip.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"
#include "support/oracle.h"

namespace fs = std::filesystem;
using kt48::test::JsonField;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

const fs::path kExample = KT48_EXAMPLE_DIR;

// inspect --json of an image, kept in a file for JsonField.
fs::path Inspect(const fs::path& image, const fs::path& dir) {
    const auto r = RunKt48pack({"inspect", "--json", image.string()}, dir.string());
    EXPECT_EQ(0, r.status) << r.err;
    const fs::path doc = dir / (image.filename().string() + ".json");
    WriteAll(doc, r.out);
    return doc;
}

uint64_t Number(const fs::path& doc, const std::string& path) {
    return std::stoull(JsonField(doc, path));
}

// The independent readers agree with the tree the image was built from: fsck.fat finds
// nothing, mcopy and kt48pack extract both give back the expected tree byte for byte.
void ExpectVolumeHolds(const fs::path& image, const fs::path& expected, const fs::path& work) {
    const fs::path doc = Inspect(image, work);
    const uint64_t offset = Number(doc, "volume.offset");
    const uint64_t size = Number(doc, "partitions.0.sectors") * 512;
    const oracle::FsckReport fsck = oracle::FsckPartition(image.string(), offset, size);
    EXPECT_TRUE(fsck.Clean()) << image << ": " << fsck.Describe();
    const fs::path mcopied = work / (image.filename().string() + ".mcopy");
    fs::create_directories(mcopied);
    const oracle::CommandResult m = oracle::McopyAll(image.string(), offset, mcopied.string());
    EXPECT_EQ(0, m.exitCode) << m.output;
    EXPECT_EQ("", oracle::CompareTrees(expected.string(), mcopied.string())) << "mcopy " << image;
    const fs::path extracted = work / (image.filename().string() + ".extract");
    const auto x = RunKt48pack({"extract", image.string(), extracted.string()}, work.string());
    EXPECT_EQ(0, x.status) << x.err;
    EXPECT_EQ("", oracle::CompareTrees(expected.string(), extracted.string()))
        << "extract " << image;
}

// The README's command: the example project builds, and both images hold what it names.
TEST(Build, ExampleBuildsAndInspects) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const auto r = RunKt48pack({"build", "--project", (kExample / "basic.ini").string(),
                                "--user-image", "out/user.img", "--system-image", "out/system.img"},
                               dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err) << "no progress line when standard error is not a terminal";
    EXPECT_NE(std::string::npos, r.out.find("user image: out/user.img")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("label \"KT48 USER\"")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("6 folders, 6 files, 5447 bytes copied")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("2 folders, 2 files, 12308 bytes copied")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("built in ")) << r.out;

    const auto text = RunKt48pack({"inspect", "out/user.img"}, dir.path());
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("loader ahead of the image: 16 KiB area, 418 bytes "
                                               "used"))
        << text.out;
    EXPECT_NE(std::string::npos,
              text.out.find("docs/manuals/KT48 user manual, second edition.txt"));
    EXPECT_NE(std::string::npos, text.out.find(u8"données/café.txt"));
    EXPECT_NE(std::string::npos, text.out.find("logs/"));

    const fs::path user = Inspect(d / "out" / "user.img", d);
    EXPECT_EQ("ahead16", JsonField(user, "layout"));
    EXPECT_EQ("418", JsonField(user, "loader_area.used"));
    EXPECT_EQ("KT48 USER", JsonField(user, "volume.boot_label"));
    EXPECT_EQ("KT48 USER", JsonField(user, "volume.root_label"));
    const fs::path system = Inspect(d / "out" / "system.img", d);
    EXPECT_EQ("plain", JsonField(system, "layout"));
    EXPECT_EQ("KT48 SYS", JsonField(system, "volume.root_label"));
    EXPECT_EQ(ReadAll(kExample / "loader.bin"), ReadAll(d / "out" / "user.img").substr(0, 418));

    const fs::path expected = d / "expected";
    fs::copy(kExample / "user", expected, fs::copy_options::recursive);
    fs::copy_file(kExample / "readme.txt", expected / "readme.txt");
    fs::create_directories(expected / "logs");
    ExpectVolumeHolds(d / "out" / "user.img", expected, d);
    ExpectVolumeHolds(d / "out" / "system.img", kExample / "system", d);
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> options;
    const char* layout;
    const char* fat;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildLayout : public ::testing::TestWithParam<LayoutCase> {};

// Each packing mode and FAT type: the loader where the layout puts it, the tree intact.
TEST_P(BuildLayout, ImageHoldsTreeAndLoader) {
    const LayoutCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    kt48::test::MakeSampleTree(d / "tree");
    std::string loader(700, '\0');
    for (size_t i = 0; i < loader.size(); ++i)
        loader[i] = static_cast<char>(i * 7 + 1);
    WriteAll(d / "loader.bin", loader);
    WriteAll(d / "root.txt", "root file\n");
    std::vector<std::string> args = {"build",      "--user-image", "user.img", "--loader",
                                     "loader.bin", "--user-dir",   "tree",     "--root-file",
                                     "root.txt",   "--user-label", "LAYOUT"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = RunKt48pack(args, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    const fs::path doc = Inspect(d / "user.img", d);
    EXPECT_EQ(c.layout, JsonField(doc, "layout"));
    EXPECT_EQ(c.fat, JsonField(doc, "volume.fat"));
    EXPECT_EQ("700", JsonField(doc, "loader_area.used"));
    const std::string image = ReadAll(d / "user.img");
    const size_t loaderAt = std::string(c.layout) == "inside" ? 512 : 0;
    EXPECT_EQ(loader, image.substr(loaderAt, loader.size()));
    fs::copy(d / "tree", d / "expected", fs::copy_options::recursive);
    fs::copy_file(d / "root.txt", d / "expected" / "root.txt");
    ExpectVolumeHolds(d / "user.img", d / "expected", d);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BuildLayout,
    ::testing::Values(
        LayoutCase{"InsideFat12", {"--mode", "inside", "--total", "3M"}, "inside", "12"},
        LayoutCase{"Ahead8Fat16", {"--mode", "ahead8", "--total", "20M"}, "ahead8", "16"},
        LayoutCase{"Ahead16Fat32",
                   {"--mode", "ahead16", "--total", "600M", "--fat", "32", "--cluster", "16"},
                   "ahead16",
                   "32"}),
    kt48::test::CaseName());

// The same inputs a second apart, in two time zones, with SOURCE_DATE_EPOCH: byte-identical
// images, every time stamp at that instant in UTC.
// The plug-in gets every path whole: the tree's files and the image at any depth (the image by
// its folder's handle), but the loader, which Configure keeps in a buffer of 260 bytes, must fit
// it whole; the check says so before the build instead of the plug-in's "Console UBP over size.".
TEST(Build, OnlyTheLoaderMustFitThePluginsBufferWhole) {
    kt48::test::TempDir dir;
    const fs::path deep = fs::path(dir.path()) / std::string(140, 'w') / std::string(140, 'x');
    fs::create_directories(deep / "tree");
    WriteAll(deep / "tree" / "a.txt", "a");
    WriteAll(deep / "loader.bin", "LOADER");
    const std::vector<std::string> base = {"build",  "--total",      "8M",
                                           "--mode", "inside",       "--user-dir",
                                           "tree",   "--user-image", "u.img"};
    const auto built = RunKt48pack(base, deep.string());
    EXPECT_EQ(0, built.status) << built.err;
    std::vector<std::string> withLoader = base;
    withLoader.insert(withLoader.end(), {"--loader", "loader.bin"});
    const auto refused = RunKt48pack(withLoader, deep.string());
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("kt48pack: error: --loader: '")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("the plug-in takes at most 259")) << refused.err;
}

TEST(Build, ReproducibleWithSourceDateEpoch) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const std::string project = (kExample / "basic.ini").string();
    const auto first = RunKt48pack({"build", "--project", project, "--user-image", "a/user.img",
                                    "--system-image", "a/system.img"},
                                   dir.path(), {"SOURCE_DATE_EPOCH=1700000000", "TZ=Asia/Tokyo"});
    ASSERT_EQ(0, first.status) << first.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto second =
        RunKt48pack({"build", "--project", project, "--user-image", "b/user.img", "--system-image",
                     "b/system.img"},
                    dir.path(), {"SOURCE_DATE_EPOCH=1700000000", "TZ=America/New_York"});
    ASSERT_EQ(0, second.status) << second.err;
    for (const char* name : {"user.img", "system.img"}) {
        const std::string a = ReadAll(d / "a" / name);
        const std::string b = ReadAll(d / "b" / name);
        EXPECT_EQ(a.size(), b.size()) << name;
        EXPECT_TRUE(a == b) << name << " differs between the two builds";
    }
    const fs::path doc = Inspect(d / "a" / "user.img", d);
    EXPECT_EQ("readme.txt", JsonField(doc, "tree.children.0.name"));
    EXPECT_EQ("2023-11-14 22:13:20", JsonField(doc, "tree.children.0.modified"));
}

// The capacity check agrees with the plug-in: a tree that fills the volume to its last cluster
// builds, one byte more is refused before the build with the numbers.
TEST(Build, CapacityCheckAtTheEdge) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    // 2 MB inside: FAT12, 2 sectors per cluster, 1991 clusters; a folder takes one cluster.
    fs::create_directories(d / "tree" / "sub");
    WriteAll(d / "tree" / "sub" / "small.txt", std::string(1000, 's'));
    WriteAll(d / "tree" / "fill.bin", std::string(1989 * 1024, 'f'));
    const std::vector<std::string> args = {"build",  "--total",      "2M",
                                           "--mode", "inside",       "--user-dir",
                                           "tree",   "--user-image", "user.img"};
    const auto fits = RunKt48pack(args, dir.path());
    ASSERT_EQ(0, fits.status) << fits.err;
    EXPECT_EQ("0", JsonField(Inspect(d / "user.img", d), "volume.free_clusters"));

    WriteAll(d / "tree" / "fill.bin", std::string(1989 * 1024 + 1, 'f'));
    const auto over = RunKt48pack(args, dir.path());
    EXPECT_EQ(1, over.status);
    EXPECT_NE(std::string::npos, over.err.find("(1992 clusters of 1024 bytes needed, 1991 in the "
                                               "volume)"))
        << over.err;
}

// A FAT16 root folder holds 512 entries: 256 short names (a long-name slot and a short entry
// each) fill it without a label and overflow it with one, which the check says by name.
TEST(Build, FixedRootFolderAtItsLimit) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    for (int i = 0; i < 256; ++i)
        WriteAll(d / "tree" / ("f" + std::to_string(1000 + i) + ".txt"), "x");
    const std::vector<std::string> args = {"build",  "--total",      "20M",
                                           "--mode", "inside",       "--user-dir",
                                           "tree",   "--user-image", "user.img"};
    const auto fits = RunKt48pack(args, dir.path());
    ASSERT_EQ(0, fits.status) << fits.err;
    EXPECT_EQ("256", JsonField(Inspect(d / "user.img", d), "totals.files"));

    std::vector<std::string> labelled = args;
    labelled.insert(labelled.end(), {"--user-label", "FULL"});
    const auto over = RunKt48pack(labelled, dir.path());
    EXPECT_EQ(1, over.status);
    EXPECT_NE(std::string::npos,
              over.err.find("the root folder needs 513 directory entries; a FAT16 root folder "
                            "holds 512"))
        << over.err;
}

// Labels are stored in code page 437, one byte per character, so that DOS, Windows and mtools
// read them back as given; a character the code page lacks is refused by name. The expected
// bytes are written out by hand from the code page's table.
struct LabelCase {
    const char* name;
    std::string label; // UTF-8, as typed
    int status;
    std::string expected; // the 11 bytes of the boot sector's label, or the message
    bool cut = false;     // a warning says the label is cut
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(BuildLabel, StoredInCodePage437) {
    const LabelCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const auto r = RunKt48pack({"build", "--total", "8M", "--mode", "inside", "--user-label",
                                c.label, "--user-image", "u.img", "--compact"},
                               d.string());
    EXPECT_EQ(c.status, r.status) << r.err;
    if (c.status != 0) {
        EXPECT_NE(std::string::npos, r.err.find(c.expected)) << r.err;
        EXPECT_FALSE(fs::exists(d / "u.img"));
        return;
    }
    EXPECT_EQ(c.cut, r.err.find("is cut to its first 11 characters") != std::string::npos) << r.err;
    // FAT16 (8 MiB): the label at byte 43 of the boot sector, in sector 64 of the image.
    const std::string image = ReadAll(d / "u.img");
    ASSERT_GT(image.size(), 64u * 512 + 54);
    EXPECT_EQ(c.expected, image.substr(64 * 512 + 43, 11));
}

INSTANTIATE_TEST_SUITE_P(
    Labels, BuildLabel,
    ::testing::Values(
        LabelCase{"Ascii", "KT48 USER", 0, "KT48 USER  "},
        LabelCase{"SixUmlauts", u8"ÄÄÄÄÄÄ", 0, "\x8E\x8E\x8E\x8E\x8E\x8E     "},
        LabelCase{"AccentsAndSigns", u8"Café £5 ñü", 0,
                  "Caf\x82 \x9C"
                  "5 \xA4\x81 "},
        LabelCase{"TwelveCharactersCutToEleven", u8"ÉÉÉÉÉÉÉÉÉÉÉÉ", 0, std::string(11, '\x90'),
                  true},
        LabelCase{"CharacterCodePage437Lacks", u8"KT48 Ж", 1,
                  u8"the label 'KT48 Ж' holds 'Ж' (U+0416), which code page 437, the code "
                  "page of volume labels, lacks"},
        LabelCase{"CharacterBeyondTheBasicPlane", u8"DISK 😀", 1, "(U+1F600), which code page"},
        LabelCase{"ForbiddenCharacter", "A*B", 1, "holds a character volume labels cannot"}),
    kt48::test::CaseName());

// By default an image file reaches the end of the disk its partition table describes, so that
// fsck.fat reads it as it is; the bytes the plug-in wrote stay the same, and --compact keeps the
// plug-in's file exactly.
TEST(Build, FullLengthByDefaultCompactOnRequest) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const std::vector<std::string> env = {"SOURCE_DATE_EPOCH=1700000000"};
    const std::vector<std::string> args = {
        "build",        "--project",  (kExample / "basic.ini").string(),
        "--user-image", "full/u.img", "--system-image",
        "full/s.img"};
    auto compactArgs = args;
    compactArgs[4] = "compact/u.img";
    compactArgs[6] = "compact/s.img";
    compactArgs.push_back("--compact");
    ASSERT_EQ(0, RunKt48pack(args, d.string(), env).status);
    ASSERT_EQ(0, RunKt48pack(compactArgs, d.string(), env).status);
    // The example: 16 MiB system image; the user image the 40 MiB left, less its 16 KiB area.
    for (const auto& [name, area, diskBytes] :
         {std::tuple<const char*, uint64_t, uint64_t>{"s.img", 0, 16ull << 20},
          {"u.img", 16384, 40ull << 20}}) {
        const std::string full = ReadAll(d / "full" / name);
        const std::string compact = ReadAll(d / "compact" / name);
        ASSERT_EQ(diskBytes, full.size()) << name;
        // The partition table agrees: its partition ends where the file ends.
        const auto le32 = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = v << 8 | static_cast<unsigned char>(full[area + at + i]);
            return uint64_t(v);
        };
        EXPECT_EQ(full.size(), area + (le32(454) + le32(458)) * 512) << name;
        ASSERT_LT(compact.size(), full.size()) << name;
        EXPECT_TRUE(full.compare(0, compact.size(), compact) == 0) << name << ": bytes changed";
        EXPECT_EQ(std::string::npos, full.find_first_not_of('\0', compact.size()))
            << name << ": the extension is not zeros";
        const oracle::FsckReport fsck = oracle::FsckImage((d / "full" / name).string(), area);
        EXPECT_TRUE(fsck.Clean()) << name << ": " << fsck.Describe();
    }
}

} // namespace
