// Message handler: the four modes, the record a host window receives, the boxes' captions.
#include "cu/msghandler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cu/string.h"
#include "platform/platform.h"

namespace {

// Sends messages through the handler and its free functions while two hooks, one for boxes and one
// for window messages, store what arrives. The tests then compare the stored boxes and records
// with resource texts loaded from the same module. Records are kept as raw bytes and read at fixed
// offsets, so a change in their layout shows up even if sender and structure still agree. The
// hooks return 7 and 42, which lets a test tell which route produced an answer.
struct Box {
    const void* owner;
    std::string text;
    std::string caption;
    unsigned style;
};
std::vector<Box> g_boxes;

int RecordBox(const void* owner, const char* text, const char* caption, unsigned style) {
    g_boxes.push_back({owner, text, caption, style});
    return 7;
}

// What a host window sees: the raw bytes of the record, read back field by field at the
// offsets the host uses.
struct Received {
    kt48::platform::WindowHandle window;
    uint32_t message;
    uintptr_t wparam;
    std::vector<unsigned char> bytes;
};
std::vector<Received> g_received;

intptr_t ReceiveMessage(kt48::platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                        intptr_t lparam) {
    const auto* raw = reinterpret_cast<const unsigned char*>(lparam);
    // The lparam carries the record's address. Its 520 bytes are a 4-byte number at 0, a 256-byte
    // file field at 4, a 4-byte number at 260 and a 256-byte text field at 264. They are copied
    // because the checks run after the send has returned.
    g_received.push_back({window, message, wparam, std::vector<unsigned char>(raw, raw + 520)});
    return 42;
}

// Bytes 04 03 02 01 give 0x01020304. Each byte is widened to unsigned before shifting, so a high
// byte of 0x80 or more does not overflow a signed int.
int32_t Int32At(const std::vector<unsigned char>& bytes, size_t offset) {
    // The record is little-endian on both targets.
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) |
                                static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                                static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                                static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// A text field: terminated within its 256 bytes; gives the text before the terminator.
std::string TextAt(const std::vector<unsigned char>& bytes, size_t offset) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data() + offset);
    // The search stops at the field's end, so a missing terminator is reported instead of reading
    // on into the next field.
    const void* nul = std::memchr(begin, '\0', 256);
    EXPECT_NE(nul, nullptr) << "field at " << offset << " is not terminated";
    return nul ? std::string(begin, static_cast<const char*>(nul)) : std::string();
}

std::string Resource(uint32_t id) {
    C_CUString text;
    text.LoadString(id);
    return text;
}

class MsgHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_boxes.clear();
        g_received.clear();
        // Resource texts are looked up in the current module. If none is set, the address of a
        // function in this program identifies it; one already set is kept.
        if (kt48::platform::CurrentModule() == nullptr) {
            kt48::platform::SetCurrentModule(
                kt48::platform::ModuleFromAddress(reinterpret_cast<const void*>(&RecordBox)));
        }
        previousHook_ = kt48::platform::SetMessageBoxHook(RecordBox);
        previousReceiver_ = kt48::platform::SetWindowMessageReceiver(ReceiveMessage);
        // A fatal failure here skips the test body, which would otherwise compare empty texts with
        // each other and pass. TearDown still runs and puts the hooks back.
        ASSERT_FALSE(Resource(kResCaption).empty()) << "the module's resources are missing";
    }
    void TearDown() override {
        kt48::platform::SetMessageBoxHook(previousHook_);
        kt48::platform::SetWindowMessageReceiver(previousReceiver_);
    }
    kt48::platform::MessageBoxHook previousHook_ = nullptr;
    kt48::platform::WindowMessageReceiver previousReceiver_ = nullptr;
};

TEST_F(MsgHandlerTest, RecordReadFieldByField) {
    int window = 0;
    // The arguments are not in record order: the file goes to offset 4, before the last number,
    // and the text follows at 264. Distinct values in each make a swap visible.
    const intptr_t answer = SendMessageRecord(&window, 9, "hello", "C:\\dir\\file.bin", 0x01020304);
    EXPECT_EQ(answer, 42);
    ASSERT_EQ(g_received.size(), 1u);
    const Received& got = g_received[0];
    EXPECT_EQ(got.window, &window);
    EXPECT_EQ(got.message, 1124u);
    EXPECT_EQ(got.wparam, 0u);
    EXPECT_EQ(Int32At(got.bytes, 0), 9);
    EXPECT_EQ(TextAt(got.bytes, 4), "C:\\dir\\file.bin");
    EXPECT_EQ(Int32At(got.bytes, 260), 0x01020304);
    EXPECT_EQ(TextAt(got.bytes, 264), "hello");
}

TEST_F(MsgHandlerTest, RecordCutsLongTextAndFileTo255) {
    const std::string longText(300, 't');
    const std::string longFile(400, 'f');
    SendMessageRecord(nullptr, 0, longText.c_str(), longFile.c_str(), 0);
    ASSERT_EQ(g_received.size(), 1u);
    // 255 characters and the terminator fill the 256-byte field. Uncut, the 400-character file
    // name would run over the number at 260 and into the text.
    EXPECT_EQ(TextAt(g_received[0].bytes, 264), std::string(255, 't'));
    EXPECT_EQ(TextAt(g_received[0].bytes, 4), std::string(255, 'f'));
}

TEST_F(MsgHandlerTest, RecordPrefixChosenByType) {
    SendMessageRecord(nullptr, kMsgStylePrefixCaption, "x", nullptr, 0);
    SendMessageRecord(nullptr, kMsgStylePrefixNote, "x", nullptr, 0);
    // Type 1 matches neither prefix style, so the text goes out bare.
    SendMessageRecord(nullptr, 1, "x", nullptr, 0);
    ASSERT_EQ(g_received.size(), 3u);
    EXPECT_EQ(TextAt(g_received[0].bytes, 264), Resource(kResCaption) + "x");
    EXPECT_EQ(TextAt(g_received[1].bytes, 264), Resource(kResNotePrefix) + "x");
    EXPECT_EQ(TextAt(g_received[2].bytes, 264), "x");
    // A null file name leaves an empty, terminated field.
    EXPECT_EQ(TextAt(g_received[0].bytes, 4), "");
}

TEST_F(MsgHandlerTest, ResourceMessageWithTextZeroSendsOnlyThePrefix) {
    SendResourceMessage(nullptr, kMsgStylePrefixNote, 0);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(TextAt(g_received[0].bytes, 264), Resource(kResNotePrefix));
    EXPECT_EQ(Int32At(g_received[0].bytes, 0), kMsgStylePrefixNote);
}

TEST_F(MsgHandlerTest, ModeNoneShowsNothing) {
    C_CUMsgHandler handler;
    EXPECT_EQ(handler.Report(kMsgModeNone, kResCaption, kResFileMissing, 0, "a"), 0);
    EXPECT_EQ(handler.ReportText(kMsgModeNone, "c", "%s", 0, "a"), 0);
    // An unknown mode behaves like the silent one and also answers 0.
    EXPECT_EQ(handler.Report(17, kResCaption, kResFileMissing, 0, "a"), 0);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_TRUE(g_received.empty());
}

TEST_F(MsgHandlerTest, ModeBoxFormatsResourceWithCaptionAndOwner) {
    C_CUMsgHandler handler;
    int window = 0;
    handler.SetWindow(&window);
    // The 7 is the box hook's answer, handed back through the handler.
    EXPECT_EQ(handler.Report(kMsgModeBox, kResCaption, kResFileMissing, 0, "/x/y.bin"), 7);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].owner, &window);
    EXPECT_EQ(g_boxes[0].caption, Resource(kResCaption));
    const std::string format = Resource(kResFileMissing);
    // The expected text is built by replacing the two characters of the placeholder, so the test
    // does not depend on the resource's wording.
    const size_t insert = format.find("%s");
    ASSERT_NE(insert, std::string::npos);
    EXPECT_EQ(g_boxes[0].text, std::string(format).replace(insert, 2, "/x/y.bin"));
}

TEST_F(MsgHandlerTest, ModeWindowSendsResourceRecordOfTheStyle) {
    C_CUMsgHandler handler;
    int window = 0;
    handler.SetWindow(&window);
    // The caption goes unused in this mode; the style becomes the record's first number, and the
    // receiver's 42 comes back as the result.
    EXPECT_EQ(handler.Report(kMsgModeWindow, kResCaption, kResFolderMissing, 1, "dir"), 42);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].window, &window);
    EXPECT_EQ(Int32At(g_received[0].bytes, 0), 1);
    EXPECT_NE(TextAt(g_received[0].bytes, 264).find("dir"), std::string::npos);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(MsgHandlerTest, ModeConsolePrintsExactlyTheText) {
    C_CUMsgHandler handler;
    testing::internal::CaptureStdout();
    EXPECT_EQ(handler.ReportText(kMsgModeConsole, "ignored caption", "%s=%d", 0, "n", 5), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n=5");

    testing::internal::CaptureStdout();
    // The formatted text is written as it is, never used as a format again.
    EXPECT_EQ(handler.ReportText(kMsgModeConsole, nullptr, "%s", kMsgStylePrefixCaption, "%d%s"),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Resource(kResCaption) + "%d%s");

    testing::internal::CaptureStdout();
    EXPECT_EQ(handler.Report(kMsgModeConsole, kResCaption, kResFileMissing, 0, "f.bin"), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("f.bin"), std::string::npos);
    EXPECT_EQ(printed.find(Resource(kResCaption)), std::string::npos) << "no caption printed";
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(MsgHandlerTest, ReportTextBoxUsesGivenCaption) {
    C_CUMsgHandler handler;
    EXPECT_EQ(handler.ReportText(kMsgModeBox, "Cap", "%d items", 0x30, 3), 7);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, "Cap");
    EXPECT_EQ(g_boxes[0].text, "3 items");
    EXPECT_EQ(g_boxes[0].style, 0x30u);
}

TEST_F(MsgHandlerTest, MissingCaptionResourceFallsBackToHostExecutable) {
    const std::string host = kt48::platform::ModulePath(nullptr);
    ASSERT_FALSE(host.empty());
    // No caption is stored under this number, so the path of the running program takes its place,
    // as it does for the two calls below that take no caption.
    MessageBoxResource(nullptr, 0xBEEF, kResFileMissing, 0, "f");
    AppMessageBoxResource(kResFileMissing, 0, "f");
    AppMessageBoxFormat("%s", 0, "plain");
    ASSERT_EQ(g_boxes.size(), 3u);
    for (const Box& box : g_boxes) {
        EXPECT_EQ(box.caption, host);
        EXPECT_EQ(box.owner, nullptr);
    }
    EXPECT_EQ(g_boxes[2].text, "plain");
}

TEST_F(MsgHandlerTest, FormattedTextsAreBoundedByTheirBuffers) {
    const std::string huge(5000, 'z');
    MessageBoxFormat(nullptr, "c", "%s", 0, huge.c_str());
    ASSERT_EQ(g_boxes.size(), 1u);
    // 511 characters and a terminator make 512 bytes; the rest of the 5000 is dropped.
    EXPECT_EQ(g_boxes[0].text, std::string(511, 'z'));

#if !defined(_WIN32) // debug text goes to standard error here, to the debugger on Windows
    testing::internal::CaptureStderr();
    DebugPrint("%s", huge.c_str());
    // Debug text has more room: 2047 characters and the terminator, 2048 bytes.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(2047, 'z'));
#endif
}

TEST_F(MsgHandlerTest, ProgramHandlerStartsWithoutWindow) {
    // Other tests set windows on handlers of their own, so this shared one still has none.
    EXPECT_EQ(ProgramMsgHandler().GetWindow(), nullptr);
}

} // namespace
