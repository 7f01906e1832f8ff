// kt48pack: SHA-256 of what a walked file holds on its volume, and of a file or byte range on
// the host, for inspect --hash, diff and the build manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cu/sha256.h"
#include "platform/platform.h"
#include "tools/kt48pack/image/volume_walk.h"

namespace kt48pack {

class ImageFile;

// The file of a walk item, read through its cursor on the mounted volume. None for a folder or
// for a file whose chain does not hold its size (its findings say why).
std::optional<C_CUSha256::Digest> HashWalkedFile(const WalkItem& item);

// Bytes [offset, offset + count) of an image file (zeros past its end); none on a read error.
std::optional<C_CUSha256::Digest> HashImageRange(ImageFile& file, uint64_t offset, uint64_t count);

// A host file read through one handle: its digest and size; none (error set) when it cannot be
// read, or when it is not the file expected names (a check saw another there).
std::optional<C_CUSha256::Digest> HashHostFile(const std::string& hostPath,
                                               const kt48::platform::FileIdentity* expected,
                                               uint64_t& size, std::string& error);

} // namespace kt48pack
