// Utility library: values and numbered lists in profile (INI) files. Path values are stored as
// "<relative to the profile's folder>,<absolute>" and resolved on reading, the relative form
// first; lists are stored as numbered keys <prefix>1, <prefix>2, ... without gaps.
#pragma once

#include <cstdint>

#include "cu/string.h"
#include "cu/stringlist.h"

// 1 when the key had a value (its comment from the first ";" on and the blanks before it
// dropped), else 0 with out empty. kind (cu/paths.h) 0 takes the value as text; otherwise the
// value's first field is resolved silently, then its second with reports in message mode `mode`.
std::int32_t ReadProfileValue(const char* file, const char* section, const char* key,
                              C_CUString& out, int kind, int mode);
// Appends <prefix>1, <prefix>2, ... to list up to the first key that is missing or empty; path
// kinds as above, and with kinds 5 and 6 an entry that resolves in neither form is left out.
std::int32_t ReadProfileList(const char* file, const char* section, const char* prefix,
                             I_CUStringList* list, int kind, int mode);
// Writes value (with relative: its relative form, ",", value); a failure is reported in mode
// `mode` and gives 0. A null value removes the key.
std::int32_t WriteProfileValue(const char* file, const char* section, const char* key,
                               const char* value, int relative, int mode);
// Writes the list as <prefix>1..<prefix>N and removes stale keys from <prefix>N+1 on.
std::int32_t WriteProfileList(const char* file, const char* section, const char* prefix,
                              I_CUStringList* list, int relative, int mode);
