// fatvol: the work arena (scratch buffers) and the name heap (long names of open objects).
//
// Arena: 4096 bytes carved off at the top; every block is given back by releasing to the mark
// taken with it, in reverse order, before the function that took it returns. With the block sizes
// the library uses (sector images, 2048-byte FAT transfer buffers, paths) it never runs out.
//
// Name heap: 2048 bytes and 64 descriptors, kept without holes. A block's number stays valid for
// its life; its address moves at every NameHeapFree, so ask NameHeapAddress again after a free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"

enum : uint32_t {
    kArenaSize = 4096,
    kNameHeapSize = 2048,
    kNameHeapBlocks = 64,
};

using ArenaMark = uintptr_t; // 0: nothing to release

void ArenaReset();
// Sets *mark to 0, then (size > 0, mark not null, fits) to the current top and returns a block
// aligned to alignment (a power of two); null when it does not fit.
void* ArenaAlloc(size_t size, size_t alignment, ArenaMark* mark);
void ArenaRelease(ArenaMark mark);
// Bytes still free above the top (for tests and assertions).
size_t ArenaFree();

void NameHeapReset(uint32_t alignment);
// Descriptor number 0-63, or FatErrNoEntry when the block does not fit or no descriptor is free.
FatResult NameHeapAlloc(uint32_t size);
void NameHeapFree(int32_t number);
void* NameHeapAddress(int32_t number);
