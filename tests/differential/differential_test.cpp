// Differential test: volumes written by mkfs.fat and mtools, then damaged in one way each
// (fuzz/fatimage.py damage KIND), extracted by kt48pack and by mtools. Where fsck.fat -n passes
// the image (exit 0: it may still mention a long name it would mend), kt48pack must extract exactly
// the tree mtools extracts. Every row, passed or not: kt48pack ends with 0 or 1 (no crash) and
// leaves the image's bytes as they were.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    EXPECT_EQ(extract.exitCode, 0) << extract.output;
    EXPECT_EQ(oracle::CompareTrees(theirs, ours), "");
}

INSTANTIATE_TEST_SUITE_P(Damage, DifferentialTest, ::testing::ValuesIn(kRows),
                         kt48::test::CaseName());

} // namespace
