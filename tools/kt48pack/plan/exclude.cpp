// kt48pack: the --exclude filter of a registered tree.
#include "tools/kt48pack/plan/exclude.h"

#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Characters rather than bytes or UTF-16 units, so that "?" stands for one character of any
// script and a class can hold one. A byte that is not UTF-8 is a character of its own.
std::u32string Characters(const std::string& utf8) {
    return CodePoints(utf8);
}

int HexDigit(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return int(c - U'0');
    if (c >= U'a' && c <= U'f')
        return int(c - U'a' + 10);
    if (c >= U'A' && c <= U'F')
        return int(c - U'A' + 10);
    return -1;
}

// A pattern's characters with each "\xHH" made the quoted character it names: a byte of 0x80
// and above is the byte (as messages show a name that is not UTF-8), below it the ASCII
// character (as they show a control character); "\u{202E}" the format character it names.
// "\\" and every other quoted pair stay.
std::u32string PatternCharacters(const std::string& utf8) {
    const std::u32string in = Characters(utf8);
    std::u32string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != U'\\' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        const int high = i + 3 < in.size() && in[i + 1] == U'x' ? HexDigit(in[i + 2]) : -1;
        const int low = high >= 0 ? HexDigit(in[i + 3]) : -1;
        out += U'\\';
        size_t close = i + 3;
        char32_t code = 0;
        while (in[i + 1] == U'u' && i + 2 < in.size() && in[i + 2] == U'{' && close < in.size() &&
               close < i + 10 && HexDigit(in[close]) >= 0)
            code = code * 16 + char32_t(HexDigit(in[close++]));
        if (close > i + 3 && close < in.size() && in[close] == U'}') {
            out += code;
            i = close;
            continue;
        }
        if (low >= 0) {
            const char32_t byte = char32_t(high * 16 + low);
            out += byte >= 0x80 ? kEscapedByte + byte : byte;
            i += 3;
        } else {
            out += in[++i];
        }
    }
    return out;
}

enum class Bracket { kNone, kOut, kIn };

// A bracket expression starting at glob[g] == '['; *end is set past its ']'. kNone when the '['
// opens no expression (it is then a plain character, as in fnmatch).
Bracket MatchBracket(const std::u32string& glob, size_t g, char32_t c, size_t* end) {
    size_t i = g + 1;
    const bool negate = i < glob.size() && (glob[i] == U'!' || glob[i] == U'^');
    if (negate)
        ++i;
    auto take = [&]() {
        if (glob[i] == U'\\' && i + 1 < glob.size())
            ++i;
        return glob[i++];
    };
    bool holds = false;
    for (bool first = true; i < glob.size() && (first || glob[i] != U']'); first = false) {
        const char32_t low = take();
        char32_t high = low;
        if (i + 1 < glob.size() && glob[i] == U'-' && glob[i + 1] != U']') {
            ++i;
            high = take();
        }
        holds = holds || (low <= c && c <= high);
    }
    if (i >= glob.size())
        return Bracket::kNone;
    *end = i + 1;
    return holds != negate && c != U'/' ? Bracket::kIn : Bracket::kOut;
}

// "**" is special only as a whole path component, as in "**/x", "a/**" or "a/**/b".
bool IsDoubleStar(const std::u32string& glob, size_t g) {
    return g + 1 < glob.size() && glob[g] == U'*' && glob[g + 1] == U'*' &&
           (g == 0 || glob[g - 1] == U'/') && (g + 2 == glob.size() || glob[g + 2] == U'/');
}

// One step of a glob: a character, "?", a bracket expression, "*", "**/" (no folder or whole
// folders) or a last "**" (everything below).
struct GlobStep {
    enum Kind { kLiteral, kAnyOne, kBracket, kStar, kFolders, kRest } kind;
    char32_t literal = 0;
    size_t at = 0; // kBracket: where its '[' is
};

std::vector<GlobStep> GlobSteps(const std::u32string& glob) {
    std::vector<GlobStep> steps;
    for (size_t g = 0; g < glob.size();) {
        const char32_t p = glob[g];
        size_t end = 0;
        if (IsDoubleStar(glob, g)) {
            steps.push_back({g + 2 == glob.size() ? GlobStep::kRest : GlobStep::kFolders});
            g += 3;
        } else if (p == U'*') {
            steps.push_back({GlobStep::kStar});
            ++g;
        } else if (p == U'[' && MatchBracket(glob, g, 0, &end) != Bracket::kNone) {
            steps.push_back({GlobStep::kBracket, 0, g});
            g = end;
        } else if (p == U'?') {
            steps.push_back({GlobStep::kAnyOne});
            ++g;
        } else if (p == U'\\' && g + 1 < glob.size()) {
            steps.push_back({GlobStep::kLiteral, glob[g + 1]});
            g += 2;
        } else {
            steps.push_back({GlobStep::kLiteral, p});
            ++g;
        }
    }
    return steps;
}

bool TakesOne(const GlobStep& step, const std::u32string& glob, char32_t c) {
    size_t end = 0;
    switch (step.kind) {
    case GlobStep::kLiteral:
        return c == step.literal;
    case GlobStep::kAnyOne:
        return c != U'/';
    case GlobStep::kBracket:
        return MatchBracket(glob, step.at, c, &end) == Bracket::kIn;
    default:
        return false;
    }
}

} // namespace

// Dynamic programming from the pattern's end: after the steps from s on have been taken,
// rest[t] says whether they match text from t to its end. One pass per step, so the time is the
// pattern's length times the text's, whatever the stars (trying each split at each star in turn
// takes exponential time on "a*a*a*...b").
bool GlobMatches(const std::u32string& glob, const std::u32string& text) {
    const std::vector<GlobStep> steps = GlobSteps(glob);
    const size_t n = text.size();
    std::vector<char> rest(n + 1, 0), here(n + 1, 0);
    rest[n] = 1;
    for (size_t s = steps.size(); s-- > 0;) {
        const GlobStep& step = steps[s];
        bool wholeFolders = false; // kFolders: text from t on ends a folder where rest holds
        here[n] = step.kind == GlobStep::kStar || step.kind == GlobStep::kFolders
                      ? rest[n]
                      : step.kind == GlobStep::kRest;
        for (size_t t = n; t-- > 0;) {
            switch (step.kind) {
            case GlobStep::kStar:
                here[t] = rest[t] || (text[t] != U'/' && here[t + 1]);
                break;
            case GlobStep::kFolders:
                wholeFolders = wholeFolders || (text[t] == U'/' && rest[t + 1]);
                here[t] = rest[t] || wholeFolders;
                break;
            case GlobStep::kRest:
                here[t] = 1;
                break;
            default:
                here[t] = rest[t + 1] && TakesOne(step, glob, text[t]);
            }
        }
        rest.swap(here);
    }
    return rest[0];
}

ExcludeFilter::ExcludeFilter(const std::vector<std::string>& patterns) {
    for (const std::string& text : patterns) {
        Pattern p;
        p.glob = PatternCharacters(text);
        while (!p.glob.empty() && p.glob.back() == U'/') {
            p.foldersOnly = true;
            p.glob.pop_back();
        }
        p.anyDepth = p.glob.find(U'/') == std::u32string::npos;
        while (!p.glob.empty() && p.glob.front() == U'/')
            p.glob.erase(0, 1);
        if (!p.glob.empty())
            patterns_.push_back(std::move(p));
    }
}

std::string ExcludePatternFor(const std::string& relative, bool folder) {
    std::string pattern = "/";
    for (const char32_t c : Characters(Typable(relative)))
        pattern += (c == U'*' || c == U'?' || c == U'[' ? "\\" : "") + Utf8Of(c);
    return folder ? pattern + "/" : pattern;
}

bool ExcludeFilter::Excludes(const std::string& relative, bool isFolder) const {
    if (patterns_.empty())
        return false;
    const std::u32string path = Characters(relative);
    const size_t slash = path.rfind(U'/');
    const std::u32string name = slash == std::u32string::npos ? path : path.substr(slash + 1);
    for (const Pattern& p : patterns_)
        if ((isFolder || !p.foldersOnly) && GlobMatches(p.glob, p.anyDepth ? name : path))
            return true;
    return false;
}

} // namespace kt48pack
