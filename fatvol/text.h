// fatvol: wide (UTF-16) and narrow (8-bit) string helpers with the library's case rules.
//
// Wide and narrow strings alike fold only ASCII letters: a byte 0x80-0xFF stands for a different
// letter in every code page, so folding it by the run-time's locale would make a short name's
// bytes, and which names count as one, depend on the host. Null string arguments are caller
// errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"

size_t WideLength(const char16_t* s);
// Copies source and its terminator; returns a pointer to the source's terminator.
const char16_t* WideCopy(char16_t* destination, const char16_t* source);
// Copies up to n units, zero-fills the rest of the n; adds no terminator when source has >= n.
char16_t* WideCopyN(char16_t* destination, const char16_t* source, size_t n);
// 0 when equal over at most n units (ASCII case folded), else the difference of the first
// unequal units after folding to uppercase.
int WideCompareNoCase(const char16_t* a, const char16_t* b, size_t n);
// The unit tests below are inline: every name a build creates or looks up passes each of its
// units through them, several times.
inline char16_t WideCharUpper(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') ? char16_t(unit - u'a' + u'A') : unit;
}
char16_t* WideUpper(char16_t* s);
inline bool IsAsciiLetter(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}
inline bool IsWhiteSpace(char16_t unit) {
    return unit == 32 || (unit >= 9 && unit <= 13);
}
// Leading units (at most limit, before the terminator) that are not in set.
size_t WideSpan(const char16_t* s, size_t limit, const char16_t* set);
const char16_t* WideFindAny(const char16_t* s, size_t limit, const char16_t* set);
const char16_t* WideFindChar(const char16_t* s, char16_t unit);
const char16_t* WideFindLastChar(const char16_t* s, char16_t unit);
const char16_t* WideFindLastAny(const char16_t* s, const char16_t* set);

// 'a'-'z' become 'A'-'Z'; every other byte is returned unchanged.
inline uint8_t NarrowCharUpper(uint8_t byte) {
    return (byte >= 'a' && byte <= 'z') ? uint8_t(byte - 'a' + 'A') : byte;
}
// As WideCompareNoCase, on bytes.
int NarrowCompareNoCase(const char* a, const char* b, size_t n);
// NarrowCharUpper in place on every byte; returns s.
char* NarrowUpper(char* s);

// Byte -> unit by sign extension (0x80-0xFF become 0xFF80-0xFFFF), plus a 0 unit.
// FatErrTooLong when room < length + 1 (nothing written).
FatResult Widen(char16_t* destination, size_t room, const char* source, size_t length);
// Unit -> its low 8 bits, plus a 0 byte. FatErrTooLong when room < length + 1.
FatResult Narrow(char* destination, size_t room, const char16_t* source, size_t length);
