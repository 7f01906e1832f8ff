// kt48pack build: a refusal's hints followed before they are shown, so that what they say holds
// once the user follows them: the size each names is the one that fits with every other hint
// of the run followed, and the whole command line that then builds is shown, an option the
// user gave replaced rather than given twice.
#pragma once

#include <string>
#include <vector>

#include "tools/kt48pack/plan/build_options.h"
#include "tools/kt48pack/plan/build_plan.h"

namespace kt48pack {

// PlanBuild for the command line argv (build's arguments) that gave s; a refusal's hints come
// out followed as above.
void PlanBuildFollowingHints(const std::vector<std::string>& argv, const Settings& s,
                             ArgCursor& args, BuildPlan& plan);

// The command line as the shell in use reads it back: POSIX sh quoting, cmd.exe's on Windows.
std::string ShellCommandLine(const std::vector<std::string>& words);

} // namespace kt48pack
