// kt48pack build: what it refuses before the plug-in runs, each with the option or file at
// fault and its exit status (2: the command line, 1: a file, a size, a name).
#include <gtest/gtest.h>

#include <filesystem>

#include "command_line.h"
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// One refused command line. The cases fill the members by position, so a new member belongs at the
// end with a default, or each case below has to change.
struct CheckCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Looked for anywhere in stderr, so a case gives only the part that matters to it. A line end
    // in the text pins the end of the message: "unknown option '--colour'\n" also proves that no
    // "did you mean" follows on that line.
    const char* message;
    // Entries are NAME=value. The default lets a case that needs no environment of its own stop
    // after the message.
    std::vector<std::string> env = {};
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of CheckCase.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: the files are made in the test body, anew for each case, so that no case sees
// what another one left behind.
class BuildCheck : public ::testing::TestWithParam<CheckCase> {};

// Fixture files in the test's folder: loader.bin (300 bytes), big.bin (9000 bytes), tree/ with
// two files, clash/ with A.txt and a.TXT, dotted/.hidden, large/ with a 2 MiB file.
TEST_P(BuildCheck, RefusesWithMessage) {
    const CheckCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    WriteAll(d / "loader.bin", std::string(300, 'L'));
    // Larger than the 8192 bytes of the loader area in mode ahead8, which LoaderTooLarge expects
    // to read together with the 9000. A change of this size has to be made in that message too.
    WriteAll(d / "big.bin", std::string(9000, 'B'));
    // Serves several cases: the folder stands where a file is wanted (LoaderIsFolder,
    // ImageIsFolder), one.txt is an input that the image would replace (ImageOverwritesInput), and
    // sub/two.txt is put into the root twice (RootFileClashesWithTree).
    fs::create_directories(d / "tree" / "sub");
    WriteAll(d / "tree" / "one.txt", "1");
    WriteAll(d / "tree" / "sub" / "two.txt", "2");
    fs::create_directories(d / "clash");
    WriteAll(d / "clash" / "A.txt", "a");
    // Differs from A.txt in case only. This needs a host folder that tells the two apart;
    // elsewhere this write would land in the first file and NamesClashIgnoringCase would have no
    // clash to find.
    WriteAll(d / "clash" / "a.TXT", "b");
    fs::create_directories(d / "dotted");
    WriteAll(d / "dotted" / ".hidden", "h");
    fs::create_directories(d / "large");
    // 2 << 20 is 2097152 bytes, exactly 2048 clusters of 1024 bytes. TreeDoesNotFit expects that
    // count against the 1991 clusters of a 2 MB volume.
    WriteAll(d / "large" / "blob.bin", std::string(2 << 20, 'X'));
    // Beyond the 259 bytes the plug-in takes once it is made absolute, whatever the temp folder.
    const fs::path deep = d / "long" / std::string(200, 'd') / std::string(60, 'e');
    // The relative path alone is long enough: "long/" (5) + 200 + 1 + 60 makes 266 bytes, and
    // "/loader.bin" brings it to 277. Two long folders are used rather than one because common
    // file systems take at most 255 bytes for a single name.
    fs::create_directories(deep);
    WriteAll(deep / "loader.bin", "L");
    // For ForbiddenLabelInProject: the loader named here exists, and the '*' in the label is what
    // the case expects to be refused, with the project file, section and key in the message.
    WriteAll(d / "p.ini", "[image]\ntotal=64M\nloader=loader.bin\n[user]\nimage=u.img\n"
                          "label=BAD*LABEL\n");
    // The test's folder is the working folder of the run, so the relative names in the cases mean
    // the files made above.
    const auto r = RunKt48pack(c.args, dir.path(), c.env);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    // Says something for the cases whose user image is u.img. One that names another image, such
    // as LongImagePath, is checked by its status and message only.
    EXPECT_FALSE(fs::exists(d / "u.img")) << "nothing is built after a refusal";
}

// Enough for a build by itself, so that what a case adds, in options or environment, is what gets
// refused. EpochNotANumber adds no option at all, just a SOURCE_DATE_EPOCH.
const std::vector<std::string> kBase = {"build",  "--total",      "8M",   "--mode",
                                        "inside", "--user-image", "u.img"};
// The added options may name one that kBase already has: BadMode gives --mode again and expects
// the complaint about its value, not the one about an option given twice. Cases about repeated or
// missing options therefore spell out their whole command line, as RepeatedTotal and NoTotal do.
std::vector<std::string> Base(const std::vector<std::string>& more) {
    return kt48::test::WithOptions(kBase, more);
}

// Many messages hold numbers that follow from the arguments, so change both together. A bare size
// counts in MB: SizesDoNotAddUp asks for 6 + 4 = 10 MB of 8, and NoRoomForUser reserves all 8 and
// leaves 0. EpochBefore1980 gives 0, a valid number that means 1970, so it gets the message about
// the range and not the one for 'yesterday'. Empty paths are refused with status 2, as faults of
// the command line, while a path that names nothing usable gives 1.
INSTANTIATE_TEST_SUITE_P(
    Checks, BuildCheck,
    ::testing::Values(
        CheckCase{"NoTotal", {"build", "--user-image", "u.img"}, 2, "missing --total"},
        CheckCase{"NoUserImage", {"build", "--total", "8M"}, 2, "missing --user-image"},
        CheckCase{"NoSystemImage", Base({"--system", "2"}), 2, "missing --system-image"},
        CheckCase{"BadSize", Base({"--reserved", "1.5G"}), 2,
                  "option '--reserved': '1.5G' is not a size"},
        CheckCase{"HugeSize", Base({"--system", "99999999G"}), 2, "is too large"},
        CheckCase{"BadMode", Base({"--mode", "behind"}), 2,
                  "--mode: 'behind' is not one of inside, ahead16, ahead8"},
        CheckCase{"ClusterWithoutFat", Base({"--cluster", "32"}), 2,
                  "--cluster needs --fat 16 or --fat 32"},
        CheckCase{"FormatCodeAndFat", Base({"--format-code", "0x1000001", "--fat", "16"}), 2,
                  "give it or --fat, not both"},
        CheckCase{"FormatCodePlacesMissingRootFile", Base({"--format-code", "1"}), 2,
                  "--format-code places a root file, but --root-file is missing"},
        CheckCase{"RootInWithoutFile", Base({"--root-in", "user"}), 2,
                  "--root-in needs --root-file"},
        CheckCase{"FileWithoutFolder", Base({"--user-file", "one.txt"}), 2,
                  "--user-file: 'one.txt' is not FOLDER=FILE"},
        CheckCase{"SystemFilesWithoutImage", Base({"--system-dir", "tree"}), 2,
                  "system files are given but no system image is built"},
        CheckCase{"SystemImageWithoutSystem", Base({"--system-image", "s.img"}), 2,
                  "--system-image is given but no system image is built (--system is 0)"},
        CheckCase{"UnknownOption", Base({"--user-lable", "X"}), 2,
                  "unknown option '--user-lable'; did you mean '--user-label'?"},
        CheckCase{"UnknownOptionFarFromAll", Base({"--colour", "X"}), 2,
                  "unknown option '--colour'\n"},
        CheckCase{"RepeatedTotal",
                  {"build", "--total", "8M", "--user-image", "u.img", "--total", "16M"},
                  2,
                  "option '--total' is given twice ('8M', then '16M'); it takes one value"},
        CheckCase{"RepeatedWithEquals",
                  {"build", "--total=8M", "--user-image", "u.img", "--user-image=v.img"},
                  2,
                  "option '--user-image' is given twice ('u.img', then 'v.img')"},
        CheckCase{"OptionWhereAValueIsExpected",
                  {"build", "--total", "8M", "--user-image", "--compact"},
                  2,
                  "option '--user-image' needs a value, but the next argument is the option "
                  "'--compact' (a value that starts with '-' is written --user-image=VALUE)"},
        CheckCase{"ShortOptionWhereAValueIsExpected",
                  {"build", "--total", "-q", "--user-image", "u.img"},
                  2,
                  "option '--total' needs a value, but the next argument is the option '-q'"},
        CheckCase{"QuietAndVerbose", Base({"-q", "-v"}), 2, "-q and -v contradict each other"},
        CheckCase{"EpochNotANumber",
                  Base({}),
                  2,
                  "SOURCE_DATE_EPOCH='yesterday' is not",
                  {"SOURCE_DATE_EPOCH=yesterday"}},
        CheckCase{
            "EpochBefore1980", Base({}), 2, "lies outside 1980-2107", {"SOURCE_DATE_EPOCH=0"}},
        CheckCase{"MissingLoader", Base({"--loader", "nope.bin"}), 1,
                  "--loader: 'nope.bin' does not exist"},
        CheckCase{"LoaderIsFolder", Base({"--loader", "tree"}), 1,
                  "--loader: 'tree' is not a regular file"},
        CheckCase{"LoaderTooLarge", Base({"--mode", "ahead8", "--loader", "big.bin"}), 1,
                  "'big.bin' is 9000 bytes; the loader area of mode ahead8 holds 8192"},
        CheckCase{"MissingRootFile", Base({"--root-file", "nope.txt"}), 1,
                  "--root-file: 'nope.txt' does not exist"},
        CheckCase{"RootFileForMissingSystem",
                  Base({"--root-file", "loader.bin", "--root-in", "system"}), 1,
                  "--root-in: the root file goes into the system image, but --system is 0"},
        CheckCase{"MissingUserDir", Base({"--user-dir", "nowhere"}), 1,
                  "--user-dir: 'nowhere' is not a folder"},
        CheckCase{"MissingUserFile", Base({"--user-file", "docs=nope.txt"}), 1, "does not exist"},
        CheckCase{"ForbiddenLabel", Base({"--user-label", "A:B"}), 1,
                  "--user-label: the label 'A:B' holds a character volume labels cannot"},
        CheckCase{"ForbiddenLabelInProject",
                  {"build", "--project", "p.ini"},
                  1,
                  "p.ini [user] label: the label 'BAD*LABEL'"},
        CheckCase{"MissingProject",
                  {"build", "--project", "none.ini"},
                  1,
                  "--project: cannot read 'none.ini'"},
        CheckCase{"SizesDoNotAddUp",
                  Base({"--reserved", "6", "--system", "4M", "--system-image", "s.img"}), 1,
                  "the sizes do not add up: reserved 6 MB + system 4 MB exceed total 8 MB"},
        CheckCase{"NoRoomForUser", Base({"--reserved", "8"}), 1, "no room for the user image"},
        CheckCase{"NamesClashIgnoringCase", Base({"--user-dir", "clash"}), 1,
                  "both become \\a.TXT"},
        CheckCase{"RootFileClashesWithTree",
                  Base({"--root-file", "tree/sub/two.txt", "--user-file", "/=tree/sub/two.txt"}), 1,
                  "(--root-file) both become \\two.txt"},
        CheckCase{"DotName", Base({"--user-dir", "dotted"}), 1,
                  "'dotted/.hidden': names that start or end with a dot cannot be stored on this "
                  "volume\nkt48pack: hint: to leave out the names the volume cannot store: "
                  "--exclude '.*'"},
        CheckCase{"EmptyUserImage",
                  {"build", "--total", "8M", "--user-image", ""},
                  2,
                  "--user-image: the path is empty"},
        CheckCase{"EmptyLoader", Base({"--loader", ""}), 2, "--loader: the path is empty"},
        CheckCase{"LongLoaderPath",
                  Base({"--loader", "long/" + std::string(200, 'd') + "/" + std::string(60, 'e') +
                                        "/loader.bin"}),
                  1, "/loader.bin': the path is "},
        CheckCase{"LongTreeFilePath", Base({"--user-dir", "long"}), 1,
                  "bytes long as the plug-in gets it"},
        CheckCase{"LongImagePath",
                  Base({"--user-image",
                        "long/" + std::string(200, 'd') + "/" + std::string(60, 'e') + "/u.img"}),
                  1, "; the plug-in takes at most 259"},
        CheckCase{"BadSymlinkPolicy", Base({"--symlinks", "sometimes"}), 2,
                  "--symlinks: 'sometimes' is not one of inside, follow, skip, error"},
        CheckCase{"TreeDoesNotFit",
                  {"build", "--total", "2M", "--mode", "inside", "--user-image", "u.img",
                   "--user-dir", "large"},
                  1,
                  "user tree needs 2.0 MiB, user volume holds 1.9 MiB (2048 clusters of 1024 bytes "
                  "needed, 1991 in the volume)"},
        CheckCase{"Fat32TooSmall", Base({"--fat", "32", "--cluster", "16"}), 1,
                  "cannot be formatted: FAT32 with 16 sectors per cluster gives"},
        CheckCase{"ImageOverwritesInput",
                  {"build", "--total", "8M", "--user-image", "tree/one.txt", "--user-dir", "tree"},
                  1,
                  "the user image would overwrite"},
        CheckCase{"ImageIsFolder",
                  {"build", "--total", "8M", "--user-image", "tree"},
                  1,
                  "tree' is a folder"},
        CheckCase{"MissingModule", Base({"--module", "no/such/module.so"}), 1,
                  "module 'no/such/module.so' not found (use --module PATH)"},
        CheckCase{"NotAModule", Base({"--module", "loader.bin"}), 1, "cannot load module"}),
    kt48::test::CaseName());

} // namespace
