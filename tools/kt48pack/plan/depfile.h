// kt48pack build --depfile: the inputs of a build as a make rule, for make and ninja to rebuild
// the images exactly when one of them changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/kt48pack/plan/build_plan.h"

namespace kt48pack {

// What gcc -MD -MP writes for an object: "IMAGES: INPUTS" with the images as they were given
// (the user image first, then the system image), then an empty rule for each input, so that make
// does not stop at an input that has gone. The inputs are absolute, each once: the project file,
// the loader, the root file, every folder each tree scan listed (a file added or removed changes
// one of them) and every registered file. Throws Failure for a path that make and ninja cannot both
// read back.
std::string DepfileText(const BuildPlan& plan, const std::optional<std::filesystem::path>& project);

// A depfile ready to be written: its path made absolute before the build (which may work in
// another folder), and its text.
struct Depfile {
    std::filesystem::path file;
    std::string text;
};

// Before the build: the Depfile, once its path is known to be none of the images and none of
// the inputs, and to lie in a folder that exists. Throws Failure otherwise.
Depfile PrepareDepfile(const std::filesystem::path& file, const BuildPlan& plan,
                       const std::optional<std::filesystem::path>& project);

// A file a build writes beside its images (option names it, as "--depfile"): its path made
// absolute, once it is known to be none of the images and none of the inputs, and to lie in a
// folder that exists. Throws Failure otherwise.
std::filesystem::path CheckExtraOutput(const char* option, const std::filesystem::path& file,
                                       const BuildPlan& plan,
                                       const std::optional<std::filesystem::path>& project);

// After the build: the text written beside the file and renamed onto it, so that the file holds
// its old rule or the whole new one; only a regular file is replaced. Throws Failure when that
// fails.
void WriteDepfile(const Depfile& depfile);

// One path as both read it in a rule: a space as "\ " (with the backslashes before it doubled),
// '#' and ':' as "\#" and "\:", '$' as "$$". Throws Failure for a path that cannot be written so:
// a line break or tab, a backslash at its end or before '#' or ':' (make and ninja differ there).
std::string DepfileWord(const std::string& path);

} // namespace kt48pack
