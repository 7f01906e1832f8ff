// Operating-system layer: what every backend shares (recorded module, message-box hook, File
// ownership: closing on destruction and handing the handle over on a move).
#include "platform/backend.h"
#include "platform/platform.h"

#include <utility>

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

File::~File() {
    Close();
}

File::File(File&& other) noexcept : m_handle(std::exchange(other.m_handle, kInvalid)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, kInvalid);
    }
    return *this;
}

} // namespace kt48::platform
