// kt48pack: the commands main dispatches to; each takes the arguments after its name and
// returns the exit status (errors it cannot handle leave as UsageError or Failure).
#pragma once

#include <string>
#include <vector>

namespace kt48pack {

int RunBuild(const std::vector<std::string>& args);   // build_command.cpp
int RunInspect(const std::vector<std::string>& args); // image/inspect_command.cpp
int RunExtract(const std::vector<std::string>& args); // image/extract_command.cpp
int RunCheck(const std::vector<std::string>& args);   // image/check_command.cpp
int RunDiff(const std::vector<std::string>& args);    // image/diff_command.cpp

} // namespace kt48pack
