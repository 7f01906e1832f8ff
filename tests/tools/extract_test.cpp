// kt48pack extract: byte-identical trees, refused names, no overwriting without --force.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// The parameter is the FAT width in bits. It picks the image size and is handed to the image
// builder, so one body covers the three formats.
class ExtractFat : public ::testing::TestWithParam<int> {};

// A tree written by mcopy comes back byte for byte, empty folder and empty file included.
TEST_P(ExtractFat, EqualsTheSourceTree) {
    const int fat = GetParam();
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    // FAT32 needs at least 65525 clusters, so its image has to be much larger than the one that
    // serves FAT12 and FAT16. An empty result means the image was built; otherwise the returned
    // text shows up in the failure.
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, fat == 32 ? 140000 : 20480, fat, tree,
                                                   "EXTRACT"));
    // Neither out nor nested exists yet, so extract has to create the destination with its
    // parents.
    const fs::path dest = fs::path(dir.path()) / "out" / "nested";
    const auto r = RunKt48pack({"extract", image.string(), dest.string()}, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    // These totals describe the tree MakeSampleTree writes, so a change to that tree has to be
    // matched here.
    EXPECT_NE(std::string::npos, r.out.find("7 folders, 5 files, 70033 bytes")) << r.out;
    kt48::test::ExpectSameTree(tree, dest);
}

INSTANTIATE_TEST_SUITE_P(Fat, ExtractFat, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

// Three runs share one dest, and their order matters: the strict run must find data absent, the
// plain run then fills in all but readme.txt, and the forced run meets the files the plain run
// left as well as the two written by hand.
TEST(Extract, NeverOverwritesWithoutForce) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, tree, "EXTRACT"));
    const fs::path dest = fs::path(dir.path()) / "out";
    // A real folder that is already there is no conflict. The plain run below counts one entry as
    // not written, readme.txt, and the forced run exits 0.
    fs::create_directories(dest / "docs");
    WriteAll(dest / "readme.txt", "mine");
    // The image has no keep.txt, so this file shows that extract adds to a destination and does
    // not clear it, even with --force.
    WriteAll(dest / "keep.txt", "untouched");

    // --strict: nothing is written when one name is refused.
    const auto strict =
        RunKt48pack({"extract", "--strict", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, strict.status);
    EXPECT_NE(std::string::npos, strict.err.find("readme.txt' exists (use --force to overwrite)"))
        << strict.err;
    // Nothing stands in the way of data, so its absence shows that the conflict over readme.txt
    // was found before the first write.
    EXPECT_FALSE(fs::exists(dest / "data"));

    // Without it the refused file is named and keeps its bytes, the others are written.
    const auto refused = RunKt48pack({"extract", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("readme.txt' exists (use --force to overwrite)"))
        << refused.err;
    EXPECT_EQ("mine", ReadAll(dest / "readme.txt"));
    EXPECT_TRUE(fs::exists(dest / "data" / "deep" / "deeper" / "big.bin"));
    EXPECT_NE(std::string::npos, refused.out.find("1 entry not written")) << refused.out;

    const auto forced =
        RunKt48pack({"extract", "--force", image.string(), dest.string()}, dir.path());
    ASSERT_EQ(0, forced.status) << forced.err;
    EXPECT_EQ("hello\n", ReadAll(dest / "readme.txt"));
    EXPECT_EQ("untouched", ReadAll(dest / "keep.txt"));
    EXPECT_TRUE(fs::exists(dest / "data" / "deep" / "deeper" / "big.bin"));
}

// A link in DEST that points outside is never followed: a folder link is refused, a file link
// is replaced (with --force) by a regular file.
TEST(Extract, DoesNotFollowLinksOutOfDest) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    kt48::test::MakeSampleTree(tree);
    const fs::path image = fs::path(dir.path()) / "disk.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 20480, 16, tree, "EXTRACT"));
    const fs::path outside = fs::path(dir.path()) / "outside";
    fs::create_directories(outside);
    WriteAll(outside / "victim.txt", "precious");

    const fs::path dest = fs::path(dir.path()) / "out";
    fs::create_directories(dest);
    // The image holds a docs folder with this name. If the link were followed, the files of docs
    // would land in outside, which the entry count below would reveal.
    fs::create_directory_symlink(outside, dest / "docs");
    const auto refused =
        RunKt48pack({"extract", "--force", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("exists and is not a folder")) << refused.err;
    // The one entry is victim.txt; a second would have come through the docs link.
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(outside), fs::directory_iterator()));
    EXPECT_EQ("hello\n", ReadAll(dest / "readme.txt")) << "the rest is written";

    // fs::remove takes away the link itself and leaves outside alone. With docs gone the next run
    // has nothing to refuse and can exit 0. readme.txt was written by the first run and must go
    // too, because create_symlink fails on a path that exists.
    fs::remove(dest / "docs");
    fs::remove(dest / "readme.txt");
    fs::create_symlink(outside / "victim.txt", dest / "readme.txt");
    const auto replaced =
        RunKt48pack({"extract", "--force", image.string(), dest.string()}, dir.path());
    ASSERT_EQ(0, replaced.status) << replaced.err;
    // Opening the link for writing would have put "hello\n" into victim.txt. The old bytes here
    // and the regular file at readme.txt together show that the link was replaced and not written
    // through.
    EXPECT_EQ("precious", ReadAll(outside / "victim.txt"));
    EXPECT_FALSE(fs::is_symlink(dest / "readme.txt"));
    EXPECT_EQ("hello\n", ReadAll(dest / "readme.txt"));
}

struct EvilName {
    const char* name;
    std::u16string longName;
    const char* reason; // why extract refuses it
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// failures; without it the struct would be shown as raw bytes.
void PrintTo(const EvilName& c, std::ostream* os) {
    *os << c.name;
}

class ExtractRefuses : public ::testing::TestWithParam<EvilName> {};

// Names no FAT writer should produce, put into a volume by hand: extract refuses each for its
// reason and writes the other files; nothing lands outside DEST.
TEST_P(ExtractRefuses, NamesLeavingDest) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree / "sub");
    WriteAll(tree / "first.txt", "ok");
    // The name has 21 UTF-16 units and so fills two long-name entries of 13 units each. The
    // longest replacement below has 15 units, which needs two entries as well.
    WriteAll(tree / "sub" / "abcdefghijklmnopq.txt", "payload");
    const fs::path image = fs::path(dir.path()) / "evil.img";
    ASSERT_EQ("", kt48::test::MakePartitionedImage(image, 8000, 12, tree, "EVIL"));
    std::string bytes = ReadAll(image);
    // The name is changed in the raw image because ordinary tools would not write such names. The
    // test stops if the patch fails, since the volume would then still hold a harmless name.
    ASSERT_TRUE(kt48::test::PatchLongName(bytes, u"abcdefghijklmnopq.txt", GetParam().longName));
    WriteAll(image, bytes);

    // The depth of dest gives an escaping name a place inside the temporary folder to land.
    // "../../pwned.txt" joined to dest/sub gives a/b/pwned.txt, and joined to dest itself gives
    // a/pwned.txt; both are checked below.
    const fs::path dest = fs::path(dir.path()) / "a" / "b" / "dest";
    const auto r = RunKt48pack({"extract", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find(GetParam().reason)) << r.err;
    EXPECT_EQ("ok", ReadAll(dest / "first.txt"));
    // The folder sub must exist, or the iterator throws, and it must be empty: no payload under
    // another name and no leftover temporary file.
    EXPECT_EQ(0u, std::distance(fs::directory_iterator(dest / "sub"), fs::directory_iterator()));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "a" / "pwned.txt"));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "a" / "b" / "pwned.txt"));
}

// The two dot names hold only legal characters and are refused for where they lead. The others are
// refused for a character, and ParentPath shows that this reason is the one reported even when the
// name also starts with "..".
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractRefuses,
    ::testing::Values(EvilName{"DotDot", u"..", "the name would leave the destination"},
                      EvilName{"Dot", u".", "the name would leave the destination"},
                      EvilName{"ParentPath", u"../../pwned.txt", "not a FAT name: holds '/'"},
                      EvilName{"Backslash", u"..\\..\\pwned.txt", "not a FAT name: holds '\\'"},
                      EvilName{"Absolute", u"/tmp/pwned.txt", "not a FAT name: holds '/'"},
                      EvilName{"Drive", u"C:pwned.txt", "not a FAT name: holds ':'"},
                      EvilName{"Control", u"pw\u0001ned.txt", "not a FAT name: holds U+0001"}),
    kt48::test::CaseName());

} // namespace

namespace {

// Each case overwrites one FAT entry, the one for the first cluster of big.bin. The warning is
// only the start of the message or a part of it, as the tests search for it.
struct ChainDamage {
    const char* name;
    uint32_t link;       // what the big file's first FAT entry is changed to (0xFFFFFFFF: itself)
    const char* warning; // what inspect says of it
    size_t written;      // the bytes extract writes of it
};

// 10000 bytes fill four clusters of 2048 and part of a fifth. The pattern repeats every 23 bytes,
// which does not divide 2048: the first cluster starts with 'a', the second with 'b' (2048 % 23 =
// 1), so a wrong or repeated cluster shows in a comparison.
std::string BigContent() {
    std::string big(10000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    return big;
}

void PrintTo(const ChainDamage& c, std::ostream* os) {
    *os << c.name;
}

// A FAT16 volume from mkfs.fat and mcopy with a file of five clusters and a small one; the big
// file's chain is changed after its first cluster.
std::string DamagedImage(const fs::path& dir, const ChainDamage& c) {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    WriteAll(tree / "big.bin", BigContent());
    WriteAll(tree / "small.txt", "sound\n");
    const fs::path image = dir / "damaged.img";
    const std::string img = kt48::test::Quote(image.string());
    // The volume has no partition table, so offsets in the file are offsets in the volume. With -s
    // 4 a cluster is 4 * 512 = 2048 bytes, the figure the expected sizes rest on. The check is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(0, kt48::test::Shell("mkfs.fat -C -F 16 -s 4 " + img + " 20000 >/dev/null && cd " +
                                   kt48::test::Quote(tree.string()) +
                                   " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " * ::/"));
    std::string b = ReadAll(image);
    // FAT numbers are little-endian. The cast to uint8_t comes first because char may be signed,
    // and a byte of 0x80 or more would otherwise spread its sign into the high bits.
    auto u16 = [&](size_t at) { return size_t(uint8_t(b[at])) | size_t(uint8_t(b[at + 1])) << 8; };
    // A directory entry starts with the short name: eight characters and three for the extension,
    // padded with blanks and without the dot. The match is therefore also the offset of the entry.
    const size_t entry = b.find("BIG     BIN");
    EXPECT_NE(std::string::npos, entry);
    // Bytes 26 and 27 of a directory entry hold the first cluster, which on FAT16 is the whole
    // number.
    const size_t cluster = u16(entry + 26);
    // A FAT16 entry has 16 bits, so 0xFFFFFFFF cannot be a real link and is free to stand for the
    // file's own cluster, known only once the image is built.
    const uint32_t link = c.link == 0xFFFFFFFF ? uint32_t(cluster) : c.link;
    // The first FAT follows the reserved sectors, whose count is at byte 14 of the boot sector,
    // and each entry takes two bytes. With 4 reserved sectors and cluster 3 this gives 4 * 512 + 6
    // = 2054.
    const size_t at = u16(14) * 512 + cluster * 2;
    b[at] = static_cast<char>(link & 0xFF);
    b[at + 1] = static_cast<char>(link >> 8);
    WriteAll(image, b);
    return image.string();
}

class ExtractDamaged : public ::testing::TestWithParam<ChainDamage> {};

// The damaged file is written as far as its chain holds it (never past its size) and named with
// its damage; the sound file is written; both commands exit 1. --strict writes nothing.
TEST_P(ExtractDamaged, ReportsTheFileAndWritesTheRest) {
    const ChainDamage& c = GetParam();
    kt48::test::TempDir dir;
    const std::string image = DamagedImage(dir.path(), c);
    const fs::path dest = fs::path(dir.path()) / "out";
    fs::create_directories(dest);
    // An older big.bin is in the way, so the run also shows that a damaged file written in part
    // replaces the old content under --force.
    WriteAll(dest / "big.bin", "mine");

    const auto r = RunKt48pack({"extract", "--force", image, dest.string()}, dir.path());
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("'big.bin': " + std::string(c.warning))) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("written as far as its chain holds it (" +
                                            std::to_string(c.written) + " of "))
        << r.err;
    EXPECT_NE(std::string::npos, r.out.find("1 entry damaged")) << r.out;
    EXPECT_EQ(std::string(BigContent()).substr(0, c.written), ReadAll(dest / "big.bin"));
    EXPECT_EQ("sound\n", ReadAll(dest / "small.txt"));
    EXPECT_EQ(2u, std::distance(fs::directory_iterator(dest), fs::directory_iterator()))
        << "a temporary file was left behind";

    // A destination that does not exist yet makes the strict check sharper: not even the folder
    // may be created.
    const fs::path fresh = fs::path(dir.path()) / "fresh";
    const auto strict = RunKt48pack({"extract", "--strict", image, fresh.string()}, dir.path());
    EXPECT_EQ(1, strict.status);
    EXPECT_NE(std::string::npos, strict.err.find("--strict")) << strict.err;
    EXPECT_FALSE(fs::exists(fresh));

    const auto text = RunKt48pack({"inspect", image}, dir.path());
    EXPECT_EQ(1, text.status) << text.err;
    EXPECT_NE(std::string::npos, text.err.find("warning: '" + image + "': 'big.bin': " + c.warning))
        << text.err;
    EXPECT_NE(std::string::npos, text.out.find("small.txt")) << "the listing is still shown";
    const auto json = RunKt48pack({"inspect", "--json", image}, dir.path());
    EXPECT_EQ(1, json.status);
    // JsonField reads from a file, so the output is saved first.
    const fs::path doc = fs::path(dir.path()) / "inspect.json";
    WriteAll(doc, json.out);
    // The damage changed the first FAT only: the FAT copies differ first, the chain next.
    EXPECT_EQ("fat-copies", kt48::test::JsonField(doc, "findings.0.kind"));
    EXPECT_NE(
        std::string::npos,
        kt48::test::JsonField(doc, "findings.1.text").find(std::string("'big.bin': ") + c.warning))
        << json.out;
    EXPECT_EQ("big.bin", kt48::test::JsonField(doc, "findings.1.paths.0"));
}

// On FAT16 a 0 marks a free cluster, 0xFFFF ends a chain, and clusters are numbered from 2, so 1
// leads nowhere. In each case only the first cluster can be used, hence 2048 bytes.
INSTANTIATE_TEST_SUITE_P(
    Chains, ExtractDamaged,
    ::testing::Values(
        ChainDamage{"Broken", 0, "its cluster chain breaks after 1 cluster at a free entry", 2048},
        ChainDamage{"ShorterThanTheSize", 0xFFFF, "10000 bytes, but its chain holds 1 cluster",
                    2048},
        ChainDamage{"Loop", 0xFFFFFFFF, "its cluster chain loops (1 cluster, then back", 2048},
        ChainDamage{"LinkToNoCluster", 1,
                    "its cluster chain breaks after 1 cluster at a link to no cluster (1)", 2048}),
    kt48::test::CaseName());

} // namespace

namespace {

// Folders nested 3000 deep (fsck.fat calls the volume clean): check agrees, inspect lists the
// bottom file, extract writes every folder the host can hold and names the first path too long
// for it. 300 deep come out whole.
TEST(Extract, DeepFoldersAreBoundByTheHostOnly) {
    kt48::test::TempDir dir;
    for (const int depth : {300, 3000}) {
        SCOPED_TRACE(depth);
        const fs::path image = fs::path(dir.path()) / ("deep" + std::to_string(depth) + ".img");
        const std::string img = kt48::test::Quote(image.string());
        ASSERT_EQ(0, kt48::test::Shell("mkfs.fat -C -F 16 -s 2 " + img + " 8192 >/dev/null && " +
                                       "python3 " + KT48_FATIMAGE + " nest " + img + " " +
                                       std::to_string(depth)));
        EXPECT_EQ(0, kt48::test::Shell("fsck.fat -n " + img + " >/dev/null"));
        const auto check = RunKt48pack({"check", image.string()}, dir.path());
        EXPECT_EQ(0, check.status) << check.out;
        EXPECT_NE(std::string::npos, check.out.find(std::to_string(depth) + " folders, 1 file, "))
            << check.out;
        const auto inspect = RunKt48pack({"inspect", image.string()}, dir.path());
        EXPECT_EQ(0, inspect.status) << inspect.err;
        EXPECT_NE(std::string::npos, inspect.out.find("/D/BOTTOM.TXT")) << inspect.out.size();
        const fs::path out = fs::path(dir.path()) / ("out" + std::to_string(depth));
        const auto r = RunKt48pack({"extract", image.string(), out.string()}, dir.path());
        fs::path bottom = out;
        // Each level adds two characters, "/D". 300 levels add 600 and stay below Linux's path
        // limit of 4096, while 3000 add 6000 and pass it.
        for (int i = 0; i < depth; ++i)
            bottom /= "D";
        if (depth == 300) {
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("at the bottom\n", ReadAll(bottom / "BOTTOM.TXT"));
            continue;
        }
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find("the destination path is too long for the host"))
            << r.err.substr(0, 400);
        // The folders below the first path that is too long are not each counted as an entry, so
        // the count stays at 1.
        EXPECT_NE(std::string::npos, r.out.find("1 entry not written (and ")) << r.out;
        EXPECT_TRUE(fs::is_directory(out / "D" / "D" / "D"));
    }
}

// Files and folders get the time their entries record, read as the host's local time.
TEST(Extract, RestoresTheTimesOfTheEntries) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree / "folder");
    WriteAll(tree / "folder" / "file.txt", "timed\n");
    const fs::path image = fs::path(dir.path()) / "times.img";
    const std::string img = kt48::test::Quote(image.string());
    // FAT stores local time without a zone, so touch, mcopy, extract and date all run with the
    // same TZ. The seconds are even because FAT keeps them in steps of two, and one date falls in
    // summer time, the other in winter time. mcopy needs -m to keep the times.
    ASSERT_EQ(0,
              kt48::test::Shell("TZ=Europe/Berlin touch -d '2019-07-04 13:37:42' " +
                                kt48::test::Quote((tree / "folder" / "file.txt").string()) +
                                " && TZ=Europe/Berlin touch -d '2001-02-03 04:05:06' " +
                                kt48::test::Quote((tree / "folder").string()) + " && mkfs.fat -C " +
                                img + " 1440 >/dev/null && cd " + kt48::test::Quote(tree.string()) +
                                " && TZ=Europe/Berlin MTOOLS_SKIP_CHECK=1 mcopy -m -s -i " + img +
                                " folder ::/"));
    const fs::path out = fs::path(dir.path()) / "out";
    const auto r =
        RunKt48pack({"extract", image.string(), out.string()}, dir.path(), {"TZ=Europe/Berlin"});
    ASSERT_EQ(0, r.status) << r.err;
    // What the host reads back, in the same zone: the entry's local time, its seconds in steps
    // of two.
    const auto shown = [&](const fs::path& p) {
        const fs::path text = fs::path(dir.path()) / "time.txt";
        kt48::test::Shell("TZ=Europe/Berlin date -r " + kt48::test::Quote(p.string()) +
                          " '+%Y-%m-%d %H:%M:%S' >" + kt48::test::Quote(text.string()));
        return ReadAll(text);
    };
    EXPECT_EQ("2019-07-04 13:37:42\n", shown(out / "folder" / "file.txt"));
    // Writing file.txt into the folder updates the folder's own time, so this holds only if the
    // folder's time is set after its content is written.
    EXPECT_EQ("2001-02-03 04:05:06\n", shown(out / "folder"));
    const fs::path plain = fs::path(dir.path()) / "plain";
    const auto untimed = RunKt48pack(
        {"extract", "--no-times", "--sync", image.string(), plain.string()}, dir.path());
    ASSERT_EQ(0, untimed.status) << untimed.err;
    // Without restored times the file carries the time of this run, which cannot be the recorded
    // one.
    EXPECT_NE("2019-07-04 13:37:42\n", shown(plain / "folder" / "file.txt"));
    EXPECT_EQ("timed\n", ReadAll(plain / "folder" / "file.txt"));
}

} // namespace

namespace {

// Names no host name should hold: a short name with a DEL or a 0x00 in it, a long name with
// U+007F or a 0x0000 before more characters (mtools writes "long " for the last). Each is
// refused and named, the other files are written; with --strict nothing is.
struct BadName {
    const char* name;
    const char* shown; // as extract names it
    bool longName;     // the unit is patched in the long name, else the byte in the short name
    uint8_t value;
};

class ExtractRefusesBytes : public ::testing::TestWithParam<BadName> {};

TEST_P(ExtractRefusesBytes, NamesNoHostCanHold) {
    const BadName& bad = GetParam();
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree);
    WriteAll(tree / "small.txt", "small\n");
    WriteAll(tree / "long file name.txt", "long\n");
    WriteAll(tree / "other.txt", "other\n");
    const fs::path image = fs::path(dir.path()) / "names.img";
    ASSERT_EQ(0, kt48::test::MakeVolume(image, "-F 16 -s 2", "8192", tree, "-m"));
    std::string bytes = ReadAll(image);
    const auto u16 = [&](size_t at) { return uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8; };
    const size_t root = (u16(14) + size_t(uint8_t(bytes[16])) * u16(22)) * 512;
    size_t at = std::string::npos;
    for (size_t e = root; e < root + 512 * 32 && at == std::string::npos; e += 32) {
        if (bad.longName && bytes[e + 11] == 0x0F && bytes[e] == 0x01 && bytes[e + 1] == 'l')
            at = e + 3; // the second unit of "long file name.txt"
        if (!bad.longName && bytes.compare(e, 11, "SMALL   TXT") == 0)
            at = e + 1;
    }
    ASSERT_NE(std::string::npos, at);
    bytes[at] = char(bad.value);
    if (bad.longName)
        bytes[at + 1] = 0;
    WriteAll(image, bytes);

    const fs::path strictDest = fs::path(dir.path()) / "strict";
    const auto strict =
        RunKt48pack({"extract", "--strict", image.string(), strictDest.string()}, dir.path());
    EXPECT_EQ(1, strict.status);
    EXPECT_NE(std::string::npos, strict.err.find(std::string("refusing '") + bad.shown + "'"))
        << strict.err;
    EXPECT_FALSE(fs::exists(strictDest));

    const fs::path dest = fs::path(dir.path()) / "out";
    const auto r = RunKt48pack({"extract", image.string(), dest.string()}, dir.path());
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(std::string("refusing '") + bad.shown + "'")) << r.err;
    EXPECT_EQ("other\n", ReadAll(dest / "other.txt"));
    size_t written = 0;
    for (const auto& entry : fs::directory_iterator(dest))
        written += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(2u, written) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Names, ExtractRefusesBytes,
                         ::testing::Values(BadName{"ShortNameDel", "s\\x7Fall.txt", false, 0x7F},
                                           BadName{"ShortNameNul", "s", false, 0x00},
                                           BadName{"LongNameDel", "l\\x7Fng file name.txt", true,
                                                   0x7F},
                                           BadName{"LongNameCutByNul", "l", true, 0x00}),
                         kt48::test::CaseName());

} // namespace
