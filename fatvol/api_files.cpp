// fatvol: public functions for volumes, labels, files and directories.
#include "fatvol/bootsector.h"
#include "fatvol/chain.h"
#include "fatvol/disk.h"
#include "fatvol/drive.h"
#include "fatvol/fat.h"
#include "fatvol/handle.h"
#include "fatvol/label.h"
#include "fatvol/lasterror.h"
#include "fatvol/mount.h"
#include "fatvol/object.h"
#include "fatvol/path.h"
#include "fatvol/pool.h"
#include "fatvol/reader.h"
#include "fatvol/text.h"
#include "fatvol/volume.h"

namespace {

// The mounted volume a whole string names ("A:", either case), or FatNone.
FatResult MountedVolume(const char16_t* name) {
    return ResolveDrive(name, WideLength(name));
}

// The open handle with this number, or null.
FatHandle* OpenHandleAt(int32_t handle) {
    return CheckEntry(kPoolHandles, handle) == 0 ? HandleAt(handle) : nullptr;
}

// True when the handle's volume is mounted read-only.
bool IsWriteProtected(const FatHandle* handle) {
    return handle->object->volume->partition->readOnly != 0;
}

// True when the path's leading drive name leads to a volume mounted read-only.
bool IsWriteProtectedPath(const char16_t* path) {
    // Testing the characters in order stops at the terminator, so a string shorter than a drive
    // name is not read past its end.
    if (path == nullptr || path[0] == 0 || path[1] == 0) {
        return false;
    }
    // Length 2 limits the lookup to the "A:" part. A name that does not resolve counts as not
    // protected, which leaves it to the operation that follows to report the bad path.
    const FatResult volume = ResolveDrive(path, 2);
    return volume >= 0 && VolumeAt(volume)->partition->readOnly != 0;
}

// Common path of the three public mount functions. The letter is taken first and the volume
// mounted second, so a failure of the mount has to undo the letter.
FatResult MountDrive(int32_t partition, const char16_t* name, int32_t readOnly,
                     uint32_t options = 0) {
    if (CheckEntry(kPoolPartitions, partition) != 0) {
        return RecordError(FatErrBadNumber);
    }
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    FatResult result = AssignLetter(partition, name);
    if (result != 0) {
        return result;
    }
    result = Mount(PartitionAt(partition), readOnly, options);
    if (result < 0) {
        // Without this the letter would stay assigned to a partition that has no volume.
        ReleaseLetters(partition);
        return result;
    }
    // Mount gives a number of 0 or more on success; callers get plain 0 because they address the
    // volume by its drive name.
    return 0;
}

// The root's first label entry as far as the cursor calls read the root: a chain that breaks or
// loops is read up to the break or the loop, as other readers read it.
FatResult ReadLabelThroughCursor(const char16_t* name, char* buffer) {
    buffer[0] = 0;
    FatCursor cursor;
    FatResult result = FatOpenFolderAt(name, 0, &cursor, nullptr);
    FatDirEntry entry;
    while (result == 0 && (result = FatReadFolderAt(name, &cursor, &entry)) == 0) {
        if ((entry.attributes & (kAttrDirectory | kAttrVolumeLabel)) == kAttrVolumeLabel) {
            for (uint32_t i = 0; i < kLabelLength; ++i) {
                buffer[i] = char(entry.shortField[i]);
            }
            buffer[kLabelLength] = 0;
            return 0;
        }
    }
    return result == FatNone ? 0 : result;
}

} // namespace

FatResult FatMountDrive(int32_t partition, const char16_t* name) {
    return MountDrive(partition, name, 0);
}

FatResult FatMountDriveReadOnly(int32_t partition, const char16_t* name) {
    return MountDrive(partition, name, 1);
}

FatResult FatMountDriveReadOnlyWith(int32_t partition, const char16_t* name, uint32_t options) {
    return MountDrive(partition, name, 1, options);
}

FatResult FatReadBootSector(int32_t partition, FatGeometry* geometry) {
    return FatReadBootSectorWith(partition, 0, geometry);
}

// Decodes the boot sector into a temporary volume record and copies the outcome to the caller,
// without needing a drive letter.
FatResult FatReadBootSectorWith(int32_t partition, uint32_t options, FatGeometry* geometry) {
    if (CheckEntry(kPoolPartitions, partition) != 0) {
        return RecordError(FatErrBadNumber);
    }
    if (geometry == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    // A record of its own, outside the volume table: nothing is mounted.
    FatVolume volume;
    InitVolumeRecord(&volume, PartitionAt(partition));
    FatResult result = ReadBootSector(PartitionAt(partition), &volume, options);
    // The root cluster can only be judged against geometry that was accepted, so a refused boot
    // sector skips this check.
    if (result == 0) {
        result = CheckRootCluster(&volume);
    }
    // Filled in even after a failure, so the caller can look at the fields of a boot sector that
    // was refused. The earlier error takes precedence over one from FillGeometry.
    const FatResult filled = FillGeometry(PartitionAt(partition), &volume, geometry);
    return result != 0 ? result : filled;
}

FatResult FatGetGeometry(const char16_t* name, FatGeometry* geometry) {
    if (name == nullptr || geometry == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult number = MountedVolume(name);
    if (number < 0) {
        return FatNone;
    }
    FatVolume* volume = VolumeAt(number);
    FatResult result = volume->freeClusters == -1 ? CountFreeClusters(volume) : 0;
    if (result == 0) {
        result = FillGeometry(volume->partition, volume, geometry);
    }
    if (result == 0) {
        result = ReadLabel(number, name, geometry->rootLabel);
        // The path calls refuse a root whose chain breaks or loops; the cursor calls read it up
        // to there, and the geometry stands.
        if (result == FatErrBrokenChain) {
            result = ReadLabelThroughCursor(name, geometry->rootLabel);
        }
        // A root without an end mark ends at its last slot: no label there.
        result = result == FatErrPastDirEnd ? 0 : result;
    }
    return result;
}

// Resolves the path to an object number and opens a handle on it. Files and directories share one
// handle table, which is why the kind is checked here and again in FatReadDir.
FatResult FatOpenDir(const char16_t* path) {
    if (path == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult object = WalkPath(path, WideLength(path));
    if (object < 0) {
        return object;
    }
    if (IsRegularFile(ObjectAt(object))) {
        return RecordError(FatErrNotADirectory);
    }
    return OpenHandle(ObjectAt(object), 0);
}

FatResult FatReadDir(int32_t handle, FatDirEntry* entry) {
    FatHandle* open = OpenHandleAt(handle);
    if (open == nullptr) {
        return RecordError(FatErrBadNumber);
    }
    if (entry == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    // The number may belong to a handle from FatOpenFile, whose contents are not directory
    // entries.
    if (IsRegularFile(open->object)) {
        return RecordError(FatErrNotADirectory);
    }
    return ReadNextEntry(open, entry);
}

// Directory handles come from the same OpenHandle as file handles, so closing them takes the same
// route.
FatResult FatCloseDir(int32_t handle) {
    return FatCloseFile(handle);
}

// The caller picks the FAT copy by number, so copies can be compared with each other whichever one
// is active.
FatResult FatReadFatEntry(const char16_t* name, uint32_t copy, uint32_t cluster, uint32_t* value) {
    if (name == nullptr || value == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult number = MountedVolume(name);
    if (number < 0) {
        return FatNone;
    }
    return ReadEntryOfCopy(VolumeAt(number), copy, cluster, value);
}

FatResult FatWalkChain(const char16_t* name, uint32_t first, FatChainInfo* info) {
    if (name == nullptr || info == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult number = MountedVolume(name);
    if (number < 0) {
        return FatNone;
    }
    return WalkVolumeChain(VolumeAt(number), first, info);
}

FatResult FatUnmountDrive(const char16_t* name) {
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    return Unmount(volume);
}

FatResult FatGetVolumeInfo(const char16_t* name, FatVolumeInfo* info) {
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    if (info == nullptr) {
        return FatErrNullPointer;
    }
    const FatResult number = MountedVolume(name);
    if (number < 0) {
        return FatNone;
    }
    FatVolume* volume = VolumeAt(number);
    // Same lazy count as in FatGetGeometry. It must come before info is filled, because the -1
    // marker would otherwise be cast to 4294967295 free clusters.
    if (volume->freeClusters == -1) {
        const FatResult result = CountFreeClusters(volume);
        if (result != 0) {
            return result;
        }
    }
    info->fatType = volume->fatType;
    info->clusterCount = volume->clusterCount;
    info->freeClusters = uint32_t(volume->freeClusters);
    info->sectorsPerCluster = volume->sectorsPerCluster;
    info->bytesPerSector = kSectorSize;
    return 0;
}

FatResult FatGetLabel(const char16_t* name, char* buffer, uint32_t size) {
    if (name == nullptr || buffer == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    // ReadLabel is not told the buffer size, so room for the longest label and its terminator is
    // demanded up front, even when the actual label is shorter.
    if (size < FatMaxLabelLength + 1) {
        return RecordError(FatErrTooLong);
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    return ReadLabel(volume, name, buffer);
}

FatResult FatSetLabel(const char16_t* name, const char* label) {
    if (name == nullptr || label == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    // The whole label is checked before the volume is looked up, so a bad byte changes nothing. An
    // empty label passes the loop. The cast keeps bytes from 0x80 up from turning negative where
    // char is signed.
    for (const char* p = label; *p != 0; ++p) {
        if (IsForbiddenLabelByte(uint8_t(*p))) {
            return RecordError(FatErrBadName);
        }
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    if (VolumeAt(volume)->partition->readOnly != 0) {
        return RecordError(FatErrWriteProtected);
    }
    return StoreLabel(volume, name, label);
}

// Reports the state noted when the FAT status was read at mount; later writes do not alter the
// answer. FAT12 volumes give FatYes, since ReadFatStatus sets the flag for them without looking at
// an entry.
FatResult FatIsVolumeClean(const char16_t* name) {
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    return VolumeAt(volume)->cleanAtMount != 0 ? FatYes : FatNo;
}

FatResult FatSetMirroring(const char16_t* name, int32_t on) {
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    // Changes the volume record only, not the flag in the boot sector, so the setting is gone
    // after the next mount. The value is kept as passed and reduced to 0 or 1 by FatGetMirroring:
    // setting 5 reads back as 1.
    VolumeAt(volume)->mirroring = on;
    return 0;
}

FatResult FatGetMirroring(const char16_t* name) {
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    return VolumeAt(volume)->mirroring != 0 ? 1 : 0;
}

FatResult FatOpenFile(const char16_t* path) {
    if (path == nullptr) {
        return FatErrNullPointer;
    }
    const FatResult object = WalkPath(path, WideLength(path));
    if (object < 0) {
        return object;
    }
    return OpenHandle(ObjectAt(object), 0);
}

FatResult FatReadFile(int32_t handle, void* buffer, uint32_t size, uint32_t* done) {
    FatHandle* open = OpenHandleAt(handle);
    if (open == nullptr) {
        return RecordError(FatErrBadNumber);
    }
    // A null buffer is accepted for a transfer of 0 bytes.
    if (buffer == nullptr && size > 0) {
        return RecordError(FatErrNullPointer);
    }
    // HandleIo serves both directions; the last argument is 0 for reading and 1 for writing.
    return HandleIo(open, buffer, size, done, 0);
}

FatResult FatWriteFile(int32_t handle, const void* data, uint32_t size, uint32_t* done) {
    FatHandle* open = OpenHandleAt(handle);
    if (open == nullptr) {
        return RecordError(FatErrBadNumber);
    }
    if (IsWriteProtected(open)) {
        return RecordError(FatErrWriteProtected);
    }
    // Bit 0x01 is the read-only attribute of the file's directory entry. It is separate from the
    // read-only mount tested above and has its own error code.
    if ((open->object->attributes & 0x01) != 0) {
        return RecordError(FatErrReadOnly);
    }
    if (data == nullptr && size > 0) {
        return RecordError(FatErrNullPointer);
    }
    // The buffer parameter is shared with reading and therefore not const, hence the cast.
    return HandleIo(open, const_cast<void*>(data), size, done, 1);
}

FatResult FatSeekFile(int32_t handle, uint32_t position) {
    FatHandle* open = OpenHandleAt(handle);
    if (open == nullptr) {
        return RecordError(FatErrBadNumber);
    }
    // Nothing is compared with the file size here and no disk access takes place; the position
    // matters to the next read, write or FatSetEndOfFile.
    open->position = position;
    return 0;
}

// Takes the new size from the handle's position, so a caller seeks first: FatSeekFile to 1000 and
// then this call asks for a size of 1000.
FatResult FatSetEndOfFile(int32_t handle) {
    FatHandle* open = OpenHandleAt(handle);
    if (open == nullptr) {
        return RecordError(FatErrBadNumber);
    }
    if (IsWriteProtected(open)) {
        return RecordError(FatErrWriteProtected);
    }
    return ResizeToPosition(open);
}

FatResult FatCloseFile(int32_t handle) {
    FatHandle* open = OpenHandleAt(handle);
    if (open == nullptr) {
        return RecordError(FatErrBadNumber);
    }
    return CloseFileHandle(open);
}

// Differs from FatCreateAndOpenFile and FatMakeDir only in the kind passed to CreatePath.
FatResult FatCreateFile(const char16_t* directory, const char16_t* name) {
    // With a null directory the name itself has to carry the drive, so the protection test looks
    // there instead.
    if (IsWriteProtectedPath(directory != nullptr ? directory : name)) {
        return RecordError(FatErrWriteProtected);
    }
    return CreatePath(directory, name, kCreateFileKind);
}

// The kind makes CreatePath open the new file as well, so the caller needs no separate
// FatOpenFile.
FatResult FatCreateAndOpenFile(const char16_t* directory, const char16_t* name) {
    if (IsWriteProtectedPath(directory != nullptr ? directory : name)) {
        return RecordError(FatErrWriteProtected);
    }
    return CreatePath(directory, name, kCreateOpenFileKind);
}

FatResult FatSetCloseFlush(const char16_t* name, int32_t on) {
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    // The flag is stored inverted: a record zeroed by InitVolumeRecord flushes on close unless
    // this function turns that off.
    VolumeAt(volume)->closeKeepsCache = on != 0 ? 0 : 1;
    return 0;
}

FatResult FatSetWideTails(const char16_t* name, int32_t on) {
    if (name == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult volume = MountedVolume(name);
    if (volume < 0) {
        return FatNone;
    }
    // Off until set, as the volume record starts zeroed; the setting lasts as long as the mount.
    VolumeAt(volume)->wideTails = on != 0 ? 1 : 0;
    return 0;
}

FatResult FatMakeDir(const char16_t* directory, const char16_t* name) {
    if (IsWriteProtectedPath(directory != nullptr ? directory : name)) {
        return RecordError(FatErrWriteProtected);
    }
    return CreatePath(directory, name, kCreateDirectoryKind);
}

FatResult FatDeleteFile(const char16_t* path) {
    if (path == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    // Tested before DeletePath walks the path, so a read-only mount is reported ahead of a missing
    // file.
    if (IsWriteProtectedPath(path)) {
        return RecordError(FatErrWriteProtected);
    }
    return DeletePath(path, WideLength(path));
}
