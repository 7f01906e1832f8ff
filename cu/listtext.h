// Utility library: string lists <-> the flat texts exchanged with the host (multi-strings:
// texts each ended by one NUL, the whole ended by an empty text; comma texts), and searching.
#pragma once

#include "cu/stringlist.h"

#include <cstddef>
#include <cstdint>

// Clears list, then adds each text of multi. 1 when at least one text was added, 0 when the
// first text is empty (or list is null); a null multi leaves the list empty and gives 1.
std::int32_t MultiStringToList(const char* multi, C_CUStringList* list);

// Bytes needed for the multi-string of list, final NUL included; 0 for a null or empty list
// (buffer, when given, then receives two NULs). buffer may be null to ask for the size. The
// capacity form writes nothing when buffer holds fewer than the bytes needed (or than 2 for an
// empty list); the form without capacity trusts the caller to have asked first.
std::int32_t ListToMultiString(I_CUStringList* list, char* buffer);
std::int32_t ListToMultiString(I_CUStringList* list, char* buffer, std::size_t capacity);

// The texts joined by ","; bytes needed including the NUL, or 0 for an empty list (buffer then
// receives two NULs). Texts are not quoted. Capacity as for ListToMultiString.
std::int32_t ListToCommaText(I_CUStringList* list, char* buffer);
std::int32_t ListToCommaText(I_CUStringList* list, char* buffer, std::size_t capacity);

// 1 when the comma texts of the two lists differ ignoring case; a null list counts as empty.
std::int32_t ListsDiffer(I_CUStringList* listA, I_CUStringList* listB);

// Index of the first item equal to text, or -1 (also for a null or empty list or a null text).
std::int32_t FindString(const char* text, I_CUStringList* list);
std::int32_t FindStringNoCase(const char* text, I_CUStringList* list);
std::int32_t ContainsString(const char* text, I_CUStringList* list);
std::int32_t ContainsStringNoCase(const char* text, I_CUStringList* list);
