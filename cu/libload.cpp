// Utility library: library loading with messages.
#include "cu/libload.h"

#include <cstdarg>
#include <cstdio>

#include "cu/string.h"

namespace {

// Opens shared libraries and looks up their symbols, and on failure can show a message box with
// the system's error code and text. Both functions return null on failure whether or not a box was
// shown, so callers must test the result either way. Messages are composed in fixed stack buffers.
constexpr size_t kComposedTextSize = 512;
constexpr size_t kModuleNameSize = 260;
constexpr size_t kSystemTextSize = 512;

// Composes a message into a fixed buffer; a longer text is cut.
void Compose(char* text, size_t size, const char* format, ...) KT48_PRINTF_LIKE(3, 4);
// size must not be 0: vsnprintf then ends the text with a terminator even when it cuts it.
void Compose(char* text, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, size, format, args);
    va_end(args);
}

} // namespace

kt48::platform::LibraryHandle LoadLibraryWithMessage(const char* path, const char* caption,
                                                     kt48::platform::WindowHandle owner,
                                                     int showMessage) {
    kt48::platform::LibraryHandle library = kt48::platform::OpenLibrary(path);
    // With showMessage 0 a failure stays silent, as cu_companion::Load needs for a library that
    // may be absent.
    if (library != nullptr || !showMessage) {
        return library;
    }
    char systemText[kSystemTextSize];
    const unsigned long code = kt48::platform::LastLibraryError(systemText, sizeof systemText);
    char text[kComposedTextSize];
    // The path comes before the system text, so a long path costs the end of the error text first.
    // A null path is replaced because %s must not be given null.
    Compose(text, sizeof text, "Load '%s' failed !\r\nError Code %lu: %s",
            path != nullptr ? path : "", code, systemText);
    kt48::platform::ShowMessageBox(owner, text, caption != nullptr ? caption : "Load Dll Library",
                                   kt48::platform::kMessageBoxOk);
    return nullptr;
}

void* GetProcAddressWithMessage(kt48::platform::LibraryHandle module, const char* name,
                                const char* caption, kt48::platform::WindowHandle owner,
                                int showMessage) {
    // A null module gives null without a box, even when showMessage is set.
    if (module == nullptr) {
        return nullptr;
    }
    void* address = kt48::platform::FindLibrarySymbol(module, name);
    if (address != nullptr || !showMessage) {
        return address;
    }
    // Starting empty keeps the text printable if no file name is written.
    char moduleName[kModuleNameSize] = "";
    kt48::platform::LibraryFileName(module, moduleName, sizeof moduleName);
    char systemText[kSystemTextSize];
    const unsigned long code = kt48::platform::LastLibraryError(systemText, sizeof systemText);
    char text[kComposedTextSize];
    Compose(text, sizeof text, "Get '%s()' address from '%s' failed !\r\nError Code %lu: %s",
            name != nullptr ? name : "", moduleName, code, systemText);
    kt48::platform::ShowMessageBox(owner, text,
                                   caption != nullptr ? caption : "Get Procedure Address",
                                   kt48::platform::kMessageBoxOk);
    return nullptr;
}
