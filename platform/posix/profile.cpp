// Platform layer, POSIX: private-profile files (sectioned key=value text files).
//
// Semantics follow the Windows private-profile services: section and key names compare
// case-insensitively (ASCII), blanks around names and values are ignored, a value enclosed in
// one pair of matching quotes loses them, the first of duplicate sections or keys wins. A write
// changes only the line of the key written; every other byte of the file stays as it was.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt48::platform {
namespace {

constexpr std::string_view kBlanks = " \t";

// Trimmed view into text; an all-blank text gives an empty view at its start.
std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return text.substr(0, 0);
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

enum class LineKind { Other, Section, Key };

// One line of the file, its end-of-line bytes kept apart so that a rewrite reproduces them.
struct Line {
    std::string text;
    std::string eol;
    LineKind kind = LineKind::Other;
    size_t nameStart = 0; // section or key name: offset and length in text
    size_t nameLength = 0;
    size_t valueStart = 0; // key lines: offset of the value (after '=' and its blanks)
};

std::string_view NameOf(const Line& line) {
    return std::string_view(line.text).substr(line.nameStart, line.nameLength);
}

void SetName(Line& line, std::string_view name) {
    line.nameStart = static_cast<size_t>(name.data() - line.text.data());
    line.nameLength = name.size();
}

void Classify(Line& line) {
    std::string_view text(line.text);
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos || text[first] == ';') {
        return;
    }
    if (text[first] == '[') {
        // A header that is never closed still opens a section: its name runs to the line end.
        std::string_view rest = text.substr(first + 1);
        const size_t close = rest.find(']');
        line.kind = LineKind::Section;
        SetName(line, TrimBlanks(close == std::string_view::npos ? rest : rest.substr(0, close)));
        return;
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return; // no key without '='; such lines are kept but never match
    }
    line.kind = LineKind::Key;
    SetName(line, TrimBlanks(text.substr(0, equals)));
    size_t value = equals + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) {
        ++value;
    }
    line.valueStart = value;
}

struct Profile {
    std::vector<Line> lines;
    std::string eol = "\n"; // for new lines: the file's own convention
};

std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        const size_t end = content.find('\n', pos);
        Line line;
        if (end == std::string::npos) {
            // A last line may end in a lone CR: its end, as on the lines before it, not a byte
            // of its value.
            line.text = content.substr(pos);
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r";
            }
            pos = content.size();
        } else {
            size_t textEnd = end;
            if (textEnd > pos && content[textEnd - 1] == '\r') {
                --textEnd;
            }
            line.text = content.substr(pos, textEnd - pos);
            line.eol = content.substr(textEnd, end + 1 - textEnd);
            pos = end + 1;
        }
        lines.push_back(std::move(line));
    }
    for (Line& line : lines) {
        Classify(line);
    }
    return lines;
}

// Reads the whole file. A missing file is an empty profile; any other failure is an error.
bool LoadProfile(const char* file, Profile& profile, bool& exists) {
    exists = false;
    FILE* stream = std::fopen(file, "rb");
    if (stream == nullptr) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    std::string content;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        content.append(chunk, got);
    }
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        return false;
    }
    exists = true;
    profile.lines = SplitLines(content);
    for (const Line& line : profile.lines) {
        if (!line.eol.empty() && line.eol.back() == '\n') {
            profile.eol = line.eol;
            break;
        }
    }
    return true;
}

// Index of the first section header named section, or -1.
long FindSection(const Profile& profile, std::string_view section) {
    for (size_t i = 0; i < profile.lines.size(); ++i) {
        const Line& line = profile.lines[i];
        if (line.kind == LineKind::Section && EqualsAsciiNoCase(NameOf(line), section)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// One past the last line of the section whose header is at index header.
size_t SectionEnd(const Profile& profile, size_t header) {
    size_t i = header + 1;
    while (i < profile.lines.size() && profile.lines[i].kind != LineKind::Section) {
        ++i;
    }
    return i;
}

long FindKey(const Profile& profile, size_t header, std::string_view key) {
    const size_t end = SectionEnd(profile, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = profile.lines[i];
        if (line.kind == LineKind::Key && EqualsAsciiNoCase(NameOf(line), key)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::string_view StoredValue(const Line& line) {
    std::string_view value = TrimBlanks(std::string_view(line.text).substr(line.valueStart));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

uint32_t CopyOut(std::string_view text, char* out, uint32_t size) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    const size_t count = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return static_cast<uint32_t>(count);
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes the profile to a new file beside the old one and renames it into place, so that a
// failed write never leaves a half-written profile behind.
bool StoreProfile(const char* file, const Profile& profile) {
    std::string target = file;
    char resolved[PATH_MAX];
    if (::realpath(file, resolved) != nullptr) {
        target = resolved; // write through a symbolic link, not over it
    }
    struct stat old {};
    const bool hadFile = ::stat(target.c_str(), &old) == 0;
    if (hadFile && ::access(target.c_str(), W_OK) != 0) {
        return false; // a read-only profile stays as it is, although its folder is writable
    }

    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, hadFile ? (old.st_mode & 07777) : NewFileMode()) == 0;
    std::string content;
    for (const Line& line : profile.lines) {
        content += line.text;
        content += line.eol;
    }
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
        } else {
            done += static_cast<size_t>(wrote);
        }
    }
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

bool HasLineBreak(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// Ends the line before index at with a line break, so that a line inserted there stands alone.
void BreakLineBefore(Profile& profile, size_t at) {
    if (at > 0 && profile.lines[at - 1].eol.empty()) {
        profile.lines[at - 1].eol = profile.eol;
    } else if (at > 0 && profile.lines[at - 1].eol == "\r") {
        profile.lines[at - 1].eol = "\r\n"; // the lone CR at the end of the file stays
    }
}

Line MakeLine(std::string text, const std::string& eol) {
    Line line;
    line.text = std::move(text);
    line.eol = eol;
    return line;
}

} // namespace

uint32_t ReadProfileString(const char* file, const char* section, const char* key,
                           const char* defaultValue, char* out, uint32_t size) {
    const std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    if (file == nullptr || section == nullptr || key == nullptr) {
        return CopyOut(fallback, out, size);
    }
    Profile profile;
    bool exists = false;
    if (!LoadProfile(file, profile, exists) || !exists) {
        return CopyOut(fallback, out, size);
    }
    const long header = FindSection(profile, TrimBlanks(section));
    if (header < 0) {
        return CopyOut(fallback, out, size);
    }
    const long index = FindKey(profile, static_cast<size_t>(header), TrimBlanks(key));
    if (index < 0) {
        return CopyOut(fallback, out, size);
    }
    return CopyOut(StoredValue(profile.lines[static_cast<size_t>(index)]), out, size);
}

bool WriteProfileString(const char* file, const char* section, const char* key, const char* value) {
    if (file == nullptr || *file == '\0' || section == nullptr) {
        return false;
    }
    // A line break inside a name or value would let the text forge lines of its own.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        std::strchr(section, ']') != nullptr ||
        (key != nullptr && std::strchr(key, '=') != nullptr)) {
        return false;
    }
    const std::string_view sectionName = TrimBlanks(section);
    const std::string_view keyName = key != nullptr ? TrimBlanks(key) : std::string_view();
    if (sectionName.empty() ||
        (key != nullptr && (keyName.empty() || keyName.front() == '[' || keyName.front() == ';'))) {
        return false;
    }

    Profile profile;
    bool exists = false;
    if (!LoadProfile(file, profile, exists)) {
        return false;
    }
    const long header = FindSection(profile, sectionName);

    if (key == nullptr) { // remove the whole section
        if (header < 0) {
            return true;
        }
        const size_t end = SectionEnd(profile, static_cast<size_t>(header));
        profile.lines.erase(profile.lines.begin() + header,
                            profile.lines.begin() + static_cast<long>(end));
        return StoreProfile(file, profile);
    }

    const long index = header < 0 ? -1 : FindKey(profile, static_cast<size_t>(header), keyName);
    if (value == nullptr) { // remove the key
        if (index < 0) {
            return true;
        }
        profile.lines.erase(profile.lines.begin() + index);
        return StoreProfile(file, profile);
    }

    if (index >= 0) {
        Line& line = profile.lines[static_cast<size_t>(index)];
        line.text = line.text.substr(0, line.valueStart) + value;
    } else if (header >= 0) {
        // After the section's last non-blank line, so blank lines before the next section stay.
        size_t at = SectionEnd(profile, static_cast<size_t>(header));
        while (at > static_cast<size_t>(header) + 1 &&
               TrimBlanks(profile.lines[at - 1].text).empty()) {
            --at;
        }
        BreakLineBefore(profile, at);
        profile.lines.insert(profile.lines.begin() + static_cast<long>(at),
                             MakeLine(std::string(keyName) + "=" + value, profile.eol));
    } else {
        const size_t at = profile.lines.size();
        BreakLineBefore(profile, at);
        if (at > 0 && !TrimBlanks(profile.lines[at - 1].text).empty()) {
            profile.lines.push_back(MakeLine("", profile.eol));
        }
        profile.lines.push_back(MakeLine("[" + std::string(sectionName) + "]", profile.eol));
        profile.lines.push_back(MakeLine(std::string(keyName) + "=" + value, profile.eol));
    }
    return StoreProfile(file, profile);
}

} // namespace kt48::platform
