// kt48pack: text conversions and number formatting shared by the commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kt48pack {

// UTF-8 <-> UTF-16. Invalid input (a broken UTF-8 sequence, a lone surrogate) becomes U+FFFD, so
// a damaged name on a volume still prints; Utf8IsValid tells whether that happened.
using kt48::platform::Utf16ToUtf8;
using kt48::platform::Utf8ToUtf16;
bool Utf8IsValid(const std::string& text);
bool Utf16IsValid(const std::u16string& text);

// One byte of an 8.3 name or label in the OEM code page 437, as UTF-8.
std::string Cp437ToUtf8(const std::string& bytes);

// 74768384 -> "71.3 MiB"; below 1 KiB the exact count of bytes.
std::string HumanSize(uint64_t bytes);
// "1 cluster", "3 clusters": n and the word for its number.
std::string Plural(uint64_t n, const char* one, const char* many);

// Folder text for the plug-in: forward slashes become backslashes (the plug-in treats only the
// backslash as a separator), one leading backslash, no doubled or trailing ones.
std::string CanonicalVolumeFolder(const std::string& folder);

// Narrow text of the host (the command line, profile values, texts for the plug-in) and UTF-8,
// which the commands work in: the ANSI code page on Windows; POSIX text is taken as it is.
std::string HostToUtf8(const std::string& text);
std::string Utf8ToHost(const std::string& text);
// A path as the host's narrow text, for the plug-in and the platform layer.
std::string HostPath(const std::filesystem::path& path);
// An output path for the summary and messages: relative to the current folder when it lies
// below it, else absolute.
std::string ShownOutput(const std::filesystem::path& path);
// What a file of this type is, for messages: "a symbolic link", "a FIFO (named pipe)" ...
std::string FileKindText(std::filesystem::file_type type);

// The code points of UTF-8 text, with each byte that is not part of a valid sequence kept as
// kEscapedByte + the byte (U+DC80 to U+DCFF, lone surrogates, which valid UTF-8 never holds), so
// that a name of any bytes has one distinct spelling.
constexpr char32_t kEscapedByte = 0xDC00;
std::u32string CodePoints(const std::string& bytes);
// The bytes of one code point as CodePoints gave it (an escaped byte is that byte again).
std::string Utf8Of(char32_t c);

// A name as messages and listings show it, so that it can be typed back (into --exclude, or
// into a shell's $'...'): a byte that is not part of valid UTF-8 as \xE9, a control character as
// \x01, a backslash as \\, a format character (bidirectional controls such as U+202E, zero-width
// ones, the line separators) as \u{202E}, so that no name reorders or hides what a listing shows.
// Valid UTF-8 otherwise stays as it is.
std::string Typable(const std::string& bytes);
// Unicode's format characters (the bidirectional controls, zero-width ones, tags) and the line
// and paragraph separators: what Typable shows as \u{202E}.
bool IsFormatCharacter(char32_t c);
// A name of a volume (UTF-16) the same way; a lone surrogate shows as \uD800.
std::string Typable(const std::u16string& name);
// A path for messages (UTF-8), typable as above; the platform's own separator stays as it is.
std::string ShownPath(const std::filesystem::path& path);
// A word as a POSIX shell reads it back: bare when it holds only letters, digits and -_./=:,+@%,
// else in single quotes.
std::string ShellWord(const std::string& text);

std::string ToUpperAscii(std::string text);

// The candidate a mistyped word most likely meant: the nearest by edits (a letter added,
// dropped, changed, or two neighbours swapped), when it is near enough to be a typo; else
// empty.
std::string NearestName(const std::string& word, const std::vector<std::string>& candidates);

} // namespace kt48pack
