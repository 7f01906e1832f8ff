// kt48pack's command line: help, version, usage errors (status 2) and bad paths (status 1),
// each with its message.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// Each row is one run of the program. The args go in as they stand, status must match exactly, and
// message may be any part of the chosen stream, so a row holds only the words that matter to it.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Compared as text with "out"; any other value selects standard error.
    const char* stream; // "out" or "err"
    const char* message;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure,
// where it would otherwise print the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

// Relative names in the rows mean entries of this folder, which is filled anew for each row.
// "missing.img" is never written, so the rows that use it reach the failure to open. The checks
// are EXPECTs, so a wrong status does not hide a wrong message.
TEST_P(Usage, StatusAndMessage) {
    const UsageCase& c = GetParam();
    kt48::test::TempDir dir;
    // 'J' is 0x4A, or 74, the sectors per cluster that the InspectNotAnImage row expects in its
    // message, so the letter and that row must change together. With 4096 bytes the file also ends
    // before bytes 8192 and 16384, the other two places the message names for a partition table.
    WriteAll(fs::path(dir.path()) / "junk.img", std::string(4096, 'J'));
    WriteAll(fs::path(dir.path()) / "plain.txt", "a file");
    const auto r = RunKt48pack(c.args, dir.path());
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    const std::string& text = std::string(c.stream) == "out" ? r.out : r.err;
    EXPECT_NE(std::string::npos, text.find(c.message)) << "out: " << r.out << "\nerr: " << r.err;
    // Only rows with status 2 are held to the hint; for a bad path nothing is said about it either
    // way. The command before "--help" is left out of the search, so one check serves the hints of
    // the program and of its commands.
    if (c.status == 2) {
        EXPECT_NE(std::string::npos, r.err.find("--help'.")) << "a usage error gives a hint";
    }
}

// The name of each row becomes part of a test name, so it must be unique here and made of letters,
// digits and underscores. In the UnknownCommand row the line break after 'pack' is part of the
// check: it proves that no "did you mean" follows, while 'biuld' must bring one.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Usage,
    ::testing::Values(
        UsageCase{"ProgramHelp", {"--help"}, 0, "out", "Usage: kt48pack COMMAND"},
        UsageCase{"Version", {"--version"}, 0, "out", "kt48pack 1."},
        UsageCase{"InspectHelp", {"inspect", "--help"}, 0, "out", "Usage: kt48pack inspect"},
        UsageCase{"ExtractHelp", {"extract", "-h"}, 0, "out", "Usage: kt48pack extract"},
        UsageCase{"BuildHelp", {"build", "--help"}, 0, "out", "Usage: kt48pack build"},
        UsageCase{"HelpOfACommand", {"help", "build"}, 0, "out", "Usage: kt48pack build"},
        UsageCase{"HelpOfInspect", {"help", "inspect"}, 0, "out", "Usage: kt48pack inspect"},
        UsageCase{"HelpAlone", {"help"}, 0, "out", "Usage: kt48pack COMMAND"},
        UsageCase{"HelpOfAnUnknownCommand", {"help", "pack"}, 2, "err", "unknown command 'pack'"},
        UsageCase{"NoCommand", {}, 2, "err", "kt48pack: error: missing COMMAND"},
        UsageCase{"UnknownCommand", {"pack"}, 2, "err", "unknown command 'pack'\n"},
        UsageCase{"MistypedCommand",
                  {"biuld"},
                  2,
                  "err",
                  "kt48pack: error: unknown command 'biuld'; did you mean 'build'?"},
        UsageCase{"MistypedCommandAfterHelp",
                  {"help", "inpsect"},
                  2,
                  "err",
                  "unknown command 'inpsect'; did you mean 'inspect'?"},
        UsageCase{"MistypedProgramOption",
                  {"--verison"},
                  2,
                  "err",
                  "unknown option '--verison'; did you mean '--version'?"},
        UsageCase{"MistypedInspectOption",
                  {"inspect", "x.img", "--jsno"},
                  2,
                  "err",
                  "unknown option '--jsno'; did you mean '--json'?"},
        UsageCase{"MistypedExtractOption",
                  {"extract", "x.img", "d", "--froce"},
                  2,
                  "err",
                  "unknown option '--froce'; did you mean '--force'?"},
        UsageCase{"InspectNoImage", {"inspect"}, 2, "err", "missing IMAGE"},
        UsageCase{"InspectTwoImages", {"inspect", "a", "b"}, 2, "err", "one IMAGE only"},
        UsageCase{"InspectUnknownOption",
                  {"inspect", "x.img", "--xml"},
                  2,
                  "err",
                  "unknown option '--xml'"},
        UsageCase{"FlagWithValue",
                  {"inspect", "x.img", "--json=yes"},
                  2,
                  "err",
                  "option '--json' takes no value"},
        UsageCase{"ExtractNoDest", {"extract", "x.img"}, 2, "err", "missing DEST"},
        UsageCase{
            "ExtractExtra", {"extract", "x.img", "d", "e"}, 2, "err", "unexpected argument 'e'"},
        UsageCase{"InspectMissingFile",
                  {"inspect", "missing.img"},
                  1,
                  "err",
                  "kt48pack: error: cannot open 'missing.img' for reading"},
        UsageCase{"InspectNotAnImage",
                  {"inspect", "junk.img"},
                  1,
                  "err",
                  "'junk.img': no partition table at byte 0, 8192 or 16384, and sector 0 is no "
                  "FAT boot sector: boot sector byte 13 (sectors per cluster) is 74"},
        UsageCase{"InspectFolder", {"inspect", "."}, 1, "err", "kt48pack: error:"},
        UsageCase{"ExtractMissingFile",
                  {"extract", "missing.img", "out"},
                  1,
                  "err",
                  "cannot open 'missing.img' for reading"}),
    kt48::test::CaseName());

} // namespace
