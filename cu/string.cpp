// Utility library: C_CUString operations.
#include "cu/string.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Implements slicing, trimming, formatting, replacing, case and code page changes on top of
// std::string. Slices and the + operators return new values; the other operations change the
// string in place. Signed lengths and positions are checked before they become std::string's
// unsigned ones. Formatting and text replacement build their result apart and assign it at the
// end, so arguments may point into the string being changed. Code page conversion and resource
// texts come from the platform layer.
constexpr const char* kDefaultTrimSet = " \t\n";
constexpr int kResourceBufferSize = 512;

} // namespace

C_CUString C_CUString::Left(std::int32_t n) const {
    // Compared as signed 64-bit numbers: against the unsigned size() a negative n would count as
    // huge and give the whole text instead of none.
    if (n > static_cast<std::int64_t>(size()))
        return *this;
    if (n < 1)
        return C_CUString();
    return C_CUString(substr(0, static_cast<size_type>(n)));
}

C_CUString C_CUString::Right(std::int32_t n) const {
    if (n > static_cast<std::int64_t>(size()))
        return *this;
    if (n < 1)
        return C_CUString();
    // n lies between 1 and the length here, so the subtraction cannot wrap: "abcdef" with n = 2
    // starts at 4 and gives "ef".
    return C_CUString(substr(size() - static_cast<size_type>(n)));
}

C_CUString C_CUString::Mid(std::int32_t pos) const {
    if (pos < 0)
        throw std::out_of_range("C_CUString::Mid: negative position");
    // substr checks the other end itself and throws std::out_of_range when pos is greater than the
    // length.
    return C_CUString(substr(static_cast<size_type>(pos)));
}

C_CUString C_CUString::Mid(std::int32_t pos, std::int32_t count) const {
    if (pos < 0)
        throw std::out_of_range("C_CUString::Mid: negative position");
    // A negative count must become 0 before the cast, which would otherwise make it huge and
    // return the whole rest. A count beyond the end is cut by substr.
    return C_CUString(
        substr(static_cast<size_type>(pos), count < 0 ? 0 : static_cast<size_type>(count)));
}

void C_CUString::TrimLeft(const char* set) {
    if (set == nullptr || *set == '\0')
        return;
    const size_type first = find_first_not_of(set);
    // npos means that no character outside the set was found, which is also the case for an empty
    // string.
    if (first == npos)
        clear();
    else
        erase(0, first);
}

void C_CUString::TrimLeft() {
    TrimLeft(kDefaultTrimSet);
}

void C_CUString::TrimLeft(char c) {
    // The search needs a terminated set. For c = '\0' the set is empty and nothing is trimmed.
    const char set[2] = {c, '\0'};
    TrimLeft(set);
}

void C_CUString::TrimRight(const char* set) {
    if (set == nullptr || *set == '\0')
        return;
    const size_type last = find_last_not_of(set);
    if (last == npos)
        clear();
    else
        erase(last + 1);
}

void C_CUString::TrimRight() {
    TrimRight(kDefaultTrimSet);
}

void C_CUString::TrimRight(char c) {
    const char set[2] = {c, '\0'};
    TrimRight(set);
}

void C_CUString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void C_CUString::FormatV(const char* format, va_list args) {
    if (format == nullptr) {
        clear();
        return;
    }
    // Formats into a separate value first: an argument may point into this string.
    char small[256];
    // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves args
    // for the second.
    va_list measure;
    va_copy(measure, args);
    // Returns the full length needed even when small cuts the text; a negative result is a
    // formatting error and empties the string.
    const int length = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (length < 0) {
        clear();
        return;
    }
    // Up to 255 characters fit beside the terminator; from 256 on the text is formatted again at
    // full size.
    if (static_cast<std::size_t>(length) < sizeof small) {
        assign(small, static_cast<size_type>(length));
        return;
    }
    // The extra character holds the terminator vsnprintf writes, and resize drops it again: a
    // length of 300 allocates 301.
    std::string result(static_cast<size_type>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<size_type>(length));
    assign(std::move(result));
}

std::int32_t C_CUString::Replace(char oldChar, char newChar) {
    std::int32_t count = 0;
    for (char& c : *this) {
        if (c == oldChar) {
            c = newChar;
            ++count;
        }
    }
    return count;
}

std::int32_t C_CUString::Replace(const char* oldText, const char* newText) {
    if (oldText == nullptr || *oldText == '\0')
        return 0;
    const size_type oldLength = std::strlen(oldText);
    const char* replacement = newText != nullptr ? newText : "";
    std::string result;
    size_type scan = 0;
    std::int32_t count = 0;
    // The scan continues behind each hit, in the old text only. Replacing "aa" by "b" in "aaa"
    // hits at 0, goes on at 2 and gives "ba" with count 1.
    for (size_type hit = find(oldText, scan, oldLength); hit != npos;
         hit = find(oldText, scan, oldLength)) {
        result.append(*this, scan, hit - scan);
        result += replacement;
        ++count;
        scan = hit + oldLength;
    }
    if (count > 0) {
        result.append(*this, scan, npos);
        assign(std::move(result));
    }
    return count;
}

void C_CUString::MakeUpper() {
    // Compares plain ranges instead of calling toupper, so the C locale has no influence.
    for (char& c : *this)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

void C_CUString::MakeLower() {
    for (char& c : *this)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void C_CUString::AnsiToOem() {
    assign(kt48::platform::AnsiToOem(*this));
}

void C_CUString::OemToAnsi() {
    assign(kt48::platform::OemToAnsi(*this));
}

bool C_CUString::LoadString(unsigned id) {
    const kt48::platform::ModuleHandle module = kt48::platform::CurrentModule();
    if (module == nullptr)
        return false;
    char buffer[kResourceBufferSize];
    const int length = kt48::platform::LoadStringResource(module, id, buffer, kResourceBufferSize);
    // A length of 0 or less assigns no characters and so clears the old value; the return above
    // leaves it alone.
    assign(buffer, static_cast<size_type>(length > 0 ? length : 0));
    return length > 0;
}

C_CUString operator+(const C_CUString& left, const C_CUString& right) {
    C_CUString result(left);
    result.append(right);
    return result;
}

C_CUString operator+(const C_CUString& left, const char* right) {
    C_CUString result(left);
    // Appending a null pointer is undefined in std::string, so it is skipped.
    if (right != nullptr)
        result.append(right);
    return result;
}

C_CUString operator+(const char* left, const C_CUString& right) {
    // The constructor turns a null left into empty text.
    C_CUString result(left);
    result.append(right);
    return result;
}

C_CUString operator+(const C_CUString& left, char right) {
    C_CUString result(left);
    result.push_back(right);
    return result;
}

C_CUString operator+(char left, const C_CUString& right) {
    C_CUString result(left);
    result.append(right);
    return result;
}
