// Utility library: C_CUString, the narrow text value type (bytes in the ANSI code page).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define KT48_PRINTF_LIKE(formatIndex, firstArg)                                                    \
    __attribute__((format(printf, formatIndex, firstArg)))
#else
#define KT48_PRINTF_LIKE(formatIndex, firstArg)
#endif

class C_CUString : public std::string {
  public:
    C_CUString() = default;
    C_CUString(const char* text) : std::string(text != nullptr ? text : "") {}
    C_CUString(char c) : std::string(1, c) {}
    C_CUString(const std::string& text) : std::string(text) {}
    C_CUString(std::string&& text) : std::string(std::move(text)) {}
    C_CUString(const C_CUString&) = default;
    C_CUString(C_CUString&&) = default;
    C_CUString& operator=(const C_CUString&) = default;
    C_CUString& operator=(C_CUString&&) = default;
    using std::string::operator=;
    virtual ~C_CUString() = default;

    // Lengths and counts are signed: n > length gives everything, n < 1 gives nothing.
    C_CUString Left(std::int32_t n) const;
    C_CUString Right(std::int32_t n) const;
    // Throws std::out_of_range for a position past the end (a position equal to the length
    // gives the empty text). A negative count gives the empty text.
    C_CUString Mid(std::int32_t pos) const;
    C_CUString Mid(std::int32_t pos, std::int32_t count) const;

    // Remove leading/trailing characters found in set; the default set is blank, tab, line feed.
    void TrimLeft(const char* set);
    void TrimLeft();
    void TrimLeft(char c);
    void TrimRight(const char* set);
    void TrimRight();
    void TrimRight(char c);

    // printf-style; replaces the value. The result is never cut.
    void Format(const char* format, ...) KT48_PRINTF_LIKE(2, 3);
    void FormatV(const char* format, va_list args);

    // Number of replacements. Replaced text is not searched again; an empty old text replaces
    // nothing.
    std::int32_t Replace(char oldChar, char newChar);
    std::int32_t Replace(const char* oldText, const char* newText);

    // Case of ASCII letters; bytes of multi-byte characters are left as they are.
    void MakeUpper();
    void MakeLower();
    void AnsiToOem();
    void OemToAnsi();

    // String resource id of this program's module (at most 511 characters). Missing resource:
    // empty text and false. No module recorded: value unchanged and false.
    bool LoadString(unsigned id);
};

C_CUString operator+(const C_CUString& left, const C_CUString& right);
C_CUString operator+(const C_CUString& left, const char* right); // null counts as empty
C_CUString operator+(const char* left, const C_CUString& right);
C_CUString operator+(const C_CUString& left, char right);
C_CUString operator+(char left, const C_CUString& right);
