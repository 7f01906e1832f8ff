// Utility library: text helpers (fields of comma/semicolon texts, number notations, wildcards,
// bit texts, tab expansion).
#pragma once

#include <cstdint>

#include "cu/string.h"
#include "cu/stringlist.h"

// Field n (1-based) of a text whose fields are separated by "," or ";", trimmed of blanks, tabs
// and line feeds; n <= 0 gives the whole text trimmed; a null text or a missing field gives "".
C_CUString GetField(const char* text, int32_t n);

// Clears list and adds fields 1, 2, ... up to the first empty one. A null text (or list) does
// nothing.
void FieldsToList(const char* text, C_CUStringList* list);

// Decimal (digits only), hexadecimal (0x prefix or h suffix) or binary (b suffix), tried in that
// order. Values accumulate in 32-bit arithmetic and wrap on overflow.
int ParseNumber(const char* text, int32_t& value);
bool ParseDecimal(const char* text, int32_t& value);
bool ParseHex(const char* text, int32_t& value);
bool ParseBinary(const char* text, int32_t& value);

// "*" matches any run (also none), "?" one character, anything else itself (case-sensitive).
int MatchWildcard(const char* pattern, const char* text);

// The low `bits` bits of value, highest first, followed by "B" (at most 32 characters, so with
// 32 bits or more the "B" is cut). The text lives in one buffer that every call overwrites.
const char* BitText(uint32_t value, int32_t bits);

// Replaces every tab by blanks up to the next multiple of width; true when a tab was replaced.
// A width below 1 counts as 1.
bool ExpandTabs(C_CUString& string, int32_t width);
