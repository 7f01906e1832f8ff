// Library loading with messages on Windows: the boxes carry the loader's own error codes and
// the system's texts for them (shown here through the message-box seam, never on screen).
#include "cu/libload.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Box {
    std::string text, caption;
};
// The hook is a plain function with no context argument, so its result goes through this global,
// which keeps just the latest box.
Box g_box;

// Copies both texts into strings, so they outlast the caller's buffers, and answers OK as if a
// user had closed the box.
int RecordBox(const void*, const char* text, const char* caption, unsigned) {
    g_box = {text, caption};
    return kt48::platform::kMessageBoxResultOk;
}

class WindowsLibraryMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing first lets an empty text mean that no box appeared in this test.
        g_box = {};
        m_previous = kt48::platform::SetMessageBoxHook(RecordBox);
    }
    void TearDown() override { kt48::platform::SetMessageBoxHook(m_previous); }
    kt48::platform::MessageBoxHook m_previous = nullptr;
};

TEST_F(WindowsLibraryMessages, MissingLibraryNamesModuleNotFound) {
    const char* path = "C:\\no\\such\\FileAttributes.dll";
    EXPECT_EQ(LoadLibraryWithMessage(path, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(g_box.caption, "Load Dll Library");
    const std::string start = std::string("Load '") + path + "' failed !\r\nError Code 126: ";
    // Only the fixed start is compared, since the system's wording after the code varies with the
    // Windows language.
    ASSERT_EQ(g_box.text.compare(0, start.size(), start), 0) << g_box.text;
    EXPECT_GT(g_box.text.size(), start.size()) << "followed by the system's text for 126";
}

TEST_F(WindowsLibraryMessages, MissingExportNamesProcedureNotFoundAndTheLibrary) {
    kt48::platform::LibraryHandle kernel =
        LoadLibraryWithMessage("kernel32.dll", nullptr, nullptr, 1);
    ASSERT_NE(kernel, nullptr);
    // Must come before the failing lookup below, which fills g_box.
    EXPECT_TRUE(g_box.text.empty()) << "no box for a library that loads";
    // kernel32.dll loads but exports no GetFileLen, which gives error 127 rather than 126.
    EXPECT_EQ(GetProcAddressWithMessage(kernel, "GetFileLen", "File Attributes", nullptr, 1),
              nullptr);
    EXPECT_EQ(g_box.caption, "File Attributes");
    char name[260];
    // The message names the file behind the handle, so the expected text asks for it too.
    ASSERT_TRUE(kt48::platform::LibraryFileName(kernel, name, sizeof name));
    const std::string start =
        std::string("Get 'GetFileLen()' address from '") + name + "' failed !\r\nError Code 127: ";
    EXPECT_EQ(g_box.text.compare(0, start.size(), start), 0) << g_box.text;
    kt48::platform::CloseLibrary(kernel);
}

} // namespace
