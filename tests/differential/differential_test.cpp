// Differential test: volumes written by mkfs.fat and mtools, then damaged in one way each
// (fuzz/fatimage.py damage KIND), extracted by kt48pack and by mtools. Where fsck.fat -n passes
// the image (exit 0: it may still mention a long name it would mend), kt48pack must extract exactly
// the tree mtools extracts. Every row, passed or not: kt48pack ends with 0 or 1 (no crash) and
// leaves the image's bytes as they were.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

#include "common/case_name.h"
#include "support/oracle.h"

namespace {

namespace fs = std::filesystem;

// What fsck.fat -n says of a damaged image: no finding; a finding it would mend, with exit 0 (a
// long name it would drop); or a damaged volume (exit 1).
enum class Fsck { kClean, kMendsName, kDamaged };

struct Row {
    const char* name;
    int fatBits;
    const char* damage; // a kind of fatimage.py, or "" for the volume as mtools wrote it
    Fsck fsck;          // checked, so that the table says what it tests; rows fsck calls
                        // damaged are only read for safety
    // mtools joins a long name's slots in whatever order they come; the library drops a run
    // whose sequence numbers are out of order and reads the short name, as fsck would mend it.
    bool shortNameRead = false;
    // A name mtools writes and extract refuses, naming it (exit 1): a long name cut by a NUL,
    // which would lose what follows it.
    const char* refused = nullptr;
};

const Row kRows[] = {
    {"fat12_as_written", 12, "", Fsck::kClean},
    {"fat16_as_written", 16, "", Fsck::kClean},
    {"fat32_as_written", 32, "", Fsck::kClean},
    {"short_name_stored_05", 16, "first-byte-05", Fsck::kClean},
    {"high_word_fat12", 12, "high-word", Fsck::kClean},
    {"high_word_fat16", 16, "high-word", Fsck::kClean},
    {"long_name_run_deleted", 32, "lfn-deleted-run", Fsck::kClean},
    {"deleted_entry", 12, "deleted-entry", Fsck::kClean},
    // Names other readers take as they are, and that a lookup by path does not find.
    {"long_name_cut_by_a_nul", 16, "lfn-nul-middle", Fsck::kClean, false, "long "},
    {"long_name_ends_in_a_dot", 32, "lfn-trailing-dot", Fsck::kClean},
    {"long_name_bad_checksum", 16, "lfn-bad-checksum", Fsck::kMendsName},
    {"long_name_out_of_order", 16, "lfn-out-of-order", Fsck::kMendsName, true},
    {"long_name_orphan_slot", 16, "lfn-orphan", Fsck::kDamaged},
    {"long_name_missing_slot", 16, "lfn-missing-slot", Fsck::kDamaged},
    {"long_name_without_short", 32, "lfn-without-short", Fsck::kDamaged},
    {"high_word_fat32_points_nowhere", 32, "high-word", Fsck::kDamaged},
    {"chain_longer_than_size", 16, "chain-longer", Fsck::kDamaged},
    {"chain_shorter_than_size", 16, "chain-shorter", Fsck::kDamaged},
    {"chain_loops", 12, "chain-loop", Fsck::kDamaged},
    {"chain_reaches_free_cluster", 32, "chain-free", Fsck::kDamaged},
    {"two_files_share_a_cluster", 16, "cross-link", Fsck::kDamaged},
    {"folder_holds_itself", 16, "folder-loop", Fsck::kDamaged},
    {"claims_four_times_the_file", 32, "claims-more", Fsck::kDamaged},
    {"cluster_size_not_a_power_of_two", 16, "bad-cluster-size", Fsck::kDamaged},
};

void WriteText(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The tree fatimage.py's kinds look for: a long name of three slots, a file of several clusters,
// a folder, a short name, and a long name whose first character is stored as 0x05 (mtools keeps
// the checksum over that byte).
void MakeTree(const fs::path& tree) {
    fs::create_directories(tree / "sub");
    WriteText(tree / "long file name of the test.txt", "a file with a long name\n");
    std::string multi;
    for (int i = 0; i < 12 * 256; ++i)
        multi += char(i & 0xFF);
    WriteText(tree / "FILE2.BIN", multi);
    WriteText(tree / "sub" / "INNER.TXT", "inside\n");
    WriteText(tree / "SMALL.TXT", "small\n");
    WriteText(tree / fs::u8path("õABC.TXT"), "e5\n");
}

std::vector<std::string> MkfsArgs(int fatBits, const std::string& image) {
    std::vector<std::string> args = {"mkfs.fat", "-C", "--invariant",          "-i",
                                     "1234ABCD", "-F", std::to_string(fatBits)};
    if (fatBits == 16)
        args.insert(args.end(), {"-s", "2"});
    if (fatBits == 32)
        args.insert(args.end(), {"-s", "1"});
    args.push_back(image);
    args.push_back(fatBits == 12 ? "1440" : fatBits == 16 ? "8192" : "40960");
    return args;
}

class DifferentialTest : public ::testing::TestWithParam<Row> {};

TEST_P(DifferentialTest, ExtractsWhatMtoolsExtracts) {
    const Row& row = GetParam();
    oracle::TempDir dir;
    const fs::path work = dir.path();
    const std::string image = dir.File("volume.img");
    // mtools names a short entry's bytes by code page 437, as kt48pack does.
    const std::string rc = dir.File("mtoolsrc");
    WriteText(rc, "default_codepage=437\n");
    const std::vector<std::string> mtoolsEnv = {"MTOOLSRC=" + rc, "MTOOLS_SKIP_CHECK=1",
                                                "LC_ALL=C.UTF-8"};

    MakeTree(work / "tree");
    auto made = oracle::RunCommand(MkfsArgs(row.fatBits, image));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::vector<std::string> copy = {"mcopy", "-m", "-s", "-i", image};
    for (const auto& entry : fs::directory_iterator(work / "tree"))
        copy.push_back(entry.path().string());
    copy.push_back("::/");
    made = oracle::RunCommand(copy, mtoolsEnv);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    if (*row.damage) {
        made = oracle::RunCommand({"python3", KT48_FATIMAGE, "damage", row.damage, image});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    const oracle::FsckReport fsck = oracle::FsckPartition(image, 0, fs::file_size(image));
    const Fsck verdict = fsck.Clean()             ? Fsck::kClean
                         : fsck.run.exitCode == 0 ? Fsck::kMendsName
                                                  : Fsck::kDamaged;
    ASSERT_EQ(int(verdict), int(row.fsck)) << fsck.Describe();

    const std::vector<uint8_t> before = oracle::ReadFileBytes(image);
    const std::string ours = dir.File("ours");
    const auto extract = oracle::RunCommand({KT48PACK_EXE, "extract", image, ours});
    EXPECT_TRUE(extract.exitCode == 0 || extract.exitCode == 1) << extract.output;
    EXPECT_TRUE(oracle::ReadFileBytes(image) == before) << "kt48pack extract changed the image";
    // Nothing lands beside the destination.
    for (const auto& entry : fs::directory_iterator(work)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "tree" || name == "volume.img" || name == "mtoolsrc" || name == "ours")
            << "unexpected " << name;
    }
    if (row.fsck == Fsck::kDamaged)
        return;

    const std::string theirs = dir.File("theirs");
    fs::create_directories(theirs);
    const auto mcopy =
        oracle::RunCommand({"mcopy", "-s", "-n", "-i", image, "::/", theirs + "/"}, mtoolsEnv);
    ASSERT_EQ(mcopy.exitCode, 0) << mcopy.output;
    if (row.shortNameRead)
        fs::rename(fs::path(theirs) / "long file name of the test.txt",
                   fs::path(theirs) / "LONGFI~1.TXT");
    if (row.refused != nullptr) {
        EXPECT_EQ(extract.exitCode, 1) << extract.output;
        EXPECT_NE(extract.output.find("refusing '" + std::string(row.refused) + "'"),
                  std::string::npos)
            << extract.output;
        EXPECT_TRUE(fs::remove(fs::path(theirs) / row.refused)) << "mtools wrote no such name";
    } else {
        EXPECT_EQ(extract.exitCode, 0) << extract.output;
    }
    EXPECT_EQ(oracle::CompareTrees(theirs, ours), "");
}

INSTANTIATE_TEST_SUITE_P(Damage, DifferentialTest, ::testing::ValuesIn(kRows),
                         kt48::test::CaseName());

} // namespace

namespace {

// A volume's regions from its boot sector: the boot sector, the FATs, the root folder and the
// first clusters of the data area (where the test tree's folders lie).
struct Regions {
    size_t fats = 0, fatBytes = 0, root = 0, rootBytes = 0, data = 0, dataBytes = 0;
    explicit Regions(const std::vector<uint8_t>& b) {
        const auto u16 = [&](size_t at) { return size_t(b[at]) | size_t(b[at + 1]) << 8; };
        const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        const size_t fatSize = u16(22) != 0 ? u16(22) : u32(36);
        fats = u16(14) * 512;
        fatBytes = b[16] * fatSize * 512;
        root = fats + fatBytes;
        rootBytes = (u16(17) * 32 + 511) / 512 * 512;
        data = root + rootBytes;
        dataBytes = std::min<size_t>(64 * 1024, b.size() - data);
    }
};

// One mutant: a few bytes of the metadata changed, at places and to values a seeded generator
// picks: the boot sector rarely, the FAT and the folders' entries mostly.
void Mutate(std::vector<uint8_t>& b, std::mt19937& random) {
    const Regions r(b);
    const int changes = 1 + int(random() % 3);
    for (int i = 0; i < changes; ++i) {
        const uint32_t pick = random() % 100;
        size_t at = 0;
        if (pick < 6) {
            at = random() % 512;
        } else if (pick < 40) {
            at = r.fats + random() % std::min<size_t>(r.fatBytes, 4096);
        } else if (pick < 70 && r.rootBytes > 0) {
            at = r.root + random() % std::min<size_t>(r.rootBytes, 1024);
        } else {
            at = r.data + random() % r.dataBytes;
        }
        if (random() % 2 == 0)
            b[at] ^= uint8_t(1u << (random() % 8));
        else
            b[at] = uint8_t(random());
    }
}

// The first count bytes of a file.
std::vector<uint8_t> Prefix(const std::string& path, size_t count) {
    std::vector<uint8_t> bytes(count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// Writes to path, which holds from, the bytes in which to differs.
void Patch(const std::string& path, const std::vector<uint8_t>& from,
           const std::vector<uint8_t>& to) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (size_t i = 0; i < to.size(); ++i) {
        if (from[i] != to[i]) {
            file.seekp(std::streamoff(i));
            file.put(char(to[i]));
        }
    }
}

// What fsck.fat -n says beyond its banner, its summary and "Leaving filesystem unchanged.".
std::vector<std::string> FsckSays(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
            line.find("Leaving filesystem unchanged") != std::string::npos ||
            line.find(" files, ") != std::string::npos)
            continue;
        lines.push_back(line);
    }
    return lines;
}

// A relative path with each name cut as mtools reads a short name with a blank inside: from
// the blank to the dot (or the end).
std::string MtoolsCut(const std::string& path) {
    std::string out;
    bool cutting = false;
    for (const char c : path) {
        if (c == '/' || c == '.')
            cutting = false;
        else if (c == ' ')
            cutting = true;
        if (!cutting)
            out += c;
    }
    return out;
}

// The relative paths of the files below root.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.push_back(fs::relative(it->path(), root).generic_string());
    return files;
}

// What became of the files mcopy wrote from one mutant, against extract's.
struct FileTally {
    int compared = 0, equal = 0, named = 0, mtoolsCut = 0;
};

// Every file mcopy wrote (theirs) comes out of extract (ours) with the same bytes, or extract
// named it (damaged, refused); each that does neither is a disagreement.
void CompareWithMcopy(const std::string& name, const std::string& ours, const std::string& theirs,
                      const oracle::CommandResult& extract, FileTally& t,
                      std::vector<std::string>& disagreements) {
    std::map<std::string, std::string> cut; // ours, each name cut as mtools cuts it
    for (const std::string& file : FilesBelow(ours))
        cut[MtoolsCut(file)] = file;
    for (const std::string& file : FilesBelow(theirs)) {
        ++t.compared;
        // mtools ends a short name at its first blank (Windows, Linux and fsck.fat keep
        // the bytes after it): compared under the name as mtools cuts it.
        const auto same = cut.find(file);
        if (!fs::exists(fs::path(ours) / fs::u8path(file)) && same != cut.end() &&
            oracle::ReadFileBytes(ours + "/" + same->second) ==
                oracle::ReadFileBytes(theirs + "/" + file)) {
            ++t.mtoolsCut;
            continue;
        }
        const fs::path mine = fs::path(ours) / fs::u8path(file);
        if (fs::exists(mine) &&
            oracle::ReadFileBytes(mine.string()) == oracle::ReadFileBytes(theirs + "/" + file)) {
            ++t.equal;
            continue;
        }
        // Not the same: extract must have said why, naming the file or its folder.
        const std::string folder = file.substr(0, file.find('/'));
        if (extract.output.find(file) != std::string::npos ||
            extract.output.find("kt48pack: warning:") != std::string::npos ||
            extract.output.find("'" + folder) != std::string::npos || extract.exitCode != 0) {
            ++t.named;
            continue;
        }
        disagreements.push_back(name + ": '" + file +
                                "' from mcopy differs, extract says nothing:\n" + extract.output);
        ADD_FAILURE() << disagreements.back();
    }
}

// A hundred damaged volumes of each FAT type from a fixed seed, through fsck.fat -n and check, and
// through mcopy and extract. check finds something wherever fsck.fat does; every file mcopy writes
// comes out of extract with the same bytes, unless extract names it (damaged, refused). Every
// mutant: no crash, the image unchanged. The counts go to the test's output.
class DifferentialRandom : public ::testing::TestWithParam<int> {};

TEST_P(DifferentialRandom, DamagedVolumesFromAFixedSeed) {
    oracle::TempDir dir;
    const fs::path work = dir.path();
    const std::string rc = dir.File("mtoolsrc");
    WriteText(rc, "default_codepage=437\n");
    const std::vector<std::string> mtoolsEnv = {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=" + rc,
                                                "LC_ALL=C.UTF-8"};
    MakeTree(work / "tree");
    const int fatBits = GetParam();
    // KT48_DIFFERENTIAL_SEED=n runs other mutants than the fixed ones.
    const char* seed = std::getenv("KT48_DIFFERENTIAL_SEED");
    std::mt19937 random(uint32_t(seed != nullptr ? std::strtoul(seed, nullptr, 10) : 20261225) +
                        uint32_t(fatBits));
    constexpr int kPerType = 100;
    int images = 0, fsckFinds = 0, bothFind = 0, onlyCheckFinds = 0, bothClean = 0;
    FileTally files;
    std::vector<std::string> disagreements;
    {
        const std::string base = dir.File("base.img");
        fs::remove(base);
        auto made = oracle::RunCommand(MkfsArgs(fatBits, base));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::vector<std::string> copy = {"mcopy", "-m", "-s", "-i", base};
        for (const auto& entry : fs::directory_iterator(work / "tree"))
            copy.push_back(entry.path().string());
        copy.push_back("::/");
        made = oracle::RunCommand(copy, mtoolsEnv);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        // The mutants differ from the sound volume in its first bytes only (boot sector, FATs,
        // root, the first data clusters): the test holds those, so that each of its thousand
        // child processes starts from a small one.
        std::vector<uint8_t> sound = oracle::ReadFileBytes(base);
        const Regions regions(sound);
        sound.resize(regions.data + regions.dataBytes);
        for (int n = 0; n < kPerType; ++n) {
            std::vector<uint8_t> bytes = sound;
            Mutate(bytes, random);
            const std::string image = dir.File("mutant.img");
            if (n == 0)
                fs::copy_file(base, image, fs::copy_options::overwrite_existing);
            Patch(image, sound, bytes);
            const std::string name = "FAT" + std::to_string(fatBits) + " #" + std::to_string(n);
            ++images;
            const auto fsck = oracle::RunCommand({"fsck.fat", "-n", image});
            const bool fsckFound = fsck.exitCode != 0 || !FsckSays(fsck.output).empty();
            const size_t failures = disagreements.size();
            const auto check = oracle::RunCommand({KT48PACK_EXE, "check", image});
            EXPECT_TRUE(check.exitCode == 0 || check.exitCode == 1) << name << check.output;
            fsckFinds += fsckFound;
            bothFind += fsckFound && check.exitCode == 1;
            onlyCheckFinds += !fsckFound && check.exitCode == 1;
            bothClean += !fsckFound && check.exitCode == 0;
            if (fsckFound && check.exitCode == 0) {
                disagreements.push_back(name + ": fsck.fat finds, check does not:\n" + fsck.output);
                ADD_FAILURE() << disagreements.back();
            }
            const std::string ours = dir.File("ours");
            const std::string theirs = dir.File("theirs");
            fs::remove_all(ours);
            fs::remove_all(theirs);
            fs::create_directories(theirs);
            const auto extract = oracle::RunCommand({KT48PACK_EXE, "extract", image, ours});
            EXPECT_TRUE(extract.exitCode == 0 || extract.exitCode == 1) << name << extract.output;
            EXPECT_TRUE(Prefix(image, bytes.size()) == bytes) << name << ": the image changed";
            oracle::RunCommand({"mcopy", "-s", "-n", "-i", image, "::/", theirs + "/"}, mtoolsEnv);
            CompareWithMcopy(name, ours, theirs, extract, files, disagreements);
            // KT48_DIFFERENTIAL_KEEP=folder keeps the mutants that disagree, to look at them.
            const char* keep = std::getenv("KT48_DIFFERENTIAL_KEEP");
            if (keep != nullptr && disagreements.size() != failures)
                oracle::WriteFileBytes(std::string(keep) + "/fat" + std::to_string(fatBits) + "-" +
                                           std::to_string(n) + ".img",
                                       bytes);
            Patch(image, bytes, sound);
        }
    }
    std::cout << "FAT" << fatBits << ": " << images
              << " damaged images: fsck.fat -n finds something in " << fsckFinds
              << ", check in all of them: " << bothFind << "; check alone finds something in "
              << onlyCheckFinds << "; both clean: " << bothClean << "\n"
              << files.compared << " files written by mcopy: " << files.equal
              << " equal from extract, " << files.named << " named by extract (damaged, refused), "
              << files.mtoolsCut << " under a short name that mtools cuts at a blank\n";
}

INSTANTIATE_TEST_SUITE_P(Fat, DifferentialRandom, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

} // namespace
