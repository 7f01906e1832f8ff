// Fuzz support: the bounded walk of a mounted volume.
#include "fuzz/walk.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace kt48fuzz {

namespace {

// Walks the volume mounted as "A:" through the library's public calls and aborts when an answer
// breaks a bound. WalkVolume checks the label and the volume's figures, then hands the root to
// Walker::Folder, which reads a folder first as raw bytes and then as directory entries, and
// afterwards visits the children it collected. Limits and running totals are shared by the whole
// recursion, so they bound the walk and not a single folder. A call that merely fails is counted
// as an error, since damaged volumes are expected.
constexpr uint32_t kEntryBytes = 32;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrFolder = 0x10;
const char16_t kDrive[] = u"A:";

// Names are joined to the parent path with a backslash, so one holding a separator would name
// another place, and "." or ".." would not lead down.
bool Walkable(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'/' || c == u'\\' || c == u':')
            return false;
    return true;
}

// Looks at no more than room characters, so an unterminated text is reported instead of run past.
bool Terminated(const char16_t* text, size_t room) {
    return std::find(text, text + room, u'\0') != text + room;
}

class Walker {
  public:
    Walker(const WalkLimits& limits, WalkResult& result, uint32_t fatType)
        : limits_(limits), result_(result), fatType_(fatType) {}

    void Folder(const std::u16string& path, int depth) {
        // The root has depth 0, so a limit of 16 still opens folders at depth 16 and turns back at
        // 17.
        if (depth > limits_.depth || result_.folders >= limits_.folders)
            return;
        ++result_.folders;
        // This pass counts into entries_ as well, so a large folder can use up the limit before
        // FatReadDir is called.
        RawEntries(path);
        const FatResult handle = FatOpenDir(path.c_str());
        if (handle < 0) {
            ++result_.errors;
            return;
        }
        // Collected first and visited after FatCloseDir, so the recursion never holds a directory
        // handle open per level.
        std::vector<std::pair<std::u16string, bool>> children;
        while (entries_ < limits_.entries) {
            FatDirEntry e;
            const FatResult r = FatReadDir(handle, &e);
            if (r != FatOk) {
                // FatNone is the normal end of a folder; other codes end it too, but count as
                // errors.
                if (r != FatNone)
                    ++result_.errors;
                break;
            }
            ++entries_;
            KT48_FUZZ_CHECK(Terminated(e.longName, 256));
            KT48_FUZZ_CHECK(std::memchr(e.shortName, 0, sizeof e.shortName) != nullptr);
            // FAT12 and FAT16 cluster numbers fit in 16 bits.
            if (fatType_ != FatType32)
                KT48_FUZZ_CHECK(e.firstCluster <= 0xFFFF);
            if ((e.attributes & kAttrLabel) != 0)
                continue;
            std::u16string name = e.longName;
            if (!Walkable(name)) {
                name.clear();
                // The terminator checked above ends this loop. Going through uint8_t keeps a byte
                // such as 0xE4 from being sign-extended to 0xFFE4 where char is signed.
                for (const char* c = e.shortName; *c != '\0'; ++c)
                    name += char16_t(uint8_t(*c));
            }
            if (!Walkable(name))
                continue;
            // Only folders are held against clusters_; files sharing a chain are each read, and
            // the byte limit bounds that.
            const bool folder = (e.attributes & kAttrFolder) != 0;
            // Folders on a cluster seen before would be walked again (or without end).
            if (folder && !clusters_.insert(e.firstCluster).second)
                continue;
            children.emplace_back(path + u"\\" + name, folder);
        }
        FatCloseDir(handle);
        for (const auto& [child, folder] : children) {
            if (folder) {
                // Kept before the visit, so a folder is listed even when a limit or a failed open
                // stops Folder.
                Keep(result_.folderPaths, child);
                Folder(child, depth + 1);
            } else {
                Keep(result_.filePaths, child);
                File(child);
            }
        }
    }

    // The folder's bytes through a file handle, as kt48pack's first reader took them: 32-byte
    // entries up to the end mark.
    void RawEntries(const std::u16string& path) {
        const FatResult handle = FatOpenFile(path.c_str());
        if (handle < 0) {
            ++result_.errors;
            return;
        }
        while (entries_ < limits_.entries) {
            uint8_t e[kEntryBytes];
            uint32_t done = 0;
            const FatResult r = FatReadFile(handle, e, kEntryBytes, &done);
            KT48_FUZZ_CHECK(done <= kEntryBytes);
            if (r != FatOk) {
                // Running past the folder's last cluster without meeting an end mark is an
                // ordinary end here, not an error.
                if (r != FatErrPastDirEnd)
                    ++result_.errors;
                break;
            }
            // The length is tested first because e holds nothing meaningful after an empty read.
            if (done < kEntryBytes || e[0] == 0x00)
                break;
            ++entries_;
        }
        FatCloseFile(handle);
    }

    void File(const std::u16string& path) {
        ++result_.files;
        const FatResult handle = FatOpenFile(path.c_str());
        if (handle < 0) {
            ++result_.errors;
            return;
        }
        // Static to keep 64 KB off the stack beneath the recursion; sharing it is fine because its
        // contents are not used after a read.
        static uint8_t block[65536] __attribute__((aligned(512)));
        uint64_t size = 0;
        // Tested before each read, so the total can pass the limit by almost one block: from
        // 8388607 bytes a full read gives 8454143.
        while (result_.bytes < limits_.bytes) {
            uint32_t done = 0;
            const FatResult r = FatReadFile(handle, block, sizeof block, &done);
            KT48_FUZZ_CHECK(done <= sizeof block);
            result_.bytes += done;
            size += done;
            if (r != FatOk) {
                ++result_.errors;
                break;
            }
            if (done == 0)
                break;
        }
        // A second pass from the middle takes the chain walk's other road (seek, then read).
        if (size > 1 && FatSeekFile(handle, uint32_t(size / 2)) == FatOk) {
            uint32_t done = 0;
            // The position is half of what the first pass read, so 5 bytes give offset 2. This
            // byte is not added to the totals.
            if (FatReadFile(handle, block, 1, &done) != FatOk)
                ++result_.errors;
            KT48_FUZZ_CHECK(done <= 1);
        }
        FatCloseFile(handle);
    }

  private:
    // Past kKeptPaths a path is dropped silently, while the walk and its counts go on.
    static void Keep(std::vector<std::u16string>& paths, const std::u16string& path) {
        if (paths.size() < kKeptPaths)
            paths.push_back(path);
    }

    const WalkLimits& limits_;
    WalkResult& result_;
    const uint32_t fatType_;
    uint32_t entries_ = 0;
    // Holds the first clusters of folders met anywhere in the walk. With 0 present from the start,
    // a folder entry naming it fails the insert and is skipped.
    std::set<uint32_t> clusters_ = {0}; // cluster 0 stands for the root
};

} // namespace

WalkResult WalkVolume(const WalkLimits& limits) {
    WalkResult result;
    char label[FatMaxLabelLength + 1] = {};
    const FatResult labelResult = FatGetLabel(kDrive, label, sizeof label);
    if (labelResult == FatOk)
        KT48_FUZZ_CHECK(label[FatMaxLabelLength] == '\0');
    FatVolumeInfo info = {};
    if (FatGetVolumeInfo(kDrive, &info) == FatOk) {
        KT48_FUZZ_CHECK(info.fatType >= FatType12 && info.fatType <= FatType32);
        KT48_FUZZ_CHECK(info.freeClusters <= info.clusterCount);
        // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4.
        KT48_FUZZ_CHECK(info.sectorsPerCluster >= 1 && info.sectorsPerCluster <= 128 &&
                        (info.sectorsPerCluster & (info.sectorsPerCluster - 1)) == 0);
        KT48_FUZZ_CHECK(info.bytesPerSector == 512);
    } else {
        ++result.errors;
    }
    const FatResult clean = FatIsVolumeClean(kDrive);
    KT48_FUZZ_CHECK(clean == FatYes || clean == FatNo);
    const FatResult mirroring = FatGetMirroring(kDrive);
    KT48_FUZZ_CHECK(mirroring == 0 || mirroring == 1);
    FatGeometry geometry = {};
    uint32_t fatType = 0;
    if (FatGetGeometry(kDrive, &geometry) == FatOk) {
        fatType = geometry.fatType;
        KT48_FUZZ_CHECK(geometry.fatType >= FatType12 && geometry.fatType <= FatType32);
        KT48_FUZZ_CHECK(geometry.bytesPerCluster == geometry.sectorsPerCluster * 512);
        KT48_FUZZ_CHECK(geometry.freeClusters <= geometry.clusterCount);
        KT48_FUZZ_CHECK(geometry.firstDataSector <= geometry.totalSectors);
        // The FAT name fields are 8 and 11 characters wide, so these indexes are the terminators
        // behind a full field.
        KT48_FUZZ_CHECK(geometry.oemName[8] == '\0' && geometry.bootLabel[11] == '\0' &&
                        geometry.rootLabel[11] == '\0');
    } else {
        ++result.errors;
    }
    // The root counts as a folder, so an empty volume gives folders 1.
    Walker(limits, result, fatType).Folder(kDrive, 0);
    return result;
}

} // namespace kt48fuzz
