// kt48pack: one thing wrong with a volume, as inspect, check and extract report it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt48pack {

// What kind of wrong (a stable word, for --json), the paths it concerns (as the listing shows
// them; none for the volume as a whole), the cluster where it applies, and a sentence that says
// it (the paths quoted in it).
struct Finding {
    std::string kind;
    std::vector<std::string> paths;
    int64_t cluster = -1; // -1: none
    std::string text;
};

} // namespace kt48pack
