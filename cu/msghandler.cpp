// Utility library: message output.
#include "cu/msghandler.h"

#include <cstdio>
#include <cstring>

#include "cu/string.h"

namespace {

// vsnprintf bounds every formatted text to its buffer; a longer text is cut.
void FormatInto(char* buffer, size_t size, const char* format, va_list args) {
    // An empty text stands in for a missing format, so callers can pass the buffer on without
    // checking.
    if (format == nullptr) {
        buffer[0] = '\0';
        return;
    }
    std::vsnprintf(buffer, size, format, args);
}

// Going through "%s" keeps percent signs in the text literal; the result is cut to size - 1
// characters and terminated, and null gives an empty text.
void CopyBounded(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

C_CUString ResourceText(uint32_t id) {
    C_CUString text;
    // Id 0 means no resource and is not looked up. A failed load also ends as an empty text, which
    // callers take as "missing", for example to choose another caption.
    if (id != 0 && !text.LoadString(id)) {
        text.clear();
    }
    return text;
}

// Only window and console output come here. In box mode the same numbers are button flags and must
// not select a prefix. Any other style, 0 included, gives an empty prefix.
C_CUString PrefixFor(int style) {
    if (style == kMsgStylePrefixCaption) {
        return ResourceText(kResCaption);
    }
    if (style == kMsgStylePrefixNote) {
        return ResourceText(kResNotePrefix);
    }
    return C_CUString();
}

C_CUString HostExecutableName() {
    return C_CUString(kt48::platform::ModulePath(nullptr));
}

int WriteConsole(int style, const char* text) {
    const C_CUString prefix = PrefixFor(style);
    // The text is already formatted, so it goes out through fputs: a "%" that came in with a path
    // is not read as a format again. No line feed is added; the flush makes a text without one
    // appear at once.
    std::fputs(prefix.c_str(), stdout);
    std::fputs(text, stdout);
    std::fflush(stdout);
    return 1;
}

} // namespace

C_CUMsgHandler& ProgramMsgHandler() {
    // Built on the first call and shared by all later ones. Its window is null until SetWindow is
    // called, so that has to come before reports in window mode.
    static C_CUMsgHandler handler;
    return handler;
}

int C_CUMsgHandler::Report(int mode, uint32_t captionId, uint32_t textId, int style, ...) {
    va_list args;
    va_start(args, style);
    const int result = ReportV(mode, captionId, textId, style, args);
    va_end(args);
    return result;
}

int C_CUMsgHandler::ReportV(int mode, uint32_t captionId, uint32_t textId, int style,
                            va_list args) {
    // The mode decides which arguments count: the caption is used only by the box, and style is
    // box flags there but the record type and prefix choice in window mode. Each path uses args at
    // most once, as a va_list cannot be read again after formatting.
    switch (mode) {
    case kMsgModeBox:
        return MessageBoxResourceV(window_, captionId, textId, style, args);
    case kMsgModeWindow:
        return static_cast<int>(SendResourceMessageV(window_, style, textId, args));
    case kMsgModeConsole: {
        char text[kMessageTextSize];
        // The temporary resource string lives until the end of this statement, so its c_str()
        // stays valid while formatting. Keeping that pointer for a later statement would leave it
        // dangling.
        FormatInto(text, sizeof text, ResourceText(textId).c_str(), args);
        return WriteConsole(style, text);
    }
    default:
        // kMsgModeNone ends here too: nothing is formatted or shown, and the result is 0.
        return 0;
    }
}

int C_CUMsgHandler::ReportText(int mode, const char* caption, const char* format, int style, ...) {
    va_list args;
    va_start(args, style);
    const int result = ReportTextV(mode, caption, format, style, args);
    va_end(args);
    return result;
}

int C_CUMsgHandler::ReportTextV(int mode, const char* caption, const char* format, int style,
                                va_list args) {
    switch (mode) {
    case kMsgModeBox:
        return MessageBoxFormatV(window_, caption, format, style, args);
    case kMsgModeWindow: {
        char text[kMessageTextSize];
        FormatInto(text, sizeof text, format, args);
        // Two cuts apply: formatting stops at 511 characters, then the record keeps 255 for prefix
        // and text together, so a 10-character prefix leaves 245 for the text.
        return static_cast<int>(SendMessageRecord(window_, style, text, nullptr, 0));
    }
    case kMsgModeConsole: {
        char text[kMessageTextSize];
        FormatInto(text, sizeof text, format, args);
        return WriteConsole(style, text);
    }
    default:
        return 0;
    }
}

int MessageBoxFormat(kt48::platform::WindowHandle owner, const char* caption, const char* format,
                     int style, ...) {
    va_list args;
    va_start(args, style);
    const int result = MessageBoxFormatV(owner, caption, format, style, args);
    va_end(args);
    return result;
}

int MessageBoxFormatV(kt48::platform::WindowHandle owner, const char* caption, const char* format,
                      int style, va_list args) {
    char text[kMessageTextSize];
    FormatInto(text, sizeof text, format, args);
    // The caption is handed on as given, null included; only the resource form replaces a missing
    // caption.
    return kt48::platform::ShowMessageBox(owner, text, caption, static_cast<uint32_t>(style));
}

int MessageBoxResource(kt48::platform::WindowHandle owner, uint32_t captionId, uint32_t textId,
                       int style, ...) {
    va_list args;
    va_start(args, style);
    const int result = MessageBoxResourceV(owner, captionId, textId, style, args);
    va_end(args);
    return result;
}

int MessageBoxResourceV(kt48::platform::WindowHandle owner, uint32_t captionId, uint32_t textId,
                        int style, va_list args) {
    C_CUString caption = ResourceText(captionId);
    // Covers both caption id 0 and a resource that could not be loaded.
    if (caption.empty()) {
        caption = HostExecutableName();
    }
    char text[kMessageTextSize];
    FormatInto(text, sizeof text, ResourceText(textId).c_str(), args);
    return kt48::platform::ShowMessageBox(owner, text, caption.c_str(),
                                          static_cast<uint32_t>(style));
}

int AppMessageBoxResource(uint32_t textId, int style, ...) {
    va_list args;
    va_start(args, style);
    char text[kMessageTextSize];
    FormatInto(text, sizeof text, ResourceText(textId).c_str(), args);
    va_end(args);
    return kt48::platform::ShowMessageBox(nullptr, text, HostExecutableName().c_str(),
                                          static_cast<uint32_t>(style));
}

int AppMessageBoxFormat(const char* format, int style, ...) {
    va_list args;
    va_start(args, style);
    char text[kMessageTextSize];
    FormatInto(text, sizeof text, format, args);
    va_end(args);
    return kt48::platform::ShowMessageBox(nullptr, text, HostExecutableName().c_str(),
                                          static_cast<uint32_t>(style));
}

intptr_t SendResourceMessage(kt48::platform::WindowHandle window, int type, uint32_t textId, ...) {
    va_list args;
    va_start(args, textId);
    const intptr_t result = SendResourceMessageV(window, type, textId, args);
    va_end(args);
    return result;
}

intptr_t SendResourceMessageV(kt48::platform::WindowHandle window, int type, uint32_t textId,
                              va_list args) {
    // Starts out empty because text id 0 skips the formatting below.
    char text[kMessageTextSize] = "";
    if (textId != 0) {
        FormatInto(text, sizeof text, ResourceText(textId).c_str(), args);
    }
    return SendMessageRecord(window, type, text, nullptr, 0);
}

intptr_t SendMessageRecord(kt48::platform::WindowHandle window, int type, const char* text,
                           const char* file, int32_t value) {
    MessageRecord record;
    // The whole record goes to the receiver, so clearing it first keeps leftover stack bytes out
    // of the space behind the two terminated texts.
    std::memset(&record, 0, sizeof record);
    record.type = type;
    CopyBounded(record.file, sizeof record.file, file);
    record.value = value;
    const C_CUString prefix = PrefixFor(type);
    std::snprintf(record.text, sizeof record.text, "%s%s", prefix.c_str(),
                  text != nullptr ? text : "");
    // The record lives on this stack frame. That works because the send returns only after the
    // receiver has answered; a posted message would carry a dangling address, and a receiver must
    // copy what it wants to keep.
    return kt48::platform::SendWindowMessage(window, kMessageRecordMessage, 0,
                                             reinterpret_cast<intptr_t>(&record));
}

void DebugPrint(const char* format, ...) {
    char text[kDebugTextSize];
    va_list args;
    va_start(args, format);
    FormatInto(text, sizeof text, format, args);
    va_end(args);
    kt48::platform::WriteDebugText(text);
}
