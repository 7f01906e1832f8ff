// Utility library: profile (INI) access.
#include "cu/profile.h"

#include <cstring>

#include "cu/filename.h"
#include "cu/msghandler.h"
#include "cu/paths.h"
#include "cu/texthelpers.h"
#include "platform/platform.h"

namespace {

// Reads and writes single values and numbered lists in profile files, turning stored paths into
// usable ones and back. Reading takes raw text from the platform layer and either returns it as
// text or tries its two fields in turn against the folder of the profile itself. Writing goes the
// other way and builds both fields from one value. Lists store no count: the first empty key ends
// them, so the writer has to clear leftovers behind its last entry.
constexpr std::uint32_t kValueBufferSize = 512;
constexpr std::uint32_t kListValueBufferSize = 520;

C_CUString BaseFolderOf(const char* file) {
    C_CUFileName parts;
    parts.SetPath(file);
    return parts.GetFolder();
}

C_CUString NumberedKey(const char* prefix, std::int32_t n) {
    C_CUString key;
    key.Format("%s%d", prefix != nullptr ? prefix : "", static_cast<int>(n));
    return key;
}

C_CUString ReadRaw(const char* file, const char* section, const char* key,
                   std::uint32_t bufferSize) {
    // Sized for the larger of the two limits; bufferSize must not exceed it, since the platform
    // call is told that size and not the array's.
    char buffer[kListValueBufferSize];
    // With an empty default, a missing key and a key without text look alike; the list loops below
    // use this as their end mark.
    kt48::platform::ReadProfileString(file, section, key, "", buffer, bufferSize);
    return C_CUString(buffer);
}

// The stored form of a value: as it is, or "<relative>,<absolute>".
C_CUString StoredForm(const C_CUString& base, const char* value, int relative) {
    if (!relative) {
        return C_CUString(value);
    }
    // Under base "C:\app\" the value "C:\app\data\x.txt" becomes "data\x.txt,C:\app\data\x.txt".
    C_CUString relativeForm(value);
    MakeRelative(base.c_str(), relativeForm);
    return relativeForm + "," + value;
}

// Resolves a stored path value: the first field silently, then the second with reports.
bool ResolveStored(const C_CUString& base, const C_CUString& value, C_CUString& out, int kind,
                   int mode) {
    // Nothing is reported for the relative form because the absolute one may still succeed. When
    // both fail, out holds the second form.
    out = GetField(value.c_str(), 1);
    if (ResolvePath(base.c_str(), out, kind, kMsgModeNone)) {
        return true;
    }
    out = GetField(value.c_str(), 2);
    return ResolvePath(base.c_str(), out, kind, mode);
}

void ReportWrite(int mode, uint32_t textId, const char* text) {
    ProgramMsgHandler().Report(mode, kResCaption, textId, 0, text != nullptr ? text : "");
}

} // namespace

std::int32_t ReadProfileValue(const char* file, const char* section, const char* key,
                              C_CUString& out, int kind, int mode) {
    C_CUString value = ReadRaw(file, section, key, kValueBufferSize);
    if (value.empty()) {
        out.clear();
        return 0;
    }
    // "a.txt ; note" is cut to "a.txt " and then trimmed. A value that is only a comment ends up
    // empty but still returns 1.
    const size_t comment = value.find(';');
    if (comment != std::string::npos) {
        value.erase(comment);
        value.TrimRight(" \t");
    }
    if (kind == kPathKindText) {
        out = value;
        return 1;
    }
    // The result is not passed on: 1 means only that the key had a value, not that the path passed
    // its check.
    ResolveStored(BaseFolderOf(file), value, out, kind, mode);
    return 1;
}

std::int32_t ReadProfileList(const char* file, const char* section, const char* prefix,
                             I_CUStringList* list, int kind, int mode) {
    const C_CUString base = BaseFolderOf(file);
    for (std::int32_t n = 1;; ++n) {
        const C_CUString value =
            ReadRaw(file, section, NumberedKey(prefix, n).c_str(), kListValueBufferSize);
        if (value.empty()) {
            break;
        }
        if (list == nullptr) {
            continue;
        }
        if (kind == kPathKindText) {
            list->Add(value.c_str());
            continue;
        }
        C_CUString resolved;
        const bool ok = ResolveStored(base, value, resolved, kind, mode);
        // Other kinds add the entry even after a failed check, so one bad path does not shift the
        // entries behind it.
        if (!ok && (kind == kPathKindListedFile || kind == kPathKindListedFolder)) {
            continue;
        }
        list->Add(resolved.c_str());
    }
    return 1;
}

std::int32_t WriteProfileValue(const char* file, const char* section, const char* key,
                               const char* value, int relative, int mode) {
    // Null has to reach the platform call as null to remove the key; StoredForm would turn it into
    // text.
    const bool ok =
        value == nullptr
            ? kt48::platform::WriteProfileString(file, section, key, nullptr)
            : kt48::platform::WriteProfileString(
                  file, section, key, StoredForm(BaseFolderOf(file), value, relative).c_str());
    if (!ok) {
        ReportWrite(mode, kResProfileWriteFailed, value);
        return 0;
    }
    return 1;
}

std::int32_t WriteProfileList(const char* file, const char* section, const char* prefix,
                              I_CUStringList* list, int relative, int mode) {
    const C_CUString base = BaseFolderOf(file);
    // Declared outside the loop because the cleanup below carries on from the first number not
    // written.
    std::int32_t n = 1;
    if (list != nullptr) {
        list->SeekHead();
        for (const char* text = list->GetNext(); text != nullptr; text = list->GetNext(), ++n) {
            const C_CUString stored = StoredForm(base, text, relative);
            if (!kt48::platform::WriteProfileString(file, section, NumberedKey(prefix, n).c_str(),
                                                    stored.c_str())) {
                // Stops at the first failure: entries written so far stay, and stale keys are not
                // removed.
                ReportWrite(mode, kResProfileWriteFailed, stored.c_str());
                return 0;
            }
        }
    }
    // Writing 2 entries over an old list of 4 arrives here with n = 3, removes keys 3 and 4 and
    // stops at the empty key 5. A null or empty list starts at 1 and so removes the whole old
    // list.
    for (;; ++n) {
        const C_CUString key = NumberedKey(prefix, n);
        const C_CUString old = ReadRaw(file, section, key.c_str(), kValueBufferSize);
        if (old.empty()) {
            return 1;
        }
        if (!kt48::platform::WriteProfileString(file, section, key.c_str(), nullptr)) {
            ReportWrite(mode, kResProfileKeyRemoveFailed, old.c_str());
            return 0;
        }
    }
}
