// kt48pack check against fsck.fat -n: the same verdict on clean volumes and on volumes damaged
// on purpose, and a finding that names the damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// A volume's bytes with the few boot-sector figures a damage needs.
struct Volume {
    std::string bytes;
    uint32_t U16(size_t at) const {
        return uint8_t(bytes[at]) | uint32_t(uint8_t(bytes[at + 1])) << 8;
    }
    uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }
    void Put(size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
    bool fat32() const { return U16(22) == 0; }
    uint32_t fatSize() const { return fat32() ? U32(36) : U16(22); }
    size_t Fat(int copy) const { return (U16(14) + size_t(copy) * fatSize()) * 512; }
    size_t Cluster(uint32_t n) const {
        const size_t root = (U16(17) * 32 + 511) / 512;
        return (U16(14) + bytes[16] * size_t(fatSize()) + root + (n - 2) * uint8_t(bytes[13])) *
               512;
    }
    size_t Entry(const char* name11) const { return bytes.find(std::string(name11, 11)); }
    uint32_t FirstCluster(size_t entry) const { return U16(entry + 26) | U16(entry + 20) << 16; }
    // Sets cluster n's entry in both FAT copies (or only the first).
    void Link(uint32_t n, uint32_t value, bool both = true) {
        for (int copy = 0; copy < (both ? 2 : 1); ++copy)
            Put(Fat(copy) + n * (fat32() ? 4 : 2), value, fat32() ? 4 : 2);
    }
};

struct Damage {
    const char* name;
    const char* fatBits;
    std::function<void(Volume&)> apply; // null: the volume as mkfs.fat and mcopy left it
    const char* finding;                // in check's output; null for a clean volume
    int fsck = -1;                      // fsck.fat -n's exit status where it differs from ours
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class CheckVerdict : public ::testing::TestWithParam<Damage> {};

TEST_P(CheckVerdict, AgreesWithFsck) {
    const Damage& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    fs::create_directories(tree / "sub");
    std::string big(10000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    WriteAll(tree / "big.bin", big);
    WriteAll(tree / "small.txt", "sound\n");
    WriteAll(tree / "sub" / "inner.txt", "deep\n");
    WriteAll(tree / "A file with a long name.txt", "long\n");
    const fs::path image = fs::path(dir.path()) / "volume.img";
    const std::string img = kt48::test::Quote(image.string());
    const bool fat32 = std::string(c.fatBits) == "32";
    ASSERT_EQ(0, kt48::test::Shell("mkfs.fat -C -F " + std::string(c.fatBits) +
                                   (fat32 ? " -s 1 " : " -s 4 ") + img +
                                   (fat32 ? " 40000" : " 20000") + " >/dev/null && cd " +
                                   kt48::test::Quote(tree.string()) +
                                   " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img + " * ::/"));
    Volume v{ReadAll(image)};
    if (c.apply)
        c.apply(v);
    WriteAll(image, v.bytes);

    const int fsck = kt48::test::Shell("fsck.fat -n " + img + " >/dev/null 2>&1");
    const auto r = RunKt48pack({"check", image.string()}, dir.path());
    EXPECT_EQ(c.fsck >= 0 ? c.fsck : c.finding ? 1 : 0, fsck) << "fsck.fat's verdict";
    EXPECT_EQ(c.finding ? 1 : 0, r.status) << r.out << r.err;
    if (c.finding)
        EXPECT_NE(std::string::npos, r.out.find(c.finding)) << r.out;
    else
        EXPECT_NE(std::string::npos, r.out.find(": clean")) << r.out;
    const auto json = RunKt48pack({"check", "--json", image.string()}, dir.path());
    EXPECT_EQ(r.status, json.status);
    const fs::path doc = fs::path(dir.path()) / "check.json";
    WriteAll(doc, json.out);
    EXPECT_EQ(c.finding ? "False" : "True", kt48::test::JsonField(doc, "clean")) << json.out;
    EXPECT_EQ(v.bytes, ReadAll(image)) << "check wrote to the image";
}

const auto kBig = "BIG     BIN";
const auto kSmall = "SMALL   TXT";
const auto kSub = "SUB        ";

INSTANTIATE_TEST_SUITE_P(
    Volumes, CheckVerdict,
    ::testing::Values(
        Damage{"CleanFat16", "16", nullptr, nullptr}, Damage{"CleanFat32", "32", nullptr, nullptr},
        Damage{"FatCopiesDiffer", "16",
               [](Volume& v) { v.Link(v.FirstCluster(v.Entry(kBig)), 0x0000, false); },
               "FAT copy 2 differs from the active copy 1 in 1 entries"},
        Damage{"BrokenChain", "16",
               [](Volume& v) { v.Link(v.FirstCluster(v.Entry(kBig)), 0x0000); },
               "'big.bin': its cluster chain breaks after 1 clusters at a free entry"},
        Damage{"LoopingChain", "16",
               [](Volume& v) {
                   const uint32_t first = v.FirstCluster(v.Entry(kBig));
                   v.Link(first + 4, first);
               },
               "'big.bin': its cluster chain loops"},
        Damage{"CrossLinked", "16",
               [](Volume& v) { v.Put(v.Entry(kSmall) + 26, v.FirstCluster(v.Entry(kBig)), 2); },
               "is also in another chain (cross-linked)"},
        Damage{"LostCluster", "16", [](Volume& v) { v.Link(300, 0xFFFF); },
               "1 lost clusters: in use, but in no chain"},
        Damage{"ChainLongerThanTheSize", "16", [](Volume& v) { v.Put(v.Entry(kBig) + 28, 100, 4); },
               "'big.bin': its chain holds 5 clusters, its size of 100 bytes needs 1"},
        Damage{"ChainShorterThanTheSize", "16",
               [](Volume& v) { v.Put(v.Entry(kBig) + 28, 100000, 4); },
               "'big.bin': 100000 bytes, but its chain holds 5 clusters"},
        Damage{"WrongDot", "16",
               [](Volume& v) {
                   const uint32_t sub = v.FirstCluster(v.Entry(kSub));
                   v.Put(v.Cluster(sub) + 26, sub + 1, 2);
               },
               "'sub': its '.' entry points to cluster"},
        Damage{"WrongDotDot", "16",
               [](Volume& v) {
                   const uint32_t sub = v.FirstCluster(v.Entry(kSub));
                   v.Put(v.Cluster(sub) + 32 + 26, sub, 2);
               },
               "'sub': its '..' entry points to cluster"},
        Damage{"OrphanedLongName", "16",
               [](Volume& v) {
                   const size_t entry = v.Entry("AFILEW~1TXT");
                   v.bytes[entry - 32 + 13] ^= 0x55;
               },
               "long-name slots before its entry belong to no entry",
               // fsck.fat -n lets a run with a wrong checksum pass; check names it.
               0},
        Damage{"FsInfoFreeCountWrong", "32",
               [](Volume& v) { v.Put(v.U16(48) * 512 + 488, 12345, 4); },
               "the FSInfo free count says 12345 clusters"},
        Damage{"NotCleanlyUnmounted", "16",
               [](Volume& v) {
                   for (int copy = 0; copy < 2; ++copy)
                       v.bytes[v.Fat(copy) + 3] &= 0x7F;
               },
               "the clean bit is not set"},
        Damage{"NotCleanlyUnmountedFat32", "32",
               [](Volume& v) {
                   for (int copy = 0; copy < 2; ++copy)
                       v.bytes[v.Fat(copy) + 7] &= 0xF7;
               },
               "the clean bit is not set"}),
    kt48::test::CaseName());

} // namespace
