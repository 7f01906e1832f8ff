// Utility library: in-place sorts of C_CUStringList, by whole text or by the text's tail from
// the last separator on, with or without case, either direction.
#include "cu/stringlist.h"

#include <algorithm>
#include <cstring>

namespace {

using Item = C_CUStringList::_String;

// Letters fold to lower case, as the Windows run time's case-blind comparisons do; that places
// "_" (between the two cases) before every letter.
int FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Byte order of the texts; multi-byte characters of the ANSI code page (UTF-8 on POSIX) keep
// their code order that way.
int CompareText(const char* a, const char* b) {
    return std::strcmp(a, b);
}

int CompareTextNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = FoldAscii(static_cast<unsigned char>(*a));
        const int cb = FoldAscii(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

// The text from the last separator on; an item without one (and every item when the separator
// is 0) has the empty key, so such items gather at the ascending end.
const char* TailKey(const Item* item) {
    const char separator = item->owner != nullptr ? item->owner->Separator() : '\0';
    const char* text = item->text.c_str();
    if (separator == '\0') {
        return text + item->text.size();
    }
    const char* tail = std::strrchr(text, separator);
    return tail != nullptr ? tail : text + item->text.size();
}

const char* WholeKey(const Item* item) {
    return item->text.c_str();
}

template <class Key, class Compare>
void SortItems(C_CUStringList& list, int ascending, Key key, Compare compare) {
    std::vector<Item*>& items = list.Items().ItemArray();
    if (ascending) {
        std::sort(items.begin(), items.end(),
                  [&](const Item* a, const Item* b) { return compare(key(a), key(b)) < 0; });
    } else {
        std::sort(items.begin(), items.end(),
                  [&](const Item* a, const Item* b) { return compare(key(a), key(b)) > 0; });
    }
}

} // namespace

void C_CUStringList::Sort(int ascending) {
    SortItems(*this, ascending, WholeKey, CompareText);
}

void C_CUStringList::SortNoCase(int ascending) {
    SortItems(*this, ascending, WholeKey, CompareTextNoCase);
}

void C_CUStringList::SortByTail(char separator, int ascending) {
    SetSeparator(separator);
    SortItems(*this, ascending, TailKey, CompareText);
}

void C_CUStringList::SortByTailNoCase(char separator, int ascending) {
    SetSeparator(separator);
    SortItems(*this, ascending, TailKey, CompareTextNoCase);
}
