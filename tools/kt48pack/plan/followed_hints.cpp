// kt48pack build: a refusal's hints, followed in rehearsal before they are shown.
#include "tools/kt48pack/plan/followed_hints.h"

#include <algorithm>
#include <optional>

#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

const char kHintLine[] = "\nkt48pack: hint: ";
// A hint whose reason begins so is another way to the same end, not one more mend.
const char kAlternative[] = "or ";
// Each round follows the hints the last plan gave; a tree's mends take a few.
constexpr int kMaxRounds = 6;

struct HintLine {
    std::string why, options;
};

std::vector<HintLine> HintsOf(const std::string& message) {
    std::vector<HintLine> hints;
    for (size_t at = message.find(kHintLine); at != std::string::npos;) {
        const size_t start = at + sizeof kHintLine - 1;
        at = message.find(kHintLine, start);
        const std::string line = message.substr(start, at == std::string::npos ? at : at - start);
        const size_t colon = line.find(": -");
        if (colon != std::string::npos)
            hints.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    return hints;
}

// The words of a hint's options, as ShellWord quoted them.
std::vector<std::string> Words(const std::string& options) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false, escaped = false;
    for (const char c : options) {
        if (escaped) {
            word += c;
            escaped = false;
        } else if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                word += c;
        } else if (c == '\'') {
            quoted = inWord = true;
        } else if (c == '\\') {
            escaped = inWord = true;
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

// A hint cut short ("… and 30 more") cannot be followed from its text.
bool Cut(const std::vector<HintLine>& hints) {
    return std::any_of(hints.begin(), hints.end(), [](const HintLine& h) {
        return h.options.find("\u2026 and ") != std::string::npos;
    });
}

const BuildOption* OptionNamed(const std::string& name) {
    for (const BuildOption& row : BuildOptions()) {
        if (row.names == nullptr)
            continue;
        const std::string names = std::string(" ") + row.names + " ";
        if (names.find(" " + name + " ") != std::string::npos)
            return &row;
    }
    return nullptr;
}

// Where in argv each option of row stands: index and count of words.
std::vector<std::pair<size_t, size_t>> Occurrences(const std::vector<std::string>& argv,
                                                   const BuildOption* row) {
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < argv.size() && argv[i] != "--"; ++i) {
        const size_t eq = argv[i].find('=');
        const BuildOption* here = OptionNamed(argv[i].substr(0, eq));
        const size_t words =
            here != nullptr && here->kind != OptionValue::kNone && eq == std::string::npos ? 2 : 1;
        if (here == row)
            found.emplace_back(i, words);
        i += words - 1;
    }
    return found;
}

// The hint's options put into argv: a one-value option or a flag replaces the one given, a
// repeatable one is added unless given the same already. Returns whether argv changed.
bool Follow(std::vector<std::string>& argv, const std::string& options) {
    const std::vector<std::string> words = Words(options);
    bool changed = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const BuildOption* row = OptionNamed(words[i]);
        if (row == nullptr)
            return changed; // prose, not an option
        std::vector<std::string> option = {words[i]};
        if (row->kind != OptionValue::kNone && i + 1 < words.size())
            option.push_back(words[++i]);
        const auto given = Occurrences(argv, row);
        const bool same = std::any_of(given.begin(), given.end(), [&](const auto& at) {
            return std::equal(option.begin(), option.end(), argv.begin() + at.first,
                              argv.begin() + at.first + at.second);
        });
        if (same && (row->kind == OptionValue::kEach || given.size() == 1))
            continue;
        // In the place of the one given, so that the line reads as the user wrote it.
        size_t place = size_t(std::find(argv.begin(), argv.end(), "--") - argv.begin());
        if (row->kind != OptionValue::kEach)
            for (auto at = given.rbegin(); at != given.rend(); ++at) {
                argv.erase(argv.begin() + at->first, argv.begin() + at->first + at->second);
                place = at->first;
            }
        argv.insert(argv.begin() + place, option.begin(), option.end());
        changed = true;
    }
    return changed;
}

bool SetsSize(const HintLine& h) {
    const std::vector<std::string> words = Words(h.options);
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& w) { return w == "--total" || w == "--system"; });
}

// Whether both hints begin with the same option that takes one value ("--total 13M", "--total
// 17M"), so that the later replaces the earlier.
bool SetSameOption(const HintLine& a, const HintLine& b) {
    const std::vector<std::string> first = Words(a.options), second = Words(b.options);
    const BuildOption* row = first.empty() ? nullptr : OptionNamed(first[0]);
    return row != nullptr && row->kind != OptionValue::kEach && !second.empty() &&
           OptionNamed(second[0]) == row;
}

// The refusal of the build argv asks for, or none when it would be planned; nothing is written
// and nothing said.
std::optional<std::string> Refusal(const std::vector<std::string>& argv) {
    const Rehearsal quiet;
    try {
        ArgCursor args("build", argv);
        Settings s;
        if (ParseBuildCommandLine(args, s) == Parsed::kHelpShown)
            return std::string();
        s.dryRun = true;
        if (s.project)
            MergeProject(*s.project, args, s);
        BuildPlan plan;
        PlanBuild(s, args, plan);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// The hints of one way to a build, followed round by round: the mends first, a size only once
// no other mend is left, so that it is the size of what is then kept.
struct Road {
    std::vector<std::string> argv;
    std::vector<HintLine> followed;
    bool builds = false;
};

Road Travel(std::vector<std::string> argv, std::vector<HintLine> hints) {
    Road road{std::move(argv), {}, false};
    for (int round = 0; round < kMaxRounds && !hints.empty(); ++round) {
        const bool mendsLeft =
            std::any_of(hints.begin(), hints.end(), [](const HintLine& h) { return !SetsSize(h); });
        bool changed = false;
        for (const HintLine& h : hints) {
            if (mendsLeft == SetsSize(h))
                continue;
            changed = Follow(road.argv, h.options) || changed;
            road.followed.push_back(h);
        }
        if (!changed)
            return road;
        const std::optional<std::string> refusal = Refusal(road.argv);
        if (!refusal) {
            road.builds = true;
            return road;
        }
        hints.clear();
        for (const HintLine& h : HintsOf(*refusal))
            if (h.why.rfind(kAlternative, 0) != 0)
                hints.push_back(h);
    }
    return road;
}

// The keys of the project file that a hint's option overrides: those the file gives (the
// setting is there, the command line does not give it).
std::string OverriddenKeys(const Road& road, const std::vector<std::string>& argv,
                           const Settings& s) {
    std::string keys;
    for (const HintLine& h : road.followed)
        for (const std::string& word : Words(h.options)) {
            const BuildOption* row = OptionNamed(word);
            if (row == nullptr || row->project.section == nullptr || row->given == nullptr ||
                !row->given(s) || !Occurrences(argv, row).empty())
                continue;
            const std::string key =
                std::string(row->project.key) + " in [" + row->project.section + "]";
            if (keys.find(key) == std::string::npos)
                keys += (keys.empty() ? "" : ", ") + key;
        }
    return keys;
}

std::string CommandHint(const std::string& why, const Road& road, const Settings& s,
                        const std::vector<std::string>& argv) {
    std::vector<std::string> words = {"kt48pack", "build"};
    words.insert(words.end(), road.argv.begin(), road.argv.end());
    std::string text = why;
    const std::string keys = s.project ? OverriddenKeys(road, argv, s) : "";
    if (!keys.empty())
        text += " (its options override " + keys + " of " + ShownPath(*s.project) +
                "; or change the file)";
    return Hint(text, ShellCommandLine(words));
}

// The refusal's text with its hints as they hold once followed.
std::string FollowedRefusal(const std::string& message, const std::vector<std::string>& argv,
                            const Settings& s) {
    const std::vector<HintLine> given = HintsOf(message);
    std::vector<HintLine> hints = given;
    if (Cut(hints)) {
        const std::optional<std::string> whole = Refusal(argv);
        if (!whole)
            return message;
        hints = HintsOf(*whole);
    }
    std::vector<HintLine> mends, alternatives;
    for (const HintLine& h : hints)
        (h.why.rfind(kAlternative, 0) == 0 ? alternatives : mends).push_back(h);
    const Road main = Travel(argv, mends);
    if (!main.builds && alternatives.empty())
        return message;
    std::string text = message.substr(0, message.find(kHintLine));
    const std::vector<HintLine>& shown = main.builds ? main.followed : mends;
    for (auto h = shown.begin(); h != shown.end(); ++h) {
        // A size a later round named again is shown only as that one.
        if (std::any_of(h + 1, shown.end(),
                        [&](const HintLine& later) { return SetSameOption(*h, later); }))
            continue;
        // A list the refusal cut stays cut (the command line holds it whole); the others are
        // quoted as the command line is, for the shell in use.
        const auto cut = std::find_if(given.begin(), given.end(), [&](const HintLine& g) {
            return g.why == h->why && Cut({g});
        });
        text +=
            Hint(h->why, cut != given.end() ? cut->options : ShellCommandLine(Words(h->options)));
    }
    if (main.builds && !main.followed.empty())
        text += CommandHint("every hint above followed", main, s, argv);
    for (const HintLine& alternative : alternatives) {
        std::vector<HintLine> road = {alternative};
        road.insert(road.end(), mends.begin(), mends.end());
        // Neither a size nor a mend of the option the alternative sets ("or --mode inside" in
        // the place of "--mode ahead16") goes with it.
        road.erase(std::remove_if(road.begin() + 1, road.end(),
                                  [&](const HintLine& h) {
                                      return SetsSize(h) || SetSameOption(alternative, h);
                                  }),
                   road.end());
        const Road other = Travel(argv, road);
        // "or" only after another way.
        const bool first = text.find(kHintLine) == std::string::npos;
        const std::string why =
            first ? alternative.why.substr(sizeof kAlternative - 1) : alternative.why;
        text += other.builds ? CommandHint(why, other, s, argv) : Hint(why, alternative.options);
    }
    return text;
}

} // namespace

std::string ShellCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
#ifdef _WIN32
        // cmd.exe and the C runtime's splitting: double quotes (which also keep * and ? from the
        // runtime's wildcard expansion), a quote inside as \".
        std::string quoted = word;
        if (word.empty() || word.find_first_of(" \t\"&|<>^%()*?") != std::string::npos) {
            quoted = "\"";
            for (const char c : word)
                quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
            quoted += "\"";
        }
#else
        const std::string quoted = ShellWord(word);
#endif
        line += (line.empty() ? "" : " ") + quoted;
    }
    return line;
}

void PlanBuildFollowingHints(const std::vector<std::string>& argv, const Settings& s,
                             ArgCursor& args, BuildPlan& plan) {
    try {
        PlanBuild(s, args, plan);
    } catch (const Failure& refused) {
        const std::string message = refused.what();
        if (message.find(kHintLine) == std::string::npos)
            throw;
        throw Failure(FollowedRefusal(message, argv, s), refused.status);
    }
}

} // namespace kt48pack
