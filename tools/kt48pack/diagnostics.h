// kt48pack: warnings and notes on standard error, as loud as -q and -v ask; the warnings of a
// run are also kept for the JSON summary.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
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

// While one lives, warnings and notes are neither shown nor kept and refusals list every
// problem: a plan tried again with a refusal's hints followed tells only through its refusal.
class Rehearsal {
  public:
    Rehearsal();
    ~Rehearsal();
    Rehearsal(const Rehearsal&) = delete;
    Rehearsal& operator=(const Rehearsal&) = delete;

  private:
    Verbosity verbosity_;
};

// Problems a line each, so that thousands of one kind do not bury the others: after the first
// kListedPerKind of a kind (unless -v) the rest are counted, and Finish says how many.
constexpr size_t kListedPerKind = 20;
class ProblemLines {
  public:
    // Each line is written as prefix + line.
    ProblemLines(std::ostream& out, std::string prefix) : out_(out), prefix_(std::move(prefix)) {}
    void Add(const std::string& kind, const std::string& line);
    // "… and 6172 more of kind exists (-v shows all)", a line for each kind that had more.
    void Finish();

  private:
    std::ostream& out_;
    std::string prefix_;
    std::vector<std::pair<std::string, size_t>> seen_; // per kind in the order met, its count
};

} // namespace kt48pack
