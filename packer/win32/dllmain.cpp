// Plug-in module, Windows entry: the loader calls DllMain when a process attaches or detaches
// the DLL. Attaching records the module handle (string resources and the module folder are
// found through it) and creates the utility library's program-wide objects; it always succeeds.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "cu/lifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // No thread notifications: nothing here is per thread.
        ::DisableThreadLibraryCalls(instance);
        CuAttachModule(instance);
        break;
    case DLL_PROCESS_DETACH:
        CuDetachModule();
        break;
    default:
        break;
    }
    return TRUE;
}
