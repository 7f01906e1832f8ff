// kt48pack: the findings of a volume as a whole, beside those of its entries (volume_walk.h):
// the boot sector (dirty flag, backup copy), the FAT copies and the clean bit, FSInfo, the
// labels of the boot sector and the root folder, and the FAT entries no chain holds (lost
// clusters) or that name no cluster.
#pragma once

#include <string>

#include "fatvol/fat.h"
#include "tools/kt48pack/image/volume_walk.h"

namespace kt48pack {

// What the boot sector's geometry holds that readers take in different ways (a FAT count
// past 2, a root area that is not whole sectors): where the data lies is then uncertain.
void CheckGeometry(const FatGeometry& geometry, WalkVisitor& visitor);
// The boot sector's flags, extended signature and backup, FSInfo, the reserved FAT entries, the
// clean bit and the FAT copies.
void CheckBootSector(const FatGeometry& geometry, WalkVisitor& visitor);
// The boot sector's label against the root folder's first label entry (null: none).
void CheckLabels(const FatGeometry& geometry, const std::string* rootLabel, WalkVisitor& visitor);
// Every FAT entry once the tree is walked: in use but in no chain (map), or naming no cluster.
void CheckFat(const FatGeometry& geometry, const ClusterMap& map, WalkVisitor& visitor);

} // namespace kt48pack
