// kt48pack diff: why two images differ. Both are read through the volume session and walk
// that inspect and check use, one after the other (the FAT library mounts one image at a time
// here): the first walk keeps a small record per entry (its fields and content SHA-256), the
// second compares each of its entries with it as it comes. Differences go to a sink as they are
// found, in this order: layout, volume fields, the trees, and, when nothing else differs but the
// bytes do, where they differ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kt48pack/image/finding.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/image/volume_walk.h"

namespace kt48pack {

class DiffSink {
  public:
    virtual ~DiffSink() = default;
    // A difference: kind (a stable word), the paths it concerns, a sentence.
    virtual void Difference(const Finding& difference) = 0;
};

// One of the two images: what reading it gave.
struct DiffSide {
    std::string path;
    ImageFile file;
    ImageLayout layout;
    uint32_t fatEntry1 = 0;        // the FAT's entry 1 (its clean bits)
    std::vector<Finding> findings; // what is wrong with its volume
    WalkTotals totals;
};

struct DiffResult {
    uint64_t differences = 0;
    // What is worth saying but no difference: file lengths that differ only in zeros, entries
    // not compared because one side is damaged.
    std::vector<Finding> notes;
};

// Compares image a with image b; Failure when either cannot be opened or holds no volume.
DiffResult DiffImages(DiffSide& a, DiffSide& b, DiffSink& sink);

} // namespace kt48pack
