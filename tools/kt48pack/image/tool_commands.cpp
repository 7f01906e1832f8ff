// kt48pack inspect: other tools' command lines for the volume inspect shows.
#include "tools/kt48pack/image/tool_commands.h"

#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Boot sector fields of the disk geometry a BIOS once used; the library reads no volume by
// them, mtools refuses a volume whose sectors per track or heads are 0, or whose sector count
// is no multiple of the sectors per track, unless MTOOLS_SKIP_CHECK is set.
constexpr uint64_t kSectorsPerTrackAt = 24;
constexpr uint64_t kHeadsAt = 26;

bool MtoolsRefusesGeometry(ImageFile& file, const ImageLayout& layout) {
    uint8_t field[4] = {};
    if (!file.ReadAt(layout.volumeOffset + kSectorsPerTrackAt, field, sizeof field))
        return true;
    const uint32_t sectorsPerTrack = field[0] | uint32_t(field[1]) << 8;
    const uint32_t heads = field[kHeadsAt - kSectorsPerTrackAt] |
                           uint32_t(field[kHeadsAt - kSectorsPerTrackAt + 1]) << 8;
    return sectorsPerTrack == 0 || heads == 0 ||
           layout.geometry.totalSectors % sectorsPerTrack != 0;
}

} // namespace

ToolCommands ToolCommandsFor(ImageFile& file, const std::string& image, const ImageLayout& layout) {
    ToolCommands commands;
    commands.mdir = std::string(MtoolsRefusesGeometry(file, layout) ? "MTOOLS_SKIP_CHECK=1 " : "") +
                    "mdir -i " + ShellWord(image + "@@" + std::to_string(layout.volumeOffset)) +
                    " ::";
    // The partition as the table gives it; a volume without a table is as long as it says.
    const uint64_t sectors = layout.kind == ImageLayout::Kind::Table
                                 ? layout.partitions[layout.chosen].sectors
                                 : layout.geometry.totalSectors;
    const uint64_t end = layout.volumeOffset + sectors * kSectorBytes;
    if (layout.volumeOffset == 0 && file.length() >= end) {
        commands.fsck = "fsck.fat -n " + ShellWord(image);
        return commands;
    }
    // fsck.fat reads the volume to its last sector: a file that ends before it (the zeros of
    // its tail left out) gets them back.
    const std::string cut = ShellWord(image + ".volume");
    commands.cut = "dd if=" + ShellWord(image) + " of=" + cut +
                   " bs=" + std::to_string(kSectorBytes) +
                   " skip=" + std::to_string(layout.volumeOffset / kSectorBytes) +
                   " count=" + std::to_string(sectors) +
                   (file.length() < end
                        ? " && truncate -s " + std::to_string(sectors * kSectorBytes) + " " + cut
                        : "");
    commands.fsck = "fsck.fat -n " + cut;
    return commands;
}

} // namespace kt48pack
