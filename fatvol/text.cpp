// fatvol: wide and narrow string helpers.
#include "fatvol/text.h"

namespace {

// Scans, compares, copies and converts strings one unit at a time, stopping at a zero unit, a
// caller's count or both. The set searches share InSet, which never matches a zero unit because
// that ends the set. Only Widen and Narrow check the destination's room.
bool InSet(char16_t unit, const char16_t* set) {
    for (; *set; ++set) {
        if (*set == unit) {
            return true;
        }
    }
    return false;
}

} // namespace

size_t WideLength(const char16_t* s) {
    size_t n = 0;
    while (s[n]) {
        ++n;
    }
    return n;
}

const char16_t* WideCopy(char16_t* destination, const char16_t* source) {
    // The store comes before the test, so the terminator is copied too, even from an empty source.
    while ((*destination++ = *source) != 0) {
        ++source;
    }
    return source;
}

char16_t* WideCopyN(char16_t* destination, const char16_t* source, size_t n) {
    size_t i = 0;
    for (; i < n && source[i]; ++i) {
        destination[i] = source[i];
    }
    for (; i < n; ++i) {
        destination[i] = 0;
    }
    return destination;
}

int WideCompareNoCase(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Held as int so the difference can be negative: 'a' against 'B' gives 65 - 66 = -1.
        const int ua = WideCharUpper(a[i]);
        const int ub = WideCharUpper(b[i]);
        if (ua != ub) {
            return ua - ub;
        }
        // Both units are equal here, so a zero ends both strings; going on would read past their
        // terminators.
        if (ua == 0) {
            return 0;
        }
    }
    return 0;
}

char16_t* WideUpper(char16_t* s) {
    for (char16_t* p = s; *p; ++p) {
        *p = WideCharUpper(*p);
    }
    return s;
}

size_t WideSpan(const char16_t* s, size_t limit, const char16_t* set) {
    size_t n = 0;
    while (n < limit && s[n] && !InSet(s[n], set)) {
        ++n;
    }
    return n;
}

const char16_t* WideFindAny(const char16_t* s, size_t limit, const char16_t* set) {
    // Unlike WideSpan, a zero unit does not end this scan, so limit must stay within the readable
    // units of s.
    for (size_t i = 0; i < limit; ++i) {
        if (InSet(s[i], set)) {
            return s + i;
        }
    }
    return nullptr;
}

const char16_t* WideFindChar(const char16_t* s, char16_t unit) {
    for (; *s; ++s) {
        if (*s == unit) {
            return s;
        }
    }
    return nullptr;
}

const char16_t* WideFindLastChar(const char16_t* s, char16_t unit) {
    const char16_t* found = nullptr;
    for (; *s; ++s) {
        if (*s == unit) {
            found = s;
        }
    }
    return found;
}

const char16_t* WideFindLastAny(const char16_t* s, const char16_t* set) {
    const char16_t* found = nullptr;
    for (; *s; ++s) {
        if (InSet(*s, set)) {
            found = s;
        }
    }
    return found;
}

int NarrowCompareNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes from 0x80 up positive where char is signed, so they order after the
        // ASCII letters.
        const int ua = NarrowCharUpper(static_cast<uint8_t>(a[i]));
        const int ub = NarrowCharUpper(static_cast<uint8_t>(b[i]));
        if (ua != ub) {
            return ua - ub;
        }
        if (ua == 0) {
            return 0;
        }
    }
    return 0;
}

char* NarrowUpper(char* s) {
    for (char* p = s; *p; ++p) {
        *p = char(NarrowCharUpper(static_cast<uint8_t>(*p)));
    }
    return s;
}

FatResult Widen(char16_t* destination, size_t room, const char* source, size_t length) {
    // length leaves out the terminator: 8 bytes need room for 9 units.
    if (room < length + 1) {
        return FatErrTooLong;
    }
    for (size_t i = 0; i < length; ++i) {
        // Going through signed char gives the same result whatever the sign of plain char: 0xE9
        // becomes 0xFFE9, which Narrow turns back into 0xE9.
        destination[i] = char16_t(int16_t(static_cast<signed char>(source[i])));
    }
    destination[length] = 0;
    return 0;
}

FatResult Narrow(char* destination, size_t room, const char16_t* source, size_t length) {
    if (room < length + 1) {
        return FatErrTooLong;
    }
    for (size_t i = 0; i < length; ++i) {
        // The high byte is dropped without an error, so 0x0141 becomes 0x41, the letter A.
        destination[i] = char(uint8_t(source[i]));
    }
    destination[length] = 0;
    return 0;
}
