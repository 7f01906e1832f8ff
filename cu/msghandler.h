// Utility library: message output through C_CUMsgHandler (nothing, message box, a record sent
// to a host window, or console output) and the plain message functions around it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "cu/string.h"
#include "platform/platform.h"

// Message modes chosen by the caller at each report.
constexpr int kMsgModeNone = 0;
constexpr int kMsgModeBox = 1;
constexpr int kMsgModeWindow = 2;
constexpr int kMsgModeConsole = 3;

// Styles that select a prefix in window and console modes (in box mode the style is the box's
// type flags; 0 is a plain OK box).
constexpr int kMsgStylePrefixCaption = 3; // prefix: resource kResCaption
constexpr int kMsgStylePrefixNote = 2;    // prefix: resource kResNotePrefix

// String resources of the module used by the utility library's own reports. Each error text
// takes one inserted argument, a path or profile value.
constexpr uint32_t kResCaption = 0xA000;
constexpr uint32_t kResNotePrefix = 0xA001;
constexpr uint32_t kResPathAboveBase = 0xA100;
constexpr uint32_t kResFolderMissing = 0xA101;
constexpr uint32_t kResFileMissing = 0xA102;
constexpr uint32_t kResProfileWriteFailed = 0xA103;
constexpr uint32_t kResFolderCreateFailed = 0xA104;
constexpr uint32_t kResProfileKeyRemoveFailed = 0xA105;

// Window message that carries a MessageRecord (WM_USER + 100); the first parameter is 0, the
// second the record's address.
constexpr uint32_t kMessageRecordMessage = 0x0400 + 100;

// The record a host window receives: 520 bytes, little-endian, no padding.
//   offset   0  int32     type (style given by the caller)
//   offset   4  char[256] file name, terminated (empty in the library's own reports)
//   offset 260  int32     value (0 in the library's own reports)
//   offset 264  char[256] prefix chosen by type, then the text; cut to 255 bytes, terminated
struct MessageRecord {
    int32_t type;
    char file[256];
    int32_t value;
    char text[256];
};
static_assert(sizeof(MessageRecord) == 520, "the host reads a 520-byte record");

// Formatted texts are cut to these sizes (terminator included).
constexpr size_t kMessageTextSize = 512;
constexpr size_t kDebugTextSize = 2048;

class C_CUMsgHandler {
  public:
    C_CUMsgHandler() = default;
    virtual ~C_CUMsgHandler() = default;

    void SetWindow(kt48::platform::WindowHandle window) { window_ = window; }
    kt48::platform::WindowHandle GetWindow() const { return window_; }

    // The text is string resource textId used as the format for the arguments.
    int Report(int mode, uint32_t captionId, uint32_t textId, int style, ...);
    int ReportV(int mode, uint32_t captionId, uint32_t textId, int style, va_list args);
    int ReportText(int mode, const char* caption, const char* format, int style, ...)
        KT48_PRINTF_LIKE(4, 6);
    int ReportTextV(int mode, const char* caption, const char* format, int style, va_list args)
        KT48_PRINTF_LIKE(4, 0);

  private:
    kt48::platform::WindowHandle window_ = nullptr;
};

// The program-wide handler through which the library's own reports go.
C_CUMsgHandler& ProgramMsgHandler();

int MessageBoxFormat(kt48::platform::WindowHandle owner, const char* caption, const char* format,
                     int style, ...) KT48_PRINTF_LIKE(3, 5);
int MessageBoxFormatV(kt48::platform::WindowHandle owner, const char* caption, const char* format,
                      int style, va_list args) KT48_PRINTF_LIKE(3, 0);
// The caption is resource captionId, or the host executable's file name when that is missing.
int MessageBoxResource(kt48::platform::WindowHandle owner, uint32_t captionId, uint32_t textId,
                       int style, ...);
int MessageBoxResourceV(kt48::platform::WindowHandle owner, uint32_t captionId, uint32_t textId,
                        int style, va_list args);
// No owner window; the caption is always the host executable's file name.
int AppMessageBoxResource(uint32_t textId, int style, ...);
int AppMessageBoxFormat(const char* format, int style, ...) KT48_PRINTF_LIKE(1, 3);
// textId 0 sends an empty text (plus the prefix chosen by type).
intptr_t SendResourceMessage(kt48::platform::WindowHandle window, int type, uint32_t textId, ...);
intptr_t SendResourceMessageV(kt48::platform::WindowHandle window, int type, uint32_t textId,
                              va_list args);
// Fills a MessageRecord (file null: empty) and sends it synchronously; the receiver's answer.
intptr_t SendMessageRecord(kt48::platform::WindowHandle window, int type, const char* text,
                           const char* file, int32_t value);
void DebugPrint(const char* format, ...) KT48_PRINTF_LIKE(1, 2);
