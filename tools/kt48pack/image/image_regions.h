// kt48pack: where a byte of an image file lies, in words: the loader area, a field of the
// partition table or of the boot sector, a FAT copy's entry, the root folder area, a data
// cluster.
#pragma once

#include <cstdint>
#include <string>

#include "tools/kt48pack/image/volume_session.h"

namespace kt48pack {

// "boot sector byte 39 (serial number)", "FAT copy 2, the entry of cluster 17", "data cluster
// 5 (byte 100 of it)" for the byte at file offset of an image with layout.
std::string RegionText(const ImageLayout& layout, uint64_t offset);

// The data cluster that holds file offset, or 0 when the offset lies outside the data area.
uint32_t ClusterAt(const ImageLayout& layout, uint64_t offset);

} // namespace kt48pack
