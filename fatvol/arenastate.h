// fatvol: the memory and books of the work arena and the name heap (arena.cpp works on them).
#pragma once

#include <cstdint>

#include "fatvol/arena.h"

struct FatNameBlock {
    uint8_t* address; // null while free
    uint32_t length;  // bytes, rounded up to the heap's alignment
    int32_t next;     // next descriptor in its list, FatNone at the end
    int32_t previous; // the one before it in the in-use list, FatNone at its head
};

struct FatArenaState {
    // work arena
    alignas(512) uint8_t arena[kArenaSize];
    uint8_t* arenaTop;

    // name heap
    alignas(4) uint8_t nameHeap[kNameHeapSize];
    uint8_t* nameHeapTop;
    uint32_t nameHeapAlignment;
    FatNameBlock nameBlocks[kNameHeapBlocks];
    int32_t nameFreeHead;
    int32_t nameUsedHead;
    int32_t nameUsedTail;
};

extern FatArenaState g_fatArena;
