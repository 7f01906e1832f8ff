// Names as other tools write and read them: the long-name checksum of a short name stored with
// the 0x05 escape, long-name runs damaged in every way a run can be (read past as orphaned slots,
// never overwritten), and the high cluster word of FAT12/16 entries. mtools and fsck.fat judge.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

// The short entry's 8 + 3 bytes as a name ("NAME.EXT"), the escape undone.
std::string ShortText(const uint8_t* entry) {
    std::string name(reinterpret_cast<const char*>(entry), 8);
    std::string extension(reinterpret_cast<const char*>(entry) + 8, 3);
    if (static_cast<uint8_t>(name[0]) == 0x05) {
        name[0] = char(0xE5);
    }
    name.erase(name.find_last_not_of(' ') + 1);
    extension.erase(extension.find_last_not_of(' ') + 1);
    return extension.empty() ? name : name + "." + extension;
}

// Every file mtools extracts reads the same through the library, under the name mtools gives
// (or the one renamed gives in its place).
void ExpectWeReadWhatMtoolsReads(const oracle::TempDir& dir, const std::string& image,
                                 const std::map<std::string, std::string>& renamed = {}) {
    const std::map<std::string, Bytes> extracted = ExtractWithMtools(dir, image);
    EXPECT_FALSE(extracted.empty());
    for (const auto& [name, data] : extracted) {
        const auto other = renamed.find(name);
        const std::string relative = other == renamed.end() ? name : other->second;
        FatResult code = 0;
        EXPECT_TRUE(GetFile(InVolume(relative), &code) == data) << relative;
        EXPECT_EQ(code, 0) << relative;
    }
}

// ---------------------------------------------------------------------------------------------
// The checksum over the bytes as stored.

class EscapedFirstByte : public ::testing::TestWithParam<TypeCase> {};

// U+00E5 keeps its byte in the short name, which is stored as 0x05.
TEST_P(EscapedFirstByte, OurImageIsCleanAndReadsEverywhere) {
    MakeVolume(GetParam().fatType, GetParam().sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "ESCAPE"), 0);
    const std::string name = "\xC3\xA5 long name.txt";
    ASSERT_EQ(PutFile(InVolume(name), Pattern(3000, 1)), 0);
    ASSERT_EQ(PutFile(InVolume("folder/\xC3\xA5 inner.bin"), Pattern(10, 2)), 0);
    FinishVolume();

    const RawVolume raw(PartitionBytes());
    const std::vector<uint64_t> root = raw.EntryOffsets(raw.RootCluster());
    bool escaped = false;
    for (uint64_t offset : root) {
        const uint8_t* entry = raw.bytes().data() + offset;
        escaped = escaped || (entry[0] == 0x05 && (entry[11] & 0x3F) != 0x0F);
    }
    ASSERT_TRUE(escaped) << "no short name with the 0x05 escape: the case tests nothing";

    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    const std::map<std::string, Bytes> extracted = ExtractWithMtools(dir, image);
    const std::map<std::string, Bytes> expected = {{name, Pattern(3000, 1)},
                                                   {"folder/\xC3\xA5 inner.bin", Pattern(10, 2)}};
    EXPECT_EQ(extracted, expected);
    MountExisting();
    EXPECT_EQ(GetFile(InVolume(name)), Pattern(3000, 1));
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Types, EscapedFirstByte, ::testing::Values(kFat12, kFat16, kFat32),
                         TypeLabel);

// mtools upper-cases U+00F5 to 0xE5 of its code page, so its short name is stored as 0x05.
TEST(EscapedFirstByte, MtoolsImageReadsByItsLongName) {
    oracle::TempDir dir;
    const std::string host = dir.File("\xC3\xB5"
                                      "ABC.TXT");
    const Bytes data = Pattern(1500, 4);
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    const std::string image = dir.File("mtools.img");
    oracle::CommandResult run = oracle::RunCommand({"mkfs.fat", "-C", image, "8000"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    run = oracle::RunCommand({"mcopy", "-i", image, host, "::/"}, {"MTOOLS_SKIP_CHECK=1"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const oracle::FsckReport report = oracle::FsckPartition(image, 0, oracle::FileSize(image));
    ASSERT_TRUE(report.OnlyUnlabelledFinding()) << report.Describe();

    LoadPartition(image);
    const RawVolume raw(PartitionBytes());
    bool escaped = false;
    for (uint64_t offset : raw.EntryOffsets(0)) {
        const uint8_t* entry = raw.bytes().data() + offset;
        escaped = escaped || (entry[0] == 0x05 && entry[11] != 0x0F);
    }
    ASSERT_TRUE(escaped) << "mtools stored no 0x05 escape: the case tests nothing";
    MountExisting();
    FatResult code = 0;
    EXPECT_EQ(GetFile(U16("A:\\\xC3\xB5"
                          "ABC.TXT"),
                      &code),
              data);
    EXPECT_EQ(code, 0);
    FinishVolume();
}

// ---------------------------------------------------------------------------------------------
// Damaged long-name runs.

// The folder every damage works on: entries 0-1 dot entries, 2-4 the first file (two slots and
// its short entry), 5-8 the victim (three slots, short entry), 9 a short name, 10-12 the last.
constexpr size_t kVictimStart = 5;
constexpr size_t kVictimShort = 8;
const char* const kFirst = "folder/a first long name.txt";
const char* const kVictim = "folder/the victim with a long name.txt";
const char* const kShort = "folder/short.txt";
const char* const kLast = "folder/z last long name.txt";

using Entries = std::vector<uint64_t>; // byte offset of each entry of the folder

struct RunDamage {
    const char* name;
    std::function<void(const Entries&)> damage;
    size_t shortAt = kVictimShort; // where the victim's short entry is afterwards
    // mtools places the slots by their part numbers wherever they stand and keeps the long
    // name; fsck.fat, like the library, takes the run as broken.
    bool mtoolsKeepsLongName = false;
};
void PrintTo(const RunDamage& c, std::ostream* os) {
    *os << c.name;
}

uint8_t* At(const Entries& entries, size_t index) {
    return VolumeBytes() + entries[index];
}

const RunDamage kRunDamages[] = {
    {"WrongChecksum",
     [](const Entries& e) {
         for (size_t i = kVictimStart; i < kVictimShort; ++i) {
             At(e, i)[13] ^= 0x5A;
         }
     }},
    {"OneSlotOfAnotherChecksum", [](const Entries& e) { At(e, kVictimStart + 1)[13] ^= 0x01; }},
    {"MiddleSlotDeleted", [](const Entries& e) { At(e, kVictimStart + 1)[0] = 0xE5; }},
    {"SlotsOutOfOrder",
     [](const Entries& e) {
         uint8_t slot[32];
         std::memcpy(slot, At(e, kVictimStart + 1), 32);
         std::memcpy(At(e, kVictimStart + 1), At(e, kVictimStart + 2), 32);
         std::memcpy(At(e, kVictimStart + 2), slot, 32);
     },
     kVictimShort, true},
    {"FirstSlotMissing", [](const Entries& e) { At(e, kVictimStart)[0] = 0xE5; }},
    {"StartClaimsMoreSlots", [](const Entries& e) { At(e, kVictimStart)[0] = 0x40 | 5; }},
    {"StartOfNoParts", [](const Entries& e) { At(e, kVictimStart)[0] = 0x40; }},
    // A deleted entry between the run and its short entry: the entries from the short one on
    // move down by one.
    {"RunNotFollowedByItsShortEntry",
     [](const Entries& e) {
         for (size_t i = kVictimShort + 6; i-- > kVictimShort;) {
             std::memcpy(At(e, i + 1), At(e, i), 32);
         }
         std::memset(At(e, kVictimShort), 0, 32);
         At(e, kVictimShort)[0] = 0xE5;
     },
     kVictimShort + 1},
};

class DamagedRun : public ::testing::TestWithParam<std::tuple<TypeCase, RunDamage>> {};

TEST_P(DamagedRun, SearchGoesOnAndTheSlotsStayOccupied) {
    const auto& [type, c] = GetParam();
    MakeVolume(type.fatType, type.sectors);
    std::map<std::string, Bytes> files;
    for (const char* name : {kFirst, kVictim, kShort, kLast}) {
        files[name] = Pattern(700 + 300 * files.size(), uint32_t(files.size() + 1));
        ASSERT_EQ(PutFile(InVolume(name), files[name]), 0) << name;
    }
    FinishVolume();

    Entries entries;
    std::string victimShort;
    {
        const RawVolume raw(PartitionBytes());
        const RawEntry folder = raw.Find(raw.RootCluster(), "FOLDER     ");
        ASSERT_TRUE(folder.found);
        entries = raw.EntryOffsets(folder.cluster);
        ASSERT_GE(entries.size(), 16u);
        ASSERT_EQ(At(entries, kVictimStart)[0], 0x43) << "the folder is laid out differently";
        ASSERT_NE(At(entries, kVictimShort)[11], 0x0F);
        victimShort = ShortText(At(entries, kVictimShort));
        c.damage(entries);
    }
    const Bytes damaged(At(entries, kVictimStart), At(entries, c.shortAt) + 32);

    oracle::TempDir dir;
    const std::string image = dir.File("damaged.img");
    SaveDisk(image);
    const oracle::FsckReport report = oracle::FsckImage(image);
    EXPECT_FALSE(report.Clean()) << "fsck.fat finds nothing wrong with the damaged run";
    MountExisting();
    // The victim answers to its short name alone; the names around it are still found.
    FatResult code = 0;
    EXPECT_EQ(FatOpenFile(InVolume(kVictim).c_str()), FatErrNoComponent);
    EXPECT_EQ(GetFile(InVolume("folder/" + victimShort), &code), files[kVictim]) << victimShort;
    EXPECT_EQ(code, 0);
    for (const char* name : {kFirst, kShort, kLast}) {
        EXPECT_EQ(GetFile(InVolume(name), &code), files[name]) << name;
        EXPECT_EQ(code, 0) << name;
    }
    std::map<std::string, std::string> renamed;
    if (c.mtoolsKeepsLongName) {
        renamed[kVictim] = "folder/" + victimShort;
    }
    ExpectWeReadWhatMtoolsReads(dir, image, renamed);

    // New entries go elsewhere: the orphaned slots are occupied.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "folder/new entry number " + std::to_string(i) + ".dat";
        ASSERT_EQ(PutFile(InVolume(name), Pattern(50, uint32_t(i))), 0) << name;
    }
    FinishVolume();
    EXPECT_EQ(Bytes(At(entries, kVictimStart), At(entries, c.shortAt) + 32), damaged);
    MountExisting();
    EXPECT_EQ(GetFile(InVolume("folder/new entry number 5.dat"), &code), Pattern(50, 5));
    EXPECT_EQ(GetFile(InVolume(kLast), &code), files[kLast]);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedRun,
                         ::testing::Combine(::testing::Values(kFat12, kFat16, kFat32),
                                            ::testing::ValuesIn(kRunDamages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------------------------
// The high cluster word of FAT12/16 entries is no part of the cluster number.

class HighClusterWord : public ::testing::TestWithParam<TypeCase> {};

TEST_P(HighClusterWord, IsIgnoredAsOtherReadersIgnoreIt) {
    MakeVolume(GetParam().fatType, GetParam().sectors);
    ASSERT_EQ(PutFile(u"A:\\data.bin", Pattern(9000, 1)), 0);
    ASSERT_EQ(PutFile(u"A:\\sub\\inner.bin", Pattern(700, 2)), 0);
    FinishVolume();
    {
        const RawVolume raw(PartitionBytes());
        for (const char* name : {"DATA    BIN", "SUB        "}) {
            const RawEntry entry = raw.Find(0, name);
            ASSERT_TRUE(entry.found) << name;
            VolumeBytes()[entry.offset + 20] = 0xCD;
            VolumeBytes()[entry.offset + 21] = 0xAB;
        }
    }
    oracle::TempDir dir;
    const std::string image = dir.File("high.img");
    SaveDisk(image);
    const oracle::FsckReport report = oracle::FsckImage(image);
    EXPECT_TRUE(report.OnlyUnlabelledFinding()) << report.Describe();
    MountExisting();
    FatResult code = 0;
    EXPECT_EQ(GetFile(u"A:\\data.bin", &code), Pattern(9000, 1));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(GetFile(u"A:\\sub\\inner.bin", &code), Pattern(700, 2));
    EXPECT_EQ(code, 0);
    ExpectWeReadWhatMtoolsReads(dir, image);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Types, HighClusterWord, ::testing::Values(kFat12, kFat16), TypeLabel);

} // namespace
