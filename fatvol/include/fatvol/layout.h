// fatvol: the on-disk layout, public: partition table, boot sector, FSInfo, directory entries,
// long-name slots and attribute bits (Microsoft FAT specification, 512-byte sectors).
//
// Offsets are bytes from the start of their structure; each names its width and meaning. Fields
// are read and written through byteorder.h at any alignment, never through a cast struct. The
// library itself reads and writes volumes by these names; its users take them from here rather
// than spelling a number of their own.
#pragma once

#include <cstdint>

#include "fatvol/byteorder.h"

// Sectors are 512 bytes on every disk the library serves; a boot sector that says otherwise is
// refused (FatErrBootBytesPerSector).
enum : uint32_t { kSectorSize = 512 };

// --- partition table (MBR and extended boot records) --------------------------------------------

// Four 16-byte entries from byte 446 of the table's sector, then the signature at 510.
enum PartitionTableField : uint32_t {
    kPtFirstEntry = 446,
    kPtEntrySize = 16,
    kPtEntryCount = 4,
    kPtSignature = 510, // 16-bit kBootSignature, as in a boot sector
};

// One entry. The cylinder-head-sector addresses are left zero when written and never read.
enum PartitionEntryField : uint32_t {
    kPteBootIndicator = 0, // 8-bit: kPteInactive or kPteActive; anything else is no entry
    kPteFirstChs = 1,      // 3 bytes
    kPteType = 4,          // 8-bit partition type; 0 = unused entry
    kPteLastChs = 5,       // 3 bytes
    kPteFirstSector = 8,   // 32-bit, relative to the sector holding the table
    kPteSectorCount = 12,  // 32-bit
};

enum : uint8_t {
    kPteInactive = 0x00,
    kPteActive = 0x80,
    kPartitionTypeExtended = 0x05,
    kPartitionTypeFat32Lba = 0x0C,
    kPartitionTypeExtendedLba = 0x0F, // an extended table addressed by LBA
};

// --- GUID partition table ----------------------------------------------------------------------

// A disk whose table holds a protective entry of type kPartitionTypeGpt carries a GUID partition
// table: its header in sector kGptHeaderSector, its entries from the sector the header names.
enum : uint8_t { kPartitionTypeGpt = 0xEE };

enum GptHeaderField : uint32_t {
    kGptSignature = 0,   // 8 bytes kGptSignatureText
    kGptRevision = 8,    // 32-bit, 0x00010000
    kGptHeaderSize = 12, // 32-bit, kGptMinHeaderSize up to a sector
    kGptEntriesLba = 72, // 64-bit, first sector of the entry array
    kGptEntryCount = 80, // 32-bit
    kGptEntrySize = 84,  // 32-bit, kGptMinEntrySize times a power of two
};

// One entry of the array; an entry whose type is all zeros is unused.
enum GptEntryField : uint32_t {
    kGpteType = 0,      // 16-byte type GUID
    kGpteFirstLba = 32, // 64-bit
    kGpteLastLba = 40,  // 64-bit, inclusive
};

enum : uint32_t {
    kGptHeaderSector = 1,
    kGptMinHeaderSize = 92,
    kGptMinEntrySize = 128,
    kGptTypeLength = 16,
};

inline constexpr uint8_t kGptSignatureText[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// --- boot sector --------------------------------------------------------------------------------

enum BootSectorField : uint32_t {
    kBsJump = 0,                // 3 bytes: EB 3C 90 (FAT12/16), EB 58 90 (FAT32)
    kBsOemName = 3,             // 8 bytes
    kBpbBytesPerSector = 11,    // 16-bit; kSectorSize
    kBpbSectorsPerCluster = 13, // 8-bit power of two 1-128
    kBpbReservedSectors = 14,   // 16-bit
    kBpbFatCount = 16,          // 8-bit
    kBpbRootEntries = 17,       // 16-bit; 0 on FAT32
    kBpbTotalSectors16 = 19,    // 16-bit; 0 when the 32-bit field holds the total
    kBpbMedia = 21,             // 8-bit
    kBpbFatSize16 = 22,         // 16-bit; 0 on FAT32
    kBpbSectorsPerTrack = 24,   // 16-bit
    kBpbHeads = 26,             // 16-bit
    kBpbHiddenSectors = 28,     // 32-bit
    kBpbTotalSectors32 = 32,    // 32-bit
    // FAT12/FAT16 extension
    kBs16DriveNumber = 36,   // 8-bit
    kBs16Flags = 37,         // 8-bit kBootFlagDirty.. (Windows NT; 0 when formatted)
    kBs16BootSignature = 38, // 8-bit kExtendedBootSignature when serial and label follow
    kBs16SerialNumber = 39,  // 32-bit
    kBs16Label = 43,         // 11 bytes
    kBs16FsType = 54,        // 8 bytes
    // FAT32 extension
    kBpb32FatSize = 36,      // 32-bit
    kBpb32ExtFlags = 40,     // 16-bit: bits 0-3 active FAT, bit 7 set = no mirroring
    kBpb32FsVersion = 42,    // 16-bit
    kBpb32RootCluster = 44,  // 32-bit
    kBpb32FsInfo = 48,       // 16-bit sector number
    kBpb32BackupBoot = 50,   // 16-bit sector number
    kBs32DriveNumber = 64,   // 8-bit
    kBs32Flags = 65,         // 8-bit, as kBs16Flags
    kBs32BootSignature = 66, // 8-bit kExtendedBootSignature when serial and label follow
    kBs32SerialNumber = 67,  // 32-bit
    kBs32Label = 71,         // 11 bytes
    kBs32FsType = 82,        // 8 bytes
    kBsSignature = 510,      // 16-bit kBootSignature
};

enum : uint32_t {
    kBsJumpLength = 3,
    kOemNameLength = 8,
    kLabelLength = 11,
    kFsTypeLength = 8,
    kBootSignature = 0xAA55, // ends a boot sector and a partition table's sector
    kExtendedBootSignature = 0x29,
    kExtFlagsActiveFatMask = 0x0F,
    kExtFlagsNoMirroring = 0x80,
    // Bits of the flags byte: set while mounted by Windows NT and its heirs, and by the Linux
    // driver; a volume that shows it was not unmounted in order (fsck.fat: "Dirty bit is set").
    kBootFlagDirty = 0x01,
};

// --- FSInfo sector (FAT32) ----------------------------------------------------------------------

enum FsInfoField : uint32_t {
    kFsiLeadSignature = 0,     // 32-bit kFsInfoLeadSignature
    kFsiStructSignature = 484, // 32-bit kFsInfoStructSignature
    kFsiFreeCount = 488,       // 32-bit; kFsInfoUnknown when not known
    kFsiNextFree = 492,        // 32-bit; a hint
    kFsiTrailSignature = 508,  // 32-bit kFsInfoTrailSignature
};

enum : uint32_t {
    kFsInfoLeadSignature = 0x41615252,
    kFsInfoStructSignature = 0x61417272,
    kFsInfoTrailSignature = 0xAA550000,
    kFsInfoUnknown = 0xFFFFFFFF,
};

// --- directory entry ----------------------------------------------------------------------------

// A short entry (file, folder or volume label).
enum DirEntryField : uint32_t {
    kDeName = 0,          // 8 bytes, blank-padded upper-case; a leading 0xE5 is stored as 0x05
    kDeExtension = 8,     // 3 bytes, blank-padded upper-case
    kDeAttributes = 11,   // 8-bit attribute bits
    kDeReserved = 12,     // 8-bit case flags (kDeLowerName, kDeLowerExtension); 0 at creation
    kDeCreateTenths = 13, // 8-bit; always 0 here
    kDeCreateTime = 14,   // 16-bit FAT time
    kDeCreateDate = 16,   // 16-bit FAT date
    kDeAccessDate = 18,   // 16-bit FAT date
    kDeClusterHigh = 20,  // 16-bit, high half of the first cluster (FAT32 only)
    kDeWriteTime = 22,    // 16-bit FAT time
    kDeWriteDate = 24,    // 16-bit FAT date
    kDeClusterLow = 26,   // 16-bit, low half of the first cluster
    kDeSize = 28,         // 32-bit; 0 for directories and labels
};

enum : uint32_t {
    kDirEntrySize = 32,
    kShortNameLength = 8,
    kShortExtensionLength = 3,
};

enum : uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolumeLabel = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    // A long-name slot: its low 6 attribute bits hold exactly these four.
    kAttrLongName = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrVolumeLabel,
    kAttrLongNameMask = 0x3F, // the two top bits are not part of the long-name test
    // Case flags of kDeReserved: the name part or the extension is shown in lower case.
    kDeLowerName = 0x08,
    kDeLowerExtension = 0x10,
    // First name byte.
    kEntryEndMark = 0x00,     // free, and no used entry follows
    kEntryDeletedMark = 0xE5, // a deleted entry
    kEntryE5Escape = 0x05,    // stored in place of a leading 0xE5 name byte
};

// --- long-name slot -----------------------------------------------------------------------------

// A 32-byte directory entry whose attributes are kAttrLongName; a run of them in front of a short
// entry holds its long name, the slot with the last part first.
enum LongNameSlotField : uint32_t {
    kLfnOrdinal = 0,     // 8-bit part number 1-20, kLfnLastPartFlag added on the last part
    kLfnAttributes = 11, // 8-bit kAttrLongName
    kLfnType = 12,       // 8-bit 0
    kLfnChecksum = 13,   // 8-bit checksum of the short name the run belongs to
    kLfnCluster = 26,    // 16-bit 0
};

enum : uint32_t {
    kLfnUnitsPerSlot = 13,
    kLfnLastPartFlag = 0x40,
    kLfnOrdinalMask = 0x1F,
    kMaxRunParts = 20, // 20 * 13 = 260 units hold the longest name
};

// --- folders ----------------------------------------------------------------------------------

// The largest folder the library lets grow (any folder but a FAT12/FAT16 root, whose entries are
// fixed by the boot sector): a full folder doubles its clusters while it is no larger than half
// of this, so none passes it. FatPlanFolderClusters (fat.h) plans by it.
enum : uint32_t {
    kLargestFolderBytes = 0x200000,
    kLargestFolderSlots = kLargestFolderBytes / kDirEntrySize,
};

// Unit values of a slot: the name ends with kLfnTerminator unless it fills the slot, and the
// positions after it hold kLfnPadding.
enum : uint16_t {
    kLfnTerminator = 0x0000,
    kLfnPadding = 0xFFFF,
};

// Byte offsets of the 13 16-bit name units inside a slot.
inline constexpr uint8_t kLfnUnitOffsets[kLfnUnitsPerSlot] = {1,  3,  5,  7,  9,  14, 16,
                                                              18, 20, 22, 24, 28, 30};
