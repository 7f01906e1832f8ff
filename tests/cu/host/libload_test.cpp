// Library loading with messages: results, and the boxes that explain a failure.
#include "cu/libload.h"

#include <string>

#include <gtest/gtest.h>

#include "box_recorder.h"
#include "common/temp_dir.h"
#include "platform/platform.h"

namespace {

// Loads libraries and looks up functions through the calls that can explain a failure in a message
// box, with a hook that records the boxes instead of showing them. Most tests provoke one failure,
// then compare the returned null and the recorded caption, owner and text with what the platform
// layer reports as its last error. The last argument of both calls decides whether a box appears:
// 0 keeps a failure silent, 1 explains it.
class LibLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The record outlives a single test, so it is emptied here; otherwise the size checks and
        // index 0 would see earlier boxes.
        RecordedBoxes().clear();
        previous_ = kt48::platform::SetMessageBoxHook(RecordBox);
    }
    void TearDown() override { kt48::platform::SetMessageBoxHook(previous_); }
    kt48::platform::MessageBoxHook previous_ = nullptr;
    kt48::test::TempDir dir;
};

TEST_F(LibLoadTest, MissingLibrarySilently) {
    EXPECT_EQ(LoadLibraryWithMessage(dir.File("libnone.so").c_str(), "Cap", nullptr, 0), nullptr);
    EXPECT_TRUE(RecordedBoxes().empty());
}

TEST_F(LibLoadTest, MissingLibraryExplainedWithDefaultCaption) {
    const std::string path = dir.File("libnone.so");
    int owner = 0;
    EXPECT_EQ(LoadLibraryWithMessage(path.c_str(), nullptr, &owner, 1), nullptr);
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    const RecordedBox& box = RecordedBoxes()[0];
    EXPECT_EQ(box.caption, "Load Dll Library");
    EXPECT_EQ(box.owner, &owner);
    EXPECT_EQ(box.type, kt48::platform::kMessageBoxOk);
    char systemText[512];
    // The error was already read once to build the box. This second read must still give the same
    // code and text, or the comparison below fails.
    const unsigned long code = kt48::platform::LastLibraryError(systemText, sizeof systemText);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(box.text, "Load '" + path + "' failed !\r\nError Code " + std::to_string(code) +
                            ": " + systemText);
    EXPECT_NE(std::string(systemText).find("libnone.so"), std::string::npos)
        << "the system's own text names the file: " << systemText;
}

TEST_F(LibLoadTest, FileThatIsNoLibrary) {
    const std::string path = dir.Write("libtext.so", "not a library\n");
    EXPECT_EQ(LoadLibraryWithMessage(path.c_str(), "Loading", nullptr, 1), nullptr);
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].caption, "Loading");
    // A result of 0 from rfind with start 0 means the text begins with this prefix. What follows
    // the prefix depends on the system, so it is left unchecked.
    EXPECT_EQ(RecordedBoxes()[0].text.rfind("Load '" + path + "' failed !\r\nError Code ", 0), 0u);
}

TEST_F(LibLoadTest, MissingFunctionExplainedWithGivenCaption) {
    kt48::platform::LibraryHandle library =
        LoadLibraryWithMessage(KT48_FAKE_COMPLETE, nullptr, nullptr, 1);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetProcAddressWithMessage(library, "GetFileLen", "Cap", nullptr, 1), nullptr);
    EXPECT_EQ(GetProcAddressWithMessage(library, "NoSuchFunction", "Cap", nullptr, 0), nullptr);
    EXPECT_TRUE(RecordedBoxes().empty());

    EXPECT_EQ(GetProcAddressWithMessage(library, "NoSuchFunction", "Cap", nullptr, 1), nullptr);
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].caption, "Cap");
    char fileName[260];
    // The message names the file the handle was loaded from, so the expected text takes that name
    // from the handle too.
    ASSERT_TRUE(kt48::platform::LibraryFileName(library, fileName, sizeof fileName));
    char systemText[512];
    const unsigned long code = kt48::platform::LastLibraryError(systemText, sizeof systemText);
    EXPECT_EQ(RecordedBoxes()[0].text, std::string("Get 'NoSuchFunction()' address from '") +
                                           fileName + "' failed !\r\nError Code " +
                                           std::to_string(code) + ": " + systemText);
    EXPECT_NE(std::string(fileName).find("libFileAttributes.so"), std::string::npos);

    EXPECT_EQ(GetProcAddressWithMessage(library, "NoSuchFunction", nullptr, nullptr, 1), nullptr);
    ASSERT_EQ(RecordedBoxes().size(), 2u);
    EXPECT_EQ(RecordedBoxes()[1].caption, "Get Procedure Address");
    kt48::platform::CloseLibrary(library);
}

TEST_F(LibLoadTest, NullModuleGivesNullWithoutMessage) {
    // The last argument asks for a box, yet a null handle returns before one is shown.
    EXPECT_EQ(GetProcAddressWithMessage(nullptr, "GetFileLen", "Cap", nullptr, 1), nullptr);
    EXPECT_TRUE(RecordedBoxes().empty());
}

TEST_F(LibLoadTest, LongPathIsCutToTheBuffer) {
    const std::string path = dir.File(std::string(600, 'x') + ".so");
    EXPECT_EQ(LoadLibraryWithMessage(path.c_str(), nullptr, nullptr, 1), nullptr);
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    // The name alone has 603 characters, more than the message can hold. The 511 kept here and a
    // terminator make 512 bytes, and the end of the message, with the error code, is lost.
    EXPECT_EQ(RecordedBoxes()[0].text.size(), 511u);
}

} // namespace
