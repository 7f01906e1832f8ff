// Utility library: text helpers.
#include "cu/texthelpers.h"

#include <cstring>
#include <string>

namespace {

// Splits text into fields, parses numbers in three notations, matches wildcards, writes out bits
// and expands tabs. FieldsToList asks GetField for one field after another until an empty one.
// ParseNumber tries the decimal, hexadecimal and binary parsers in turn, and all three leave the
// arithmetic to Accumulate. BitText returns a shared static buffer, so its text lasts only until
// the next call.
bool IsFieldSeparator(char c) {
    return c == ',' || c == ';';
}

C_CUString Trimmed(C_CUString text) {
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// Accumulates in unsigned arithmetic: the wrap on overflow is defined there.
bool Accumulate(const char* digits, size_t count, uint32_t base, int32_t& value) {
    uint32_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = digits[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        // Rejects digits valid only in a larger base, such as "2" in binary.
        if (digit >= base) {
            return false;
        }
        // Too many digits still succeed, modulo 2^32: "4294967295" gives -1 and "4294967296" gives
        // 0.
        total = total * base + digit;
        // Stored after each digit, so a failed parse can leave a partial number: "1Gh" leaves 1
        // and returns false.
        value = static_cast<int32_t>(total);
    }
    // Needed when count is 0, as for "0x", where the loop sets nothing.
    value = static_cast<int32_t>(total);
    return true;
}

} // namespace

C_CUString GetField(const char* text, int32_t n) {
    if (text == nullptr) {
        return C_CUString();
    }
    if (n <= 0) {
        return Trimmed(C_CUString(text));
    }
    int32_t counter = 1;
    C_CUString field;
    for (const char* c = text; *c != '\0'; ++c) {
        if (IsFieldSeparator(*c)) {
            if (counter == n) {
                return Trimmed(field);
            }
            field.clear();
            ++counter;
        } else {
            field += *c;
        }
    }
    // The last field has no separator behind it. For "a, b" and n = 2 the comma moves counter to
    // 2, and " b" is trimmed to "b"; an n past the last field gives empty text.
    return counter == n ? Trimmed(field) : C_CUString();
}

void FieldsToList(const char* text, C_CUStringList* list) {
    if (text == nullptr || list == nullptr) {
        return;
    }
    list->Clear();
    for (int32_t n = 1;; ++n) {
        const C_CUString field = GetField(text, n);
        // An empty field ends the list even when more follow: "a,,b" gives only "a".
        if (field.empty()) {
            break;
        }
        list->Add(field.c_str());
    }
}

bool ParseDecimal(const char* text, int32_t& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    const size_t length = std::strlen(text);
    // Checking all characters first keeps value unchanged on bad text; signs and blanks are
    // refused too.
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return Accumulate(text, length, 10, value);
}

bool ParseHex(const char* text, int32_t& value) {
    if (text == nullptr) {
        return false;
    }
    const size_t length = std::strlen(text);
    if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return Accumulate(text + 2, length - 2, 16, value);
    }
    if (length >= 1 && (text[length - 1] == 'h' || text[length - 1] == 'H')) {
        return Accumulate(text, length - 1, 16, value);
    }
    return false;
}

bool ParseBinary(const char* text, int32_t& value) {
    if (text == nullptr) {
        return false;
    }
    const size_t length = std::strlen(text);
    if (length >= 1 && (text[length - 1] == 'b' || text[length - 1] == 'B')) {
        return Accumulate(text, length - 1, 2, value);
    }
    return false;
}

int ParseNumber(const char* text, int32_t& value) {
    // The order decides texts that fit two notations: "0x1b" is read as hexadecimal 27 before the
    // binary parser sees its final "b", while "101b" falls through to binary and gives 5.
    return (ParseDecimal(text, value) || ParseHex(text, value) || ParseBinary(text, value)) ? 1 : 0;
}

int MatchWildcard(const char* pattern, const char* text) {
    if (pattern == nullptr || text == nullptr) {
        return 0;
    }
    const char* p = pattern;
    const char* t = text;
    // Up to the first "*" pattern and text must agree character by character.
    while (*t != '\0' && *p != '*') {
        if (*p != *t && *p != '?') {
            return 0;
        }
        ++p;
        ++t;
    }
    const char* resumePattern = nullptr;
    const char* resumeText = nullptr;
    while (*t != '\0') {
        if (*p == '*') {
            ++p;
            if (*p == '\0') {
                return 1;
            }
            // Remembers where to retry, with the "*" taking one character more each time. For
            // "*ab" and "aab" the try at 0 fails on the second "a", and the one at 1 matches. Only
            // the latest "*" needs remembering.
            resumePattern = p;
            resumeText = t + 1;
        } else if (*p == *t || *p == '?') {
            ++p;
            ++t;
        } else {
            // A mismatch before any "*" is impossible here: the first loop stopped at one.
            p = resumePattern;
            t = resumeText++;
        }
    }
    // The text is used up, so the rest of the pattern may consist only of "*", which matches
    // nothing as well.
    while (*p == '*') {
        ++p;
    }
    return *p == '\0' ? 1 : 0;
}

const char* BitText(uint32_t value, int32_t bits) {
    static char shared[33];
    // The text is bit (bits - 1) down to bit 0, then "B"; only its first 32 characters fit.
    // Bits beyond the value's 32 read as 0.
    const int64_t count = bits > 0 ? bits : 0;
    size_t out = 0;
    for (int64_t bit = count - 1; bit >= 0 && out < sizeof shared - 1; --bit) {
        // The test for bit < 32 must come first, since shifting a 32-bit value by 32 or more is
        // undefined. Value 5 with 4 bits gives "0101B".
        shared[out++] = (bit < 32 && ((value >> bit) & 1u) != 0) ? '1' : '0';
    }
    if (out < sizeof shared - 1) {
        shared[out++] = 'B';
    }
    shared[out] = '\0';
    return shared;
}

bool ExpandTabs(C_CUString& string, int32_t width) {
    // Keeps the remainder below from dividing by zero; with width 1 each tab becomes one blank.
    if (width < 1) {
        width = 1;
    }
    size_t tab = string.find('\t');
    if (tab == std::string::npos) {
        return false;
    }
    const size_t step = static_cast<size_t>(width);
    do {
        // Earlier tabs are already expanded, so the index is the real column: with width 8 a tab
        // at 3 becomes 5 blanks and the text goes on at 8. A tab already on a stop becomes a full
        // 8.
        string.replace(tab, 1, step - tab % step, ' ');
        tab = string.find('\t', tab);
    } while (tab != std::string::npos);
    return true;
}
