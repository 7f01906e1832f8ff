// Utility library: folders and file search.
#include "cu/folders.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cu/filename.h"
#include "cu/msghandler.h"
#include "cu/texthelpers.h"
#include "platform/platform.h"

namespace {

// Tests and creates folders by changing the process's current folder and going back, and finds
// files by trying candidate paths in order. PathPrefix yields ever longer levels of a path, which
// CreateFolderPath creates one by one; EnsureFolder adds the message box. The Find functions join
// texts and stop at the first candidate FileExists accepts. The current folder and the cursors of
// the lists are shared state, so a caller's own walk over the same list is disturbed.
constexpr size_t kSystemPathSize = 260;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Any character before the colon counts here, whereas SplitPath insists on a letter.
bool HasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':';
}

// The separator a path uses (its first one), or the platform's own when it has none.
char SeparatorOf(const std::string& path) {
    for (char c : path) {
        if (IsSeparator(c)) {
            return c;
        }
    }
    return kt48::platform::kPathSeparator;
}

// The folder's own style is kept: "C:/x" gets a slash, while "x" gets the platform's separator. An
// empty folder becomes a separator alone.
std::string WithTrailingSeparator(std::string folder) {
    if (folder.empty() || !IsSeparator(folder.back())) {
        folder += SeparatorOf(folder);
    }
    return folder;
}

// Changes into path and straight back into home; the current folder never stays changed.
bool CanEnter(const char* path, const std::string& home) {
    const bool entered = kt48::platform::ChangeFolder(path);
    if (entered) {
        kt48::platform::ChangeFolder(home.c_str());
    }
    return entered;
}

// The root a path starts from ("C:\" or "/"), or empty for a relative path.
std::string RootOf(const std::string& path) {
    if (HasDrive(path)) {
        return path.substr(0, 2) + SeparatorOf(path);
    }
    if (!path.empty() && IsSeparator(path[0])) {
        return std::string(1, path[0]);
    }
    return std::string();
}

} // namespace

bool FolderExists(const char* path) {
    if (path == nullptr) {
        return false;
    }
    const std::string home = kt48::platform::CurrentFolder();
    std::string work = path;
    if (!HasDrive(work)) {
        if (!work.empty() && IsSeparator(work[0])) {
            // A rooted path takes the drive of the current folder: "\a" with home "D:\x" becomes
            // "D:\a". Where home has no drive it stays as it is.
            work = (HasDrive(home) ? home.substr(0, 2) : std::string()) + work;
        } else {
            // The path must be made absolute now, because entering the root below would change
            // what a relative path refers to.
            work = WithTrailingSeparator(home) + work;
        }
    }
    // On Windows a bare "C:" means the current folder of that drive; the added separator makes it
    // the root.
    if (work.size() == 2 && HasDrive(work)) {
        work += SeparatorOf(home);
    }
    const std::string root = RootOf(work);
    bool exists = (root.empty() || kt48::platform::ChangeFolder(root.c_str())) &&
                  kt48::platform::ChangeFolder(work.c_str());
    // This runs on failure too, since the root may have been entered before the full path was
    // refused.
    kt48::platform::ChangeFolder(home.c_str());
    return exists;
}

C_CUString PathPrefix(const char* path, std::int32_t n) {
    if (path == nullptr || n <= 0) {
        return C_CUString();
    }
    const std::string text = path;
    const char separator = SeparatorOf(text);
    // A leading separator is the root: the first component, written as nothing before the
    // separator that follows it.
    std::vector<std::string> components;
    // "/a/b" becomes the components "", "a" and "b", so n = 2 joins to "/a" and n = 1 gives "",
    // which gets its separator back at the end.
    if (!text.empty() && IsSeparator(text[0])) {
        components.emplace_back();
    }
    std::string current;
    for (char c : text) {
        if (IsSeparator(c)) {
            if (!current.empty()) {
                components.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    // The last component has no separator after it to push it, so it is added here.
    if (!current.empty()) {
        components.push_back(current);
    }
    // The empty result past the last level is what ends the loop in CreateFolderPath.
    if (components.size() < static_cast<size_t>(n)) {
        return C_CUString();
    }
    std::string prefix = components[0];
    for (std::int32_t i = 1; i < n; ++i) {
        prefix += separator;
        prefix += components[static_cast<size_t>(i)];
    }
    if (prefix.empty() || (prefix.size() == 2 && prefix[1] == ':')) {
        prefix += separator; // a root or a bare drive keeps its separator
    }
    return C_CUString(prefix);
}

std::int32_t CreateFolderPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    const std::string home = kt48::platform::CurrentFolder();
    const std::string text = path;
    if (HasDrive(text)) {
        const std::string root = RootOf(text);
        // A drive that cannot be entered ends the call before anything is created.
        if (!CanEnter(root.c_str(), home)) {
            return 0;
        }
    }
    if (CanEnter(path, home)) {
        return 0; // already there
    }
    // The mode belongs to the whole process and must be put back, which is why the loop below
    // leaves by break and not by return.
    const std::uint32_t previousMode =
        kt48::platform::SetProcessErrorMode(kt48::platform::kErrorModeNoDialogs);
    // Level 1 of a path with a drive or root is that drive or root; a relative path starts
    // with its first folder.
    bool ok = true;
    // For "C:\a\b" n runs from 2: "C:\a", then "C:\a\b", and n = 4 gives an empty level that stops
    // the loop.
    for (std::int32_t n = RootOf(text).empty() ? 1 : 2;; ++n) {
        const C_CUString level = PathPrefix(path, n);
        if (level.empty()) {
            break;
        }
        // Creation also fails for a level that is already there, so only a level that cannot be
        // entered either counts as an error.
        if (!kt48::platform::CreateFolder(level.c_str()) && !CanEnter(level.c_str(), home)) {
            ok = false;
            break;
        }
    }
    kt48::platform::SetProcessErrorMode(previousMode);
    kt48::platform::ChangeFolder(home.c_str());
    return ok ? 1 : 0;
}

std::int32_t EnsureFolder(const char* path) {
    // The order matters: CreateFolderPath returns 0 for a folder that already exists, so existence
    // has to be ruled out first.
    if (FolderExists(path) || CreateFolderPath(path)) {
        return 1;
    }
    MessageBoxResource(ProgramMsgHandler().GetWindow(), kResCaption, kResFolderCreateFailed, 0,
                       path != nullptr ? path : "");
    return 0;
}

std::int32_t FindFile(const char* name, I_CUStringList* folders, I_CUStringList* extensions,
                      C_CUString& out) {
    C_CUFileName parts;
    parts.SetPath(name);
    if (!parts.GetDrive().empty() || !parts.GetDir().empty()) {
        out = C_CUString(name);
        return FileExists(name);
    }
    // Without folders there is no candidate, and out keeps the caller's text.
    if (folders == nullptr) {
        return 0;
    }
    const bool hasExtension = !parts.GetExt().empty();
    folders->SeekHead();
    for (const char* folder = folders->GetNext(); folder != nullptr; folder = folders->GetNext()) {
        if (hasExtension) {
            out = C_CUString(folder) + parts.GetName() + parts.GetExt();
            if (FileExists(out.c_str())) {
                return 1;
            }
            continue;
        }
        // A name without an extension yields no candidates when there is no extension list.
        if (extensions == nullptr) {
            continue;
        }
        // The extensions are rewound for each folder, so every extension is tried in one folder
        // before the next folder is looked at.
        extensions->SeekHead();
        for (const char* extension = extensions->GetNext(); extension != nullptr;
             extension = extensions->GetNext()) {
            out = C_CUString(folder) + name + extension;
            if (FileExists(out.c_str())) {
                return 1;
            }
        }
    }
    return 0;
}

std::int32_t FindFileInFolders(C_CUString& out, I_CUStringList* folders, const char* name) {
    if (name == nullptr) {
        return 0;
    }
    C_CUFileName parts;
    parts.SetPath(name);
    // Only a drive decides here, unlike in FindFile: "sub\a.txt" is still appended to each folder.
    if (!parts.GetDrive().empty()) {
        if (!FileExists(name)) {
            return 0;
        }
        out = C_CUString(name);
        return 1;
    }
    if (folders == nullptr) {
        return 0;
    }
    folders->SeekHead();
    for (const char* folder = folders->GetNext(); folder != nullptr; folder = folders->GetNext()) {
        C_CUString candidate;
        candidate.Format("%s%s", folder, name);
        if (FileExists(candidate.c_str())) {
            out = candidate;
            return 1;
        }
    }
    return 0;
}

std::int32_t FindFileWithFallback(C_CUString& out, const char* folder, const char* name,
                                  const char* extension, const char* folderText) {
    const C_CUString first = C_CUString(folder) + C_CUString(name) + C_CUString(extension);
    out = first;
    for (std::int32_t field = 1; !FileExists(out.c_str()); ++field) {
        if (folderText == nullptr) {
            return 0;
        }
        const C_CUString next = GetField(folderText, field);
        // The caller gets 1 here although no candidate exists, so a result of 1 does not prove
        // that out names an existing file.
        if (next.empty()) {
            out = first;
            return 1;
        }
        out = next + C_CUString(name) + C_CUString(extension);
    }
    return 1;
}

std::int32_t FindInSystemFolders(const char* name, char* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    const std::string file = name != nullptr ? name : "";
    const auto tryCandidate = [&](const std::string& candidate) {
        // At most 259 characters and the terminator are written. The test then uses the buffer, so
        // what is reported is exactly what was checked.
        std::snprintf(buffer, kSystemPathSize, "%s", candidate.c_str());
        return FileExists(buffer) != 0;
    };
    const std::string windows = kt48::platform::WindowsFolder();
    if (tryCandidate(WithTrailingSeparator(windows) + file)) {
        return 1;
    }
    const std::string system = WithTrailingSeparator(kt48::platform::SystemFolder()) + file;
    if (tryCandidate(system)) {
        return 1;
    }
    C_CUFileName systemParts;
    systemParts.SetPath(system.c_str());
    const std::string s(1, SeparatorOf(system));
    // Only the drive of the system folder is kept: "C:\Windows\System32" leads to "C:\Program
    // Files\Accessories\" and the file.
    const std::string accessories =
        std::string(systemParts.GetDrive()) + s + "Program Files" + s + "Accessories" + s + file;
    return tryCandidate(accessories) ? 1 : 0;
}
