// kt48pack: argument parsing shared by the commands.
#include "tools/kt48pack/cli.h"

#include <algorithm>
#include <cctype>

#include "tools/kt48pack/text.h"

namespace kt48pack {

bool ArgCursor::AtOption() const {
    if (optionsEnded_ || Done())
        return false;
    const std::string& a = args_[index_];
    // A lone "-" is not an option but an ordinary argument.
    return a.size() > 1 && a[0] == '-';
}

// Call it only when AtOption() is true, since the index is not checked here. A value left over
// from the previous option is dropped first.
std::string ArgCursor::TakeOption() {
    std::string a = args_[index_++];
    inlineValue_.reset();
    if (a == "--") {
        optionsEnded_ = true;
        return a;
    }
    const size_t eq = a.find('=');
    // Only long options are split, and at the first "=": "--name=a=b" gives the value "a=b".
    // "--name=" gives an empty value, which still counts as given.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        inlineValue_ = a.substr(eq + 1);
        a.resize(eq);
    }
    option_ = a;
    return a;
}

std::string Hint(const std::string& why, const std::string& options) {
    return "\nkt48pack: hint: " + why + ": " + options;
}

std::string ArgCursor::TakeValue() {
    // Using up the inline value keeps it from being taken a second time. It skips the test for a
    // leading dash below, which is why the "=" form can carry such values.
    if (inlineValue_) {
        std::string v = *inlineValue_;
        inlineValue_.reset();
        return v;
    }
    if (Done())
        Fail("option '" + option_ + "' needs a value");
    const std::string& next = args_[index_];
    if (next.size() > 1 && next[0] == '-')
        Fail("option '" + option_ + "' needs a value, but the next argument is the option '" +
             next + "' (a value that starts with '-' is written " + option_ + "=VALUE)");
    return args_[index_++];
}

std::string ArgCursor::Value() {
    std::string value = TakeValue();
    // emplace leaves an earlier entry alone, so on a repeat first still points to the old value
    // and the message can show both.
    const auto [first, fresh] = given_.emplace(option_, value);
    if (!fresh)
        Fail("option '" + option_ + "' is given twice ('" + first->second + "', then '" + value +
             "'); it takes one value");
    return value;
}

std::string ArgCursor::RepeatableValue() {
    return TakeValue();
}

void ArgCursor::FailUnknownOption(const std::string& help) const {
    Fail("unknown option '" + option_ + "'" + DidYouMean(option_, OptionsNamedIn(help)));
}

std::string MeantName(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string upper = ToUpperAscii(word);
    std::vector<std::string> begun;
    for (const std::string& candidate : candidates) {
        const std::string name = ToUpperAscii(candidate);
        if (name == upper)
            return candidate;
        if (!word.empty() && name.compare(0, upper.size(), upper) == 0)
            begun.push_back(candidate);
    }
    // Several begin with it ("ahead": ahead16 and ahead8): none is more likely than another.
    if (!begun.empty())
        return begun.size() == 1 ? begun.front() : std::string();
    return NearestName(word, candidates);
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string meant = MeantName(word, candidates);
    return meant.empty() ? "" : "; did you mean '" + meant + "'?";
}

std::vector<std::string> OptionsNamedIn(const std::string& help) {
    std::vector<std::string> options;
    const auto word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    };
    for (size_t i = 0; i < help.size(); ++i) {
        // A dash starts an option only at the beginning or after one of these characters, so the
        // one inside "short-name" is passed over. "[-q|--quiet]" gives "-q" and "--quiet".
        if (help[i] != '-' ||
            (i > 0 && std::string(" \n[(,|").find(help[i - 1]) == std::string::npos))
            continue;
        size_t end = i + (i + 1 < help.size() && help[i + 1] == '-' ? 2 : 1);
        if (end >= help.size() || !std::isalpha(static_cast<unsigned char>(help[end])))
            continue;
        while (end < help.size() && word(help[end]))
            ++end;
        const std::string option = help.substr(i, end - i);
        if (std::find(options.begin(), options.end(), option) == options.end())
            options.push_back(option);
        // The loop's own step then skips the character that ended the option. That is never a
        // dash, so no option is missed.
        i = end;
    }
    return options;
}

// Options without a value must call this, or the text after "=" would be dropped silently by the
// next TakeOption().
void ArgCursor::NoValue() {
    if (inlineValue_)
        Fail("option '" + option_ + "' takes no value");
}

uint32_t ParseUnsigned(const std::string& text, const std::string& option, ArgCursor& args) {
    if (text.empty())
        args.Fail("option '" + option + "' needs a number");
    uint64_t value = 0;
    int base = 10;
    size_t i = 0;
    // A prefix needs at least one digit after it, so a bare "0x" fails at the "x". A leading zero
    // alone doesn't change the base: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    for (; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            args.Fail("option '" + option + "': '" + text + "' is not a number");
        value = value * base + digit;
        // Checked after each digit, so the 64-bit value stays far from overflow however long the
        // text is.
        if (value > UINT32_MAX)
            args.Fail("option '" + option + "': " + text + " is too large");
    }
    return static_cast<uint32_t>(value);
}

// The result is in megabytes: "512" gives 512 and "2G" gives 2048. Upper and lower case units are
// alike.
uint32_t ParseMegabytes(const std::string& text, const std::string& option, ArgCursor& args) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    std::string unit = text.substr(digits);
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uint64_t factor;
    if (unit.empty() || unit == "M" || unit == "MB" || unit == "MIB")
        factor = 1;
    else if (unit == "G" || unit == "GB" || unit == "GIB")
        factor = 1024;
    else
        args.Fail("option '" + option + "': '" + text +
                  "' is not a size (whole megabytes, optionally with M or G)");
    // Reached by an empty text or a bare unit such as "M"; other text without digits has already
    // failed as a unit.
    if (digits == 0)
        args.Fail("option '" + option + "': '" + text + "' is not a size");
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        value = value * 10 + (text[i] - '0');
        // The limit applies to the scaled value: "4194303G" still fits, "4194304G" is one megabyte
        // too many.
        if (value * factor > UINT32_MAX)
            args.Fail("option '" + option + "': " + text + " is too large");
    }
    return static_cast<uint32_t>(value * factor);
}

} // namespace kt48pack
