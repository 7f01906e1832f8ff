// kt48pack: what the commands share: errors that main turns into exit statuses, and argument
// parsing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kt48pack {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1, // the build or the image read failed
    kExitUsage = 2,   // the command line is wrong
};

// A wrong command line; main prints it with a hint to the command's --help.
struct UsageError : std::runtime_error {
    UsageError(const std::string& command, const std::string& message)
        : std::runtime_error(message), command(command) {}
    std::string command;
};

// A failed build or image read; main ends the run with status (diff, like cmp, says 2 for
// trouble, 1 being "they differ").
struct Failure : std::runtime_error {
    explicit Failure(const std::string& message, int status = kExitFailure)
        : std::runtime_error(message), status(status) {}
    int status;
};

// A line for the end of a Failure's message, printed under the error: why it mends the
// refusal and the options that do it ("to leave the links out: --symlinks skip").
std::string Hint(const std::string& why, const std::string& options);

// Walks the arguments of one command: long options with a value as "--name VALUE" or
// "--name=VALUE", flags, positional arguments, "--" ending the options.
class ArgCursor {
  public:
    ArgCursor(std::string command, std::vector<std::string> args)
        : command_(std::move(command)), args_(std::move(args)) {}

    bool Done() const { return index_ >= args_.size(); }
    // True when the next argument is an option (starts with "-" and is not "-" alone).
    bool AtOption() const;
    // The option's name ("--total"); splits off an "=VALUE" part for Value().
    std::string TakeOption();
    // The value of the option just taken. A usage error when it has none, when the next
    // argument is an option ("--user-image --compact": a value that starts with '-' is given
    // as --user-image=VALUE), or when the option already had one: a second --total would
    // silently win over the first.
    std::string Value();
    // The same for an option that adds a value each time it is given (--exclude).
    std::string RepeatableValue();
    // Rejects a value given with "=" to a flag.
    void NoValue();
    std::string TakePositional() { return args_[index_++]; }
    [[noreturn]] void Fail(const std::string& message) const {
        throw UsageError(command_, message);
    }
    // The option just taken is none of the command's; the nearest of those its help names is
    // offered.
    [[noreturn]] void FailUnknownOption(const std::string& help) const;
    const std::string& command() const { return command_; }

  private:
    std::string TakeValue();

    std::string command_;
    std::vector<std::string> args_;
    size_t index_ = 0;
    bool optionsEnded_ = false;
    std::string option_;
    std::optional<std::string> inlineValue_;
    std::map<std::string, std::string> given_; // options that take one value, with it
};

// Every option a help text names ("-h", "--user-dir"), in the order it names them.
std::vector<std::string> OptionsNamedIn(const std::string& help);

// The candidate a mistyped word most likely meant: the same in another case ("BUILD",
// "--JSON"), the only one it begins ("ins", "--dry"; none when it begins several), else the
// nearest by edits (NearestName); empty when none is near.
std::string MeantName(const std::string& word, const std::vector<std::string>& candidates);
// "; did you mean 'build'?" for MeantName's answer, or empty.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// "64", "64M", "64MB", "64MiB" -> 64; "2G" -> 2048. Megabytes of 1,048,576 bytes, up to the
// 32-bit range the plug-in takes.
uint32_t ParseMegabytes(const std::string& text, const std::string& option, ArgCursor& args);
uint32_t ParseUnsigned(const std::string& text, const std::string& option, ArgCursor& args);

} // namespace kt48pack
