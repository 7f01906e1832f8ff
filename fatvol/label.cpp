// fatvol: the volume label.
#include "fatvol/label.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/bootsector.h"
#include "fatvol/cache.h"
#include "fatvol/dirent.h"
#include "fatvol/handle.h"
#include "fatvol/object.h"
#include "fatvol/path.h"
#include "fatvol/volume.h"

namespace {

// What the boot sector carries for a volume without a label. A label entry of blanks is what
// fsck.fat reports as invalid and other systems show as a blank name, so an empty label is
// stored as this text and no root entry.
constexpr char kNoLabel[] = "NO NAME    ";

// Reads exactly kLabelLength bytes and looks for no terminator, so the caller must pass a padded
// field.
bool IsBlankLabel(const uint8_t* label) {
    for (uint32_t i = 0; i < kLabelLength; ++i) {
        if (label[i] != ' ') {
            return false;
        }
    }
    return true;
}

// Opens a reserved handle on the root directory of the drive.
FatResult OpenRoot(const char16_t* driveName, FatHandle** handle) {
    const FatResult root = WalkPath(driveName, 2);
    if (root < 0) {
        return root;
    }
    // WalkPath and OpenHandle return a table number when they succeed and a negative code when
    // they fail. The number is turned into a pointer here and the result into plain 0, so callers
    // can treat any nonzero result as failure. The caller then owns the handle and must close it.
    const FatResult number = OpenHandle(ObjectAt(root), 1);
    if (number < 0) {
        return number;
    }
    *handle = HandleAt(number);
    return 0;
}

} // namespace

// Zero is not in the refused range, and bytes from 0x80 up pass as well.
bool IsForbiddenLabelByte(uint8_t byte) {
    if (byte >= 0x01 && byte <= 0x1F) {
        return true;
    }
    switch (byte) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return false;
    }
}

// A null label is accepted when length is 0, and an empty label is valid. The length itself is not
// compared with kLabelLength; StoreLabel cuts a longer label.
FatResult FatIsValidLabel(const char* label, uint32_t length) {
    if (label == nullptr && length != 0) {
        return FatErrNullPointer;
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (IsForbiddenLabelByte(uint8_t(label[i]))) {
            return FatNo;
        }
    }
    return FatYes;
}

FatResult WriteLabelToBootSector(FatVolume* volume) {
    // Unmount calls this for every writable volume, so an unchanged label must leave the boot
    // sector alone.
    if (volume->labelChanged == 0) {
        return 0;
    }
    uint32_t field = 0; // offset of the label in the boot sector
    if (volume->fatType == FatType12 || volume->fatType == FatType16) {
        field = kBs16Label;
    } else if (volume->fatType == FatType32) {
        field = kBs32Label;
    } else {
        return FatErrBadFatType;
    }
    ArenaMark mark = 0;
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (sector == nullptr) {
        return FatErrNoEntry;
    }
    // The sector is read first because only 11 bytes of it are replaced; the layout fields around
    // them have to go back unchanged.
    FatResult result = PartitionIo(volume->partition, 0, kSectorSize, sector, kWeightData, 1);
    if (result == 0) {
        std::memcpy(sector + field, volume->label, kLabelLength);
        result = PartitionIo(volume->partition, 0, kSectorSize, sector, kWeightData, 0);
        if (volume->fatType == FatType32) {
            // The backup gets the same sector image even when the primary write failed, and the
            // primary's error is the one reported. With backupBootSector 6 the byte offset is 6 *
            // 512 = 3072.
            const FatResult backup =
                PartitionIo(volume->partition, uint64_t(volume->backupBootSector) * kSectorSize,
                            kSectorSize, sector, kWeightData, 0);
            if (result == 0) {
                result = backup;
            }
        }
    }
    ArenaRelease(mark);
    return result;
}

// The buffer needs kLabelLength + 1 = 12 bytes. A label comes back with its padding blanks.
FatResult ReadLabel(int32_t, const char16_t* driveName, char* buffer) {
    FatHandle* handle = nullptr;
    FatResult result = OpenRoot(driveName, &handle);
    if (result != 0) {
        return result;
    }
    buffer[0] = 0;
    FatDirReader reader;
    InitDirReader(&reader, handle);
    // Bounded by the root's allocated area: reading past it fails with FatErrPastDirEnd.
    for (uint32_t i = 0;; ++i) {
        const uint8_t* entry = nullptr;
        result = ReadDirEntry(&reader, i, &entry);
        if (result != 0) {
            break;
        }
        const int32_t kind = ClassifyEntry(entry);
        if (kind == kEntryLabel) {
            std::memcpy(buffer, entry + kDeName, kLabelLength);
            buffer[kLabelLength] = 0;
            break;
        }
        // No label entry before the end mark is a success: result is 0 and the buffer holds the
        // empty string set above.
        if (kind == kEntryEnd) {
            break;
        }
    }
    CloseFileHandle(handle);
    return result;
}

FatResult StoreLabel(int32_t volumeNumber, const char16_t* driveName, const char* label) {
    FatVolume* volume = VolumeAt(volumeNumber);
    uint8_t padded[kLabelLength];
    std::memset(padded, ' ', sizeof padded);
    const size_t length = std::strlen(label);
    // "DATA" becomes those four letters and seven blanks; a 14-character label keeps its first 11.
    // An empty label stays all blanks and so counts as blank.
    std::memcpy(padded, label, length < kLabelLength ? length : size_t(kLabelLength));
    const bool blank = IsBlankLabel(padded);
    std::memcpy(volume->label, blank ? static_cast<const void*>(kNoLabel) : padded, kLabelLength);
    volume->labelChanged = 1;
    WriteLabelToBootSector(volume); // a failure here is retried at unmount

    FatHandle* handle = nullptr;
    FatResult result = OpenRoot(driveName, &handle);
    if (result != 0) {
        return result;
    }
    FatDirReader reader;
    InitDirReader(&reader, handle);
    for (uint32_t i = 0;; ++i) {
        const uint8_t* found = nullptr;
        result = ReadDirEntry(&reader, i, &found);
        if (result != 0) {
            break;
        }
        const int32_t kind = ClassifyEntry(found);
        if (kind == kEntryLabel) {
            uint8_t entry[kDirEntrySize];
            // Work on a copy, so that a renamed label keeps the other fields of its entry.
            std::memcpy(entry, found, kDirEntrySize);
            if (blank) {
                std::memset(entry, 0, kDirEntrySize);
                // The first byte must be the deleted mark: a zero there would read as the end of
                // the directory and hide the entries after it.
                entry[kDeName] = kEntryDeletedMark;
            } else {
                std::memcpy(entry + kDeName, padded, kLabelLength);
            }
            result = WriteDirEntry(handle, i, entry);
            break;
        }
        if (kind == kEntryEnd) {
            // Meeting the end mark is given the same code as running off the root's area, so both
            // reach the creation step below, while other read errors skip it.
            result = FatErrPastDirEnd;
            break;
        }
    }
    if (result == FatErrPastDirEnd) {
        // No label entry exists here: a blank label needs none, any other gets a new one.
        result = blank ? 0 : CreateEntry(handle, nullptr, 0, kAttrVolumeLabel, padded);
    }
    CloseFileHandle(handle);
    return result;
}
