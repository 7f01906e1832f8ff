// Operating-system layer: state shared by every backend (recorded module, message-box hook).
#include "platform/backend.h"
#include "platform/platform.h"

namespace kt48::platform {

namespace {
ModuleHandle g_currentModule = nullptr;
MessageBoxHook g_messageBoxHook = nullptr;
} // namespace

void SetCurrentModule(ModuleHandle module) {
    g_currentModule = module;
}
ModuleHandle CurrentModule() {
    return g_currentModule;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    MessageBoxHook previous = g_messageBoxHook;
    g_messageBoxHook = hook;
    return previous;
}

int ShowMessageBox(const void* owner, const char* text, const char* caption, unsigned type) {
    if (g_messageBoxHook != nullptr)
        return g_messageBoxHook(owner, text, caption, type);
    return backend::NativeMessageBox(owner, text, caption, type);
}

} // namespace kt48::platform
