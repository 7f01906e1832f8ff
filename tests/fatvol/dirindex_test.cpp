// The index of the directory being filled: a folder of many colliding names filled, thinned
// and refilled answers as a scan would (existence, tails, reused slots), and a change the index
// does not follow is seen at once. fsck.fat and mtools judge the volumes.
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

// The folder's own path: the drive name alone for the root.
std::u16string FolderPath(const std::string& folder) {
    return folder.empty() ? u"A:" : InVolume(folder);
}

std::string Record(int i) {
    return "Measurement Record " + std::to_string(10000 + i).substr(1) + ".json";
}

// fsck.fat finds nothing, and mtools extracts exactly the files (named when they differ).
void ExpectVolumeHolds(const std::map<std::string, Bytes>& files) {
    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    const std::map<std::string, Bytes> extracted = ExtractWithMtools(dir, image);
    std::string differences;
    for (const auto& [name, data] : files) {
        const auto found = extracted.find(name);
        if (found == extracted.end() || found->second != data) {
            differences += " missing or changed: " + name;
        }
    }
    for (const auto& item : extracted) {
        if (files.count(item.first) == 0) {
            differences += " unexpected: " + item.first;
        }
    }
    EXPECT_EQ(differences, "");
}

class FilledFolder : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FilledFolder, FillThinAndRefillAnswersAsAScan) {
    MakeVolume(GetParam().fatType, GetParam().sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "INDEX"), 0);
    std::map<std::string, Bytes> files;
    auto put = [&](const std::string& relative, size_t size) {
        files[relative] = Pattern(size, uint32_t(files.size() + 1));
        ASSERT_EQ(PutFile(InVolume(relative), files[relative]), 0) << relative;
    };
    for (int i = 1; i <= 700; ++i) {
        put("records/" + Record(i), size_t(i % 5));
    }
    // Every name is there, under any case, and cannot be made twice.
    for (int i = 1; i <= 700; i += 99) {
        EXPECT_EQ(FatCreateFile(u"A:\\records", U16(Record(i)).c_str()), FatErrExists);
        std::string upper = Record(i);
        for (char& c : upper) {
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(FatCreateFile(u"A:\\RECORDS", U16(upper).c_str()), FatErrExists);
    }
    // Holes of deleted runs are filled again by names of the same and other lengths.
    for (int i = 3; i <= 700; i += 7) {
        ASSERT_EQ(FatDeleteFile(InVolume("records/" + Record(i)).c_str()), 0);
        files.erase("records/" + Record(i));
    }
    for (int i = 3; i <= 300; i += 14) {
        put("records/" + Record(i), 40);
    }
    for (int i = 0; i < 60; ++i) {
        put("records/x" + std::to_string(i), 3);
        put("records/a much longer name of a later record number " + std::to_string(i) + ".txt", 7);
    }
    for (const auto& [relative, data] : files) {
        EXPECT_EQ(GetFile(InVolume(relative)), data) << relative;
    }
    FinishVolume();
    ExpectVolumeHolds(files);
}

INSTANTIATE_TEST_SUITE_P(Types, FilledFolder, ::testing::Values(kFat12, kFat16, kFat32), TypeLabel);

// ---------------------------------------------------------------------------------------------
// Changes the index does not follow. Each case changes the folder (after an index of it was
// built by creating entries there) so that it holds an empty file "INJECT.TXT" (or, for the root,
// a new label), and returns the files it added.

// Writes a short entry for INJECT.TXT over the folder's first end mark, through a handle on the
// folder itself.
void WriteEntryThroughFolderHandle(const std::string& folder) {
    const FatResult handle = FatOpenFile(FolderPath(folder).c_str());
    ASSERT_GE(handle, 0);
    uint8_t entry[32] = {};
    uint32_t at = 0;
    for (;; at += 32) {
        uint32_t done = 0;
        ASSERT_EQ(FatSeekFile(handle, at), 0);
        ASSERT_EQ(FatReadFile(handle, entry, 32, &done), 0);
        ASSERT_EQ(done, 32u);
        if (entry[0] == 0) {
            break;
        }
    }
    std::memset(entry, 0, sizeof entry);
    std::memcpy(entry, "INJECT  TXT", 11);
    uint32_t done = 0;
    ASSERT_EQ(FatSeekFile(handle, at), 0);
    ASSERT_EQ(FatWriteFile(handle, entry, 32, &done), 0);
    ASSERT_EQ(FatCloseFile(handle), 0);
}

struct OutsideChange {
    const char* name;
    const char* folder; // the folder being filled
    std::function<void(std::map<std::string, Bytes>&)> change;
};
void PrintTo(const OutsideChange& c, std::ostream* os) {
    *os << c.name;
}

const OutsideChange kOutsideChanges[] = {
    {"RawEntryThroughTheFolderHandle", "Long Folder Name",
     [](std::map<std::string, Bytes>& files) {
         WriteEntryThroughFolderHandle("Long Folder Name");
         files["Long Folder Name/INJECT.TXT"] = {};
     }},
    // The folder opened by its short name (tails count from 0) is a second object for it.
    {"FileCreatedThroughTheShortNameAlias", "Long Folder Name",
     [](std::map<std::string, Bytes>& files) {
         ASSERT_EQ(PutFile(u"A:\\LONGFO~0\\INJECT.TXT", {}), 0);
         files["Long Folder Name/INJECT.TXT"] = {};
     }},
    {"RawEntryThroughTheRootHandle", "",
     [](std::map<std::string, Bytes>& files) {
         WriteEntryThroughFolderHandle("");
         files["INJECT.TXT"] = {};
     }},
};

class OutsideChanges : public ::testing::TestWithParam<std::tuple<TypeCase, OutsideChange>> {};

TEST_P(OutsideChanges, AreSeenByTheNextCreation) {
    const auto& [type, c] = GetParam();
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "OUTSIDE"), 0);
    const std::string prefix = std::string(c.folder).empty() ? "" : std::string(c.folder) + "/";
    if (!prefix.empty()) {
        ASSERT_EQ(FatMakeDir(u"A:", U16(c.folder).c_str()), 0);
    }
    std::map<std::string, Bytes> files;
    auto put = [&](const std::string& name) {
        files[prefix + name] = Pattern(100, uint32_t(files.size()));
        ASSERT_EQ(PutFile(InVolume(prefix + name), files[prefix + name]), 0) << name;
    };
    for (int i = 1; i <= 40; ++i) {
        put(Record(i));
    }
    c.change(files);
    // The entry made behind the index's back exists, is found, and is never overwritten.
    EXPECT_EQ(FatCreateFile(FolderPath(c.folder).c_str(), u"inject.txt"), FatErrExists);
    FatResult code = 0;
    EXPECT_EQ(GetFile(InVolume(prefix + "inject.txt"), &code), Bytes{});
    EXPECT_EQ(code, 0);
    for (int i = 41; i <= 80; ++i) {
        put(Record(i));
    }
    FinishVolume();
    ExpectVolumeHolds(files);
}

INSTANTIATE_TEST_SUITE_P(Changes, OutsideChanges,
                         ::testing::Combine(::testing::Values(kFat12, kFat16, kFat32),
                                            ::testing::ValuesIn(kOutsideChanges)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A deletion through the folder's other object leaves a hole that the next entry of the same
// size fills, as a scan finds it.
TEST(OutsideChanges, HoleLeftThroughTheShortNameAliasIsFilled) {
    MakeVolume(kFat16.fatType, kFat16.sectors);
    ASSERT_EQ(FatMakeDir(u"A:", u"Long Folder Name"), 0);
    for (int i = 1; i <= 40; ++i) {
        ASSERT_EQ(PutFile(InVolume("Long Folder Name/" + Record(i)), Pattern(10, uint32_t(i))), 0);
    }
    ASSERT_EQ(FatDeleteFile(U16("A:\\LONGFO~0\\" + Record(7)).c_str()), 0);
    ASSERT_EQ(PutFile(InVolume("Long Folder Name/" + Record(99)), Pattern(10, 99)), 0);
    FinishVolume();
    const RawVolume raw(PartitionBytes());
    const RawEntry folder = raw.Find(0, "LONGFO~0   ");
    ASSERT_TRUE(folder.found);
    int deleted = 0;
    for (uint64_t offset : raw.EntryOffsets(folder.cluster)) {
        deleted += raw.bytes()[offset] == 0xE5 ? 1 : 0;
    }
    EXPECT_EQ(deleted, 0) << "the hole of the deleted entry was not reused";
}

} // namespace
