// fatvol: directory entries.
#include "fatvol/dirent.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/chain.h"
#include "fatvol/handle.h"
#include "fatvol/longname.h"
#include "fatvol/object.h"
#include "fatvol/text.h"
#include "fatvol/timestamp.h"
#include "fatvol/volume.h"

namespace {

constexpr uint32_t kFillPiece = 1024;
constexpr size_t kNarrowNameLimit = 15;

FatResult ReadAt(FatHandle* handle, uint32_t position, void* buffer, uint32_t length) {
    handle->position = position;
    return HandleIo(handle, buffer, length, nullptr, 0);
}

FatResult WriteAt(FatHandle* handle, uint32_t position, const void* buffer, uint32_t length) {
    handle->position = position;
    return HandleIo(handle, const_cast<void*>(buffer), length, nullptr, 1);
}

} // namespace

uint32_t DirectorySlots(const FatObject* directory) {
    uint64_t size = 0;
    GetAllocatedSize(directory, &size);
    return uint32_t(size / DirEntrySize);
}

void InitDirReader(FatDirReader* reader, FatHandle* handle) {
    reader->handle = handle;
    reader->first = 0;
    reader->count = 0;
}

FatResult ReadDirEntry(FatDirReader* reader, uint32_t index, const uint8_t** entry) {
    if (reader->count == 0 || index < reader->first || index - reader->first >= reader->count) {
        reader->count = 0;
        const uint32_t first = index - index % DirWindowEntries;
        const uint32_t slots = DirectorySlots(reader->handle->object);
        if (index >= slots) {
            return FatErrPastDirEnd;
        }
        const uint32_t count =
            slots - first < DirWindowEntries ? slots - first : uint32_t(DirWindowEntries);
        const FatResult result =
            ReadAt(reader->handle, first * DirEntrySize, reader->window, count * DirEntrySize);
        if (result != 0) {
            return result;
        }
        reader->first = first;
        reader->count = count;
    }
    *entry = reader->window + (index - reader->first) * DirEntrySize;
    return 0;
}

FatResult WriteDirEntry(FatHandle* handle, uint32_t index, const uint8_t* entry) {
    return WriteAt(handle, index * DirEntrySize, entry, DirEntrySize);
}

int32_t ClassifyEntry(const uint8_t* entry) {
    const uint8_t first = entry[DeName];
    const uint8_t attributes = entry[DeAttributes];
    if (first == EntryEndMark) {
        return EntryEnd;
    }
    if (first == EntryDeletedMark) {
        return EntryDeleted;
    }
    if ((attributes & AttrLongNameMask) == AttrLongName) {
        return (first & LfnLastPartFlag) != 0 ? EntryRunStart : EntryRunSlot;
    }
    switch (attributes & (AttrDirectory | AttrVolumeLabel)) {
    case 0:
        return EntryFile;
    case AttrDirectory:
        return EntryDirectory;
    case AttrVolumeLabel:
        return EntryLabel;
    default:
        return EntryUnusable;
    }
}

FatResult SearchDirectory(FatHandle* handle, const char16_t* name, size_t length,
                          FatSearchRecord* record) {
    record->runStart = FatNone;
    record->shortIndex = FatNone;
    record->longName[0] = 0;
    record->checksum = 0;
    // An empty component names nothing, not even a run that holds an empty name.
    if (length == 0) {
        return 0;
    }
    // The searched name's short form, computed once for the whole scan (MatchShortName's rule).
    char searched[ShortNameLength + ShortExtensionLength];
    bool shortForm = false;
    if (length <= 12) {
        char text[13];
        Narrow(text, sizeof text, name, length);
        shortForm = ShortNameToField(text, length, reinterpret_cast<uint8_t*>(searched),
                                     reinterpret_cast<uint8_t*>(searched) + ShortNameLength) == 0;
    }
    const uint32_t slots = DirectorySlots(handle->object);
    FatDirReader reader;
    InitDirReader(&reader, handle);
    uint32_t i = 0;
    while (i < slots) {
        const uint8_t* entry = nullptr;
        FatResult result = ReadDirEntry(&reader, i, &entry);
        if (result != 0) {
            return result;
        }
        std::memcpy(record->entry, entry, DirEntrySize);
        switch (ClassifyEntry(record->entry)) {
        case EntryEnd:
            return 0;
        case EntryRunStart: {
            uint8_t checksum = 0;
            uint32_t runSlots = 0;
            result = ReadNameRun(&reader, record->longName, 256, &checksum, int32_t(i), &runSlots);
            if (result != 0) {
                return result;
            }
            if (CompareLongNames(record->longName, name, length)) {
                record->runStart = int32_t(i);
                record->checksum = checksum;
                i += runSlots;
            } else {
                record->runStart = FatNone;
                ++i;
            }
            continue;
        }
        case EntryFile:
        case EntryDirectory: {
            const uint8_t* e = record->entry;
            if (record->runStart != FatNone) {
                if (ShortNameChecksum(e + DeName, e + DeExtension) == record->checksum) {
                    record->shortIndex = int32_t(i);
                    return 0;
                }
                record->runStart = FatNone;
            }
            const char* onDisk = reinterpret_cast<const char*>(e);
            if (shortForm && NarrowCompareNoCase(searched, onDisk + DeName, ShortNameLength) == 0 &&
                NarrowCompareNoCase(searched + ShortNameLength, onDisk + DeExtension,
                                    ShortExtensionLength) == 0) {
                record->shortIndex = int32_t(i);
                FieldToText(e, record->longName, 256);
                return 0;
            }
            break;
        }
        default:
            break;
        }
        ++i;
    }
    return 0;
}

FatResult LookupName(FatHandle* handle, const char16_t* name, size_t length) {
    ArenaMark mark = 0;
    FatSearchRecord* record =
        static_cast<FatSearchRecord*>(ArenaAlloc(sizeof(FatSearchRecord), 4, &mark));
    if (record == nullptr) {
        return FatErrNoEntry;
    }
    FatResult result = SearchDirectory(handle, name, length, record);
    if (result == 0) {
        result = record->shortIndex != FatNone ? FatYes : FatNo;
    }
    ArenaRelease(mark);
    return result;
}

FatResult LookupNarrowName(FatHandle* handle, const char* name, size_t length) {
    if (length > kNarrowNameLimit) {
        length = kNarrowNameLimit;
    }
    char16_t wide[kNarrowNameLimit + 1];
    const FatResult result = Widen(wide, sizeof wide / sizeof wide[0], name, length);
    if (result != 0) {
        return result;
    }
    return LookupName(handle, wide, length);
}

FatResult FindFreeSlots(FatHandle* handle, uint32_t count, uint32_t* firstIndex) {
    FatDirReader reader;
    InitDirReader(&reader, handle);
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    // Bounded: ReadDirEntry fails with FatErrPastDirEnd at the end of the allocated area.
    for (uint32_t i = 0;; ++i) {
        const uint8_t* entry = nullptr;
        const FatResult result = ReadDirEntry(&reader, i, &entry);
        if (result != 0) {
            return result;
        }
        const int32_t kind = ClassifyEntry(entry);
        if (kind == EntryEnd || kind == EntryDeleted) {
            if (runLength == 0) {
                runStart = i;
            }
            if (++runLength == count) {
                *firstIndex = runStart;
                return 0;
            }
        } else {
            runLength = 0;
        }
    }
}

FatResult GrowDirectory(FatHandle* handle) {
    FatObject* directory = handle->object;
    if (IsFixedRoot(directory) == FatYes) {
        return FatErrFixedRoot;
    }
    // A directory without clusters (a damaged entry with cluster 0) has nothing to double.
    if (directory->chain.count == 0) {
        return FatErrBrokenChain;
    }
    const uint64_t size = uint64_t(directory->chain.count) * directory->volume->bytesPerCluster;
    if (size > DirectoryGrowthLimit) {
        return FatErrDirTooLarge;
    }
    FatResult result = ResizeChain(directory, directory->chain.count * 2, 0);
    if (result != 0) {
        return result;
    }
    return FillDirectoryArea(handle, uint32_t(size), uint32_t(size), 0);
}

FatResult ReserveSlots(FatHandle* handle, uint32_t count, uint32_t* firstIndex) {
    // Each growth doubles the directory up to the growth limit, so this loop is short.
    while (true) {
        FatResult result = FindFreeSlots(handle, count, firstIndex);
        if (result != FatErrPastDirEnd) {
            return result;
        }
        result = GrowDirectory(handle);
        if (result != 0) {
            return result;
        }
    }
}

FatResult FillDirectoryArea(FatHandle* handle, uint32_t position, uint32_t length, uint8_t value) {
    alignas(512) uint8_t piece[kFillPiece];
    std::memset(piece, value, sizeof piece);
    while (length > 0) {
        const uint32_t size = length < kFillPiece ? length : kFillPiece;
        const FatResult result = WriteAt(handle, position, piece, size);
        if (result != 0) {
            return result;
        }
        position += size;
        length -= size;
    }
    return 0;
}

namespace {

// Picks the short name for a new entry: the name itself when it is a valid short name, else a
// generated one whose numeric tail is not taken yet, trying tails from the directory's counter up.
FatResult ChooseShortName(FatHandle* handle, const char16_t* name, size_t length, char* text) {
    FatObject* directory = handle->object;
    while (true) {
        const uint32_t tail = directory->tailCounter;
        directory->tailCounter = tail >= MaxShortNameTail ? 0 : tail + 1;
        FatResult result = MakeShortName(text, ShortNameTextRoom, name, length, tail);
        if (result != 0) {
            return result;
        }
        result = LookupNarrowName(handle, text, std::strlen(text));
        if (result < 0) {
            return result;
        }
        if (result == FatNo) {
            return 0;
        }
        if (tail >= MaxShortNameTail) {
            return FatErrNoShortName;
        }
    }
}

} // namespace

FatResult CreateEntry(FatHandle* handle, const char16_t* name, size_t length, uint8_t attributes,
                      const uint8_t* label) {
    FatObject* directory = handle->object;
    FatVolume* volume = directory->volume;
    uint8_t entry[DirEntrySize];
    std::memset(entry, 0, sizeof entry);
    uint32_t slots = 1;
    const bool isLabel = (attributes & AttrVolumeLabel) != 0;
    if (isLabel) {
        std::memcpy(entry + DeName, label, ShortNameLength + ShortExtensionLength);
    } else {
        char text[ShortNameTextRoom];
        FatResult result = ChooseShortName(handle, name, length, text);
        if (result != 0) {
            return result;
        }
        result = ShortNameToField(text, std::strlen(text), entry + DeName, entry + DeExtension);
        if (result != 0) {
            return result;
        }
        slots = uint32_t((length - 1) / LfnUnitsPerSlot + 2);
    }
    uint32_t first = 0;
    FatResult result = ReserveSlots(handle, slots, &first);
    if (result != 0) {
        return result;
    }
    uint16_t stamp[2];
    StampTime(stamp); // without a clock hook both words are 0, as written
    entry[DeAttributes] = attributes;
    entry[DeReserved] = 0;
    entry[DeCreateTenths] = 0;
    WriteLe16(entry + DeCreateTime, stamp[0]);
    WriteLe16(entry + DeCreateDate, stamp[1]);
    WriteLe16(entry + DeAccessDate, stamp[1]);
    WriteLe16(entry + DeWriteTime, stamp[0]);
    WriteLe16(entry + DeWriteDate, stamp[1]);
    WriteLe32(entry + DeSize, 0);
    if ((attributes & AttrDirectory) != 0) {
        FatChain chain;
        SetEmptyChain(&chain);
        result = AllocateChain(volume, 1, &chain);
        if (result != 0) {
            if (chain.count > 0) {
                FreeChain(volume, &chain);
            }
            return result;
        }
        WriteLe16(entry + DeClusterHigh, chain.first >> 16);
        WriteLe16(entry + DeClusterLow, chain.first & 0xFFFF);
    }
    const uint32_t shortIndex = first + slots - 1;
    result = WriteDirEntry(handle, shortIndex, entry);
    if (result != 0 || isLabel) {
        return result;
    }
    return WriteNameRun(handle, name, length,
                        ShortNameChecksum(entry + DeName, entry + DeExtension), int32_t(first));
}

FatResult MarkEntriesDeleted(FatHandle* handle, int32_t firstSlot, int32_t shortIndex) {
    uint8_t mark[DirEntrySize];
    std::memset(mark, 0, sizeof mark);
    mark[DeName] = EntryDeletedMark;
    if (firstSlot != FatNone && firstSlot >= 0) {
        for (int32_t i = firstSlot; i < shortIndex; ++i) {
            WriteDirEntry(handle, uint32_t(i), mark);
        }
    }
    return WriteDirEntry(handle, uint32_t(shortIndex), mark);
}

void EntryFromObject(const FatObject* object, uint8_t* entry) {
    std::memset(entry, 0, DirEntrySize);
    std::memcpy(entry + DeName, object->name, ShortNameLength);
    std::memcpy(entry + DeExtension, object->extension, ShortExtensionLength);
    entry[DeAttributes] = object->attributes;
    entry[DeReserved] = object->reservedByte;
    entry[DeCreateTenths] = 0;
    WriteLe16(entry + DeCreateTime, object->createTime);
    WriteLe16(entry + DeCreateDate, object->createDate);
    WriteLe16(entry + DeAccessDate, object->accessDate);
    WriteLe16(entry + DeWriteTime, object->writeTime);
    WriteLe16(entry + DeWriteDate, object->writeDate);
    const uint32_t first =
        object->chain.count == 0 || object->chain.first == NoCluster ? 0 : object->chain.first;
    WriteLe16(entry + DeClusterHigh, first >> 16);
    WriteLe16(entry + DeClusterLow, first & 0xFFFF);
    WriteLe32(entry + DeSize, object->size);
}

FatResult ObjectFromEntry(FatObject* object, const uint8_t* entry) {
    std::memcpy(object->name, entry + DeName, ShortNameLength);
    object->name[ShortNameLength] = 0;
    std::memcpy(object->extension, entry + DeExtension, ShortExtensionLength);
    object->extension[ShortExtensionLength] = 0;
    object->checksum = ShortNameChecksum(entry + DeName, entry + DeExtension);
    object->attributes = entry[DeAttributes];
    object->reservedByte = entry[DeReserved];
    object->createTime = uint16_t(ReadLe16(entry + DeCreateTime));
    object->createDate = uint16_t(ReadLe16(entry + DeCreateDate));
    object->writeTime = uint16_t(ReadLe16(entry + DeWriteTime));
    object->writeDate = uint16_t(ReadLe16(entry + DeWriteDate));
    object->accessDate = uint16_t(ReadLe16(entry + DeAccessDate));
    object->accessTime = 0;
    object->size = ReadLe32(entry + DeSize);
    const uint32_t first = ReadLe16(entry + DeClusterHigh) << 16 | ReadLe16(entry + DeClusterLow);
    SetEmptyChain(&object->chain);
    FatResult result = 0;
    // A first cluster outside the volume (0, or past its end) leaves the chain empty.
    if (IsValidCluster(object->volume, first)) {
        object->chain.first = first;
        result = WalkChain(object->volume, &object->chain);
    }
    object->state = ObjectLoaded;
    return result;
}
