// kt48pack build: what a build prints on standard output: the plan of a dry run, the summary
// of a finished build (as text or as one JSON document), and -v's line per registered file.
#pragma once

#include <string>
#include <vector>

#include "packer/hostextension.h"
#include "tools/kt48pack/plan/build_plan.h"

namespace kt48pack {

// -v: each file of a registration as it goes to the plug-in (on standard error with --json,
// whose standard output is the document).
void ShowRegistration(const Settings& s, const char* volume, const FolderRegistration& r);

// --dry-run: what each image would be, from the checks alone.
void PrintPlan(const Settings& s, const BuildPlan& plan);

// The built images as they came out, read back from imageFiles (where each image of the plan can
// be read now, in its order); nothing with -q (unless --json asked for the document).
void PrintSummary(const Settings& s, const BuildPlan& plan,
                  const std::vector<std::string>& imageFiles, double seconds);

// The cause of a failed build as the plug-in reports it, in words: "the user image: cannot open
// 'tree/a.bin': No such file or directory". A relative host path is one below inputFolder.
std::string FailureText(const PackerFailure& failure, const std::filesystem::path& inputFolder);

} // namespace kt48pack
