// Test helper, Windows build: a real message box would wait under Wine for a click that never
// comes, so every test program starts with a hook in place that fails the running test instead.
// Tests that look at message boxes install their own hook and put this one back afterwards.
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

int RefuseMessageBox(const void*, const char* text, const char* caption, unsigned) {
    ADD_FAILURE() << "a test reached the system message box: " << (caption ? caption : "") << ": "
                  << (text ? text : "");
    return kt48::platform::kMessageBoxResultOk;
}

const bool g_refusing = (kt48::platform::SetMessageBoxHook(RefuseMessageBox), true);

} // namespace
