// Utility library: path splitting and joining, and file-system helpers.
#include "cu/filename.h"

#include "platform/platform.h"

#include <cstring>

namespace {

// Cuts paths into drive, folder, name and extension by their text alone, and builds on that cut to
// join paths, recognise absolute ones and propose free names. SplitPath takes off a letter drive
// and SplitRest divides what remains; C_CUFileName::SetPath adds longer device labels on top.
// Backslash and slash both count as separators on every platform. Only the existence, deletion,
// module and ELF helpers ask the platform about real files.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits a path that has no drive into folder, name and extension.
void SplitRest(std::string_view rest, PathParts& parts) {
    std::size_t nameStart = 0;
    // i stays one past the character examined, so the unsigned index cannot wrap below 0. Without
    // a separator nameStart remains 0 and the folder is empty.
    for (std::size_t i = rest.size(); i > 0; --i) {
        if (IsSeparator(rest[i - 1])) {
            nameStart = i;
            break;
        }
    }
    parts.folder.assign(rest.substr(0, nameStart));
    const std::string_view last = rest.substr(nameStart);
    // Only the last component is searched, so "a.b\c" has no extension. ".profile" gives an empty
    // name and the extension ".profile".
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        parts.name.assign(last);
        parts.extension.clear();
    } else {
        parts.name.assign(last.substr(0, dot));
        parts.extension.assign(last.substr(dot));
    }
}

} // namespace

PathParts SplitPath(const char* path) {
    PathParts parts;
    if (path == nullptr)
        return parts;
    std::string_view text(path);
    if (text.size() >= 2 && text[1] == ':' && IsAsciiLetter(text[0])) {
        parts.drive.assign(text.substr(0, 2));
        text.remove_prefix(2);
    }
    SplitRest(text, parts);
    return parts;
}

C_CUString MakePath(const char* drive, const char* folder, const char* name,
                    const char* extension) {
    C_CUString path(drive);
    // An empty folder adds no separator: "C:" and "a" join to "C:a", not "C:\a".
    if (folder != nullptr && *folder != '\0') {
        path += folder;
        if (!IsSeparator(path.back()))
            path += kt48::platform::kPathSeparator;
    }
    path += C_CUString(name);
    if (extension != nullptr && *extension != '\0') {
        if (*extension != '.')
            path += '.';
        path += extension;
    }
    return path;
}

void C_CUFileName::SetPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        // The string value and the parts are reset together, because the getters read only the
        // parts.
        clear();
        m_parts = PathParts();
        return;
    }
    assign(path);
    m_parts = SplitPath(path);
    if (!m_parts.drive.empty())
        return;
    // A device label before a colon ("FLASH:\a\b.bin") counts as the drive. A colon after a
    // separator belongs to a file or folder name (legal on POSIX) and does not.
    const char* colon = std::strchr(path, ':');
    if (colon == nullptr || colon == path)
        return;
    for (const char* p = path; p < colon; ++p)
        if (IsSeparator(*p))
            return;
    // The first split left the label in the folder or the name, so the rest must be split again to
    // overwrite both. "FLASH:\a\b.bin" ends as "FLASH:", "\a\", "b" and ".bin".
    m_parts.drive.assign(path, static_cast<std::size_t>(colon - path + 1));
    SplitRest(std::string_view(colon + 1), m_parts);
}

std::int32_t C_CUFileName::GetDriveNumber() const {
    if (m_parts.drive.empty())
        return -30;
    C_CUString drive(m_parts.drive);
    drive.MakeUpper();
    // Only the first character counts: "c:" becomes 'C', 67 - 65 = 2.
    return static_cast<std::int32_t>(static_cast<unsigned char>(drive[0])) - 'A';
}

std::int32_t FileExists(const char* path) {
    return kt48::platform::FileExists(path) ? 1 : 0;
}

std::int32_t DeleteExistingFile(const char* path) {
    if (path == nullptr || *path == '\0')
        return 0;
    if (!FileExists(path))
        return 2;
    kt48::platform::RemoveFile(path);
    return 1;
}

std::int32_t IsAbsolutePath(const char* path) {
    // A drive alone is enough, so "C:a" gives 1 as well.
    const PathParts parts = SplitPath(path);
    if (!parts.drive.empty())
        return 1;
    return !parts.folder.empty() && IsSeparator(parts.folder[0]) ? 1 : 0;
}

C_CUString GetModuleFolder(std::int32_t trailing) {
    C_CUString modulePath(kt48::platform::ModulePath(kt48::platform::CurrentModule()));
    if (kt48::platform::kPathsIgnoreCase)
        modulePath.MakeUpper();
    const PathParts parts = SplitPath(modulePath.c_str());
    C_CUString folder(parts.drive);
    // With no folder part the result is the drive and a separator, whatever trailing asks for.
    if (parts.folder.empty()) {
        folder += kt48::platform::kPathSeparator;
        return folder;
    }
    if (!IsSeparator(parts.folder[0]))
        folder += kt48::platform::kPathSeparator;
    folder += parts.folder;
    const bool endsInSeparator = IsSeparator(folder.back());
    // The size test keeps a lone "/" from being cut to an empty string.
    if (endsInSeparator && trailing == 0 && folder.size() > 1)
        folder.pop_back();
    else if (!endsInSeparator && trailing == 1)
        folder += kt48::platform::kPathSeparator;
    return folder;
}

bool MakeUniqueFileName(const char* path, C_CUString& out) {
    const PathParts parts = SplitPath(path);
    // path itself is not tested; "x.txt" starts with "x[1].txt". Nothing is created, so the name
    // is free only at the moment of the test.
    for (int i = 1; i <= 99; ++i) {
        C_CUString numbered;
        numbered.Format("%s[%d]", parts.name.c_str(), i);
        out = MakePath(parts.drive.c_str(), parts.folder.c_str(), numbered.c_str(),
                       parts.extension.c_str());
        if (!FileExists(out.c_str()))
            return true;
    }
    return false;
}

bool IsElfFile(const char* path) {
    kt48::platform::File file;
    if (!file.Open(path, kt48::platform::OpenMode::Read))
        return false;
    unsigned char magic[4] = {};
    // A file shorter than four bytes is turned away here, before the comparison.
    if (file.Read(magic, sizeof magic) != static_cast<std::int64_t>(sizeof magic))
        return false;
    return magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}
