// Utility library: comparisons of last-write times (read through GetFileLength's sibling
// ReadFileTimes, so from the companion library when it is loaded).
#pragma once

#include "cu/stringlist.h"

// 1 when fileA was written later than fileB; 0 when fileA's time cannot be read, 1 when only
// fileB's cannot. Equal times give 0.
int IsFileNewer(const char* fileA, const char* fileB);
// 1 at the first text of list that IsFileNewer than file (walks list from its head), else 0
// (also for a null or empty list).
int IsAnyFileNewer(I_CUStringList* list, const char* file);
