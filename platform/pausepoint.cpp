// Operating-system layer: the pause points of a build do nothing outside the test builds, which
// link their own definition instead of this object file.
#include "platform/platform.h"

namespace kt48::platform {

void PausePoint(const char*) {}

} // namespace kt48::platform
