// The damage table: FAT12, FAT16 and FAT32 volumes of mkfs.fat and mcopy and of our own build,
// each damaged in one way per row. For every row and volume: what fsck.fat -n says (the row
// records it, so the table says what it tests), that check finds at least that (its finding's
// kind, exit 1, the same in --json, the image untouched), what extract writes of the damaged
// file and with which exit status, every other file written whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// A volume inside an image's bytes, at byte base, with the boot-sector figures damage needs.
struct Volume {
    // A reference, so damage done through a Volume lands in the caller's string. Every offset the
    // methods take or return counts from base, the first byte of the boot sector, and not from the
    // start of the image.
    std::string& bytes;
    size_t base;
    uint8_t U8(size_t at) const { return uint8_t(bytes[base + at]); }
    uint32_t U16(size_t at) const { return U8(at) | uint32_t(U8(at + 1)) << 8; }
    uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }
    void Put(size_t at, uint32_t value, int width) {
        // Little-endian, low byte first: Put(at, 100000, 4) writes A0 86 01 00. Bits of value
        // above width bytes are dropped.
        for (int i = 0; i < width; ++i)
            bytes[base + at + i] = static_cast<char>(value >> (8 * i));
    }
    // The 16-bit sector count at 19 is zero when the volume's size stands in the 32-bit field at
    // 32. FatSize follows the same pattern, with 22 zero on FAT32 and the size at 36.
    uint32_t Total() const { return U16(19) != 0 ? U16(19) : U32(32); }
    uint32_t FatSize() const { return U16(22) != 0 ? U16(22) : U32(36); }
    // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors. FAT32 has zero entries
    // here, which gives 0, so its data area follows the FATs directly.
    uint32_t RootSectors() const { return (U16(17) * 32 + 511) / 512; }
    uint32_t DataStart() const { return U16(14) + U8(16) * FatSize() + RootSectors(); }
    uint32_t Clusters() const { return (Total() - DataStart()) / U8(13); }
    // The FAT type follows from the number of clusters, as the format defines it, and from no text
    // in the boot sector. Get, Set and RootEntry rely on it, so damage that changes the sizes in
    // the boot sector would also change how entries are read.
    int Bits() const { return Clusters() < 4085 ? 12 : Clusters() < 65525 ? 16 : 32; }
    size_t Fat(int copy) const { return (U16(14) + size_t(copy) * FatSize()) * 512; }
    // Cluster numbers start at 2, so cluster 2 is the first one of the data area, and n below 2
    // has no place here. The highest valid number is Clusters() + 1.
    size_t ClusterAt(uint32_t n) const { return (DataStart() + size_t(n - 2) * U8(13)) * 512; }
    uint32_t ClusterBytes() const { return U8(13) * 512u; }
    uint32_t EndMark() const { return Bits() == 12 ? 0xFFF : Bits() == 16 ? 0xFFFF : 0x0FFFFFFF; }
    // The value of cluster n's entry, as the next cluster's number, an end mark or 0 for free. The
    // upper four bits of a FAT32 entry are reserved and masked off.
    uint32_t Get(uint32_t n, int copy = 0) const {
        const size_t fat = Fat(copy);
        if (Bits() == 12) {
            // FAT12 packs two entries into three bytes. Entry 2 starts at byte 3 and is the low 12
            // bits of the word there; entry 3 starts at byte 4 and is the high 12 bits, hence the
            // shift for odd n.
            const uint32_t word = U16(fat + n * 3 / 2);
            return n & 1 ? word >> 4 : word & 0xFFF;
        }
        return Bits() == 16 ? U16(fat + n * 2) : U32(fat + n * 4) & 0x0FFFFFFF;
    }
    // Sets cluster n's entry in both FAT copies, or in copy only.
    void Set(uint32_t n, uint32_t value, int only = -1) {
        // With only at -1 the loop runs over copies 0 and 1; with only at 1 it runs once, for copy
        // 1. Changing one copy makes the two differ, which the fat-copies row needs and the others
        // must avoid.
        for (int copy = only < 0 ? 0 : only; copy < (only < 0 ? 2 : only + 1); ++copy) {
            const size_t fat = Fat(copy);
            if (Bits() == 12) {
                const size_t at = fat + n * 3 / 2;
                const uint32_t word = U16(at);
                // The 16-bit word also holds four bits of the neighbouring entry. They are kept,
                // or the damage would spread to a second cluster.
                Put(at, n & 1 ? (word & 0x000F) | value << 4 : (word & 0xF000) | value, 2);
            } else if (Bits() == 16) {
                Put(fat + n * 2, value, 2);
            } else {
                // The reserved upper four bits stay as they were, so a changed link is the sole
                // difference.
                Put(fat + n * 4, (U32(fat + n * 4) & 0xF0000000) | value, 4);
            }
        }
    }
    // The root folder's entries, then those of a folder of the root.
    size_t RootEntry(uint32_t i) const {
        // On FAT32 the root is a cluster chain starting at the cluster in field 44, and the offset
        // is right as long as the entries stay in consecutive clusters. On FAT12 and FAT16 the
        // root is a fixed area just before the data area.
        return Bits() == 32 ? ClusterAt(U32(44)) + i * 32
                            : (DataStart() - RootSectors()) * 512 + i * 32;
    }
    // Returns the offset of the short entry with this 11-byte name, where '?' matches any byte.
    // The folder argument is the offset of a folder's first entry; without it the root is
    // searched. With no match the test is failed and 0 comes back.
    size_t Find(const char* name11, size_t folder = std::string::npos) const {
        for (uint32_t i = 0; i < 512; ++i) {
            const size_t at = folder == std::string::npos ? RootEntry(i) : folder + i * 32;
            // Attribute 0x0F marks a slot of a long name, whose first 11 bytes are not a short
            // name.
            bool same = U8(at + 11) != 0x0F;
            for (size_t k = 0; k < 11 && same; ++k)
                same = name11[k] == '?' || bytes[base + at + k] == name11[k];
            if (same)
                return at;
        }
        ADD_FAILURE() << "no entry " << name11;
        return 0;
    }
    // The start cluster is split over two fields of the entry. The upper half at 20 counts on
    // FAT32 alone, so it is left out for the other types.
    uint32_t First(size_t entry) const {
        return U16(entry + 26) | (Bits() == 32 ? U16(entry + 20) << 16 : 0);
    }
    void SetFirst(size_t entry, uint32_t n) {
        Put(entry + 26, n & 0xFFFF, 2);
        if (Bits() == 32)
            Put(entry + 20, n >> 16, 2);
    }
    // The first free slot of the root.
    size_t FreeRootSlot() const {
        // A first byte of 0 marks the end of a folder's entries. The loop has no other bound, so
        // the root must have room left.
        for (uint32_t i = 0;; ++i)
            if (U8(RootEntry(i)) == 0)
                return RootEntry(i);
    }
    uint32_t FreeCluster() const {
        // Searched from the highest cluster number down, away from the files at the start of the
        // volume. Returns 0, which is no cluster number, when none is free.
        for (uint32_t n = Clusters() + 1; n >= 2; --n)
            if (Get(n) == 0)
                return n;
        return 0;
    }
};

// Names as a directory entry stores them: eight characters and three of the extension, padded with
// spaces and without the dot.
const char kBig[] = "BIG     BIN";
const char kSmall[] = "SMALL   TXT";
const char kSub[] = "SUB        ";
// The long name's short entry: AFILEW~1 from mcopy, AFILEW~0 from our build.
const char kLong[] = "AFILEW~?TXT";

// 10000 bytes span several clusters and leave slack in the last one. The pattern repeats every 23
// bytes, which divides no cluster size, so neighbouring clusters start with different letters and
// a wrong cluster shows up in the comparison.
std::string BigBytes() {
    std::string big(10000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    return big;
}

// What extract writes of the row's file.
enum class Written {
    kWhole,    // every file equal to the tree's
    kCut,      // the file holds the first `clusters` clusters of its data, the rest whole
    kAsBig,    // the file holds the start of big.bin (it shares big.bin's clusters)
    kEmpty,    // the file is written empty
    kRefused,  // the file is not written, the rest whole
    kNoFolder, // the folder's entries are not written (it shares its clusters)
    kUnsure,   // readers differ where the data lies: what is written is not compared
};

// One kind of damage and what is expected of fsck.fat, check and extract. The defaults describe
// damage that leaves every file readable, with extract exiting 0.
struct Row {
    const char* name;
    std::function<bool(Volume&)> damage; // false: not for this volume
    const char* kind;                    // check's finding; null for a sound volume
    int fsck;                            // fsck.fat -n: 1 finds it, 0 passes (it may mention it)
    Written written = Written::kWhole;
    // Path within the extracted tree, with forward slashes. An empty string means that no single
    // file is to be looked for.
    const char* file = "big.bin";
    int extract = 0; // extract's exit status
    // Used with kCut. Zero means that the length comes from the entry's size or the whole chain
    // instead of a number of clusters.
    uint32_t clusters = 0;
};

// ours chooses between our build, whose volume lies in a partition, and mkfs.fat with mcopy, whose
// volume starts at byte 0.
struct Source {
    const char* name;
    int bits;
    bool ours;
};

const Source kSources[] = {{"mkfs12", 12, false}, {"mkfs16", 16, false}, {"mkfs32", 32, false},
                           {"ours12", 12, true},  {"ours16", 16, true},  {"ours32", 32, true}};

// Called once for each image and again in the test for the tree to compare with, so the contents
// must come out the same each time. The long name has 27 characters and so takes three slots of
// 13, a number the long-name rows count on.
fs::path TreeIn(const fs::path& dir) {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub");
    WriteAll(tree / "big.bin", BigBytes());
    WriteAll(tree / "small.txt", "sound\n");
    WriteAll(tree / "sub" / "inner.txt", "deep\n");
    WriteAll(tree / "A file with a long name.txt", "long\n");
    return tree;
}

// The image of a source (made once per test program) and where its volume starts.
struct Base {
    std::string bytes;
    size_t offset = 0;
};

// Builds the image at the first request and keeps its bytes for later ones; empty bytes mean not
// made yet. The reference stays valid because a std::map does not move its elements.
const Base& BaseImage(const Source& s) {
    static std::map<std::string, Base> made;
    static kt48::test::TempDir dir;
    Base& base = made[s.name];
    if (!base.bytes.empty())
        return base;
    const fs::path work = fs::path(dir.path()) / s.name;
    fs::create_directories(work);
    const fs::path tree = TreeIn(work);
    const fs::path image = work / "volume.img";
    const std::string img = kt48::test::Quote(image.string());
    if (s.ours) {
        // Compact: the file ends at the last sector written (the FAT32 volume takes 513 MiB),
        // and reads on as zeros.
        std::vector<std::string> args = {"build",      "--mode",       "inside", "--user-dir",
                                         "tree",       "--user-label", "DAMAGE", "--user-image",
                                         "volume.img", "--compact",    "--total"};
        const std::vector<std::string> size = s.bits == 12 ? std::vector<std::string>{"3M"}
                                              : s.bits == 16
                                                  ? std::vector<std::string>{"20M"}
                                                  : std::vector<std::string>{"513M", "--fat", "32"};
        args.insert(args.end(), size.begin(), size.end());
        const auto r = RunKt48pack(args, work.string());
        EXPECT_EQ(0, r.status) << r.err;
        // The partition, and with it the boot sector, starts at sector 64 of an image built with
        // mode inside.
        base.offset = 64 * 512;
    } else {
        // Sizes are in KiB, and the cluster sizes are picked so that the cluster count gives the
        // wanted type. 40960 KiB are 81920 sectors, which at one sector per cluster stay above
        // 65525 clusters; 8192 KiB at two sectors give about 8100, which is FAT16.
        const std::string size = s.bits == 12 ? "1440" : s.bits == 16 ? "8192" : "40960";
        const std::string cluster = s.bits == 16 ? " -s 2" : s.bits == 32 ? " -s 1" : "";
        // The fixed volume ID and --invariant make mkfs.fat's output repeatable. The shell changes
        // into the tree so that the star names its top-level items and mcopy puts them straight
        // into the root.
        EXPECT_EQ(0, kt48::test::Shell("mkfs.fat -C --invariant -i 1234ABCD -F " +
                                       std::to_string(s.bits) + cluster + " " + img + " " + size +
                                       " >/dev/null && cd " + kt48::test::Quote(tree.string()) +
                                       " && MTOOLS_SKIP_CHECK=1 mcopy -m -s -i " + img + " * ::/"));
    }
    base.bytes = ReadAll(image);
    return base;
}

// The rows. Damage of an entry applies to big.bin, small.txt, sub and the long name.
std::vector<Row> Rows() {
    const auto all = [](std::function<void(Volume&)> f) {
        return [f](Volume& v) {
            f(v);
            return true;
        };
    };
    const auto fat32 = [](std::function<void(Volume&)> f) {
        return [f](Volume& v) {
            if (v.Bits() != 32)
                return false;
            f(v);
            return true;
        };
    };
    return {
        {"AsWritten", all([](Volume&) {}), nullptr, 0},
        {"DirtyFlag", all([](Volume& v) { v.Put(v.Bits() == 32 ? 65 : 37, 1, 1); }), "dirty-flag",
         1},
        {"CleanBitClear",
         [](Volume& v) {
             if (v.Bits() == 12)
                 return false;
             for (int copy = 0; copy < 2; ++copy)
                 v.bytes[v.base + v.Fat(copy) + (v.Bits() == 16 ? 3 : 7)] &=
                     v.Bits() == 16 ? 0x7F : 0xF7;
             return true;
         },
         "clean-bit", 1},
        {"BackupBootSectorDiffers", fat32([](Volume& v) { v.Put(6 * 512 + 3, 'X', 1); }),
         "backup-boot-sector", 0},
        // Where a table's entries would stand: a volume without a table is read with them
        // hidden, its backup compared with the bytes as stored.
        {"BackupBootSectorDiffersInTableBytes", fat32([](Volume& v) { v.Put(466, 0x8C, 1); }),
         "backup-boot-sector", 0},
        {"NoBackupBootSector", fat32([](Volume& v) { v.Put(50, 0, 2); }), "backup-boot-sector", 1},
        {"BackupBootSectorPastTheReservedSectors",
         fat32([](Volume& v) { v.Put(50, v.U16(14) + 100, 2); }), "backup-boot-sector", 0},
        {"VolumePastTheEndOfTheFile",
         [](Volume& v) {
             if (v.base != 0) // behind a table the file may end early (--compact)
                 return false;
             if (v.U16(19) != 0)
                 v.Put(19, v.Total() + 2, 2);
             else
                 v.Put(32, v.Total() + 2, 4);
             return true;
         },
         "volume-past-file", 1},
        {"FatCopiesDiffer", all([](Volume& v) { v.Set(v.First(v.Find(kBig)), 0, 1); }),
         "fat-copies", 1},
        {"FatCopiesDifferInEntry0",
         all([](Volume& v) { v.Put(v.Fat(1), v.U8(v.Fat(1)) ^ 0x0F, 1); }), "fat-copies", 1},
        {"FatCopiesDifferInReservedBits", fat32([](Volume& v) {
             const size_t at = v.Fat(1) + v.First(v.Find(kBig)) * 4 + 3;
             v.bytes[v.base + at] ^= 0x10;
         }),
         "fat-copies", 1},
        {"ChainBreaks", all([](Volume& v) { v.Set(v.First(v.Find(kBig)) + 1, 0); }), "chain-break",
         1, Written::kCut, "big.bin", 1, 2},
        {"ChainLoops", all([](Volume& v) {
             const uint32_t first = v.First(v.Find(kBig));
             v.Set(first + 1, first);
         }),
         "chain-loop", 1, Written::kCut, "big.bin", 1, 2},
        {"ChainShorterThanTheSize", all([](Volume& v) { v.Put(v.Find(kBig) + 28, 100000, 4); }),
         "chain-short", 1, Written::kCut, "big.bin", 1, 0},
        {"ChainLongerThanTheSize", all([](Volume& v) { v.Put(v.Find(kBig) + 28, 100, 4); }),
         "chain-long", 1, Written::kCut, "big.bin", 0, 0},
        {"CrossLinked", all([](Volume& v) { v.SetFirst(v.Find(kSmall), v.First(v.Find(kBig))); }),
         "cross-link", 1, Written::kAsBig, "small.txt", 1},
        {"LostCluster", all([](Volume& v) { v.Set(v.FreeCluster(), v.EndMark()); }),
         "lost-clusters", 1},
        {"FatValueNamesNoCluster", all([](Volume& v) { v.Set(v.FreeCluster(), 1); }), "fat-value",
         1},
        {"StartClusterOutside",
         all([](Volume& v) { v.SetFirst(v.Find(kSmall), v.Clusters() + 10); }), "start-cluster", 1,
         Written::kEmpty, "small.txt", 1},
        {"SizeWithoutChain", all([](Volume& v) { v.SetFirst(v.Find(kSmall), 0); }), "chain-short",
         1, Written::kEmpty, "small.txt", 1},
        {"BadShortName",
         [](Volume& v) {
             // mcopy keeps small.txt without a long name: the short name is the only name.
             const size_t at = v.Find(kSmall);
             if (v.U8(at - 32 + 11) == 0x0F)
                 return false;
             v.bytes.replace(v.base + at, 8, "AB?*:   ");
             return true;
         },
         "bad-short-name", 1, Written::kRefused, "ab?*:.txt", 1},
        {"NameTwiceInAFolder",
         [](Volume& v) {
             const size_t at = v.Find(kSmall);
             if (v.U8(at - 32 + 11) == 0x0F)
                 return false;
             v.bytes.replace(v.base + at, 11, kBig);
             return true;
         },
         "duplicate", 1, Written::kRefused, "", 1},
        {"LongNameLeavesDest",
         [](Volume& v) {
             std::string volume = v.bytes.substr(v.base);
             if (!kt48::test::PatchLongName(volume, u"A file with a long name.txt",
                                            u"..\\..\\..\\escaped"))
                 return false;
             v.bytes.replace(v.base, std::string::npos, volume);
             return true;
         },
         "bad-long-name", 0, Written::kRefused, "escaped", 1},
        {"LongNameChecksum", all([](Volume& v) {
             for (size_t slot = 1; slot <= 3; ++slot)
                 v.bytes[v.base + v.Find(kLong) - slot * 32 + 13] ^= 0x55;
         }),
         "long-name-checksum", 0, Written::kRefused, "A file with a long name.txt", 0},
        {"LongNameOrphanSlot", all([](Volume& v) {
             const size_t free = v.FreeRootSlot();
             v.bytes.replace(v.base + free, 32,
                             v.bytes.substr(v.base + v.Find(kLong) - 3 * 32, 32));
         }),
         "orphan-slots", 1},
        {"LongNameSlotCluster", all([](Volume& v) { v.Put(v.Find(kLong) - 32 + 26, 5, 2); }),
         "long-name-slot", 1},
        {"FolderWithASize", all([](Volume& v) { v.Put(v.Find(kSub) + 28, 100, 4); }), "folder-size",
         1},
        {"DotEntryPointsElsewhere", all([](Volume& v) {
             const uint32_t sub = v.First(v.Find(kSub));
             v.Put(v.ClusterAt(sub) + 26, sub + 1, 2);
         }),
         "dot-entry", 1},
        {"DotDotNotAFolder",
         all([](Volume& v) { v.Put(v.ClusterAt(v.First(v.Find(kSub))) + 32 + 11, 0x20, 1); }),
         "dot-entry", 1},
        {"FolderHoldsItself", all([](Volume& v) {
             const size_t sub = v.Find(kSub);
             const size_t folder = v.ClusterAt(v.First(sub));
             size_t free = folder;
             while (v.U8(free) != 0)
                 free += 32;
             v.bytes.replace(v.base + free, 32, v.bytes.substr(v.base + sub, 32));
             v.bytes.replace(v.base + free, 11, "LOOP       ");
         }),
         "cross-link", 1, Written::kNoFolder, "sub/loop", 1},
        {"BootLabelDiffers", all([](Volume& v) {
             v.bytes.replace(v.base + (v.Bits() == 32 ? 71 : 43), 11, "OTHER      ");
         }),
         "label", 1},
        {"NoSignature", all([](Volume& v) { v.Put(510, 0, 2); }), "no-signature", 0},
        // Entry 0 is the media byte with every other bit set, entry 1 all bits but the flags.
        {"FatEntry0LosesItsHighBits", all([](Volume& v) {
             for (int copy = 0; copy < 2; ++copy)
                 v.bytes[v.base + v.Fat(copy) + 1] &= v.Bits() == 12 ? 0xF0 : 0x0F;
         }),
         "reserved-entries", 1},
        {"FatEntry0OtherThanTheMediaByte", all([](Volume& v) {
             for (int copy = 0; copy < 2; ++copy)
                 v.Put(v.Fat(copy), v.U8(21) ^ 0x08, 1);
         }),
         "reserved-entries", 0},
        {"FatEntry1ReservedBitClear", all([](Volume& v) {
             for (int copy = 0; copy < 2; ++copy)
                 v.bytes[v.base + v.Fat(copy) +
                         (v.Bits() == 12   ? 1
                          : v.Bits() == 16 ? 2
                                           : 4)] &= v.Bits() == 12 ? 0xEF : 0xFE;
         }),
         "reserved-entries", 0},
        // The slot right before the short entry turns into a label entry: the slots before it
        // are orphans, the file is known by its short name.
        {"LongNameSlotAttributeChanged",
         all([](Volume& v) { v.Put(v.Find(kLong) - 32 + 11, 0x0E, 1); }), "orphan-slots", 1,
         Written::kRefused, "A file with a long name.txt", 0},
        {"ExtendedBootSignatureChanged",
         all([](Volume& v) { v.Put(v.Bits() == 32 ? 66 : 38, 0x28, 1); }), "extended-signature", 1},
        {"RootEntriesNotWholeSectors",
         [](Volume& v) {
             if (v.Bits() == 32)
                 return false;
             v.Put(17, v.U16(17) + 1, 2);
             return true;
         },
         "root-sectors", 1, Written::kUnsure, "", 1},
        {"FatCountPastTwo", all([](Volume& v) { v.Put(16, 3, 1); }), "fat-count", 1,
         Written::kUnsure, "", 1},
        // mtools reads the root's first cluster, and so does extract.
        {"RootChainLoopsOnItsFirstCluster", fat32([](Volume& v) { v.Set(v.U32(44), v.U32(44)); }),
         "chain-loop", 1, Written::kWhole, "", 1},
        {"FsInfoFreeCountWrong", fat32([](Volume& v) { v.Put(v.U16(48) * 512 + 488, 12345, 4); }),
         "fsinfo", 1},
    };
}

// Writes to path, whose bytes at offset are from, the runs in which to differs.
void Patch(const fs::path& path, const std::string& from, const std::string& to, size_t offset) {
    // Opened for reading and writing so that the file is not truncated. Writing just the changed
    // runs spares rewriting a large image for each row; from and to must have the same length.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (size_t i = offset; i < to.size();) {
        if (from[i] == to[i]) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < to.size() && from[end] != to[end])
            ++end;
        // The file begins at byte offset of the strings. With an offset of 32768, a change at
        // 32805 goes to byte 37 of the partition's file.
        file.seekp(std::streamoff(i - offset));
        file.write(to.data() + i, std::streamsize(end - i));
        i = end;
    }
}

// check --json's finding kinds, in order.
std::vector<std::string> Kinds(const std::string& json) {
    std::vector<std::string> kinds;
    // Found by searching the text, not by parsing it, so the key must appear with exactly one
    // space after the colon.
    const std::string key = "\"kind\": \"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        kinds.push_back(
            json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size()));
    return kinds;
}

std::string Printed(const std::vector<std::string>& kinds) {
    std::string text;
    for (const std::string& kind : kinds)
        text += (text.empty() ? "" : ", ") + kind;
    return text.empty() ? "clean" : text;
}

// Every file of the tree in out, but the row's file, which holds what the row says.
void ExpectWritten(const Row& row, const Volume& v, const fs::path& tree, const fs::path& out) {
    if (row.written == Written::kUnsure)
        return;
    for (const auto& item : fs::recursive_directory_iterator(tree)) {
        const fs::path relative = fs::relative(item.path(), tree);
        const fs::path written = out / relative;
        if (item.is_directory()) {
            EXPECT_TRUE(fs::is_directory(written)) << relative;
            continue;
        }
        const std::string name = relative.generic_string();
        const std::string expected = ReadAll(item.path());
        if (row.written == Written::kWhole || name != row.file) {
            if (row.written == Written::kRefused && name == "small.txt" &&
                (std::string(row.name) == "BadShortName" ||
                 std::string(row.name) == "NameTwiceInAFolder"))
                continue;
            if (row.written == Written::kRefused && name == "A file with a long name.txt")
                continue;
            EXPECT_EQ(expected, ReadAll(written)) << name;
            continue;
        }
        switch (row.written) {
        case Written::kCut: {
            // A chain shorter than its size gives what it holds: the file and its last cluster's
            // slack.
            const size_t whole = (expected.size() + v.ClusterBytes() - 1) / v.ClusterBytes();
            const size_t bytes =
                row.clusters > 0
                    ? std::min(expected.size(), size_t(row.clusters) * v.ClusterBytes())
                : std::string(row.name) == "ChainLongerThanTheSize" ? 100
                                                                    : whole * v.ClusterBytes();
            const std::string got = ReadAll(written);
            EXPECT_EQ(bytes, got.size()) << name;
            EXPECT_EQ(expected.substr(0, bytes), got.substr(0, expected.size())) << name;
            break;
        }
        case Written::kAsBig:
            EXPECT_EQ(BigBytes().substr(0, expected.size()), ReadAll(written)) << name;
            break;
        case Written::kEmpty:
            EXPECT_EQ("", ReadAll(written)) << name;
            break;
        case Written::kRefused:
            break;
        default:
            EXPECT_EQ(expected, ReadAll(written)) << name;
        }
    }
    if (row.written == Written::kRefused && *row.file != '\0') {
        EXPECT_FALSE(fs::exists(out / fs::u8path(row.file))) << row.file;
    }
    if (row.written == Written::kNoFolder) {
        // mcopy keeps the folder's name in lower case through its entry's case flag, we do not.
        const fs::path folder = fs::exists(out / row.file) ? out / row.file : out / "sub" / "LOOP";
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(folder, ec)) << folder << ": " << ec.message();
    }
    if (row.written == Written::kRefused && std::string(row.name) == "LongNameChecksum") {
        EXPECT_TRUE(fs::exists(out / "AFILEW~1.TXT") || fs::exists(out / "AFILEW~0.TXT"))
            << "written under its short name";
    }
}

// The first count bytes of a file.
std::string Prefix(const fs::path& path, size_t count) {
    // A file shorter than count gives a shorter string, so a truncated image fails the comparison
    // instead of matching on padding.
    std::string bytes(count, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void PrintTo(const Source& s, std::ostream* os) {
    *os << s.name;
}

class DamageTable : public ::testing::TestWithParam<Source> {};

TEST_P(DamageTable, CheckFindsWhatFsckFindsAndExtractWritesWhatItCan) {
    kt48::test::TempDir dir;
    const fs::path work = dir.path();
    const fs::path tree = TreeIn(work / "source");
    std::string table = "| damage | volume | fsck.fat -n | check | extract |\n";
    {
        const Source& source = GetParam();
        const Base& base = BaseImage(source);
        ASSERT_FALSE(base.bytes.empty()) << source.name;
        // The image, and its partition alone for fsck.fat, written once; each row patches them
        // and puts them back.
        const fs::path image = work / "image.img";
        const fs::path partition = base.offset == 0 ? image : work / "partition.img";
        WriteAll(image, base.bytes);
        if (base.offset != 0) {
            WriteAll(partition, base.bytes.substr(base.offset));
            const Volume v{const_cast<std::string&>(base.bytes), base.offset};
            fs::resize_file(partition, uint64_t(v.Total()) * 512);
        }
        // Every damage lies before the data area's first clusters: only those bytes are
        // copied, patched and compared.
        const Volume whole{const_cast<std::string&>(base.bytes), base.offset};
        const size_t span = std::min(
            base.bytes.size(), base.offset + size_t(whole.DataStart() + 256 * whole.U8(13)) * 512);
        const std::string sound = base.bytes.substr(0, span);
        for (const Row& row : Rows()) {
            SCOPED_TRACE(std::string(row.name) + " on " + source.name);
            std::string bytes = sound;
            Volume v{bytes, base.offset};
            if (!row.damage(v))
                continue;
            Patch(image, sound, bytes, 0);
            if (base.offset != 0)
                Patch(partition, sound, bytes, base.offset);
            const std::string out = (work / "fsck.txt").string();
            const int fsck =
                kt48::test::Shell("fsck.fat -n " + kt48::test::Quote(partition.string()) + " >" +
                                  kt48::test::Quote(out) + " 2>&1");
            const std::string said = ReadAll(out);
            const size_t lines = std::count(said.begin(), said.end(), '\n');
            const auto check = RunKt48pack({"check", "--json", image.string()}, work.string());
            const std::vector<std::string> kinds = Kinds(check.out);
            const fs::path dest = work / "out";
            fs::remove_all(dest);
            const auto extract =
                RunKt48pack({"extract", image.string(), dest.string()}, work.string());
            table += std::string("| ") + row.name + " | " + source.name + " | " +
                     std::to_string(fsck) + (fsck == 0 && lines > 2 ? " (mentions it)" : "") +
                     " | " + std::to_string(check.status) + ": " + Printed(kinds) + " | " +
                     std::to_string(extract.status) + " |\n";

            if (source.ours && row.kind == nullptr && fsck != 0)
                ADD_FAILURE() << "our volume fails fsck.fat: " << said;
            EXPECT_EQ(row.fsck, fsck) << said;
            // At least what fsck.fat finds, and the row's kind.
            EXPECT_EQ(row.kind ? 1 : 0, check.status) << check.out << check.err;
            if (fsck != 0) {
                EXPECT_EQ(1, check.status) << said;
            }
            if (row.kind != nullptr) {
                EXPECT_NE(std::find(kinds.begin(), kinds.end(), row.kind), kinds.end())
                    << check.out;
            }
            EXPECT_EQ(bytes, Prefix(image, span)) << "check or extract changed the image";
            EXPECT_EQ(base.bytes.size(), fs::file_size(image));
            Patch(image, bytes, sound, 0);
            if (base.offset != 0)
                Patch(partition, bytes, sound, base.offset);
            EXPECT_EQ(row.extract, extract.status) << extract.out << extract.err;
            if (row.extract != 0 && *row.file != '\0' && row.written != Written::kNoFolder) {
                EXPECT_NE(std::string::npos, extract.err.find(row.file)) << extract.err;
            }
            const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
            const int failures = result->total_part_count();
            ExpectWritten(row, v, tree, dest);
            if (result->total_part_count() != failures)
                std::cout << extract.out << extract.err;
        }
    }
    std::cout << table;
}

// One test per source, named after it, so that a failure or a filter picks out a single volume;
// the rows run inside that test.
INSTANTIATE_TEST_SUITE_P(Volumes, DamageTable, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
