// fatvol: file handles and file I/O.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatObject;

struct FatHandle {
    int32_t objectNumber; // FatNone when detached
    FatObject* object;
    FatHandle* next; // next handle on the same object
    uint32_t position;
    int32_t cachedOrdinal; // chain index of the cluster last looked up, -1 when none
    int32_t cachedCluster; // that cluster, -1 when none
};

int32_t HandleNumber(const FatHandle* handle);
FatHandle* HandleAt(int32_t number);

// FatYes for an object with a parent and without the directory attribute.
bool IsRegularFile(const FatObject* object);
// Opens a handle on a loaded object from the ordinary (reserved == 0) or the reserved part.
// Returns the handle number or FatErrPoolFull.
FatResult OpenHandle(FatObject* object, int32_t reserved);
// Stamps and writes back the object's entry, flushes the partition, frees the handle. Always 0.
FatResult CloseFileHandle(FatHandle* handle);
// Reads (write == 0) or writes up to length bytes at the handle's position; *done (if not null)
// receives the bytes handled. A regular file grows as written; a directory is read and written
// only within its allocated area.
FatResult HandleIo(FatHandle* handle, void* buffer, uint32_t length, uint32_t* done, int32_t write);
// Byte offset on the partition of the handle's position.
FatResult PositionToOffset(FatHandle* handle, uint64_t* offset);
// The file's size becomes the handle's position; the chain grows or shrinks to fit.
FatResult ResizeToPosition(FatHandle* handle);
