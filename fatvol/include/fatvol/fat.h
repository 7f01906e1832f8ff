// fatvol: FAT12/FAT16/FAT32 volume library, public interface.
//
// Plain functions with the Fat prefix over process-wide fixed tables; nothing here allocates or
// throws. Paths and drive names are UTF-16 (char16_t), labels are 8-bit text. Every function
// returns a FatResult: 0 or a non-negative value on success, a negative code below on failure.
// All codes lie in -25087..-24966, so their low 16 bits read 0x9E01..0x9E7A.
// Not thread-safe: call from one thread at a time.
#pragma once

#include <cstdint>

using FatResult = int32_t;

// --- result codes -------------------------------------------------------------------------------
enum : FatResult {
    FatOk = 0,
    FatNone = -25087,                  // not found / end of list / unassigned (also a table marker)
    FatErrNoClock = -25086,            // no clock hook installed (time stamps are 0)
    FatErrBadPool = -25085,            // pool number outside 0-4
    FatErrNoShortName = -25084,        // every numeric short-name tail up to 9999 is taken
    FatErrShortCopy = -25073,          // a copy into the volume wrote fewer bytes than asked
    FatErrNoComponent = -25071,        // a path component does not exist
    FatErrExists = -25070,             // the name to create already exists
    FatErrHasLetter = -25069,          // the partition already has a drive letter
    FatErrPoolFull = -25067,           // no free disk, partition, object or handle entry
    FatErrBadNumber = -25066,          // bad slot, or partition number or handle not in use
    FatErrBadDriveName = -25065,       // drive name is not a letter and a colon
    FatErrVolumeFull = -25064,         // no free cluster
    FatErrLetterTaken = -25063,        // drive letter already assigned
    FatErrNullPointer = -25062,        // a required pointer argument is null
    FatErrTooLong = -25060,            // buffer or path too long for its room
    FatErrReadOnly = -25059,           // the file has the read-only attribute
    FatErrNoEntry = -25029,            // no free volume, object or name-heap entry
    FatErrNoClusterSize = -25028,      // no default cluster size for this size and FAT type
    FatErrBadFatType = -25027,         // FAT type other than 1, 2, 3
    FatErrNoDriver = -25026,           // disk slot outside 0-7, or no driver registered in it
    FatErrBadName = -25025,            // forbidden character or invalid path component
    FatErrBrokenChain = -25024,        // a cluster link is not a valid cluster
    FatErrBrokenLongName = -25023,     // an entry inside a long-name run is not a long-name slot
    FatErrNotMounted = -25022,         // the drive at the start of a path is not mounted
    FatErrInUse = -25020,              // the file is in use
    FatErrPastDirEnd = -25019,         // beyond the end of a directory
    FatErrPastFileEnd = -25018,        // read position beyond the end of the file
    FatErrBadShortName = -25016,       // not a valid 8.3 short name
    FatErrBeyondPartition = -25010,    // cache block lies beyond the end of the partition
    FatErrFixedRoot = -25009,          // a FAT12/FAT16 root directory cannot grow
    FatErrDirTooLarge = -25008,        // a directory larger than 1 MiB may not grow
    FatErrNoBootSignature = -25006,    // boot sector signature 0xAA55 missing
    FatErrBadGeometry = -25005,        // boot sector fields describe no sane volume
    FatErrNotAFile = -25004,           // not a file
    FatErrDriverIncomplete = -25003,   // driver registration left an operation empty
    FatErrBadBootClusterSize = -25002, // boot sector's sectors per cluster not a power of two 1-128
    FatErrMounted = -25001,            // the partition is mounted
    FatErrBadClusterSize = -24999,     // requested sectors per cluster not a power of two 1-128
    FatErrTooManyClusters = -24998,    // too many clusters for the FAT type
    FatErrTooFewClusters = -24997,     // too few clusters for the FAT type
    FatErrImageOpen = -24992,          // image file cannot be opened
    FatErrImageWrite = -24991,         // image file write failed or wrote fewer bytes
    FatErrImageRead = -24990,          // image file read returned fewer bytes
    FatErrImageSeek = -24989,          // setting the image file position failed
    // A boot sector field that describes no volume (the mount says which one).
    FatErrBootBytesPerSector = -24988,  // bytes per sector other than 512
    FatErrBootReservedSectors = -24987, // no reserved sectors, or more than the volume holds
    FatErrBootFatCount = -24986,        // no FAT copies
    FatErrBootRootEntries = -24985,  // FAT12/16 without root entries, or a root that does not fit
    FatErrBootTotalSectors = -24984, // total sectors 0, or too few for one data cluster
    FatErrBootFatSize = -24983,      // FAT size 0, too small for the clusters, or past the end
    FatErrBootRootCluster = -24982,  // FAT32 root folder cluster outside the data clusters
    FatErrWriteProtected = -24981,   // a write to a volume mounted read-only
    FatErrNotADirectory = -24980,    // a directory was expected
    FatErrGptEntries = -24969,       // a GUID partition table's entry size or place is wrong
    FatErrGptHeader = -24968,        // a GUID partition table's header signature or size is wrong
    FatErrLongNameStart = -24967,    // long-name run does not start with its last slot
    FatErrRootNotAtTwo = -24966,     // FAT32 root not at cluster 2 after formatting (packer too)
};

// Truth values of yes/no queries: positive, so never mistaken for an error.
enum : FatResult {
    FatYes = 0x1E01,
    FatNo = 0x1E02,
};

// FAT types as FatFormatParams and FatVolumeInfo carry them.
enum : uint32_t {
    FatType12 = 1,
    FatType16 = 2,
    FatType32 = 3,
};

// The bits of one FAT entry of a FAT type: 12, 16 or 32 (32 for FatType32 and anything else).
inline constexpr uint32_t FatTypeBits(uint32_t fatType) {
    return fatType == FatType12 ? 12 : fatType == FatType16 ? 16 : 32;
}

// --- limits of the fixed tables -----------------------------------------------------------------
enum : int32_t {
    FatDiskSlots = 8,           // driver slots 0-7
    FatMaxLabelLength = 11,     // a label buffer needs room for 12 bytes
    FatMaxPathLength = 255,     // a joined path, in UTF-16 units
    FatMaxNameLength = 255,     // a long name (one path component), in UTF-16 units
    FatShortNameRoom = 13,      // "NNNNNNNN.EEE" and its terminator
    FatMaxShortNameTail = 9999, // the highest numeric tail ("~9999") of a generated short name
    FatMaxWideShortNameTail = 999999, // the same on a volume with wide tails (FatSetWideTails)
    // Folders above a file that can be opened: an open file holds an entry of the object table
    // for itself, the root and every folder on its way, and the table has 63 for callers.
    FatMaxFileDepth = 61,
    // Folders above a folder that can be made: making one opens its parent, a folder that may
    // lie as deep as a file.
    FatMaxFolderDepth = FatMaxFileDepth + 1,
};

// Cluster counts that decide the FAT type (Microsoft FAT specification): fewer than 4085
// clusters is FAT12, fewer than 65525 FAT16, otherwise FAT32.
enum : uint32_t {
    FatMaxClusters12 = 4084,
    FatMaxClusters16 = 65524,
};

// --- records crossing the boundary --------------------------------------------------------------

// Filled by a driver's GetDiskInfo. The library reads media, heads, sectorsPerTrack and
// totalSectors; sectors are always 512 bytes whatever bytesPerSector says.
struct FatDiskInfo {
    uint32_t media; // low byte: media descriptor
    uint32_t heads;
    uint32_t unused;
    uint32_t sectorsPerTrack;
    uint32_t bytesPerSector;
    uint32_t totalSectors;
};

// Filled by the clock hook; the field order is part of the interface.
struct FatClock {
    int32_t hour;    // 0-23
    int32_t dst;     // daylight-saving flag (not read)
    int32_t day;     // 1-31
    int32_t minute;  // 0-59
    int32_t month;   // 0-11
    int32_t second;  // 0-59
    int32_t weekDay; // 0-6, 0 = Sunday (not read)
    int32_t yearDay; // 0-365 (not read)
    int32_t year;    // years since 1900
};
using FatClockHook = int (*)(FatClock* clock);
// The instants a time stamp can hold, in seconds since 1970-01-01 00:00:00 of the clock's own
// zone: 1980-01-01 00:00:00 to 2107-12-31 23:59:58. A clock outside them wraps its year.
enum : int64_t {
    FatFirstStampSecond = 315532800,
    FatLastStampSecond = 4354819198,
};

// One block driver per disk slot; it serves one disk and carries no slot number. Sectors are
// 512 bytes; first sectors are absolute on the disk; counts are at least 1.
struct FatDriverOps {
    FatResult (*Open)(const void* parameter);
    FatResult (*Close)();
    FatResult (*GetDiskInfo)(FatDiskInfo* info);
    FatResult (*ReadSectors)(uint32_t first, uint32_t count, void* buffer);
    FatResult (*WriteSectors)(uint32_t first, uint32_t count, const void* buffer);
    FatResult (*Flush)();
};
// Registration callback: fills all six operations and returns 0; non-zero refuses.
using FatDriverFill = FatResult (*)(FatDriverOps* ops);

// In/out record of FatFormat.
struct FatFormatParams {
    uint32_t fatType;           // FatType12, FatType16 or FatType32
    uint32_t sectorsPerCluster; // 0 = choose by partition size; holds the value used on return
};

// Filled by FatPlanFormat: the figures FatFormat gives a partition.
struct FatFormatLayout {
    uint32_t reservedSectors;
    uint32_t rootEntries; // 0 on FAT32
    uint32_t fatCopies;
    uint32_t fatSectors; // of one copy
    uint32_t clusterCount;
};

// Filled by FatGetVolumeInfo.
struct FatVolumeInfo {
    uint32_t fatType;
    uint32_t clusterCount;
    uint32_t freeClusters;
    uint32_t sectorsPerCluster;
    uint32_t bytesPerSector; // always 512
};

// --- library, drivers, disks --------------------------------------------------------------------
FatResult FatInit(int32_t reserved);
FatResult FatExit();
FatResult FatSetClockHook(FatClockHook hook);
FatResult FatRegisterDriver(int32_t slot, FatDriverFill fill);
// Opens the disk in slot and lists its partitions (at most limit numbers into partitions, in
// partition-number order); count, if not null, receives how many partitions the disk has.
FatResult FatOpenDisk(int16_t slot, const void* parameter, int16_t* partitions, uint16_t limit,
                      uint16_t* count);
FatResult FatCloseDisk(int32_t slot);
FatResult FatFormat(int32_t partition, FatFormatParams* params);
// The layout FatFormat would give a partition of partitionSectors with params (both fields
// given): 0, or the result FatFormat would return (FatErrBadFatType, FatErrBadClusterSize,
// FatErrTooFewClusters, FatErrTooManyClusters). layout is filled whenever type and cluster size
// are valid, so a refusal can say how many clusters it counted. Needs no FatInit.
FatResult FatPlanFormat(uint32_t partitionSectors, const FatFormatParams* params,
                        FatFormatLayout* layout);
// What the library's folders take, planned without a volume (no FatInit needed), by the rules it
// creates entries and grows folders with. The 32-byte slots an entry of a name of nameUnits
// UTF-16 units takes: its long-name slots and its short entry.
uint32_t FatPlanNameSlots(uint32_t nameUnits);
// The clusters of bytesPerCluster a folder (not a FAT12/FAT16 root) takes to hold slots 32-byte
// entries, its "." and ".." included: it starts with one cluster and doubles when full, up to
// kLargestFolderBytes (layout.h). FatErrDirTooLarge when no folder holds that many (clusters is
// then what the largest folder takes), FatErrBadClusterSize for a size that is no power of two
// from 512 bytes on.
FatResult FatPlanFolderClusters(uint64_t slots, uint32_t bytesPerCluster, uint32_t* clusters);
// The numeric tails of digits digits (1-6) that one folder's generated short names can take: 10
// of one digit (~0 to ~9), 90 of two, 900 of three, 9000 of four, and with wideTails (as
// FatSetWideTails sets it) 90000 of five and 900000 of six; 0 for every other length.
uint32_t FatPlanTailsOfLength(uint32_t digits, int32_t wideTails);
FatResult FatGetLastError();
FatResult FatGetVersion();

// --- volumes ------------------------------------------------------------------------------------
FatResult FatMountDrive(int32_t partition, const char16_t* name);
FatResult FatUnmountDrive(const char16_t* name);
FatResult FatGetVolumeInfo(const char16_t* name, FatVolumeInfo* info);
FatResult FatGetLabel(const char16_t* name, char* buffer, uint32_t size);
FatResult FatSetLabel(const char16_t* name, const char* label);
FatResult FatIsVolumeClean(const char16_t* name);
FatResult FatSetMirroring(const char16_t* name, int32_t on);
FatResult FatGetMirroring(const char16_t* name);

// --- files and directories ----------------------------------------------------------------------
FatResult FatOpenFile(const char16_t* path);
FatResult FatReadFile(int32_t handle, void* buffer, uint32_t size, uint32_t* done);
FatResult FatWriteFile(int32_t handle, const void* data, uint32_t size, uint32_t* done);
FatResult FatSeekFile(int32_t handle, uint32_t position);
FatResult FatSetEndOfFile(int32_t handle);
FatResult FatCloseFile(int32_t handle);
FatResult FatCreateFile(const char16_t* directory, const char16_t* name);
FatResult FatMakeDir(const char16_t* directory, const char16_t* name);
FatResult FatDeleteFile(const char16_t* path);
// Creates the file directory + "\" + name (missing folders above it too) and opens it: a handle
// number, as FatOpenFile gives. A file of that name is replaced, as FatDeleteFile then
// FatCreateFile would replace it; a new name is looked up once, and the new file's object is made
// from the entry written, not looked up again.
FatResult FatCreateAndOpenFile(const char16_t* directory, const char16_t* name);
// on = 0: closing a handle writes its file's entry into the cache, and the cache's dirty blocks
// leave when the cache needs their room or at the unmount; on = 1 (the mount's default): every
// close also flushes the cache to the disk.
FatResult FatSetCloseFlush(const char16_t* name, int32_t on);
// on = 1: where a folder's generated short names have taken every tail up to
// FatMaxShortNameTail, creation goes on with tails of five and six digits (up to
// FatMaxWideShortNameTail) instead of failing with FatErrNoShortName; every name that has a tail
// below that gets the same one as without. on = 0 (the mount's default): the tails stop there.
FatResult FatSetWideTails(const char16_t* name, int32_t on);

// --- names and labels ---------------------------------------------------------------------------
// The rules by which FatCreateFile, FatMakeDir and FatSetLabel take or refuse a name, for a host
// to check its names with before it builds. These calls need no FatInit and keep no state.

// The rule a long name breaks (FatCheckLongName); positive, so never mistaken for an error.
enum : FatResult {
    FatNameSound = 0,
    FatNameEmpty = 1,        // no units
    FatNameTooLong = 2,      // more than FatMaxNameLength units
    FatNameControlUnit = 3,  // a unit 0x01-0x1F
    FatNamePaddingUnit = 4,  // U+FFFF, which pads long-name slots: the name would read back cut
    FatNameReservedUnit = 5, // one of " * / : < > ? \ |
    FatNameEdgeBlank = 6,    // starts or ends with white space (U+0009-U+000D, U+0020)
    FatNameEdgeDot = 7,      // starts or ends with a dot
};

// FatNameSound, or the first rule of the list above that the name (length units, no terminator
// needed) breaks; *position, when not null, receives the unit that breaks it (0 for the first
// two rules, the edge unit for the last two).
FatResult FatCheckLongName(const char16_t* name, uint32_t length, uint32_t* position);
// FatYes when the name is a valid 8.3 short name as it stands, so that it is stored without a
// generated one; FatNo otherwise.
FatResult FatIsShortName(const char16_t* name, uint32_t length);
// The short name the library gives a name with a numeric tail (0 .. FatMaxWideShortNameTail), as
// terminated 8-bit text: the name itself when it is a short name, else a base, "~tail" and the
// extension (the tilde moving left one place for each digit). 0, or FatErrTooLong when
// size < FatShortNameRoom.
FatResult FatMakeShortName(const char16_t* name, uint32_t length, uint32_t tail, char* buffer,
                           uint32_t size);
// Folds the name in place as the library compares names: ASCII letters to upper case, every
// other unit as it stands. Two entries of one directory never fold alike. 0.
FatResult FatFoldName(char16_t* name, uint32_t length);
// FatYes when FatSetLabel takes a label of these bytes (it keeps the first FatMaxLabelLength),
// FatNo when one is a control character or one of " * / : < > ? \ |.
FatResult FatIsValidLabel(const char* label, uint32_t length);

// --- reading volumes ----------------------------------------------------------------------------

// A volume's layout as its boot sector gives it, with what a reader wants beside it.
struct FatGeometry {
    uint32_t fatType;        // FatType12/16/32 by cluster count
    uint32_t bytesPerSector; // as the boot sector says (a mounted volume has 512)
    uint32_t sectorsPerCluster;
    uint32_t bytesPerCluster;
    uint32_t reservedSectors;
    uint32_t fatCount;     // FAT copies
    uint32_t fatSize;      // sectors of one copy
    uint64_t fatBytesUsed; // bytes of one copy that hold entries 0 .. clusterCount + 1
    uint32_t activeFat;    // the copy that is read
    uint32_t rootEntries;  // 0 on FAT32
    uint32_t rootCluster;  // FAT32 root folder; 0 on FAT12/16
    uint32_t totalSectors;
    uint32_t firstRootDirSector; // the first sector after the FATs
    uint32_t firstDataSector;    // sector of cluster 2
    uint32_t clusterCount;       // data clusters: 2 .. clusterCount + 1
    uint32_t freeClusters;       // counted (FatGetGeometry); 0xFFFFFFFF from FatReadBootSector
    uint32_t media;
    uint32_t hasSerial; // 1 when the extended boot signature stands before serial and label
    uint32_t serial;
    uint32_t fsInfoSector;     // FAT32; 0 otherwise
    uint32_t backupBootSector; // FAT32; 0 otherwise
    uint32_t fsInfoValid;      // 1 when the FSInfo sector carries its three signatures
    uint32_t fsInfoFree;       // FSInfo's free count as stored (0xFFFFFFFF unknown)
    uint32_t fsInfoNextFree;   // FSInfo's next-free hint as stored
    uint32_t backupDiffers;    // FAT32: bytes in which the backup boot sector differs from it
    uint32_t backupFirst;      // the first of them (0 when none)
    uint32_t partitionStart;   // first sector of the partition, absolute on the disk
    uint32_t partitionSectors;
    uint32_t signature;        // the 16-bit value at byte 510 (0xAA55 on a sound boot sector)
    uint32_t dirtyFlag;        // the reserved byte after the drive number (FAT12/16: 37, FAT32: 65)
    uint32_t rootEntriesField; // byte 17 as stored (rootEntries: as the volume is read)
    uint32_t extendedSignature; // byte 38 (FAT12/16) or 66 (FAT32) as stored; hasSerial tells
    char oemName[9];            // 8 bytes as stored, terminated
    char bootLabel[12];         // 11 bytes as stored in the boot sector, terminated
    char rootLabel[12];         // the root folder's label entry, terminated; empty when none
};

// One entry of a directory as FatReadDir gives it.
struct FatDirEntry {
    char16_t longName[256]; // terminated; empty when no sound long-name run belongs to it
    char shortName[13];     // "NAME.EXT", bytes as stored (a leading 0x05 shown as 0xE5)
    uint8_t shortField[11]; // the name and extension bytes exactly as stored
    uint8_t attributes;
    uint8_t caseFlags;   // entry byte 12: 0x08 name, 0x10 extension shown in lower case
    uint16_t createTime; // FAT packed times and dates
    uint16_t createDate;
    uint16_t accessDate;
    uint16_t writeTime;
    uint16_t writeDate;
    uint32_t firstCluster; // 0 for an empty chain; FAT12/16 ignore the high half
    uint32_t size;
    uint32_t index;       // slot of the short entry in its directory
    uint32_t orphanSlots; // long-name slots before it that belong to no entry
    // Where it lies and what stood before it (FatReadFolderAt; FatReadDir leaves them 0).
    uint32_t cluster;    // the cluster holding the short entry; 0 in the FAT12/16 root area
    uint32_t runStart;   // slot of the first slot of its long-name run (of the run made for
                         // another name, with FatRunChecksum); index when it has none
    uint32_t runFault;   // FatRunSound, or what was wrong with the slots right before it
    uint32_t slotFaults; // FatSlot... bits of the long-name slots since the entry before it
};

// What was wrong with the long-name slots in front of an entry (FatDirEntry::runFault): the
// entry is then known by its short name, and the slots count as orphanSlots.
enum : uint32_t {
    FatRunSound = 0,
    FatRunChecksum = 1, // a whole run stands before it, made for another short name
    FatRunBroken = 2,   // slots missing, out of order, of mixed checksums, or an empty name
};

// Fields of long-name slots that every writer leaves 0 (FatDirEntry::slotFaults).
enum : uint32_t {
    FatSlotClusterSet = 1, // the first-cluster field (bytes 26-27)
    FatSlotTypeSet = 2,    // the type byte (12)
    // Not a field: attribute bits 6-7 set beside 0x0F. Microsoft's FAT specification masks them off
    // and so does this library; fsck.fat and mtools take such a slot for a short entry.
    FatSlotAttributesSet = 4,
    // The name ends at a padding unit (0xFFFF) with no 0x0000 before it: mtools reads the padding
    // as characters of the name, this library ends it there.
    FatSlotNoTerminator = 8,
    // The name's 0x0000 stands before more characters: readers end the name there, and what
    // follows is lost.
    FatSlotCutByNul = 16,
};

// One partition of an open disk as the partition-table scan found it.
struct FatPartitionInfo {
    uint32_t start; // first sector, absolute on the disk
    uint32_t sectors;
    uint32_t type;      // the table entry's type byte; 12 for a whole disk
    uint32_t active;    // 1 when the entry's boot indicator is 0x80
    uint32_t entry;     // 0-3: its entry in the table that lists it
    uint32_t wholeDisk; // 1 when the disk has no partition table and this partition covers it
};

FatResult FatGetPartitionInfo(int32_t partition, FatPartitionInfo* info);
// FatYes when a partition-table type byte names a FAT volume (FAT12, FAT16, FAT32, their hidden
// forms, or an EFI system partition), FatNo otherwise. Needs no FatInit.
FatResult FatIsFatPartitionType(uint32_t type);

// A GUID partition table's header as FatReadGpt found it.
struct FatGptInfo {
    uint32_t signatureValid; // 1 when sector 1 starts with "EFI PART"
    uint32_t revision;
    uint32_t headerSize;
    uint64_t entriesLba; // first sector of the entry array
    uint32_t entryCount;
    uint32_t entrySize;
    uint32_t used;    // entries with a type
    uint32_t skipped; // used entries whose sectors lie beyond 32-bit sector numbers or run
                      // backwards, and entries past the partition table's room
};
// Replaces the protective partition (type 0xEE) of the disk open in slot by the partitions its
// GUID partition table lists, in the order of the table (type 0xEE, entry: the index in the
// table), and lists the disk's partitions as FatOpenDisk does. FatNone when the disk has no
// protective partition; FatErrGptHeader or FatErrGptEntries, with info saying which field is
// wrong, when the table cannot be read (the protective partition stays). partitions and count
// are written only on success. Before any mount.
FatResult FatReadGpt(int16_t slot, FatGptInfo* info, int16_t* partitions, uint16_t limit,
                     uint16_t* count);
// Mounts like FatMountDrive, but the medium is only read: the clean bit, FSInfo and the FAT
// copies stay as they are, the unmount writes nothing, and every write through the drive fails
// with FatErrWriteProtected.
FatResult FatMountDriveReadOnly(int32_t partition, const char16_t* name);
// What a reader may take that FatMountDrive refuses (options of the ...With calls): other
// readers read these volumes, the plug-in's own mount never does.
enum : uint32_t {
    FatReadNoSignature = 1, // a boot sector without 55 AA at byte 510 whose fields are sound
    // A FAT32 boot sector (16-bit FAT size 0) with a root entry count: read as 0, as fsck.fat
    // and mtools read it; the mount puts a root area of that size before the data clusters.
    FatReadFat32RootEntries = 2,
};
FatResult FatMountDriveReadOnlyWith(int32_t partition, const char16_t* name, uint32_t options);
// Reads and checks a partition's boot sector without mounting it: the parse result (0, or the
// code of the first wrong field) with geometry filled as far as the sector could be read.
FatResult FatReadBootSector(int32_t partition, FatGeometry* geometry);
FatResult FatReadBootSectorWith(int32_t partition, uint32_t options, FatGeometry* geometry);
// The geometry of a mounted volume, its free clusters counted and its root label read.
FatResult FatGetGeometry(const char16_t* name, FatGeometry* geometry);
// Opens a directory (a drive name alone is its root) for FatReadDir; a handle number.
FatResult FatOpenDir(const char16_t* path);
// The next file, directory or label entry, "." and ".." included; FatNone at the end.
FatResult FatReadDir(int32_t handle, FatDirEntry* entry);
FatResult FatCloseDir(int32_t handle);

// What a FAT entry holds (FatReadFatEntry), and how a chain ends (FatChainInfo::end).
enum : int32_t {
    FatEntryFree = 0,     // the cluster is free
    FatEntryLink = 1,     // the next cluster of a chain
    FatEntryEnd = 2,      // the end-of-chain mark
    FatEntryBad = 3,      // the cluster is marked bad
    FatEntryReserved = 4, // a value that names no cluster of the volume
    FatChainLoop = 5,     // the chain comes back to a cluster it has passed
};

// A cluster chain as the active FAT links it.
struct FatChainInfo {
    uint32_t clusters; // clusters of the chain up to its end or break, the first included
    uint32_t last;     // the last of them (0 when there is none)
    int32_t end;       // FatEntryEnd for a sound chain, else how it broke
    uint32_t link;     // the entry value that ended or broke it
};

// The entry of cluster (0 .. clusterCount + 1) in FAT copy (0 .. fatCount - 1): *value gets
// it (28 bits on FAT32), the result is its kind (FatEntryFree ..) or a negative code.
FatResult FatReadFatEntry(const char16_t* name, uint32_t copy, uint32_t cluster, uint32_t* value);
// Follows the chain from first through the active FAT; bounded, whatever the FAT holds. A
// first cluster of 0 is an empty chain; one that names no cluster breaks it at once.
FatResult FatWalkChain(const char16_t* name, uint32_t first, FatChainInfo* info);

// The entries of clusters first .. first + count - 1 of FAT copy and their kinds (FatEntryFree
// ..; kinds may be null), as FatReadFatEntry gives them one by one (28 bits on FAT32), read a
// sector at a time: 0, or FatErrBadNumber for a copy or a range outside the FAT.
FatResult FatReadFatEntries(const char16_t* name, uint32_t copy, uint32_t first, uint32_t count,
                            uint32_t* values, uint8_t* kinds);

// How FAT copy (0 .. fatCount - 1) differs from the active copy, bit for bit: the reserved
// entries 0 and 1 and FAT32's upper 4 bits included.
struct FatCopyDifference {
    uint32_t entries; // entries that differ
    uint32_t first;   // the first of them (0 when none)
    uint32_t active;  // its value in the active copy, all bits as stored
    uint32_t other;   // and in this copy
};
FatResult FatCompareFatCopy(const char16_t* name, uint32_t copy, FatCopyDifference* difference);

// --- reading by cluster -------------------------------------------------------------------------
// A folder or a file read from its first cluster through a cursor that the caller keeps: no
// object or handle of the library is held between calls, so a reader keeps as many open as its
// memory allows (a tree of any depth), and reads each entry where it found it, never looking a
// path up again. Opening walks the chain once (FatWalkChain): the cursor reads the clusters the
// chain holds up to its end, its break or the cluster where it loops back, and never further.
struct FatCursor {
    uint32_t first;       // the chain's first cluster; 0 in the FAT12/16 root area
    uint32_t cluster;     // the cluster that holds the position (0 in the root area)
    uint32_t ordinal;     // its index in the chain
    uint32_t clusters;    // clusters of the chain that may be read
    uint32_t position;    // bytes from the start
    uint32_t limit;       // bytes that may be read: a file's size as far as its chain holds it, or
                          // the folder's area up to its end mark once that is met
    uint32_t folder;      // 1: a folder (FatReadFolderAt), 0: a file (FatReadFileAt)
    uint32_t orphanSlots; // a folder's long-name slots after its last entry, once read to its end
    // Slots after a folder's end mark that are not free (first byte not 0), once it is met:
    // every reader stops at the mark, fsck.fat reads on.
    uint32_t afterEnd;
};

// Opens the folder whose chain starts at first (0: the root folder of any FAT type); chain, when
// not null, receives how the chain ends (a FAT12/16 root area: 0 clusters, FatEntryEnd).
FatResult FatOpenFolderAt(const char16_t* name, uint32_t first, FatCursor* cursor,
                          FatChainInfo* chain);
// The next file, directory, label or unusable entry of the folder ("." and ".." included), with
// the long name of the sound run in front of it; FatNone at the end mark or the end of what the
// chain holds.
FatResult FatReadFolderAt(const char16_t* name, FatCursor* cursor, FatDirEntry* entry);
// Opens the file of size bytes whose chain starts at first (0: an empty chain).
FatResult FatOpenFileAt(const char16_t* name, uint32_t first, uint32_t size, FatCursor* cursor,
                        FatChainInfo* chain);
// Reads up to size bytes at the cursor; *done receives how many (0 at the limit). Runs of
// clusters that follow each other on the disk are read in one transfer.
FatResult FatReadFileAt(const char16_t* name, FatCursor* cursor, void* buffer, uint32_t size,
                        uint32_t* done);
