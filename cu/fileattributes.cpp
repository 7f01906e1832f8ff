// Utility library: file lengths and times, and the program-wide C_CUFileAttributes object.
#include "cu/fileattributes.h"

namespace {

// Answers questions about file lengths and times, choosing the source anew at each call: the
// companion library while the program-wide object holds a handle, otherwise a platform file opened
// for reading. The object owns that handle, so creating or destroying it switches the source for
// later calls.
C_CUFileAttributes* g_fileAttributes = nullptr;

void* LoadedLibrary() {
    return g_fileAttributes != nullptr ? g_fileAttributes->Library() : nullptr;
}

} // namespace

C_CUFileAttributes::~C_CUFileAttributes() {
    if (m_library != nullptr) {
        cu_companion::Release(m_library);
        m_library = nullptr;
    }
}

C_CUFileAttributes* ProgramFileAttributes() {
    return g_fileAttributes;
}

void CreateProgramFileAttributes() {
    if (g_fileAttributes != nullptr)
        return;
    g_fileAttributes = new C_CUFileAttributes;
    g_fileAttributes->SetLibrary(cu_companion::Load());
}

void DestroyProgramFileAttributes() {
    delete g_fileAttributes;
    // Clearing the pointer sends later queries to the platform's functions and lets the object be
    // created again.
    g_fileAttributes = nullptr;
}

std::int32_t GetFileLength(const char* path) {
    if (void* library = LoadedLibrary())
        return cu_companion::GetFileLength(library, path);
    kt48::platform::File file;
    if (!file.Open(path, kt48::platform::OpenMode::Read))
        return -1;
    const std::int64_t size = file.Size();
    // 0xFFFFFFFF is refused too, since the cast would turn it into -1. Lengths from 2 GiB up come
    // back negative: 3221225472 becomes -1073741824.
    if (size < 0 || size >= 0xFFFFFFFFll)
        return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
}

std::int32_t ReadFileTimes(const char* path, kt48::platform::FileTime* creation,
                           kt48::platform::FileTime* lastAccess,
                           kt48::platform::FileTime* lastWrite) {
    if (void* library = LoadedLibrary())
        return cu_companion::ReadFileTimes(library, path, creation, lastAccess, lastWrite);
    kt48::platform::File file;
    if (!file.Open(path, kt48::platform::OpenMode::Read))
        return 0;
    return file.GetTimes(creation, lastAccess, lastWrite) ? 1 : 0;
}
