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
