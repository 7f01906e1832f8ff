// kt48pack: warnings and notes on standard error.
#include "tools/kt48pack/diagnostics.h"

#include <iostream>

namespace kt48pack {

namespace {

// One run of the program, one command: its loudness and its warnings are the process's.
struct Diagnostics {
    Verbosity verbosity = Verbosity::kNormal;
    std::vector<std::string> warnings;
};

Diagnostics& State() {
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
    State().warnings.push_back(text);
    if (!Quiet())
        std::cerr << "kt48pack: warning: " << text << "\n";
}

void Note(const std::string& text) {
    if (!Quiet())
        std::cerr << "kt48pack: note: " << text << "\n";
}

const std::vector<std::string>& Warnings() {
    return State().warnings;
}

} // namespace kt48pack
