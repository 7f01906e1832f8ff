// fatvol: the last error, which a failing public call records and FatGetLastError reads.
#pragma once

#include "fatvol/fat.h"

extern FatResult g_fatLastError;

// Stores code as the last error and returns it.
inline FatResult RecordError(FatResult code) {
    g_fatLastError = code;
    return code;
}
