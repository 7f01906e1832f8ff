// Utility library: program-wide state at module load and unload.
#include "cu/lifetime.h"

#include "cu/fileattributes.h"

void CuAttachModule(kt48::platform::ModuleHandle module) {
    kt48::platform::SetCurrentModule(module);
    CreateProgramFileAttributes();
}

void CuDetachModule() {
    DestroyProgramFileAttributes();
}
