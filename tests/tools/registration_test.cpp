// kt48pack build against a stand-in module: what reaches I_Packer (Configure's arguments,
// every folder registration in order) and how a failing Build is reported.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"
#include "stand_in.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

using Fixture = kt48::test::StandInBuild;

// Every folder of the tree in order (each before its subfolders, siblings by byte order),
// empty ones too, files sorted by name; then the single files and folders; the plug-in's
// failure text comes out as kt48pack's error with status 1.
TEST(Registration, TreeInOrderAndPluginFailure) {
    Fixture f;
    fs::create_directories(f.d / "tree" / "b");
    fs::create_directories(f.d / "tree" / "a" / "z");
    fs::create_directories(f.d / "tree" / "a" / "y");
    for (const char* name : {"c.txt", "a.txt", "B.txt"})
        WriteAll(f.d / "tree" / name, name);
    WriteAll(f.d / "tree" / "a" / "z" / "deep.bin", "d");
    WriteAll(f.d / "tree" / "b" / "2.txt", "2");
    WriteAll(f.d / "tree" / "b" / "10.txt", "10");
    WriteAll(f.d / "extra.bin", "x");
    const auto r =
        f.Run({"--total", "8M", "--user-image", "u.img", "--user-label", "LBL", "--user-dir",
               "tree", "--user-file", "docs/img=extra.bin", "--user-folder", "logs"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("kt48pack: error: Fake build failure.\n", r.err);
    EXPECT_EQ("Configure 1 8 0 0 [LBL] [] 0\n"
              "AddUserFolder \\ B.txt|a.txt|c.txt\n"
              "AddUserFolder \\a \n"
              "AddUserFolder \\a\\y \n"
              "AddUserFolder \\a\\z deep.bin\n"
              "AddUserFolder \\b 10.txt|2.txt\n"
              "AddUserFolder \\docs\\img extra.bin\n"
              "AddUserFolder \\logs \n"
              "BuildIn u.img\n"
              "Free\n",
              ReadAll(f.log));
}

// The arguments are the only thing that differs between cases; the files they may name are made
// alike for each of them by the test.
struct ConfigureCase {
    const char* name;
    std::vector<std::string> args;
    const char* configure; // the Configure line the stand-in logs
};

void PrintTo(const ConfigureCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigureArgs : public ::testing::TestWithParam<ConfigureCase> {};

// Lays out a root file and a project for whichever options the case uses, then compares only the
// first logged line, leaving the folder registrations to the other tests.
TEST_P(ConfigureArgs, MapOntoConfigure) {
    Fixture f;
    WriteAll(f.d / "r.txt", "root");
    fs::create_directories(f.d / "proj" / "tree");
    WriteAll(f.d / "proj" / "tree" / "t.txt", "t");
    WriteAll(f.d / "proj" / "p.ini", "[image]\ntotal=1G ; the device\nmode=inside\n"
                                     "[user]\nimage=out/u.img\nlabel=PROJ\ndir=tree\n");
    const auto r = f.Run(GetParam().args);
    EXPECT_EQ(1, r.status) << r.err;
    const std::string log = ReadAll(f.log);
    EXPECT_EQ(GetParam().configure, log.substr(0, log.find('\n'))) << log;
}

// The logged numbers are mode, total, reserved and system size in MiB, then the user label, the
// system label and the format code. So 2G, 100M and 1GiB give 2048 100 1024, and a bare 8 equals
// 8M. A root file alone gives code 1; 553648129 is 0x21000001, that same 1 plus 0x21000000 for
// --fat 16 with --cluster 64. OptionsOverrideProject replaces label and mode but keeps the
// project's 1024, so options win key by key.
INSTANTIATE_TEST_SUITE_P(
    Options, ConfigureArgs,
    ::testing::Values(
        ConfigureCase{
            "Defaults", {"--total", "8", "--user-image", "u.img"}, "Configure 1 8 0 0 [] [] 0"},
        ConfigureCase{"SizesWithSuffixes",
                      {"--total", "2G", "--reserved", "100M", "--system", "1GiB", "--system-image",
                       "s.img", "--user-image", "u.img", "--mode", "ahead8"},
                      "Configure 2 2048 100 1024 [] [] 0"},
        ConfigureCase{"ForcedFatClusterAndRoot",
                      {"--total", "600M", "--user-image", "u.img", "--fat", "16", "--cluster", "64",
                       "--root-file", "r.txt", "--root-in", "user", "--mode", "inside"},
                      "Configure 0 600 0 0 [] [] 553648129"},
        ConfigureCase{"RootFileDefaultsToUser",
                      {"--total", "8M", "--user-image", "u.img", "--root-file", "r.txt"},
                      "Configure 1 8 0 0 [] [] 1"},
        ConfigureCase{"RawFormatCode",
                      {"--total", "8M", "--user-image", "u.img", "--format-code", "0x100",
                       "--system-label", "SYS"},
                      "Configure 1 8 0 0 [] [SYS] 256"},
        ConfigureCase{
            "ProjectFile", {"--project", "proj/p.ini"}, "Configure 0 1024 0 0 [PROJ] [] 0"},
        ConfigureCase{"OptionsOverrideProject",
                      {"--project", "proj/p.ini", "--user-label", "CLI", "--mode", "ahead16"},
                      "Configure 1 1024 0 0 [CLI] [] 0"}),
    kt48::test::CaseName());

// Relative paths of a project file are relative to its folder, not to the current one.
TEST(Registration, ProjectPathsRelativeToProjectFile) {
    Fixture f;
    fs::create_directories(f.d / "proj" / "tree");
    WriteAll(f.d / "proj" / "tree" / "t.txt", "t");
    WriteAll(f.d / "proj" / "p.ini", "[image]\ntotal=8M\n[user]\nimage=out/u.img\ndir=tree\n"
                                     "file1=docs=tree/t.txt\nfolder1=empty\n");
    const auto r = f.Run({"--project", "proj/p.ini"});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("Configure 1 8 0 0 [] [] 0\n"
              "AddUserFolder \\ t.txt\n"
              "AddUserFolder \\docs t.txt\n"
              "AddUserFolder \\empty \n"
              "BuildIn u.img\nFree\n",
              ReadAll(f.log));
    EXPECT_TRUE(fs::is_directory(f.d / "proj" / "out")) << "the image's folder is created";
}

// The progress line: on a terminal (a pseudo-terminal from script(1)) a build that takes more
// than a second shows it on standard error; with standard error in a file, nothing.
TEST(Registration, ProgressLineOnTerminalOnly) {
    Fixture f;
    fs::create_directories(f.d / "tree");
    WriteAll(f.d / "tree" / "big.bin", std::string(2 << 20, 'b'));
    const std::vector<std::string> args = {"--total", "8M",         "--user-image",
                                           "u.img",   "--user-dir", "tree"};
    std::vector<std::string> full = {"build", "--module", KT48_FAKE_PACKER};
    full.insert(full.end(), args.begin(), args.end());
    const auto plain = RunKt48pack(full, f.d.string(), {"KT48_FAKE_SLOW_BUILD=1"});
    EXPECT_EQ(std::string::npos, plain.err.find("copying")) << plain.err;
    EXPECT_TRUE(fs::exists(f.d / "u.img")) << "the slow build ran";

    fs::remove(f.d / "u.img");
    std::string command = "env KT48_FAKE_SLOW_BUILD=1 " + kt48::test::Quote(KT48PACK_EXE) +
                          " build --module " + kt48::test::Quote(KT48_FAKE_PACKER);
    for (const std::string& a : args)
        command += " " + kt48::test::Quote(a);
    const fs::path typescript = f.d / "typescript";
    ASSERT_EQ(0,
              kt48::test::Shell("cd " + kt48::test::Quote(f.d.string()) + " && script -qfec " +
                                kt48::test::Quote(command) + " /dev/null >" +
                                kt48::test::Quote(typescript.string()) + " 2>&1 </dev/null; true"));
    const std::string shown = ReadAll(typescript);
    // The stand-in reports 16 files of 128 KiB.
    EXPECT_NE(std::string::npos, shown.find("kt48pack: user image: copying ")) << shown;
    EXPECT_NE(std::string::npos, shown.find("/16 files, ")) << shown;
    EXPECT_NE(std::string::npos, shown.find(" of 2.0 MiB (")) << shown;
}

} // namespace
