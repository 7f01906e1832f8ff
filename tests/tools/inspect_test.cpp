// kt48pack inspect on images written by outside tools, in every layout a loader can give.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::JsonField;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// Runs kt48pack with args (an inspect that asks for --json) and keeps its output in
// dir/inspect.json, for JsonField.
void InspectToJson(const std::vector<std::string>& args, const std::string& dir, fs::path& doc,
                   int status = 0) {
    const auto json = RunKt48pack(args, dir);
    ASSERT_EQ(status, json.status) << json.err;
    doc = fs::path(dir) / "inspect.json";
    WriteAll(doc, json.out);
}

std::string Loader(size_t length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i)
        bytes += static_cast<char>(i % 7 == 6 ? 0 : 0x40 + i % 50);
    bytes.back() = 0x5A; // the used length ends at a non-zero byte
    return bytes;
}

struct LayoutCase {
    const char* name;
    const char* layout;  // as inspect --json names it
    size_t areaBytes;    // loader area in front of the image (0: none)
    size_t loaderInside; // loader bytes at byte 512 of the image
    int fatBits;
    uint32_t sectors;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class InspectLayout : public ::testing::TestWithParam<LayoutCase> {};

// The plug-in's three packing layouts (and a table without loader), each over a volume that
// mkfs.fat and mcopy wrote: the layout, the loader's used length, the volume and the tree.
TEST_P(InspectLayout, FindsTableLoaderVolumeAndTree) {
    const LayoutCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, c.sectors, c.fatBits, tree, "KT48 TEST"));
    std::string bytes = ReadAll(image);
    const std::string loader = Loader(c.areaBytes ? c.areaBytes / 2 + 100 : c.loaderInside);
    if (c.loaderInside)
        bytes.replace(512, loader.size(), loader);
    if (c.areaBytes) {
        std::string area = loader;
        area.resize(c.areaBytes, '\0');
        bytes = area + bytes;
    }
    WriteAll(image, bytes);

    const auto text = RunKt48pack({"inspect", image.string()}, dir.path());
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("FAT" + std::to_string(c.fatBits)));
    EXPECT_NE(std::string::npos, text.out.find("docs/manuals/The long-named user manual, "
                                               "second edition.txt"));
    EXPECT_NE(std::string::npos, text.out.find(u8"données/café.txt"));
    EXPECT_NE(std::string::npos, text.out.find("empty/"));

    fs::path doc;
    ASSERT_NO_FATAL_FAILURE(InspectToJson({"inspect", "--json", image.string()}, dir.path(), doc));
    EXPECT_EQ(c.layout, JsonField(doc, "layout"));
    EXPECT_EQ(std::to_string(c.areaBytes), JsonField(doc, "table_offset"));
    const size_t used = c.areaBytes || c.loaderInside ? loader.size() : 0;
    EXPECT_EQ(std::to_string(used), JsonField(doc, "loader_area.used"));
    EXPECT_EQ(std::to_string(c.areaBytes + 64 * 512), JsonField(doc, "volume.offset"));
    EXPECT_EQ(std::to_string(c.fatBits), JsonField(doc, "volume.fat"));
    EXPECT_EQ("KT48 TEST", JsonField(doc, "volume.boot_label"));
    EXPECT_EQ("KT48 TEST", JsonField(doc, "volume.root_label"));
    EXPECT_EQ("12345678", JsonField(doc, "volume.serial"));
    EXPECT_EQ("7", JsonField(doc, "totals.folders"));
    EXPECT_EQ("5", JsonField(doc, "totals.files"));
    EXPECT_EQ(std::to_string(6 + 12 + 15 + 70000), JsonField(doc, "totals.bytes"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, InspectLayout,
                         ::testing::Values(LayoutCase{"Ahead16", "ahead16", 16384, 0, 16, 20480},
                                           LayoutCase{"Ahead8", "ahead8", 8192, 0, 12, 8000},
                                           LayoutCase{"Inside", "inside", 0, 16384, 16, 20480},
                                           LayoutCase{"InsideFat32", "inside", 0, 300, 32, 140000},
                                           LayoutCase{"NoLoader", "plain", 0, 0, 12, 4000}),
                         kt48::test::CaseName());

// A disk from other tools: the FAT partition is the table's second entry at 1 MiB, behind a
// partition of another type.
TEST(Inspect, FirstFatPartitionWhereverItStarts) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    std::string table(512, '\0');
    auto entry = [&](int i, uint8_t boot, uint8_t type, uint32_t start, uint32_t count) {
        table[446 + 16 * i] = static_cast<char>(boot);
        table[446 + 16 * i + 4] = static_cast<char>(type);
        for (int k = 0; k < 4; ++k) {
            table[446 + 16 * i + 8 + k] = static_cast<char>(start >> (8 * k));
            table[446 + 16 * i + 12 + k] = static_cast<char>(count >> (8 * k));
        }
    };
    entry(0, 0x00, 0x83, 64, 1984);
    entry(1, 0x80, 0x0C, 2048, 81920 - 2048);
    table[510] = 0x55;
    table[511] = static_cast<char>(0xAA);
    WriteAll(image, table);
    const std::string img = kt48::test::Quote(image.string());
    ASSERT_EQ(0, kt48::test::Shell("truncate -s 40M " + img +
                                   " && mkfs.fat -F 32 -n OTHER "
                                   "--offset 2048 " +
                                   img + " 39936 >/dev/null && cd " +
                                   kt48::test::Quote(tree.string()) +
                                   " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img + "@@1M * ::/"));
    fs::path doc;
    ASSERT_NO_FATAL_FAILURE(InspectToJson({"inspect", image.string(), "--json"}, dir.path(), doc));
    EXPECT_EQ("plain", JsonField(doc, "layout"));
    EXPECT_EQ("2", JsonField(doc, "partition_entry"));
    EXPECT_EQ("1048576", JsonField(doc, "volume.offset"));
    EXPECT_EQ("32", JsonField(doc, "volume.fat"));
    EXPECT_EQ("OTHER", JsonField(doc, "volume.root_label"));
    EXPECT_EQ("5", JsonField(doc, "totals.files"));
}

// mkfs.fat's default: a volume without a partition table, boot code in sector 0.
TEST(Inspect, VolumeWithoutPartitionTable) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "floppy.img";
    const std::string img = kt48::test::Quote(image.string());
    ASSERT_EQ(0, kt48::test::Shell("mkfs.fat -C -n FLOPPY " + img + " 2880 >/dev/null && cd " +
                                   kt48::test::Quote(tree.string()) +
                                   " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img + " * ::/"));
    fs::path doc;
    ASSERT_NO_FATAL_FAILURE(InspectToJson({"inspect", "--json", image.string()}, dir.path(), doc));
    EXPECT_EQ("whole-volume", JsonField(doc, "layout"));
    EXPECT_EQ("None", JsonField(doc, "table_offset"));
    EXPECT_EQ("12", JsonField(doc, "volume.fat"));
    EXPECT_EQ("FLOPPY", JsonField(doc, "volume.root_label"));
    EXPECT_EQ(u8"café.txt", JsonField(doc, "tree.children.2.children.0.name"));
}

// inspect mounts the volume, which wants to write (the clean-shutdown bit); nothing of that
// may reach the file, and an image that ends before its partition does is not extended.
TEST(Inspect, LeavesBytesAndLengthUnchanged) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    for (const int fat : {12, 16, 32}) {
        const fs::path image = fs::path(dir.path()) / ("disk" + std::to_string(fat) + ".img");
        ASSERT_EQ("", kt48::test::MakePartitionedImage(image, fat == 32 ? 140000 : 20480, fat, tree,
                                                       "KEEP"));
        const std::string before = ReadAll(image);
        ASSERT_LT(before.size(), (fat == 32 ? 140000u : 20480u) * 512) << "fixture not short";
        for (const char* json : {"--json", "--"}) {
            const auto r = RunKt48pack({"inspect", image.string(), json}, dir.path());
            ASSERT_EQ(0, r.status) << r.err;
        }
        const auto extracted = RunKt48pack(
            {"extract", image.string(), (fs::path(dir.path()) / "out").string(), "--force"},
            dir.path());
        ASSERT_EQ(0, extracted.status) << extracted.err;
        const std::string after = ReadAll(image);
        EXPECT_EQ(before.size(), after.size()) << "FAT" << fat;
        EXPECT_EQ(std::hash<std::string>()(before), std::hash<std::string>()(after))
            << "FAT" << fat;
    }
}

// Whatever units a long name holds (quotes, backslashes, control characters, a lone
// surrogate), --json prints valid JSON, each name in the typable spelling of the listing and
// the findings (nothing lost: the lone surrogate stays one); the names that are no FAT names
// are findings.
TEST(Inspect, JsonStaysValidForOddNames) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree);
    WriteAll(tree / "abcdefghijklmnopqrstu.txt", "x");
    WriteAll(tree / "ABCDEFGHIJKLMNOPQRSTU.bin", "y");
    const fs::path image = fs::path(dir.path()) / "odd.img";
    ASSERT_EQ(0, kt48::test::MakeVolume(image, "", "1440", tree));
    std::string bytes = ReadAll(image);
    ASSERT_TRUE(kt48::test::PatchLongName(bytes, u"abcdefghijklmnopqrstu.txt",
                                          u"q\"b\\s\t\u65e5\u00fc\x01.txt"));
    ASSERT_TRUE(kt48::test::PatchLongName(bytes, u"ABCDEFGHIJKLMNOPQRSTU.bin",
                                          std::u16string(u"lone") + char16_t(0xD800) + u".bin"));
    WriteAll(image, bytes);
    fs::path doc;
    ASSERT_NO_FATAL_FAILURE(
        InspectToJson({"inspect", "--json", image.string()}, dir.path(), doc, 1));
    EXPECT_EQ("2", JsonField(doc, "totals.files"));
    EXPECT_EQ("bad-long-name", JsonField(doc, "findings.0.kind"));
    const std::string names =
        JsonField(doc, "tree.children.0.name") + "|" + JsonField(doc, "tree.children.1.name");
    EXPECT_NE(std::string::npos, names.find(u8"q\"b\\\\s\\x09日ü\\x01.txt")) << names;
    EXPECT_NE(std::string::npos, names.find("lone\\uD800.bin")) << names;
}

// A name with a right-to-left override or a zero-width space cannot make a listing lie: the
// listing and every message show the character as \u{202E}, and the pattern typed back as shown
// leaves the file out of a build.
TEST(Inspect, FormatCharactersInNamesAreShownEscaped) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree);
    WriteAll(tree / fs::u8path(u8"invoice\u202Efdp.exe"), "x");
    WriteAll(tree / fs::u8path(u8"zero\u200Bwidth.txt"), "y");
    WriteAll(tree / "plain.txt", "z");
    const fs::path image = fs::path(dir.path()) / "rtl.img";
    ASSERT_EQ(0, kt48::test::MakeVolume(image, "", "1440", tree));
    const auto listing = RunKt48pack({"inspect", image.string()}, dir.path());
    EXPECT_EQ(0, listing.status) << listing.err;
    EXPECT_NE(std::string::npos, listing.out.find("invoice\\u{202E}fdp.exe")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("zero\\u{200B}width.txt")) << listing.out;
    EXPECT_EQ(std::string::npos, listing.out.find(u8"\u202E")) << listing.out;
    // JSON gives its reader the name as the listing and the findings spell it.
    fs::path doc;
    ASSERT_NO_FATAL_FAILURE(InspectToJson({"inspect", "--json", image.string()}, dir.path(), doc));
    const std::string json = ReadAll(doc);
    EXPECT_EQ(std::string::npos, json.find(u8"\u202E")) << json;
    std::string names;
    for (int i = 0; i < 3; ++i)
        names += JsonField(doc, "tree.children." + std::to_string(i) + ".name") + "|";
    EXPECT_NE(std::string::npos, names.find("invoice\\u{202E}fdp.exe|")) << names;
    // A message names it the same way (the file exists where extract would write it).
    const fs::path out = fs::path(dir.path()) / "out";
    fs::create_directories(out);
    WriteAll(out / fs::u8path(u8"invoice\u202Efdp.exe"), "mine");
    const auto extract = RunKt48pack({"extract", image.string(), out.string()}, dir.path());
    EXPECT_EQ(1, extract.status);
    EXPECT_NE(std::string::npos, extract.err.find("invoice\\u{202E}fdp.exe' exists"))
        << extract.err;
    EXPECT_EQ(std::string::npos, extract.err.find(u8"\u202E")) << extract.err;
    const auto build =
        RunKt48pack({"build", "--mode", "inside", "--user-dir", "tree", "--user-image", "built.img",
                     "--exclude", "invoice\\u{202E}fdp.exe", "--total", "3M", "--dry-run"},
                    dir.path());
    EXPECT_EQ(0, build.status) << build.err;
    EXPECT_NE(std::string::npos, build.out.find("2 files")) << build.out;
}

// A hand-damaged volume whose folder points back at its parent's clusters: inspect and extract
// read the loop's folder once, name both, and extract writes everything else.
TEST(Inspect, FolderLoopInDamagedVolume) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree / "aa");
    WriteAll(tree / "aa" / "f.txt", "x");
    const fs::path image = fs::path(dir.path()) / "loop.img";
    const std::string img = kt48::test::Quote(image.string());
    ASSERT_EQ(0, kt48::test::Shell("mkfs.fat -C -F 16 " + img + " 20000 >/dev/null && cd " +
                                   kt48::test::Quote(tree.string()) +
                                   " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img + " aa ::/"));
    std::string b = ReadAll(image);
    auto u16 = [&](size_t at) { return size_t(uint8_t(b[at])) | size_t(uint8_t(b[at + 1])) << 8; };
    const size_t entry = b.find(std::string("AA         \x10", 12));
    ASSERT_NE(std::string::npos, entry);
    const size_t cluster = u16(entry + 26);
    const size_t dataStart =
        (u16(14) + size_t(uint8_t(b[16])) * u16(22) + u16(17) * 32 / 512) * 512;
    const size_t folder = dataStart + (cluster - 2) * uint8_t(b[13]) * 512;
    size_t slot = folder;
    while (b[slot] != 0)
        slot += 32;
    std::string loop(32, '\0');
    loop.replace(0, 11, "LOOP       ");
    loop[11] = 0x10;
    loop[26] = static_cast<char>(cluster & 0xFF);
    loop[27] = static_cast<char>(cluster >> 8);
    b.replace(slot, 32, loop);
    WriteAll(image, b);
    const std::string shared = "'aa' and 'aa/LOOP' share cluster " + std::to_string(cluster);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inspect", image.string()},
          std::vector<std::string>{"extract", image.string(), "out"}}) {
        const auto r = RunKt48pack(args, dir.path());
        EXPECT_EQ(1, r.status) << args[0];
        EXPECT_NE(std::string::npos, r.err.find(shared)) << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("'aa/LOOP': a folder whose first cluster " + std::to_string(cluster) +
                             " is in another chain: not read"))
            << r.err;
    }
    EXPECT_EQ("x", ReadAll(fs::path(dir.path()) / "out" / "aa" / "f.txt"));
    EXPECT_TRUE(fs::is_empty(fs::path(dir.path()) / "out" / "aa" / "LOOP"));
}

} // namespace

namespace {

struct Patch {
    uint32_t offset; // in the boot sector
    uint32_t width;
    uint64_t value;
};

struct Refusal {
    const char* name;
    bool partitioned;    // behind a partition table at byte 0, else a volume without one
    const char* fatBits; // of the mkfs.fat volume
    std::vector<Patch> patches;
    bool scramble;       // the first 64 KiB of the file become noise
    uint64_t cutTo;      // the file's length after the boot sector (0: as made)
    const char* message; // what inspect and extract say
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class InspectRefuses : public ::testing::TestWithParam<Refusal> {};

// A boot sector that describes no volume, or a FAT far larger than the file: inspect and
// extract name the field (or the claim) and exit 1, leave the image as it was and write nothing.
TEST_P(InspectRefuses, NamesTheWrongField) {
    const Refusal& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path image = fs::path(dir.path()) / "bad.img";
    const bool fat32 = std::string(c.fatBits) == "32";
    if (c.partitioned) {
        ASSERT_EQ("", kt48::test::MakePartitionedImage(image, fat32 ? 140000 : 20480,
                                                       std::stoi(c.fatBits), {}, "BAD"));
    } else {
        ASSERT_EQ(0, kt48::test::Shell("mkfs.fat -C -F " + std::string(c.fatBits) + " " +
                                       kt48::test::Quote(image.string()) +
                                       (fat32 ? " 70000" : " 10000") + " >/dev/null"));
    }
    std::string bytes = ReadAll(image);
    const size_t boot = c.partitioned ? 64 * 512 : 0;
    for (const Patch& patch : c.patches)
        for (uint32_t i = 0; i < patch.width; ++i)
            bytes[boot + patch.offset + i] = static_cast<char>(patch.value >> (8 * i));
    for (size_t i = 0; c.scramble && i < 65536; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    if (c.cutTo)
        bytes.resize(boot + c.cutTo);
    WriteAll(image, bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inspect", image.string()},
          std::vector<std::string>{"inspect", "--json", image.string()},
          std::vector<std::string>{"extract", image.string(), "out"}}) {
        const auto r = RunKt48pack(args, dir.path());
        EXPECT_EQ(1, r.status) << args[0] << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
    EXPECT_EQ(bytes, ReadAll(image));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    BootSectors, InspectRefuses,
    ::testing::Values(
        Refusal{"FatCount",
                false,
                "16",
                {{16, 1, 0}},
                false,
                0,
                "bad.img': no partition table at byte 0, 8192 or 16384, and sector 0 is no FAT "
                "boot sector: boot sector byte 16 (FAT count) is 0"},
        Refusal{"FatCountPartitioned",
                true,
                "16",
                {{16, 1, 0}},
                false,
                0,
                "partition entry 1 (type 0x0C) from sector 64, but its boot sector byte 16 (FAT "
                "count) is 0"},
        // 255 copies of the FAT do not fit: the count is named, not the FAT's size.
        Refusal{"FatCountPastWhatTheVolumeHolds",
                false,
                "32",
                {{16, 1, 255}},
                false,
                0,
                "boot sector byte 16 (FAT count) is 255, not 1 or 2: 255 FATs of "},
        Refusal{"BytesPerSector",
                true,
                "12",
                {{11, 2, 1024}},
                false,
                0,
                "boot sector byte 11 (bytes per sector) is 1024, not 512"},
        Refusal{"ReservedSectors",
                false,
                "12",
                {{14, 2, 0}},
                false,
                0,
                "boot sector byte 14 (reserved sectors) is 0"},
        Refusal{"RootEntries",
                true,
                "16",
                {{17, 2, 0}},
                false,
                0,
                "boot sector byte 17 (root entries) is 0 on a FAT12/FAT16 volume"},
        Refusal{"SectorsPerCluster",
                false,
                "16",
                {{13, 1, 3}},
                false,
                0,
                "boot sector byte 13 (sectors per cluster) is 3, not a power of two from 1 to 128"},
        Refusal{
            "RootCluster",
            true,
            "32",
            {{44, 4, 0x7FFFFFFF}},
            false,
            0,
            "boot sector byte 44 (root folder cluster) is 2147483647, outside the data clusters"},
        Refusal{"FatPastTheVolume",
                false,
                "32",
                {{36, 4, 0x7FFFFFFF}},
                false,
                0,
                "boot sector byte 36 (FAT size) is 2147483647 sectors (1024.0 GiB), which does not "
                "fit"},
        // One FAT of 1 TiB over a volume of 2^32 - 1 sectors of one-sector clusters, in a file
        // of 2 MB: refused before any of it is read.
        Refusal{"TebibyteFatIn2MB",
                false,
                "32",
                {{13, 1, 1}, {16, 1, 1}, {32, 4, 0xFFFFFFFF}, {36, 4, 0x7FFFFFFF}},
                false,
                2 * 1024 * 1024,
                "ends past the end of the file (2.0 MiB)"},
        Refusal{
            "RandomBytes",
            false,
            "16",
            {},
            true,
            0,
            "no partition table at byte 0, 8192 or 16384, and sector 0 is no FAT boot sector: boot "
            "sector byte"},

        Refusal{"NoSignatureAndNoFields",
                true,
                "16",
                {{510, 2, 0}, {11, 2, 0}},
                false,
                0,
                "boot sector byte 11 (bytes per sector) is 0, not 512 (and it has no 55 AA "
                "signature at byte 510)"}),
    kt48::test::CaseName());

} // namespace

namespace {

// A long-name run whose checksum no longer matches its entry (as a system that changed only the
// short entry leaves it): the file is listed under its short name, with a warning, exit 1.
TEST(Inspect, WarnsOfLongNamesThatBelongToNoEntry) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree);
    WriteAll(tree / "abcdefghijklmnopqrstu.txt", "x");
    const fs::path image = fs::path(dir.path()) / "orphans.img";
    const std::string img = kt48::test::Quote(image.string());
    ASSERT_EQ(0, kt48::test::Shell("mkfs.fat -C " + img + " 1440 >/dev/null && cd " +
                                   kt48::test::Quote(tree.string()) +
                                   " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " * ::/"));
    std::string bytes = ReadAll(image);
    const size_t shortEntry = bytes.find("ABCDEF~1TXT");
    ASSERT_NE(std::string::npos, shortEntry);
    bytes[shortEntry - 32 + 13] ^= 0x55; // the checksum of the slot right before it
    WriteAll(image, bytes);
    const auto r = RunKt48pack({"inspect", image.string()}, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("ABCDEF~1.TXT")) << r.out;
    EXPECT_NE(std::string::npos,
              r.err.find("'ABCDEF~1.TXT': 2 long-name slots before its entry belong to no entry"))
        << r.err;
    EXPECT_NE(std::string::npos, r.out.find("ABCDEF~1.TXT")) << r.out;
    const auto json = RunKt48pack({"inspect", "--json", image.string()}, dir.path());
    EXPECT_EQ(1, json.status);
    EXPECT_NE(std::string::npos, json.out.find("\"kind\": \"orphan-slots\"")) << r.err;
}

} // namespace

namespace {

// Labels and short names are code page 437 bytes, as DOS reads them; and a file that ends
// before its partition says by how much.
TEST(Inspect, Cp437LabelsAndShortNamesAndAShortFile) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree);
    WriteAll(tree / "small.txt", "x");
    const fs::path image = fs::path(dir.path()) / "oem.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, tree, "PLAIN"));
    std::string bytes = ReadAll(image);
    const std::string oem = "\x8E\x99\x9A LABEL  "; // "ÄÖÜ LABEL"
    bytes.replace(64 * 512 + 43, 11, oem);
    const size_t rootLabel = bytes.find("PLAIN      \x08");
    ASSERT_NE(std::string::npos, rootLabel);
    bytes.replace(rootLabel, 11, oem);
    const size_t entry = bytes.find("SMALL   TXT");
    ASSERT_NE(std::string::npos, entry);
    bytes[entry + 2] = '\x81'; // "SMüLL.TXT"
    WriteAll(image, bytes);

    const auto text = RunKt48pack({"inspect", image.string()}, dir.path());
    ASSERT_EQ(0, text.status) << text.err;
    EXPECT_NE(std::string::npos,
              text.out.find(u8"boot sector \"ÄÖÜ LABEL\", root folder \"ÄÖÜ LABEL\""))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find(u8"smüll.txt")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("before the end of its partition")) << text.out;
    fs::path doc;
    ASSERT_NO_FATAL_FAILURE(InspectToJson({"inspect", "--json", image.string()}, dir.path(), doc));
    EXPECT_EQ(u8"ÄÖÜ LABEL", JsonField(doc, "volume.boot_label"));
    EXPECT_EQ(u8"ÄÖÜ LABEL", JsonField(doc, "volume.root_label"));
    EXPECT_EQ(u8"SMüLL.TXT", JsonField(doc, "tree.children.0.short_name"));
    EXPECT_EQ(std::to_string(20480 * 512 - bytes.size()), JsonField(doc, "short_by"));
}

} // namespace

namespace {

struct Lenient {
    const char* name;
    std::function<void(std::string&)> damage; // on an image with a table at 0, volume at 64
    const char* finding;                      // what inspect warns of
};

void PrintTo(const Lenient& c, std::ostream* os) {
    *os << c.name;
}

void PutLe(std::string& bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The image laid out as a GPT disk: the volume moved to sector 2048, a protective entry,
// the header in sector 1 and the entries from sector 2 (the first of them unused).
void MakeGpt(std::string& bytes, bool soundHeader) {
    const std::string volume = bytes.substr(64 * 512);
    bytes.assign(2048 * 512, '\0');
    bytes += volume;
    const uint64_t sectors = bytes.size() / 512;
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    bytes[446 + 4] = static_cast<char>(0xEE);
    PutLe(bytes, 446 + 8, 1, 4);
    PutLe(bytes, 446 + 12, sectors - 1, 4);
    bytes.replace(512, 8, soundHeader ? "EFI PART" : "EFI PARX");
    PutLe(bytes, 512 + 8, 0x00010000, 4);
    PutLe(bytes, 512 + 12, 92, 4);
    PutLe(bytes, 512 + 72, 2, 8);
    PutLe(bytes, 512 + 80, 128, 4);
    PutLe(bytes, 512 + 84, 128, 4);
    const size_t entry = 1024 + 128;
    bytes[entry] = static_cast<char>(0xA2);
    PutLe(bytes, entry + 32, 2048, 8);
    PutLe(bytes, entry + 40, sectors - 1, 8);
}

class InspectReads : public ::testing::TestWithParam<Lenient> {};

// Volumes other readers take although the plug-in's own mount would not: inspect and check read
// them and say what is odd (exit 1), extract writes the whole tree (exit 0).
TEST_P(InspectReads, WhatOtherReadersRead) {
    const Lenient& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "other.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, tree, "OTHER"));
    std::string bytes = ReadAll(image);
    c.damage(bytes);
    WriteAll(image, bytes);
    for (const char* command : {"inspect", "check"}) {
        const auto r = RunKt48pack({command, image.string()}, dir.path());
        if (c.finding != nullptr) {
            EXPECT_EQ(1, r.status) << command << r.err;
            EXPECT_NE(std::string::npos, (r.out + r.err).find(c.finding)) << r.out << r.err;
        } else {
            EXPECT_EQ(0, r.status) << command << r.out << r.err;
        }
    }
    const fs::path out = fs::path(dir.path()) / "out";
    const auto extracted = RunKt48pack({"extract", image.string(), out.string()}, dir.path());
    EXPECT_EQ(0, extracted.status) << extracted.err;
    kt48::test::ExpectSameTree(tree, out);
    EXPECT_EQ(bytes, ReadAll(image));
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, InspectReads,
    ::testing::Values(
        Lenient{"NoSignature", [](std::string& b) { PutLe(b, 64 * 512 + 510, 0, 2); },
                "no 55 AA signature at byte 33278"},
        Lenient{"PartitionTypeNotFat", [](std::string& b) { b[446 + 4] = char(0x83); },
                "partition entry 1 has type 0x83, not a FAT type, but holds a FAT volume"},
        Lenient{"Gpt", [](std::string& b) { MakeGpt(b, true); }, nullptr}),
    kt48::test::CaseName());

// A protective entry whose GPT header is not one: the refusal names the byte.
TEST(Inspect, GptRefusalNamesTheField) {
    kt48::test::TempDir dir;
    const fs::path image = fs::path(dir.path()) / "gpt.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, {}, "GPT"));
    std::string bytes = ReadAll(image);
    MakeGpt(bytes, false);
    WriteAll(image, bytes);
    const auto r = RunKt48pack({"inspect", image.string()}, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("has a protective GPT entry, but its GPT header (sector 1) lacks the 'EFI "
                         "PART' signature at byte 0"))
        << r.err;
}

} // namespace
