// fatvol: FAT entries and cluster chains.
//
// No FAT is held in memory: every entry access is a small transfer through the sector cache at
// weight 2, on the active FAT only (the other copies are brought in line at unmount). Every walk
// is bounded by the volume's cluster count, so a looping FAT ends with FatErrBrokenChain.
//
// Chains only: an object's chain changes through the object layer (ResizeChain in object.h),
// which keeps its open handles and the directory index in step.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatVolume;

enum : uint32_t {
    kNoCluster = 0xFFFFFFFF,  // empty chain marker (-1)
    kEndOfChain = 0xFFFFFFFF, // written as -1, narrowed by each writer to its width
};

struct FatChain {
    uint32_t first; // kNoCluster when empty
    uint32_t last;  // kNoCluster when empty
    uint32_t count;
    // Where the last walk on this chain ended: cluster number hintOrdinal (counted from 0) is
    // hintCluster, 0 when none is known. Walks to it or a later cluster start there, so each new
    // handle on a long folder need not walk it from the start; cutting the chain before it
    // forgets it.
    uint32_t hintOrdinal;
    uint32_t hintCluster;
};

void SetEmptyChain(FatChain* chain);
// The entry operations of a FAT type (FatType12/16/32), or null.
const struct FatEntryOps* EntryOpsForType(uint32_t fatType);

// 2 <= n <= cluster count + 1 and below the type's reserved values.
bool IsValidCluster(const FatVolume* volume, uint32_t n);
bool IsEndOfChain(const FatVolume* volume, uint32_t value);

FatResult ReadFatEntry(FatVolume* volume, uint32_t n, uint32_t* value);
FatResult WriteFatEntry(FatVolume* volume, uint32_t n, uint32_t value);
FatResult FindFreeCluster(FatVolume* volume);
FatResult AllocateChain(FatVolume* volume, uint32_t count, FatChain* chain);
FatResult ExtendChain(FatVolume* volume, FatChain* chain, uint32_t newCount);
// Cuts the chain after newCount clusters and frees the rest (nothing for 0 or count and more).
// *tailFirst, when given, receives the rest's first cluster once the rest is being freed
// (kNoCluster until then): the caller may have to tell whoever knows that cluster.
FatResult TruncateChain(FatVolume* volume, FatChain* chain, uint32_t newCount,
                        uint32_t* tailFirst = nullptr);
FatResult FreeChain(FatVolume* volume, FatChain* chain);
// chain->first given; fills count and last.
FatResult WalkChain(FatVolume* volume, FatChain* chain);
FatResult ClearCluster(FatVolume* volume, uint32_t n);
FatResult ClearChain(FatVolume* volume, uint32_t first);
FatResult CountFreeClusters(FatVolume* volume);
