// Operating-system layer, POSIX backend: a stat result as the platform's FileFacts, for the
// sources that look at files (the open file's handle, the input walk's folders).
#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

namespace kt48::platform::posix {

// Size, identity and times (readable is left as it is).
void FactsOf(const struct stat& st, FileFacts& facts);

} // namespace kt48::platform::posix
