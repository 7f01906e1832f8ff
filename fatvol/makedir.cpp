// fatvol: making directories and deleting files.
#include "fatvol/makedir.h"

#include <cstring>

#include "fatvol/dirent.h"
#include "fatvol/handle.h"
#include "fatvol/object.h"
#include "fatvol/volume.h"

namespace {

// Name fields of the two entries every subdirectory starts with.
constexpr char kDotName[] = ".          ";
constexpr char kDotDotName[] = "..         ";

} // namespace

FatResult MakeDirectory(FatHandle* parentHandle, const char16_t* name, size_t length,
                        const FatCreationScan* prepared) {
    FatObject* parent = parentHandle->object;
    FatResult result = CreateEntry(parentHandle, name, length, kAttrDirectory, nullptr, prepared);
    if (result != 0) {
        return result;
    }
    // The name was just created and is not in the table: the reserved entry needs no eviction.
    const FatResult number = LookupComponent(parent, name, length, 1);
    if (number < 0) {
        return number;
    }
    FatObject* directory = ObjectAt(number);
    result = OpenHandle(directory, 1);
    if (result >= 0) {
        FatHandle* handle = HandleAt(result);
        const uint64_t area = uint64_t(directory->chain.count) * directory->volume->bytesPerCluster;
        result = FillDirectoryArea(handle, 0, uint32_t(area), 0);
        if (result == 0) {
            uint8_t entry[kDirEntrySize];
            EntryFromObject(directory, entry);
            std::memcpy(entry + kDeName, kDotName, kShortNameLength + kShortExtensionLength);
            std::memset(entry + kDeSize, 0, 4);
            result = WriteDirEntry(handle, 0, entry);
        }
        if (result == 0) {
            uint8_t entry[kDirEntrySize];
            EntryFromObject(parent, entry);
            std::memcpy(entry + kDeName, kDotDotName, kShortNameLength + kShortExtensionLength);
            std::memset(entry + kDeSize, 0, 4);
            // A parent that is a root is named by cluster 0, on FAT32 too.
            if (parent->parent == nullptr) {
                std::memset(entry + kDeClusterHigh, 0, 2);
                std::memset(entry + kDeClusterLow, 0, 2);
            }
            result = WriteDirEntry(handle, 1, entry);
        }
        CloseFileHandle(handle);
    }
    CloseObjectTree(number);
    return result;
}

FatResult DeleteFileObject(FatObject* object) {
    if (IsObjectBusy(object) == FatYes) {
        return FatErrInUse;
    }
    object->state = kObjectDeleted;
    object->dirty = 1;
    CloseObjectTree(ObjectNumber(object));
    return 0;
}
