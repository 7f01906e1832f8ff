// kt48pack: warnings and notes on standard error, as loud as -q and -v ask; the warnings of a
// run are also kept for the JSON summary.
#pragma once

#include <string>
#include <vector>

namespace kt48pack {

enum class Verbosity {
    kQuiet,   // -q: nothing but errors
    kNormal,  // warnings, notes, the summary and the progress line
    kVerbose, // -v: also each file as it is registered, every problem of a refused tree
};

void SetVerbosity(Verbosity verbosity);
Verbosity CurrentVerbosity();
inline bool Quiet() {
    return CurrentVerbosity() == Verbosity::kQuiet;
}
inline bool Verbose() {
    return CurrentVerbosity() == Verbosity::kVerbose;
}

// "kt48pack: warning: TEXT" (not with -q); kept for Warnings().
void Warn(const std::string& text);
// "kt48pack: note: TEXT" (not with -q).
void Note(const std::string& text);
// Every warning of this run, in order.
const std::vector<std::string>& Warnings();

} // namespace kt48pack
