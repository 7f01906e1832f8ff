// Plug-in module, POSIX entry: the dynamic loader runs these when the module is loaded and
// unloaded. Loading records the module's handle (string resources and the module folder are
// found through it) and creates the utility library's program-wide objects.
#include "cu/lifetime.h"
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void AttachModule() {
    static const char anchor = 0; // any address inside this module identifies it
    CuAttachModule(kt48::platform::ModuleFromAddress(&anchor));
}

__attribute__((destructor)) void DetachModule() {
    CuDetachModule();
}

} // namespace
