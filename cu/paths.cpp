// Utility library: relative and absolute paths.
#include "cu/paths.h"

#include <string>

#include "cu/filename.h"
#include "cu/folders.h"
#include "cu/msghandler.h"
#include "platform/platform.h"

namespace {

// Turns relative paths into absolute ones against a base and back again, for single paths and
// whole lists. ResolvePath joins base folder and path, works off leading climbs and then checks
// existence where the kind asks for it, reporting failures through the program-wide handler.
// MakeRelative strips the folders that both paths share and writes a climb for each base folder
// left over. Both work on the text of the path and accept either separator; the list forms clear
// the target and then convert item by item.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

size_t FindSeparator(const std::string& text, size_t from = 0) {
    return text.find_first_of("\\/", from);
}

int FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Folder names compare ignoring case where the platform's file names do; drive letters always.
bool SameComponent(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // A two-character name ending in a colon is taken as a drive, so "C:" matches "c:" even where
    // file names are case-sensitive.
    const bool isDrive = a.size() == 2 && a[1] == ':';
    if (!kt48::platform::kPathsIgnoreCase && !isDrive) {
        return a == b;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(static_cast<unsigned char>(a[i])) !=
            FoldAscii(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A leading ".." that names the parent (followed by a separator or nothing), not a name that
// merely starts with two dots.
bool StartsWithClimb(const std::string& path) {
    return path.size() >= 2 && path[0] == '.' && path[1] == '.' &&
           (path.size() == 2 || IsSeparator(path[2]));
}

bool IsRootedHere(const C_CUFileName& parts) {
    // POSIX paths have no drives: a leading "/" makes them absolute.
    return kt48::platform::kPathSeparator == '/' && !parts.GetDir().empty() &&
           parts.GetDir()[0] == '/';
}

// Style 0 gives a plain OK box, or no prefix in the other modes; the path fills the one argument
// of the resource text.
void Report(int mode, uint32_t textId, const C_CUString& path) {
    ProgramMsgHandler().Report(mode, kResCaption, textId, 0, path.c_str());
}

} // namespace

bool ResolvePath(const char* base, C_CUString& path, int kind, int mode) {
    C_CUFileName parts;
    parts.SetPath(path.c_str());
    C_CUFileName baseParts;
    baseParts.SetPath(base);
    const C_CUString baseFolder = baseParts.GetFolder();

    // An absolute path skips the joining and is kept as it is; only the existence check below
    // applies to it.
    const bool absolute = !parts.GetDrive().empty() || IsRootedHere(parts);
    if (!absolute) {
        if (path.empty()) {
            if (kind == kPathKindFolder) {
                path = baseFolder;
                return true;
            }
            // An empty path cannot name a file, so it fails here without a report; for the two
            // checked folder kinds it means the base folder, which must then exist.
            if (kind != kPathKindExistingFolder && kind != kPathKindListedFolder) {
                return false;
            }
            path = baseFolder;
        } else {
            const C_CUString original = path;
            std::string working = baseFolder;
            std::string rest = path;
            // Each round removes one folder from the base and one climb from the path: "C:\a\b\"
            // with "..\c" becomes "C:\a\" with "c", giving "C:\a\c". Only leading climbs are
            // worked off; one further inside, as in "a\..\b", stays in the result.
            while (StartsWithClimb(rest)) {
                if (!working.empty()) {
                    working.pop_back(); // the folder's own trailing separator
                }
                const size_t cut = working.find_last_of("\\/");
                // No separator is left once the root is used up: "C:\" without its last character
                // is "C:", so another climb would leave the drive.
                if (cut == std::string::npos) {
                    path = original;
                    Report(mode, kResPathAboveBase, path);
                    return false;
                }
                working.erase(cut + 1);
                // A bare ".." has no separator to remove, so two characters go instead of three,
                // and the result is the parent folder itself.
                rest.erase(0, rest.size() < 3 ? rest.size() : 3);
            }
            path = C_CUString(working + rest);
        }
    }

    if (kind == kPathKindFile || kind == kPathKindListedFile) {
        // By now path holds the joined form. The report names that form, and the caller keeps it
        // even when the result is false.
        if (!FileExists(path.c_str())) {
            Report(mode, kResFileMissing, path);
            return false;
        }
    } else if (kind == kPathKindExistingFolder || kind == kPathKindListedFolder) {
        if (!FolderExists(path.c_str())) {
            Report(mode, kResFolderMissing, path);
            return false;
        }
    }
    return true;
}

std::int32_t ResolvePathList(const char* base, I_CUStringList* source, C_CUStringList* target,
                             int kind) {
    if (target == nullptr) {
        return 0;
    }
    target->Clear();
    if (source != nullptr) {
        source->SeekHead();
        for (const char* text = source->GetNext(); text != nullptr; text = source->GetNext()) {
            C_CUString copy(text);
            // The result is ignored on purpose of order: a path that fails is reported in a box
            // and still added, so target matches source item for item.
            ResolvePath(base, copy, kind, kMsgModeBox);
            target->Add(copy.c_str());
        }
    }
    return target->GetCount() > 0 ? 1 : 0;
}

void MakeRelative(const char* baseFolder, C_CUString& path) {
    if (baseFolder == nullptr) {
        return;
    }
    std::string base = baseFolder;
    std::string rest = path;
    const size_t baseFirst = FindSeparator(base);
    const size_t pathFirst = FindSeparator(rest);
    // The roots must agree in length and name. A path without any separator also ends here and
    // stays unchanged.
    if (baseFirst == std::string::npos || baseFirst != pathFirst ||
        !SameComponent(base.substr(0, baseFirst), rest.substr(0, pathFirst))) {
        return; // another drive or root
    }
    base.erase(0, baseFirst + 1);
    rest.erase(0, pathFirst + 1);
    for (;;) {
        const size_t baseNext = FindSeparator(base);
        // The base is used up, so what remains is relative to it; a path equal to the base folder
        // becomes empty. The base should end with a separator, since text after its last one is
        // not compared.
        if (baseNext == std::string::npos) {
            path = C_CUString(rest); // below the base folder
            return;
        }
        const size_t pathNext = FindSeparator(rest);
        // Also stops when the path has run out of folders. For base "C:\a\b\" and path
        // "C:\a\c\d.txt" the loop stops at "b" against "c", leaving "b\" and "c\d.txt", which
        // gives "..\c\d.txt".
        if (pathNext != baseNext ||
            !SameComponent(base.substr(0, baseNext), rest.substr(0, pathNext))) {
            break;
        }
        base.erase(0, baseNext + 1);
        rest.erase(0, pathNext + 1);
    }
    // One climb per level left in the base, written with the base's own separators.
    std::string climbs;
    for (char c : base) {
        if (IsSeparator(c)) {
            climbs += "..";
            climbs += c;
        }
    }
    path = C_CUString(climbs + rest);
}

void MakeRelativeList(const char* baseFolder, I_CUStringList* source, C_CUStringList* target) {
    if (target == nullptr) {
        return;
    }
    // Cleared before source is read, so the two must be different lists; a null source leaves
    // target empty.
    target->Clear();
    if (source == nullptr) {
        return;
    }
    source->SeekHead();
    for (const char* text = source->GetNext(); text != nullptr; text = source->GetNext()) {
        C_CUString copy(text);
        MakeRelative(baseFolder, copy);
        target->Add(copy.c_str());
    }
}
