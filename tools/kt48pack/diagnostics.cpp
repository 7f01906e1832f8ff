// kt48pack: warnings and notes on standard error.
#include "tools/kt48pack/diagnostics.h"

#include <algorithm>
#include <iostream>

namespace kt48pack {

namespace {

// One run of the program, one command: its loudness and its warnings are the process's.
struct Diagnostics {
    Verbosity verbosity = Verbosity::kNormal;
    std::vector<std::string> warnings;
    bool rehearsing = false;
};

Diagnostics& State() {
    // Function-local static: built on the first call, so a use during another file's static
    // initialisation still finds it constructed.
    static Diagnostics state;
    return state;
}

} // namespace

void SetVerbosity(Verbosity verbosity) {
    State().verbosity = verbosity;
}

Verbosity CurrentVerbosity() {
    return State().verbosity;
}

void Warn(const std::string& text) {
    // A muted warning is dropped before it is stored, so Warnings() holds nothing from a
    // rehearsal.
    if (State().rehearsing)
        return;
    // Stored before the test for -q: a quiet run shows no warning but still has it for the JSON
    // summary.
    State().warnings.push_back(text);
    if (!Quiet())
        std::cerr << "kt48pack: warning: " << text << "\n";
}

void Note(const std::string& text) {
    if (!Quiet() && !State().rehearsing)
        std::cerr << "kt48pack: note: " << text << "\n";
}

const std::vector<std::string>& Warnings() {
    return State().warnings;
}

// The initialiser reads the old verbosity before the body raises it; the destructor puts that
// value back.
Rehearsal::Rehearsal() : verbosity_(CurrentVerbosity()) {
    State().rehearsing = true;
    SetVerbosity(Verbosity::kVerbose);
}

Rehearsal::~Rehearsal() {
    SetVerbosity(verbosity_);
    State().rehearsing = false;
}

void ProblemLines::Add(const std::string& kind, const std::string& line) {
    // A linear search keeps the kinds in the order first met, which is the order Finish reports
    // them in.
    auto at =
        std::find_if(seen_.begin(), seen_.end(), [&](const auto& k) { return k.first == kind; });
    if (at == seen_.end())
        at = seen_.insert(seen_.end(), {kind, 0});
    // The count rises first and for every line, shown or not: the 20th line of a kind is written,
    // the 21st only counted, and after 25 Finish reports 5 more.
    if (++at->second <= kListedPerKind || Verbose())
        out_ << prefix_ << line << "\n";
}

void ProblemLines::Finish() {
    for (const auto& [kind, count] : seen_)
        if (count > kListedPerKind && !Verbose())
            out_ << prefix_ << "\u2026 and " << count - kListedPerKind << " more of kind " << kind
                 << " (-v shows all)\n";
    // Emptied so that lines added after Finish are counted from zero again.
    seen_.clear();
}

} // namespace kt48pack
