// Test helper: kt48pack build command lines changed the way a user changes them: an option
// that takes one value replaced where the line has it, a repeatable one or a flag added.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kt48::test {

// Options that take no value, and options that add a value each time they are given.
inline bool IsFlag(const std::string& option) {
    static const std::vector<std::string> flags = {
        "--compact", "--dry-run", "--json", "--strict-names", "-q", "--quiet",
        "-v",        "--verbose", "-h",     "--help"};
    return std::find(flags.begin(), flags.end(), option) != flags.end();
}
inline bool IsRepeatable(const std::string& option) {
    static const std::vector<std::string> repeatable = {
        "--exclude",     "--user-dir",    "--system-dir",   "--user-file",
        "--system-file", "--user-folder", "--system-folder"};
    return std::find(repeatable.begin(), repeatable.end(), option) != repeatable.end();
}

// args with options (as "--name VALUE" pairs and flags) put in: a one-value option replaces the
// value args give it, anything else is added at the end.
inline std::vector<std::string> WithOptions(std::vector<std::string> args,
                                            const std::vector<std::string>& options) {
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        if (IsFlag(option)) {
            if (std::find(args.begin(), args.end(), option) == args.end())
                args.push_back(option);
            continue;
        }
        const std::string value = i + 1 < options.size() ? options[++i] : "";
        auto at = IsRepeatable(option) ? args.end() : std::find(args.begin(), args.end(), option);
        if (at != args.end() && at + 1 != args.end()) {
            *(at + 1) = value;
        } else {
            args.push_back(option);
            args.push_back(value);
        }
    }
    return args;
}

// The words of a POSIX shell line as sh splits them: blanks separate, single quotes keep
// everything, a backslash outside quotes keeps the next character.
inline std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            word += line.substr(i + 1, end - i - 1);
            i = end == std::string::npos ? line.size() : end;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

} // namespace kt48::test
