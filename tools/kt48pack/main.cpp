// kt48pack: command-line host of the Q31KT48Packer plug-in. The only place where errors become
// messages and exit statuses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/json_document.h"
#include "tools/kt48pack/packer_module.h"
#include "tools/kt48pack/text.h"

namespace {

const char kProgramHelp[] =
    "Usage: kt48pack COMMAND [OPTIONS]\n"
    "\n"
    "Builds the flash-disk images of the KT48 device through the Q31KT48Packer plug-in, and\n"
    "reads images back.\n"
    "\n"
    "Commands:\n"
    "  build     build the user image (and the system image) from host folders and files\n"
    "  inspect   show the layout, volume and tree of an image (read-only)\n"
    "  extract   write the tree of an image into a host folder\n"
    "  check     check the consistency of an image's volume (read-only)\n"
    "  diff      tell why two images differ (read-only)\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help; 'kt48pack help COMMAND' shows a command's options\n"
    "  -V, --version  show the version and the plug-in module it would load\n"
    "\n"
    "Exit status: 0 on success, 1 when a build or an image read fails, 2 for a usage error.\n"
    "With --json a command prints one JSON document, its error included. The manual page\n"
    "kt48pack(1) ('man kt48pack') describes every command, option and document.\n";

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    // It only reads and reports: a closed standard output is its error, never a signal that
    // ends it (build and extract make files, and are stopped by SIGPIPE as by the other stop
    // signals until their outputs are in place).
    bool onlyReports;
};
const Command kCommands[] = {{"build", &kt48pack::RunBuild, false},
                             {"inspect", &kt48pack::RunInspect, true},
                             {"extract", &kt48pack::RunExtract, false},
                             {"check", &kt48pack::RunCheck, true},
                             {"diff", &kt48pack::RunDiff, true}};

// "unknown command 'biuld'; did you mean 'build'?"
std::string UnknownCommand(const std::string& command) {
    if (command.size() > 1 && command[0] == '-') {
        return "unknown option '" + command + "'" +
               kt48pack::DidYouMean(command, kt48pack::OptionsNamedIn(kProgramHelp));
    }
    std::vector<std::string> names = {"help"};
    for (const Command& c : kCommands)
        names.push_back(c.name);
    return "unknown command '" + command + "'" + kt48pack::DidYouMean(command, names);
}

// What a command printed must reach its reader: a standard output that cannot take it (closed,
// full) fails the run, with a word on standard error.
int WithOutputWritten(int status) {
    errno = 0;
    std::cout.flush();
    if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const int error = errno;
    std::cerr << "kt48pack: error: cannot write the standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    return status == kt48pack::kExitSuccess ? kt48pack::kExitFailure : status;
}

// The error on standard error, and with --json also as the document on standard output.
int Refuse(const std::string& command, bool json, int status, const char* kind,
           const std::string& message) {
    std::cerr << "kt48pack: error: " << message << "\n";
    std::string help;
    if (status == kt48pack::kExitUsage) {
        help = command.empty() ? "kt48pack --help" : "kt48pack " + command + " --help";
        std::cerr << "Try '" << help << "'.\n";
    }
    if (json)
        std::cout << kt48pack::ErrorDocument(command, status, kind, message, help);
    return json ? WithOutputWritten(status) : status;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(kt48pack::HostToUtf8(argv[i]));
    std::string command = args.empty() ? std::string() : args.front();
    const bool json = kt48pack::AsksForJson(args);
    std::string known; // the command that runs, for the error's document
    try {
        if (command.empty())
            throw kt48pack::UsageError("", "missing COMMAND");
        // "help COMMAND" is "COMMAND --help".
        if (command == "help" && args.size() > 1) {
            command = args[1];
            args = {command, "--help"};
        }
        if (command == "-h" || command == "--help" || command == "help") {
            std::cout << kProgramHelp;
            return kt48pack::kExitSuccess;
        }
        if (command == "-V" || command == "--version") {
            std::cout << "kt48pack " KT48PACK_VERSION "\n" << kt48pack::ModuleVersionLine() << "\n";
            return kt48pack::kExitSuccess;
        }
        args.erase(args.begin());
        for (const Command& c : kCommands)
            if (command == c.name) {
                known = c.name;
                if (c.onlyReports)
                    kt48::platform::IgnoreBrokenPipes();
                return WithOutputWritten(c.run(args));
            }
        throw kt48pack::UsageError("", UnknownCommand(command));
    } catch (const kt48pack::UsageError& e) {
        return Refuse(e.command, json, kt48pack::kExitUsage, "usage", e.what());
    } catch (const kt48pack::Failure& e) {
        return Refuse(known, json, e.status, "failure", e.what());
    } catch (const std::exception& e) {
        return Refuse(known, json, kt48pack::kExitFailure, "failure", e.what());
    }
}
