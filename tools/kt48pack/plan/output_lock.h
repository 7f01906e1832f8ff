// kt48pack build: one build at a time writes into an image folder, and what a build that ended
// without its clean-up left there is removed.
#pragma once

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "tools/kt48pack/plan/build_plan.h"

namespace kt48pack {

// Holds the lock of every image folder of the plan until it is destroyed (or the process ends):
// a second build of images in those folders waits for it, or with wait false fails at once
// naming the image and the process that holds it. Folders are locked in the order of their
// paths, so that two builds never wait for each other. Once they are held, the temporary image
// files beside the images that no build is writing any more (a build that was killed) are
// removed: files at the temporary names of the images that hold an image's partition table.
class OutputLock {
  public:
    OutputLock(const BuildPlan& plan, bool wait);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

  private:
    struct Held;
    std::vector<std::unique_ptr<Held>> held_;
};

} // namespace kt48pack
