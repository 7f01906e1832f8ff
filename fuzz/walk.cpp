// Fuzz support: the bounded walk of a mounted volume.
#include "fuzz/walk.h"

#include <set>

namespace kt48fuzz {

namespace {

constexpr uint32_t kEntryBytes = 32;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kLastSlot = 0x40;
constexpr int kSlotUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
const char16_t kDrive[] = u"A:";

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint8_t Checksum(const uint8_t* shortName) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

// The long name of a complete run of slots, as a reader of the directory bytes sees it.
struct LongName {
    std::u16string units;
    int next = 0; // sequence number the next slot must carry; 0 when no run is open
    uint8_t checksum = 0;

    void Add(const uint8_t* slot) {
        const int part = slot[0] & 0x1F;
        if (slot[0] & kLastSlot) {
            if (part == 0) {
                next = 0;
                return;
            }
            units.assign(size_t(part) * 13, u'\0');
            checksum = slot[13];
        } else if (next == 0 || part != next || slot[13] != checksum) {
            next = 0;
            return;
        }
        for (int k = 0; k < 13; ++k)
            units[size_t(part - 1) * 13 + k] = char16_t(Le16(slot + kSlotUnits[k]));
        next = part == 1 ? -1 : part - 1; // -1: complete
    }

    std::u16string For(const uint8_t* entry) {
        std::u16string name;
        if (next == -1 && Checksum(entry) == checksum)
            name = units.substr(0, units.find(u'\0'));
        next = 0;
        return name;
    }
};

bool Walkable(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'/' || c == u'\\' || c == u':')
            return false;
    return true;
}

// The short name's stored bytes one per unit, as the library matches short names.
std::u16string ShortName(const uint8_t* entry) {
    std::u16string name;
    int end = 8;
    while (end > 0 && entry[end - 1] == ' ')
        --end;
    for (int i = 0; i < end; ++i)
        name += char16_t(entry[i]);
    int extension = 11;
    while (extension > 8 && entry[extension - 1] == ' ')
        --extension;
    if (extension > 8)
        name += u'.';
    for (int i = 8; i < extension; ++i)
        name += char16_t(entry[i]);
    return name;
}

class Walker {
  public:
    Walker(const WalkLimits& limits, WalkResult& result) : limits_(limits), result_(result) {}

    void Folder(const std::u16string& path, int depth) {
        if (depth > limits_.depth || result_.folders >= limits_.folders)
            return;
        ++result_.folders;
        const FatResult handle = FatOpenFile(path.c_str());
        if (handle < 0) {
            ++result_.errors;
            return;
        }
        std::vector<std::pair<std::u16string, bool>> children;
        LongName run;
        while (entries_ < limits_.entries) {
            uint8_t e[kEntryBytes];
            uint32_t done = 0;
            const FatResult r = FatReadFile(handle, e, kEntryBytes, &done);
            KT48_FUZZ_CHECK(done <= kEntryBytes);
            if (r != FatOk) {
                if (r != FatErrPastDirEnd)
                    ++result_.errors;
                break;
            }
            if (done < kEntryBytes || e[0] == 0x00)
                break;
            ++entries_;
            if (e[0] == 0xE5) {
                run.next = 0;
                continue;
            }
            if ((e[11] & 0x3F) == kAttrLongName) {
                run.Add(e);
                continue;
            }
            std::u16string name = run.For(e);
            if ((e[11] & kAttrLabel) != 0)
                continue;
            if (!Walkable(name))
                name = ShortName(e);
            if (!Walkable(name))
                continue;
            const bool folder = (e[11] & kAttrFolder) != 0;
            const uint32_t cluster = uint32_t(Le16(e + 20)) << 16 | Le16(e + 26);
            // Folders on a cluster seen before would be walked again (or without end).
            if (folder && !clusters_.insert(cluster).second)
                continue;
            children.emplace_back(path + u"\\" + name, folder);
        }
        FatCloseFile(handle);
        for (const auto& [child, folder] : children) {
            if (folder) {
                Keep(result_.folderPaths, child);
                Folder(child, depth + 1);
            } else {
                Keep(result_.filePaths, child);
                File(child);
            }
        }
    }

    void File(const std::u16string& path) {
        ++result_.files;
        const FatResult handle = FatOpenFile(path.c_str());
        if (handle < 0) {
            ++result_.errors;
            return;
        }
        static uint8_t block[65536] __attribute__((aligned(512)));
        uint64_t size = 0;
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
            if (FatReadFile(handle, block, 1, &done) != FatOk)
                ++result_.errors;
            KT48_FUZZ_CHECK(done <= 1);
        }
        FatCloseFile(handle);
    }

  private:
    static void Keep(std::vector<std::u16string>& paths, const std::u16string& path) {
        if (paths.size() < kKeptPaths)
            paths.push_back(path);
    }

    const WalkLimits& limits_;
    WalkResult& result_;
    uint32_t entries_ = 0;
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
    Walker(limits, result).Folder(kDrive, 0);
    return result;
}

} // namespace kt48fuzz
