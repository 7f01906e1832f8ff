// Utility library: file lengths and file times, read through the program-wide
// C_CUFileAttributes object. While the optional companion library is loaded they come from it;
// otherwise the platform's own file functions serve.
#pragma once

#include "platform/platform.h"

#include <cstdint>

class C_CUFileAttributes {
  public:
    C_CUFileAttributes() = default;
    C_CUFileAttributes(const C_CUFileAttributes&) = delete;
    C_CUFileAttributes& operator=(const C_CUFileAttributes&) = delete;
    // Releases the companion library when one is loaded.
    ~C_CUFileAttributes();

    // The companion library's handle, or null.
    void* Library() const { return m_library; }
    void SetLibrary(void* library) { m_library = library; }

  private:
    void* m_library = nullptr;
};

// The program-wide object; null before the module was attached and after it was detached
// (the platform's functions then serve).
C_CUFileAttributes* ProgramFileAttributes();
// Creates the program-wide object and loads the companion library into it. Called once at
// module load; a second call does nothing.
void CreateProgramFileAttributes();
void DestroyProgramFileAttributes();

// Length in bytes, or -1 when the file cannot be opened. A length that does not fit 32 bits
// (4 GiB or more) also gives -1, so that no caller mistakes a huge file for a small one.
std::int32_t GetFileLength(const char* path);
// Nonzero on success, 0 when the file cannot be opened. Any pointer may be null.
std::int32_t ReadFileTimes(const char* path, kt48::platform::FileTime* creation,
                           kt48::platform::FileTime* lastAccess,
                           kt48::platform::FileTime* lastWrite);

// The companion library's side, in cu/companion.cpp: load it (null when absent), ask it, and
// release it.
namespace cu_companion {
void* Load();
std::int32_t GetFileLength(void* library, const char* path);
std::int32_t ReadFileTimes(void* library, const char* path, kt48::platform::FileTime* creation,
                           kt48::platform::FileTime* lastAccess,
                           kt48::platform::FileTime* lastWrite);
void Release(void* library);
} // namespace cu_companion
