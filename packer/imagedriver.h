// Packer: the block driver that keeps a FAT library disk in a host image file, and the clock
// hook that gives the host's local standard time.
//
// One image file at a time (disk slot 0). Sectors are 512 bytes; byte offsets are 64-bit, so
// images beyond 4 GiB work. Every write goes straight to the file (the library's cache is the one
// write-back layer). Reading sectors past the end of the file gives zeros and makes the disk that
// long; the file is extended to it with zeros at Close. The driver never truncates.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

namespace kt48::platform {
class File;
}

// Puts the disk's sector 0 this many bytes (a multiple of 512) into the image file (the loader
// area in front of a user image), for every Open until it is set again; 0 by default. Sizes and
// the growth of the file count from there, so the bytes behind the area are those of an image
// file of its own.
void ImageDriverSetDiskOffset(uint64_t bytes);

// Makes the driver work on file, the build's own open image file, for every Open until it is set
// again (null: Open opens the path it is given, as by default). Open then looks no name up and
// Close extends the file but leaves it open, so that a build reaches its image through one
// handle only. startWriteBack: whether the disk is started on every 4 MiB written (for an image
// that is synced before its rename).
void ImageDriverUseFile(kt48::platform::File* file, bool startWriteBack = true);

// True when a read, write or extension of the image file failed since the last call: the
// library drops the errors of its final write-backs, so an image is whole only if this is false
// after FatCloseDisk.
bool ImageDriverTakeFailure();
// True when such a failure happened since the last ImageDriverTakeFailure, with the system's
// error code of the first one (0 when the system gave none); the failure is left to be taken.
bool ImageDriverFailed(int& systemCode);

// The FatDriverFill given to FatRegisterDriver: stores the six operations below in ops.
// FatErrNullPointer for a null ops.
FatResult ImageDriverFill(FatDriverOps* ops);

// The six operations, also called directly to write the partition table.
// Open: parameter is the image file's path (narrow, terminated); the file must exist.
FatResult ImageDriverOpen(const void* parameter);
FatResult ImageDriverClose();
FatResult ImageDriverGetDiskInfo(FatDiskInfo* info);
FatResult ImageDriverReadSectors(uint32_t first, uint32_t count, void* buffer);
FatResult ImageDriverWriteSectors(uint32_t first, uint32_t count, const void* buffer);
FatResult ImageDriverFlush();

// The FatClockHook: the current time as local standard time (UTC minus the host's standard
// time-zone offset; daylight saving never applied). FatErrNullPointer for a null clock.
int ImageClockHook(FatClock* clock);
