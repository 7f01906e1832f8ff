// fatvol: the GUID partition table as a reader finds it behind a protective MBR entry.
//
// Only the reader calls list it: the plug-in's disks carry an MBR, and its mount never sees a
// GPT partition. The header's and entries' CRCs are not checked: a table that other tools wrote
// is read for its places, and nothing here is written back.
//
// Calls up to mounting for one lookup (VolumeOfPartition): the protective partition is replaced
// only while no volume is mounted on it.
#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/byteorder.h"
#include "fatvol/disk.h"
#include "fatvol/driver.h"
#include "fatvol/lasterror.h"
#include "fatvol/layout.h"
#include "fatvol/mount.h"
#include "fatvol/pool.h"
#include "fatvol/state.h"

namespace {

// Tables of other tools hold 128 entries; one that claims more is read this far.
constexpr uint32_t kMaxGptEntries = 4096;

// The protective partition of the disk, or FatNone: it starts at the header's sector (the
// partitions listed from the table carry its type too, but never start there).
FatResult ProtectivePartition(int32_t disk) {
    for (int32_t p = 0; p < kPartitionTableSize; ++p) {
        if (g_fat.partitionInUse[p] && g_fat.partitions[p].diskNumber == uint32_t(disk) &&
            g_fat.partitions[p].type == kPartitionTypeGpt &&
            g_fat.partitions[p].start == kGptHeaderSector) {
            return p;
        }
    }
    return FatNone;
}

FatResult ReadHeader(const FatDriverOps& driver, uint8_t* sector, FatGptInfo* info) {
    const FatResult read = driver.ReadSectors(kGptHeaderSector, 1, sector);
    if (read != 0) {
        return read;
    }
    info->signatureValid =
        std::memcmp(sector + kGptSignature, kGptSignatureText, sizeof kGptSignatureText) == 0;
    info->revision = ReadLe32(sector + kGptRevision);
    info->headerSize = ReadLe32(sector + kGptHeaderSize);
    info->entriesLba =
        ReadLe32(sector + kGptEntriesLba) | uint64_t(ReadLe32(sector + kGptEntriesLba + 4)) << 32;
    info->entryCount = ReadLe32(sector + kGptEntryCount);
    info->entrySize = ReadLe32(sector + kGptEntrySize);
    if (!info->signatureValid || info->headerSize < kGptMinHeaderSize ||
        info->headerSize > kSectorSize) {
        return FatErrGptHeader;
    }
    const uint32_t size = info->entrySize;
    // 128 times a power of two, so that an entry's fields never straddle two sectors.
    if (size < kGptMinEntrySize || size % kGptMinEntrySize != 0 ||
        ((size / kGptMinEntrySize) & (size / kGptMinEntrySize - 1)) != 0 ||
        info->entriesLba <= kGptHeaderSector || info->entriesLba > 0xFFFFFFFFu) {
        return FatErrGptEntries;
    }
    return 0;
}

bool IsUnused(const uint8_t* entry) {
    for (uint32_t i = 0; i < kGptTypeLength; ++i) {
        if (entry[kGpteType + i] != 0) {
            return false;
        }
    }
    return true;
}

// Takes a partition record for each used entry (the protective one freed first).
FatResult ListEntries(const FatDriverOps& driver, int32_t disk, int32_t protective, uint8_t* sector,
                      FatGptInfo* info) {
    FreeEntry(kPoolPartitions, protective);
    uint64_t loaded = UINT64_MAX;
    const uint32_t count = info->entryCount < kMaxGptEntries ? info->entryCount : kMaxGptEntries;
    info->skipped += info->entryCount - count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t(i) * info->entrySize;
        const uint64_t lba = info->entriesLba + at / kSectorSize;
        if (lba > 0xFFFFFFFFu) {
            break;
        }
        if (lba != loaded) {
            const FatResult read = driver.ReadSectors(uint32_t(lba), 1, sector);
            if (read != 0) {
                return read;
            }
            loaded = lba;
        }
        const uint8_t* entry = sector + at % kSectorSize;
        if (IsUnused(entry)) {
            continue;
        }
        ++info->used;
        const uint64_t first =
            ReadLe32(entry + kGpteFirstLba) | uint64_t(ReadLe32(entry + kGpteFirstLba + 4)) << 32;
        const uint64_t last =
            ReadLe32(entry + kGpteLastLba) | uint64_t(ReadLe32(entry + kGpteLastLba + 4)) << 32;
        const FatResult number = first > kGptHeaderSector && first <= last && last <= 0xFFFFFFFFu
                                     ? AllocEntry(kPoolPartitions, 0)
                                     : FatResult(FatNone);
        if (number < 0) {
            ++info->skipped;
            continue;
        }
        FatPartition& partition = g_fat.partitions[number];
        partition.start = uint32_t(first);
        partition.count = uint32_t(last - first + 1);
        partition.disk = DiskAt(disk);
        partition.diskNumber = uint32_t(disk);
        partition.type = kPartitionTypeGpt;
        partition.readOnly = 0;
        partition.boot = 0;
        partition.entry = uint8_t(i < 0xFF ? i : 0xFF);
        partition.wholeDisk = 0;
    }
    return 0;
}

} // namespace

FatResult FatReadGpt(int16_t slot, FatGptInfo* info, int16_t* partitions, uint16_t limit,
                     uint16_t* count) {
    if (slot < 0 || slot >= FatDiskSlots) {
        return RecordError(FatErrNoDriver);
    }
    if (info == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    std::memset(info, 0, sizeof *info);
    const FatResult disk = FindDisk(slot);
    if (disk < 0) {
        return FatNone;
    }
    const FatResult protective = ProtectivePartition(disk);
    if (protective < 0) {
        return FatNone;
    }
    if (VolumeOfPartition(PartitionAt(protective)) >= 0) {
        return RecordError(FatErrMounted);
    }
    ArenaMark mark = 0;
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (sector == nullptr) {
        return FatErrNoEntry;
    }
    const FatDriverOps& driver = g_fatDrivers[slot];
    FatResult result = ReadHeader(driver, sector, info);
    if (result == 0) {
        result = ListEntries(driver, disk, protective, sector, info);
    }
    ArenaRelease(mark);
    if (result != 0) {
        return result;
    }
    uint16_t listed = 0;
    uint16_t total = 0;
    for (int32_t p = 0; p < kPartitionTableSize; ++p) {
        if (!g_fat.partitionInUse[p] || g_fat.partitions[p].diskNumber != uint32_t(disk)) {
            continue;
        }
        if (partitions != nullptr && listed < limit) {
            partitions[listed++] = int16_t(p);
        }
        ++total;
    }
    if (count != nullptr) {
        *count = total;
    }
    return 0;
}
