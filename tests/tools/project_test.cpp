// kt48pack build --project: what a project file may hold. A line kt48pack cannot take (among
// them a control byte, text after a section header, a key without a value) is a usage error
// (status 2) naming the file, the line and the key, before any module is loaded; the profile
// conventions (byte-order mark, CRLF, quotes, comments, case) are accepted.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// Each row of a table is written out as a project file, kt48pack build runs on it in a fresh
// temporary folder, and the outcome is compared with the row. The module it is given logs its
// calls to the file named in KT48_FAKE_LOG, so that log shows whether the project got past
// parsing. A row with status 2 expects an exact error text and no log; the other rows expect the
// first logged call to carry the parsed values.
struct ProjectCase {
    const char* name;
    // The complete text of the file, since the test adds no head of its own. It is a std::string
    // because two rows hold a NUL byte, where a C string would end.
    std::string body; // p.ini after a valid [image] total=8M ... [user] image=u.img head
    // 2 when the project is refused. The accepted rows expect 1, not 0: they are judged by the
    // Configure line, which is logged only after parsing.
    int status;
    const char* message; // on standard error (status 2) or the Configure line logged
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProjectCase; failures then show the name instead of raw control bytes.
void PrintTo(const ProjectCase& c, std::ostream* os) {
    *os << c.name;
}

class ProjectLines : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectLines, AreTakenOrNamed) {
    const ProjectCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const fs::path log = d / "calls.log";
    WriteAll(d / "p.ini", c.body);
    // The project is given as a bare name relative to the working folder, so messages start with
    // "p.ini:" and the expected texts need no temporary path.
    const auto r = RunKt48pack({"build", "--module", KT48_FAKE_PACKER, "--project", "p.ini"},
                               dir.path(), {"KT48_FAKE_LOG=" + log.string()});
    EXPECT_EQ(c.status, r.status) << r.err;
    if (c.status == 2) {
        // Standard error is compared whole, so a second diagnostic or a warning beside the
        // expected one also fails the row.
        EXPECT_EQ(std::string("kt48pack: error: ") + c.message + "\nTry 'kt48pack build --help'.\n",
                  r.err);
        EXPECT_FALSE(fs::exists(log)) << "the module is never called";
    } else {
        // A missing log becomes an empty string, so the comparison below fails and prints standard
        // error.
        const std::string calls = fs::exists(log) ? ReadAll(log) : "";
        EXPECT_EQ(c.message, calls.substr(0, calls.find('\n'))) << r.err;
    }
}

const char kHead[] = "[image]\ntotal=8M\n[user]\nimage=u.img\n";

// Lines and columns count from 1: "label=A" fills columns 1 to 7, so the NUL after it is at column
// 8. A near miss such as "lable" gets a suggestion, while "colour" gets none. An empty label is
// accepted although an empty dir is refused. In the accepted rows, 8 in the Configure line comes
// from total=8M and the first brackets hold the label.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectLines,
    ::testing::Values(
        ProjectCase{"MisspelledKey", std::string(kHead) + "lable=TYPO\n", 2,
                    "p.ini:5: lable: unknown key in [user]; did you mean label?"},
        ProjectCase{"MisspelledSection", "[image]\ntotal=8M\n[usr]\nimage=u.img\n", 2,
                    "p.ini:3: [usr]: unknown section; did you mean [user]?"},
        ProjectCase{"UnknownKeyFarFromAll", std::string(kHead) + "colour=blue\n", 2,
                    "p.ini:5: colour: unknown key in [user]"},
        ProjectCase{"KeyOfAnotherSection", std::string(kHead) + "total=16M\n", 2,
                    "p.ini:5: total: unknown key in [user]"},
        ProjectCase{"MisspelledNumberedKey", std::string(kHead) + "fiel2=docs=a.txt\n", 2,
                    "p.ini:5: fiel2: unknown key in [user]; did you mean file2?"},
        ProjectCase{"DuplicateKeyIgnoringCase", std::string(kHead) + "label=A\nLABEL=B\n", 2,
                    "p.ini:6: LABEL: given twice in [user] (first on line 5)"},
        ProjectCase{"RepeatedSection", std::string(kHead) + "[image]\ntotal=16M\n", 2,
                    "p.ini:5: [image]: given twice (first on line 1)"},
        ProjectCase{"RepeatedSectionOtherKeysOtherCase", std::string(kHead) + "[ User ]\nlabel=B\n",
                    2, "p.ini:5: [User]: given twice (first on line 3)"},
        ProjectCase{"NumberedKeyAfterGap", std::string(kHead) + "folder1=a\nfolder3=c\n", 2,
                    "p.ini:6: folder3: [user] has no folder2 (numbered keys count from 1 "
                    "without gaps)"},
        ProjectCase{"NumberedKeyZero", std::string(kHead) + "folder0=a\n", 2,
                    "p.ini:5: folder0: numbered keys count from folder1"},
        ProjectCase{"LineWithoutEquals", std::string(kHead) + "label TYPO\n", 2,
                    "p.ini:5: 'label TYPO' is neither a [section] nor a key=value line"},
        ProjectCase{"KeyBeforeAnySection", "total=8M\n" + std::string(kHead), 2,
                    "p.ini:1: total: a key before the first [section]"},
        ProjectCase{"UnclosedSection", std::string(kHead) + "[system\n", 2,
                    "p.ini:5: '[system': the section name has no closing ']'"},
        ProjectCase{"NulInAValue", std::string(kHead) + "label=A" + std::string(1, '\0') + "B\n", 2,
                    "p.ini:5: the line holds the control byte 0x00 at column 8"},
        ProjectCase{"NulCuttingAPath",
                    "[image]\ntotal=8M\n[user]\nimage=n.img" + std::string(1, '\0') + "evil\n", 2,
                    "p.ini:4: the line holds the control byte 0x00 at column 12"},
        ProjectCase{"EscapeByte", std::string(kHead) + "label=\x1b[31m\n", 2,
                    "p.ini:5: the line holds the control byte 0x1B at column 7"},
        ProjectCase{"JunkAfterSection", "[image] junk\ntotal=8M\n[user]\nimage=u.img\n", 2,
                    "p.ini:1: '[image] junk': only a ';' comment may follow a section header"},
        ProjectCase{"EmptyDir", std::string(kHead) + "dir=\n", 2,
                    "p.ini:5: dir: the value is empty (leave the key out for the default)"},
        ProjectCase{"EmptyQuotedTotal", "[image]\ntotal=\"\"\n[user]\nimage=u.img\n", 2,
                    "p.ini:2: total: the value is empty (leave the key out for the default)"},
        ProjectCase{"EmptyNumberedFile", std::string(kHead) + "file1=\n", 2,
                    "p.ini:5: file1: the value is empty (leave the key out for the default)"},
        ProjectCase{"CommentAfterSectionAndEmptyLabel",
                    "[image] ; the device\ntotal=8M\n[user]\nimage=u.img\nlabel=\n", 1,
                    "Configure 1 8 0 0 [] [] 0"},
        ProjectCase{"ByteOrderMarkCrLfQuotesAndComments",
                    "\xEF\xBB\xBF; device\r\n[Image]\r\n Total = 8M ; flash\r\n"
                    "[USER]\r\nImage=u.img\r\nlabel = \"MY DISK\"\r\n\r\n",
                    1, "Configure 1 8 0 0 [MY DISK] [] 0"}),
    kt48::test::CaseName());

} // namespace
