// kt48pack inspect: the command lines that read the volume inspect shows with other tools:
// mtools at the volume's byte offset, and fsck.fat on a copy of the partition cut out by dd.
#pragma once

#include <string>

#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_session.h"

namespace kt48pack {

struct ToolCommands {
    std::string mdir; // "mdir -i IMAGE@@OFFSET ::", MTOOLS_SKIP_CHECK=1 in front where needed
    // "dd if=IMAGE of=IMAGE.volume bs=512 skip=S count=C" (with "&& truncate -s" to the
    // partition's length when the file ends before it); empty for a whole file at offset 0
    std::string cut;
    std::string fsck; // "fsck.fat -n IMAGE.volume" (the image itself when nothing is cut)
};

// For POSIX shells; file is read for the boot sector's disk geometry, which mtools checks.
ToolCommands ToolCommandsFor(ImageFile& file, const std::string& image, const ImageLayout& layout);

} // namespace kt48pack
