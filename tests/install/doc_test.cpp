// The manual page and the shell completion against the program's own help: every command and
// option kt48pack lists is documented and completed, the page renders cleanly, and the bash
// completion answers what a user typing would expect.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "tools/kt48pack/plan/build_options.h"
#include "tools/run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::RunProgram;
using kt48::test::RunResult;

namespace {

const fs::path kToolDir = fs::path(KT48_SOURCE_DIR) / "tools/kt48pack";
const fs::path kManPage = kToolDir / "doc/kt48pack.1";
const fs::path kBashCompletion = kToolDir / "completion/kt48pack.bash";
const fs::path kZshCompletion = kToolDir / "completion/_kt48pack";

std::string Help(const std::vector<std::string>& args) {
    kt48::test::TempDir dir;
    const RunResult r = RunKt48pack(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The commands of the program's help: the first word of each line of its "Commands:" block.
std::vector<std::string> Commands(const std::string& help) {
    std::vector<std::string> commands;
    std::istringstream lines(help);
    std::string line;
    bool inBlock = false;
    const std::regex entry(R"(^  ([a-z][a-z0-9-]*)(\s|$))");
    while (std::getline(lines, line)) {
        if (line == "Commands:") {
            inBlock = true;
        } else if (inBlock) {
            std::smatch m;
            if (!std::regex_search(line, m, entry))
                break;
            commands.push_back(m[1]);
        }
    }
    return commands;
}

// Every option named in a text: "-h", "--user-dir" (a word that starts with one or two dashes
// after a blank, a bracket, a brace, a quote, zsh's '*' of a repeatable option or the start of
// a line).
std::set<std::string> Options(const std::string& text) {
    std::set<std::string> options;
    const std::regex option(R"((?:^|[\s\[({,|'"=*])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
    return options;
}

// Every word of a text, for finding command names.
std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    const std::regex word("[A-Za-z][A-Za-z0-9]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
         it != std::sregex_iterator(); ++it)
        words.insert(it->str());
    return words;
}

// The page's text as roff writes a dash: "\-" is a plain minus sign.
std::string ManPageText() {
    return std::regex_replace(ReadAll(kManPage), std::regex(R"(\\-)"), "-");
}

struct DocumentCase {
    const char* name;
    std::string (*text)();
};

void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryOption : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(EveryOption, OfTheHelpAndOfEveryCommandIsInTheDocument) {
    const std::string document = GetParam().text();
    ASSERT_FALSE(document.empty());
    const std::set<std::string> options = Options(document), words = Words(document);

    const std::string programHelp = Help({"--help"});
    const std::vector<std::string> commands = Commands(programHelp);
    ASSERT_GE(commands.size(), 3u) << "no Commands: block in\n" << programHelp;
    std::vector<std::pair<std::string, std::string>> helps{{"kt48pack --help", programHelp}};
    for (const std::string& command : commands) {
        EXPECT_TRUE(words.count(command)) << "command " << command << " is missing";
        // build's options are held to their table (BuildOptions below), value by value.
        if (command != "help" && command != "build")
            helps.emplace_back("kt48pack " + command + " --help", Help({command, "--help"}));
    }
    for (const auto& [where, help] : helps)
        for (const std::string& option : Options(help))
            EXPECT_TRUE(options.count(option)) << option << " of '" << where << "' is missing";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, EveryOption,
    ::testing::Values(DocumentCase{"ManualPage", &ManPageText},
                      DocumentCase{"BashCompletion", [] { return ReadAll(kBashCompletion); }},
                      DocumentCase{"ZshCompletion", [] { return ReadAll(kZshCompletion); }}),
    kt48::test::CaseName());

// ---------------------------------------------------------------------------------------------
// build's option table (tools/kt48pack/plan/build_options.cpp), row by row: the manual page
// describes every option, and both completions offer it and what its value takes. A failure
// says what to add where.

using kt48pack::BuildOption;
using kt48pack::OptionCompletion;
using kt48pack::OptionValue;

std::vector<std::string> NamesOf(const BuildOption& row) {
    std::vector<std::string> names;
    std::istringstream words(row.names);
    for (std::string name; words >> name;)
        names.push_back(name);
    return names;
}

// What the bash completion offers for the words after "kt48pack build", in folder files.
std::set<std::string> BashOffers(const std::vector<std::string>& words, const fs::path& files) {
    std::string all = " kt48pack build";
    for (const std::string& w : words)
        all += " " + kt48::test::Quote(w);
    const std::string script = "source " + kt48::test::Quote(kBashCompletion.string()) + "\ncd " +
                               kt48::test::Quote(files.string()) + "\nCOMP_WORDS=(" + all +
                               ")\nCOMP_CWORD=" + std::to_string(words.size() + 1) +
                               "\n_kt48pack\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const RunResult r = RunProgram("bash", {"-c", script}, files.parent_path().string());
    std::set<std::string> offered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            offered.insert(line);
    return offered;
}

// What bash should offer for a value, in a folder holding x.txt, p.ini and the folder d.
std::set<std::string> BashExpects(const BuildOption& row) {
    std::set<std::string> words;
    switch (row.completion) {
    case OptionCompletion::kChoice: {
        std::istringstream choices(row.choices());
        for (std::string w; choices >> w;)
            words.insert(w);
        return words;
    }
    case OptionCompletion::kFile:
    case OptionCompletion::kModuleFile:
        return {"d", "p.ini", "x.txt"};
    case OptionCompletion::kProjectFile:
        return {"d", "p.ini"};
    case OptionCompletion::kFolder:
        return {"d"};
    case OptionCompletion::kNothing:
        break;
    }
    return words;
}

// The zsh argument of an option and how it completes its value, as _kt48pack_build gives them.
std::string ZshArgument(const BuildOption& row) {
    const std::vector<std::string> names = NamesOf(row);
    if (names.size() > 1) {
        std::string group;
        for (const std::string& n : names)
            group += (group.empty() ? "{" : ",") + n;
        return group + "}'[";
    }
    const char* repeat = row.kind == OptionValue::kEach ? "*" : "";
    return "'" + std::string(repeat) + names[0] + (row.kind == OptionValue::kNone ? "[" : "=[");
}
std::string ZshValue(const BuildOption& row) {
    switch (row.completion) {
    case OptionCompletion::kChoice:
        return ":(" + row.choices() + ")'";
    case OptionCompletion::kFile:
    case OptionCompletion::kModuleFile:
    case OptionCompletion::kProjectFile:
        return ":_files";
    case OptionCompletion::kFolder:
        return ":_files -/'";
    case OptionCompletion::kNothing:
        break;
    }
    return row.kind == OptionValue::kNone ? "]'" : ": '";
}

TEST(BuildOptions, EveryRowIsInTheManualPageAndBothCompletions) {
    kt48::test::TempDir dir;
    const fs::path d = fs::path(dir.path()) / "files";
    fs::create_directories(d / "d");
    kt48::test::WriteAll(d / "x.txt", "");
    kt48::test::WriteAll(d / "p.ini", "");
    std::vector<std::string> manLines;
    {
        std::istringstream page(ManPageText());
        for (std::string line; std::getline(page, line);)
            if (!line.empty() && line[0] == '.')
                manLines.push_back(line + " ");
    }
    const std::string zsh = ReadAll(kZshCompletion);
    const std::string zshBuild = zsh.substr(0, zsh.find("_kt48pack_inspect()"));
    for (const BuildOption& row : kt48pack::BuildOptions()) {
        if (row.names == nullptr)
            continue; // a project key of its own
        for (const std::string& name : NamesOf(row)) {
            const bool described = std::any_of(manLines.begin(), manLines.end(), [&](auto& l) {
                return l.find(" " + name + " ") != std::string::npos ||
                       l.find(" " + name + "\"") != std::string::npos;
            });
            EXPECT_TRUE(described)
                << "add '.B " << name << "' (.BI with its value) and what it does "
                << "to the build options of " << kManPage.string();
            const std::set<std::string> offered = BashOffers({name}, d);
            EXPECT_TRUE(offered.count(name))
                << "add " << name << " to the opts of build in " << kBashCompletion.string();
        }
        const std::string first = NamesOf(row)[0];
        if (row.kind != OptionValue::kNone) {
            EXPECT_EQ(BashExpects(row), BashOffers({first, ""}, d))
                << "complete the value of " << first << " in the 'case \"$prev\"' of build in "
                << kBashCompletion.string();
        }
        const size_t at = zshBuild.find(ZshArgument(row));
        const std::string line =
            at == std::string::npos ? "" : zshBuild.substr(at, zshBuild.find('\n', at) - at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "add " << ZshArgument(row) << "...] to _kt48pack_build in "
                          << kZshCompletion.string();
            continue;
        }
        EXPECT_NE(std::string::npos, line.find(ZshValue(row)))
            << "complete the value of " << first << " with " << ZshValue(row) << " in '" << line
            << "' of " << kZshCompletion.string();
    }
}

// groff's own checks (-ww: every warning) find nothing, and the page names the program's
// version.
TEST(ManualPage, RendersWithoutWarningsAndNamesTheVersion) {
    kt48::test::TempDir dir;
    const RunResult r = RunProgram("groff", {"-man", "-ww", "-z", kManPage.string()}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const RunResult version = RunKt48pack({"--version"}, dir.path());
    const std::string first = version.out.substr(0, version.out.find('\n'));
    EXPECT_NE(ReadAll(kManPage).find("\"" + first + "\""), std::string::npos)
        << "the .TH line names another version than '" << first << "'";
}

TEST(ZshCompletion, Parses) {
    kt48::test::TempDir dir;
    const RunResult r = RunProgram("zsh", {"-n", kZshCompletion.string()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------------------------
// The bash completion run as bash runs it: COMP_WORDS and COMP_CWORD set, the function called.

struct BashCase {
    const char* name;
    std::vector<std::string> words; // the command line, the last word being completed
    std::vector<std::string> expected;
};

void PrintTo(const BashCase& c, std::ostream* os) {
    *os << c.name;
}

class BashCompletion : public ::testing::TestWithParam<BashCase> {};

TEST_P(BashCompletion, Offers) {
    const BashCase& c = GetParam();
    kt48::test::TempDir dir;
    std::string words;
    for (const std::string& w : c.words)
        words += " " + kt48::test::Quote(w);
    const std::string script = "source " + kt48::test::Quote(kBashCompletion.string()) +
                               "\nCOMP_WORDS=(" + words +
                               ")\nCOMP_CWORD=" + std::to_string(c.words.size() - 1) +
                               "\n_kt48pack\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const RunResult r = RunProgram("bash", {"-c", script}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> offered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            offered.push_back(line);
    EXPECT_EQ(offered, c.expected) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletion,
    ::testing::Values(
        BashCase{
            "Commands", {"kt48pack", ""}, {"build", "inspect", "extract", "check", "diff", "help"}},
        BashCase{"CommandPrefix", {"kt48pack", "ex"}, {"extract"}},
        BashCase{"ProgramOptions", {"kt48pack", "--"}, {"--help", "--version"}},
        BashCase{"BuildOptionPrefix",
                 {"kt48pack", "build", "--system-"},
                 {"--system-image", "--system-label", "--system-dir", "--system-file",
                  "--system-folder"}},
        BashCase{
            "ModeValues", {"kt48pack", "build", "--mode", ""}, {"inside", "ahead16", "ahead8"}},
        BashCase{"ValueAfterEquals", {"kt48pack", "build", "--fat", "=", "3"}, {"32"}},
        BashCase{"NoValueForASize", {"kt48pack", "build", "--total", ""}, {}},
        BashCase{"InspectOptions",
                 {"kt48pack", "inspect", "x.img", "--"},
                 {"--json", "--hash", "--quiet", "--verbose", "--help"}},
        BashCase{"DiffOptions",
                 {"kt48pack", "diff", "a.img", "b.img", "--"},
                 {"--json", "--quiet", "--help"}},
        BashCase{"ExtractOptions", {"kt48pack", "extract", "--f"}, {"--force"}},
        BashCase{"HelpTakesACommand", {"kt48pack", "help", "i"}, {"inspect"}}),
    kt48::test::CaseName());

} // namespace
