// Operating-system layer, Win32 backend: a folder's entries with the attributes the listing
// gives (one FindFirstFileExW for the folder, no lookup per entry).
#include "platform/win32/win32.h"

namespace kt48::platform {

namespace {

ListedKind KindOf(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ListedKind::Other; // a link, junction or mount point: the caller looks
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ListedKind::Folder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? ListedKind::Other : ListedKind::File;
}

} // namespace

bool ListFolder(const char* path, std::vector<ListedEntry>& entries) {
    entries.clear();
    if (path == nullptr || *path == '\0') {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::u16string pattern = Utf8ToUtf16(path);
    if (pattern.empty()) { // no UTF-8
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (pattern.back() != u'\\' && pattern.back() != u'/')
        pattern += u'\\';
    pattern += u'*';
    WIN32_FIND_DATAW found;
    HANDLE find =
        ::FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.c_str()), FindExInfoBasic,
                           &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name != u"." && name != u"..")
            entries.push_back({Utf16ToUtf8(name), KindOf(found.dwFileAttributes)});
    } while (::FindNextFileW(find, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    ::SetLastError(error);
    return error == ERROR_NO_MORE_FILES;
}

} // namespace kt48::platform
