// The Debian package that cpack makes, judged by Debian's own tools: lintian finds no error and
// no warning, dpkg installs it into a scratch root and removes it without a trace, and its
// control fields say what apt users need (run-time libraries, bash-completion, every command).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "installed_tree.h"
#include "tools/run.h"

namespace fs = std::filesystem;
using kt48::test::MakePackage;
using kt48::test::Quote;
using kt48::test::ReadAll;
using kt48::test::RunProgram;
using kt48::test::RunResult;
using kt48::test::Shell;

namespace {

// The lines of text that start with one of the prefixes.
std::string LinesStartingWith(const std::string& text, const std::vector<std::string>& prefixes) {
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line))
        for (const std::string& prefix : prefixes)
            if (line.rfind(prefix, 0) == 0)
                found += line + "\n";
    return found;
}

class DebianPackage : public ::testing::Test {
  protected:
    void SetUp() override {
        deb_ = MakePackage(dir_.path());
        ASSERT_FALSE(deb_.empty()) << ReadAll(fs::path(dir_.path()) / "cpack.log");
    }
    kt48::test::TempDir dir_;
    fs::path deb_;
};

// Errors and warnings fail; the informational and pedantic tags are printed for the record.
TEST_F(DebianPackage, PassesLintianWithoutErrorOrWarning) {
    const RunResult r = RunProgram(
        "lintian", {"--fail-on", "error,warning", "--display-info", "--pedantic", deb_.string()},
        dir_.path());
    ASSERT_NE(r.status, 127) << "lintian is not installed (scripts/install-deps installs it)";
    EXPECT_EQ(LinesStartingWith(r.out, {"E: ", "W: "}), "") << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string notes = LinesStartingWith(r.out, {"I: ", "P: ", "X: "});
    std::cout << "lintian's informational tags: " << (notes.empty() ? "none\n" : "\n" + notes);
    RecordProperty("lintian_info", notes);
}

// No maintainer scripts and no conffiles, so `dpkg -r` leaves nothing, not even an 'rc' entry;
// every installed file goes with it.
TEST_F(DebianPackage, InstallsAndRemovesWithoutATrace) {
    const RunResult control = RunProgram("dpkg-deb", {"--info", deb_.string()}, dir_.path());
    ASSERT_EQ(control.status, 0) << control.err;
    for (const char* member : {"preinst", "postinst", "prerm", "postrm", "conffiles", "triggers"})
        EXPECT_EQ(control.out.find(std::string(" ") + member + " "), std::string::npos)
            << member << " in\n"
            << control.out;

    const fs::path root = fs::path(dir_.path()) / "root", admin = root / "var/lib/dpkg";
    fs::create_directories(admin / "info");
    fs::create_directories(admin / "updates");
    kt48::test::WriteAll(admin / "status", "");
    const std::string dpkg = "dpkg --root=" + Quote(root.string()) +
                             " --force-not-root --force-depends --log=/dev/null ";
    ASSERT_EQ(Shell(dpkg + "-i " + Quote(deb_.string()) + " >/dev/null 2>&1"), 0);
    const std::string query = "dpkg-query --admindir=" + Quote(admin.string()) +
                              " -W -f='${db:Status-Abbrev}' kt48pack >" +
                              Quote((root / "status.txt").string()) + " 2>/dev/null";
    EXPECT_EQ(Shell(query), 0);
    EXPECT_EQ(ReadAll(root / "status.txt"), "ii ");
    EXPECT_TRUE(fs::is_regular_file(root / "usr/bin/kt48pack"));

    ASSERT_EQ(Shell(dpkg + "-r kt48pack >/dev/null 2>&1"), 0);
    EXPECT_NE(Shell(query), 0) << "dpkg still knows the package: " << ReadAll(root / "status.txt");
    std::string left;
    if (fs::exists(root / "usr"))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "usr"))
            if (!entry.is_directory())
                left += entry.path().string() + "\n";
    EXPECT_EQ(left, "");
}

// The commands of `kt48pack --help`: the first word of each line of its "Commands:" block.
std::vector<std::string> HelpCommands() {
    kt48::test::TempDir dir;
    const RunResult help = kt48::test::RunKt48pack({"--help"}, dir.path());
    std::istringstream lines(help.out);
    std::string line;
    std::vector<std::string> commands;
    while (std::getline(lines, line) && line != "Commands:") {
    }
    std::smatch m;
    while (std::getline(lines, line) && std::regex_search(line, m, std::regex("^  ([a-z]+) ")))
        commands.push_back(m[1]);
    return commands;
}

// What apt shows and needs: the run-time libraries, the completion's package, a maintainer
// whose address the README names, and a description that lists every command.
TEST_F(DebianPackage, ControlFieldsNameDependenciesMaintainerAndEveryCommand) {
    const RunResult fields = RunProgram("dpkg-deb", {"-f", deb_.string()}, dir_.path());
    ASSERT_EQ(fields.status, 0) << fields.err;
    const std::string& text = fields.out;
    for (const std::string& expected :
         {std::string("Package: kt48pack\n"), std::string("Version: " KT48_PROJECT_VERSION "\n"),
          std::string("libc6"), std::string("libstdc++6"),
          std::string("Recommends: bash-completion\n")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Maintainer: [^<\n]+<([^>\n]+)>\n"))) << text;
    EXPECT_NE(ReadAll(fs::path(KT48_SOURCE_DIR) / "README.md").find(m[1].str()), std::string::npos)
        << m[1] << " is not in README.md";

    const std::vector<std::string> commands = HelpCommands();
    ASSERT_GE(commands.size(), 4u);
    const std::string description = text.substr(text.find("Description: "));
    for (const std::string& command : commands)
        EXPECT_TRUE(std::regex_search(description, std::regex("\n  +" + command + " ")))
            << "the description does not list " << command << ":\n"
            << description;
}

} // namespace
