// Profile files at the platform layer: private-profile reading and writing on real files.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "cu/cu_test_files.h"
#include "platform/platform.h"

namespace {

// Runs the platform's profile reader and writer on real files and compares the result byte for
// byte, so that a change to one key is seen to leave hand-made spacing, comments and line ends
// alone. Tests fill the file with WriteWholeFile, act through the two short helpers, and check
// with ReadWholeFile or by reading the key back. The reading helper also checks the returned
// length each time, so values passed through it must fit its 512-byte buffer.
std::string Read(const std::string& file, const char* section, const char* key,
                 const char* fallback = "<none>") {
    char out[512];
    const uint32_t count =
        kt48::platform::ReadProfileString(file.c_str(), section, key, fallback, out, sizeof out);
    EXPECT_EQ(count, std::string(out).size());
    return out;
}

bool Write(const std::string& file, const char* section, const char* key, const char* value) {
    return kt48::platform::WriteProfileString(file.c_str(), section, key, value);
}

// Comments, blank lines, odd spacing, CRLF line ends, duplicate names, a line without "=" and a
// final line without a line end: every byte but the key written must survive.
const char kHandEdited[] = "; settings written by hand\r\n"
                           "\r\n"
                           "[General]\r\n"
                           "   Name   =   Board A   \r\n"
                           "Path=C:\\work\\a.bin ; the loader\r\n"
                           "no equals sign here\r\n"
                           "Quoted = \"  spaced  \"\r\n"
                           "\r\n"
                           "  [ Other Section ]  \r\n"
                           "key=1\r\n"
                           "KEY=2\r\n"
                           "[general]\r\n"
                           "Name=shadowed\r\n"
                           "[Last]\r\n"
                           "tail=end";

class ProfileFileTest : public ::testing::Test {
  protected:
    // Must be declared before the file name, whose initializer calls it; members are initialized
    // in order of declaration.
    kt48::test::TempDir dir;
    std::string file = dir.File("set.ini");
};

TEST_F(ProfileFileTest, ReadsHandEditedFile) {
    WriteWholeFile(file, kHandEdited);
    // Names match without regard to case and the spaces around the value are dropped. The later
    // [general] section also has a Name, but the first section wins.
    EXPECT_EQ(Read(file, "general", "NAME"), "Board A");
    EXPECT_EQ(Read(file, "General", "Path"), "C:\\work\\a.bin ; the loader");
    // Quotes are removed and protect the spaces inside them from trimming.
    EXPECT_EQ(Read(file, "General", "Quoted"), "  spaced  ");
    EXPECT_EQ(Read(file, "other section", "key"), "1") << "the first of duplicate keys wins";
    EXPECT_EQ(Read(file, "Last", "tail"), "end");
    EXPECT_EQ(Read(file, "General", "no equals sign here"), "<none>");
    EXPECT_EQ(Read(file, "General", "key"), "<none>") << "keys belong to their own section";
    EXPECT_EQ(Read(file, "Missing", "Name"), "<none>");
    EXPECT_EQ(ReadWholeFile(file), kHandEdited) << "reading changed the file";
}

TEST_F(ProfileFileTest, WriteChangesOnlyTheKeyWritten) {
    WriteWholeFile(file, kHandEdited);
    ASSERT_TRUE(Write(file, "GENERAL", "name", "Board B"));
    std::string expected = kHandEdited;
    // The ten characters are "Board A" and its three trailing spaces. The spaces before the name
    // and around the equals sign stay, as does the CRLF.
    expected.replace(expected.find("Board A   "), 10, "Board B");
    EXPECT_EQ(ReadWholeFile(file), expected);
    EXPECT_EQ(Read(file, "General", "Name"), "Board B");
}

TEST_F(ProfileFileTest, NewKeyGoesAtTheEndOfItsSection) {
    WriteWholeFile(file, kHandEdited);
    ASSERT_TRUE(Write(file, "General", "Added", "v"));
    std::string expected = kHandEdited;
    // The match starts at the CRLF that ends the Quoted line; adding 2 steps past it, so the new
    // key lands before the blank line that separates the sections.
    expected.insert(expected.find("\r\n\r\n  [ Other") + 2, "Added=v\r\n");
    EXPECT_EQ(ReadWholeFile(file), expected);
}

TEST_F(ProfileFileTest, NewKeyInLastSectionWithoutFinalLineEnd) {
    WriteWholeFile(file, kHandEdited);
    ASSERT_TRUE(Write(file, "last", "more", "x"));
    // The last line has no line end, so one is added first; otherwise the result would be
    // "tail=endmore=x". It is CRLF, as in the rest of the file.
    EXPECT_EQ(ReadWholeFile(file), std::string(kHandEdited) + "\r\nmore=x\r\n");
}

TEST_F(ProfileFileTest, NewSectionIsAppended) {
    WriteWholeFile(file, "[a]\nk=v\n");
    ASSERT_TRUE(Write(file, "b", "k2", "v2"));
    // A blank line sets off the new section, and LF is used because the file already uses it.
    EXPECT_EQ(ReadWholeFile(file), "[a]\nk=v\n\n[b]\nk2=v2\n");
}

TEST_F(ProfileFileTest, MissingFileIsCreatedOnWrite) {
    ASSERT_TRUE(Write(file, "s", "k", "v"));
    EXPECT_EQ(ReadWholeFile(file), "[s]\nk=v\n");
    EXPECT_EQ(Read(file, "s", "k"), "v");
}

TEST_F(ProfileFileTest, NullValueRemovesKeyAndNullKeyTheSection) {
    WriteWholeFile(file, kHandEdited);
    ASSERT_TRUE(Write(file, "Other Section", "KEY", nullptr));
    std::string expected = kHandEdited;
    // Seven bytes are "key=1" and its CRLF. The first duplicate goes, which uncovers KEY=2 for the
    // next read.
    expected.erase(expected.find("key=1\r\n"), 7);
    EXPECT_EQ(ReadWholeFile(file), expected);
    EXPECT_EQ(Read(file, "Other Section", "key"), "2");

    ASSERT_TRUE(Write(file, "other section", nullptr, nullptr));
    const std::string section = "  [ Other Section ]  \r\nKEY=2\r\n";
    // Removing a section takes its heading and its lines up to the next heading, here [general].
    expected.erase(expected.find(section), section.size());
    EXPECT_EQ(ReadWholeFile(file), expected);
}

TEST_F(ProfileFileTest, RemovingWhatIsNotThereTouchesNothing) {
    // A removal with nothing to remove counts as success, even when there is no file.
    EXPECT_TRUE(Write(file, "s", "k", nullptr));
    EXPECT_FALSE(std::filesystem::exists(file)) << "a removal created the file";
    WriteWholeFile(file, kHandEdited);
    EXPECT_TRUE(Write(file, "General", "absent", nullptr));
    EXPECT_TRUE(Write(file, "Absent", nullptr, nullptr));
    EXPECT_EQ(ReadWholeFile(file), kHandEdited);
}

TEST_F(ProfileFileTest, SectionNeverClosedStillHoldsItsKeys) {
    const char content[] = "[open\nk=v\n";
    WriteWholeFile(file, content);
    EXPECT_EQ(Read(file, "open", "k"), "v");
    EXPECT_EQ(ReadWholeFile(file), content);
}

TEST_F(ProfileFileTest, DefaultsAndTruncation) {
    EXPECT_EQ(Read(dir.File("missing.ini"), "s", "k", "dflt"), "dflt");
    // The file does not exist yet, so the default applies, and a null default reads as empty text.
    EXPECT_EQ(Read(file, "s", "k", nullptr), "");
    WriteWholeFile(file, "[s]\nk=0123456789\n");
    char small[5];
    // Five bytes hold four characters and the terminator, and the count leaves the terminator out.
    EXPECT_EQ(kt48::platform::ReadProfileString(file.c_str(), "s", "k", "", small, sizeof small),
              4u);
    EXPECT_STREQ(small, "0123");
}

TEST_F(ProfileFileTest, LineBreaksInNamesOrValuesAreRefused) {
    WriteWholeFile(file, "[s]\nk=v\n");
    // Written as given, this value would add a section and a key of its own. A line break in a
    // section name, or an equals sign in a key, would likewise read back as something else.
    EXPECT_FALSE(Write(file, "s", "k", "v\n[evil]\nx=1"));
    EXPECT_FALSE(Write(file, "s\r\n[t]", "k", "v"));
    EXPECT_FALSE(Write(file, "s", "a=b", "v"));
    EXPECT_FALSE(Write(file, nullptr, "k", "v"));
    EXPECT_EQ(ReadWholeFile(file), "[s]\nk=v\n");
}

TEST_F(ProfileFileTest, UnreadableFileGivesTheDefault) {
    WriteWholeFile(file, "[s]\nk=v\n");
    std::filesystem::permissions(file, std::filesystem::perms::none);
    if (::access(file.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "file modes do not bind this user";
    }
    EXPECT_EQ(Read(file, "s", "k", "dflt"), "dflt");
    // Writing keeps the other lines, which takes reading them first; going on without them would
    // lose k=v.
    EXPECT_FALSE(Write(file, "s", "other", "x")) << "a file that cannot be read is not rewritten";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    EXPECT_EQ(ReadWholeFile(file), "[s]\nk=v\n");
}

TEST_F(ProfileFileTest, ReadOnlyFileIsNotReplaced) {
    WriteWholeFile(file, "[s]\nk=v\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    if (::access(file.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "file modes do not bind this user";
    }
    // The folder is still writable, so replacing the file by a rename would get past the file's
    // own mode. The write has to respect that mode itself.
    EXPECT_FALSE(Write(file, "s", "k", "new"));
    EXPECT_EQ(ReadWholeFile(file), "[s]\nk=v\n");
}

TEST_F(ProfileFileTest, UnwritableFolderFailsAndLeavesFileAlone) {
    WriteWholeFile(file, "[s]\nk=v\n");
    EXPECT_FALSE(Write(dir.File("no/such/folder.ini"), "s", "k", "v"));
    // Read and enter rights keep the file reachable while new entries in the folder are forbidden.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    const bool canStillWrite = ::access(dir.path().c_str(), W_OK) == 0; // root ignores modes
    if (!canStillWrite) {
        // The file's own mode has not been changed, so the refusal comes from the folder: a write
        // needs to make an entry there.
        EXPECT_FALSE(Write(file, "s", "k", "new"));
    }
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadWholeFile(file), "[s]\nk=v\n");
}

} // namespace
