// A small module standing in for the plug-in: it links the utility library, attaches it when it
// is loaded (so the companion library is looked for in this module's folder) and exports a few
// functions through which the tests ask its own copy of the library.
#include <cstdint>

#include "cu/fileattributes.h"
#include "cu/filecompare.h"
#include "cu/lifetime.h"
#include "platform/platform.h"

#define KT48_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Marker() {}

struct Attachment {
    Attachment() {
        CuAttachModule(kt48::platform::ModuleFromAddress(reinterpret_cast<const void*>(&Marker)));
    }
    ~Attachment() { CuDetachModule(); }
};

Attachment g_attachment;

} // namespace

KT48_TEST_EXPORT void* TestModuleSetMessageBoxHook(void* hook) {
    return reinterpret_cast<void*>(
        kt48::platform::SetMessageBoxHook(reinterpret_cast<kt48::platform::MessageBoxHook>(hook)));
}

KT48_TEST_EXPORT int TestModuleHasCompanion() {
    return ProgramFileAttributes() != nullptr && ProgramFileAttributes()->Library() != nullptr;
}

KT48_TEST_EXPORT std::int32_t TestModuleFileLength(const char* path) {
    return GetFileLength(path);
}

KT48_TEST_EXPORT std::int32_t TestModuleFileTimes(const char* path, std::uint64_t* creation,
                                                  std::uint64_t* lastAccess,
                                                  std::uint64_t* lastWrite) {
    return ReadFileTimes(path, creation, lastAccess, lastWrite);
}

KT48_TEST_EXPORT int TestModuleIsFileNewer(const char* a, const char* b) {
    return IsFileNewer(a, b);
}
