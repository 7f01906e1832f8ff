// Utility library: multi-strings, comma texts and searching in string lists.
#include "cu/listtext.h"

#include "cu/string.h"

#include <cstring>
#include <limits>
#include <string>

namespace {

// Converts string lists to and from multi-strings and comma texts, compares two lists and finds
// texts in them. Both writers go through Join, which first adds up the bytes needed and fills the
// buffer only when they fit, so a caller can ask for the size with a null buffer, allocate, and
// call again; the list must not change between the two calls. ListsDiffer makes that same pair of
// calls through UpperCommaText. Writing walks the list with its own cursor, while measuring and
// searching go by index.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

bool IsEmpty(I_CUStringList* list) {
    return list == nullptr || list->GetCount() <= 0;
}

// Writes the two NULs of an empty result where they fit.
void WriteEmpty(char* buffer, std::size_t capacity) {
    if (buffer != nullptr && capacity >= 2)
        buffer[0] = buffer[1] = '\0';
}

// One text after another, each followed by `after`, the last one followed by `last`, then (for
// multi-strings) one more NUL.
std::int32_t Join(I_CUStringList* list, char* buffer, std::size_t capacity, char after,
                  bool finalNul) {
    if (IsEmpty(list)) {
        WriteEmpty(buffer, capacity);
        return 0;
    }
    std::size_t needed = finalNul ? 1 : 0;
    const std::int32_t count = list->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const char* text = list->GetAt(i);
        // The extra byte is for the separator or NUL after each text: "a" and "bc" need 2 + 3 = 5
        // bytes as "a,bc", and 6 as a multi-string with its final NUL.
        needed += (text != nullptr ? std::strlen(text) : 0) + 1;
    }
    // The result is a 32-bit count, so a larger size gives 0, as an empty list does, and leaves
    // the buffer untouched.
    if (needed > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return 0;
    if (buffer != nullptr && needed <= capacity) {
        char* out = buffer;
        list->SeekHead();
        std::int32_t written = 0;
        for (const char* text = list->GetNext(); text != nullptr; text = list->GetNext()) {
            const std::size_t length = std::strlen(text);
            std::memcpy(out, text, length);
            out += length;
            *out++ = ++written < count ? after : '\0';
        }
        if (finalNul)
            *out = '\0';
    }
    return static_cast<std::int32_t>(needed);
}

std::string UpperCommaText(I_CUStringList* list) {
    const std::int32_t size = ListToCommaText(list, nullptr, 0);
    if (size <= 0)
        return std::string();
    C_CUString text(std::string(static_cast<std::size_t>(size), '\0'));
    ListToCommaText(list, text.data(), text.size());
    // The size includes the NUL, which must not stay in the string: "a,bc" is written as 5 bytes
    // and cut to 4.
    text.resize(static_cast<std::size_t>(size) - 1);
    text.MakeUpper();
    return std::move(text);
}

bool EqualNoCase(const char* a, const char* b) {
    // Only ASCII letters fold; other bytes, such as those of multi-byte characters, must match
    // exactly.
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'a' && ca <= 'z')
            ca = static_cast<char>(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z')
            cb = static_cast<char>(cb - 'a' + 'A');
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

template <class Equal> std::int32_t Find(const char* text, I_CUStringList* list, Equal equal) {
    if (text == nullptr || IsEmpty(list))
        return -1;
    const std::int32_t count = list->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const char* item = list->GetAt(i);
        if (item != nullptr && equal(text, item))
            return i;
    }
    return -1;
}

} // namespace

std::int32_t MultiStringToList(const char* multi, C_CUStringList* list) {
    if (list == nullptr)
        return 0;
    list->Clear();
    if (multi == nullptr)
        return 1;
    while (*multi != '\0') {
        list->Add(multi);
        // Steps over the text and its NUL; landing on another NUL ends the loop, so multi must end
        // with two NULs and cannot carry an empty text.
        multi += std::strlen(multi) + 1;
    }
    return list->GetCount() > 0 ? 1 : 0;
}

std::int32_t ListToMultiString(I_CUStringList* list, char* buffer) {
    return ListToMultiString(list, buffer, kUnlimited);
}

std::int32_t ListToMultiString(I_CUStringList* list, char* buffer, std::size_t capacity) {
    return Join(list, buffer, capacity, '\0', true);
}

std::int32_t ListToCommaText(I_CUStringList* list, char* buffer) {
    return ListToCommaText(list, buffer, kUnlimited);
}

std::int32_t ListToCommaText(I_CUStringList* list, char* buffer, std::size_t capacity) {
    return Join(list, buffer, capacity, ',', false);
}

std::int32_t ListsDiffer(I_CUStringList* listA, I_CUStringList* listB) {
    const bool emptyA = IsEmpty(listA);
    const bool emptyB = IsEmpty(listB);
    if (emptyA || emptyB)
        return emptyA != emptyB ? 1 : 0;
    // Order counts: "a","b" differs from "b","a". Since commas are not quoted, the single text
    // "a,b" equals the two texts "a","b".
    return UpperCommaText(listA) != UpperCommaText(listB) ? 1 : 0;
}

std::int32_t FindString(const char* text, I_CUStringList* list) {
    return Find(text, list, [](const char* a, const char* b) { return std::strcmp(a, b) == 0; });
}

std::int32_t FindStringNoCase(const char* text, I_CUStringList* list) {
    return Find(text, list, EqualNoCase);
}

std::int32_t ContainsString(const char* text, I_CUStringList* list) {
    return FindString(text, list) >= 0 ? 1 : 0;
}

std::int32_t ContainsStringNoCase(const char* text, I_CUStringList* list) {
    return FindStringNoCase(text, list) >= 0 ? 1 : 0;
}
