// kt48pack: the findings of a volume as a whole.
#include "tools/kt48pack/image/volume_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fatvol/layout.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Looks for faults in a volume's geometry, boot sector, labels and FAT, and hands each one to the
// visitor as a Finding. The four public checks can be called separately. They take the facts
// already read into FatGeometry and, where these do not suffice, ask the library by this drive
// name, so the volume has to be open under it. CheckFat also needs the map of clusters that the
// walk met in chains, and so comes after a full walk. When a read or comparison fails, no finding
// is made of the failure itself.
const char16_t kDrive[] = u"A:";
// FAT32 systems keep the clean bit as bit 27 of entry 1, the top of its 28 bits (the library's
// own status bits stand above them); FAT16 keeps it in bit 15; FAT12 has none.
constexpr uint32_t kFat32CleanBit = 0x08000000;
// What a formatter writes where no label was given: it counts as none.
const char kNoName[] = "NO NAME    ";

// Fills in a Finding with no paths, since these faults belong to the volume and not to an entry.
// cluster is -1 where no FAT entry is concerned.
void Found(WalkVisitor& visitor, const char* kind, int64_t cluster, const std::string& text) {
    visitor.Found(Finding{kind, {}, cluster, text});
}

// Unpadded, so 248 gives 0xF8. The longest text, 0x and eight digits with the final NUL, takes 11
// of the 16 bytes.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Compares the other FAT copies with the active one and reports one finding per differing copy.
// Copies count from 0 in the code and from 1 in the text: with activeFat 0, a difference in copy 1
// reads "FAT copy 2 differs from the active copy 1".
void CheckFatCopies(const FatGeometry& g, WalkVisitor& visitor) {
    for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
        FatCopyDifference d{};
        // The active copy is ruled out before the library is called. A comparison that fails is
        // passed over like one that finds no difference.
        if (copy == g.activeFat || FatCompareFatCopy(kDrive, copy, &d) != FatOk || d.entries == 0)
            continue;
        Found(visitor, "fat-copies", d.first,
              "FAT copy " + std::to_string(copy + 1) + " differs from the active copy " +
                  std::to_string(g.activeFat + 1) + " in " + Plural(d.entries, "entry", "entries") +
                  " (the first: entry " + std::to_string(d.first) + ", " + Hex(d.active) +
                  " in copy " + std::to_string(g.activeFat + 1) + ", " + Hex(d.other) +
                  " in copy " + std::to_string(copy + 1) + ")");
    }
}

// Gives at most one finding, and the order of the tests matters: without signatures the count
// means nothing, and an unknown count must not be compared with the FAT's.
void CheckFsInfo(const FatGeometry& g, WalkVisitor& visitor) {
    if (g.fatType != FatType32 || g.fsInfoSector == 0)
        return;
    if (!g.fsInfoValid)
        Found(visitor, "fsinfo", -1,
              "the FSInfo sector (" + std::to_string(g.fsInfoSector) + ") lacks its signatures");
    else if (g.fsInfoFree == kFsInfoUnknown)
        Found(visitor, "fsinfo", -1,
              "the FSInfo free count is unknown (the FAT has " + std::to_string(g.freeClusters) +
                  " free clusters)");
    else if (g.fsInfoFree != g.freeClusters)
        Found(visitor, "fsinfo", -1,
              "the FSInfo free count says " + std::to_string(g.fsInfoFree) +
                  " clusters, the FAT has " + std::to_string(g.freeClusters));
}

// Drops the padding before converting: "BOOT" stored with seven trailing spaces is shown as
// 'BOOT'.
std::string LabelShown(const std::string& stored) {
    std::string t = stored;
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return "'" + Typable(Cp437ToUtf8(t)) + "'";
}

// True for an empty string as well as for one of spaces alone.
bool IsBlank(const std::string& label) {
    return label.find_first_not_of(' ') == std::string::npos;
}

// Entry 0 holds the media byte with every other bit set; entry 1 sets every bit but the
// status flags (FAT16: bits 14-15, FAT32: bits 26-27; the top 4 bits of FAT32 are not read).
void CheckReservedEntries(const FatGeometry& g, WalkVisitor& visitor) {
    // Worked through for FAT16 with media byte 0xF8: all is 0xFFFF and flags 0xC000, so entry 0
    // must be exactly 0xFFF8 and entry 1 must have the bits 0x3FFF set. FAT12 has no flags, so its
    // entry 1 must be 0xFFF.
    const uint32_t all = g.fatType == FatType12   ? 0xFFF
                         : g.fatType == FatType16 ? 0xFFFF
                                                  : 0x0FFFFFFF;
    const uint32_t flags = g.fatType == FatType12   ? 0
                           : g.fatType == FatType16 ? 0xC000
                                                    : 0x0C000000;
    uint32_t entry0 = 0;
    uint32_t entry1 = 0;
    // Both entries are needed; if either cannot be read, neither is judged.
    if (FatReadFatEntry(kDrive, g.activeFat, 0, &entry0) < 0 ||
        FatReadFatEntry(kDrive, g.activeFat, 1, &entry1) < 0)
        return;
    const uint32_t want0 = (all & ~0xFFu) | (g.media & 0xFF);
    // The text depends on which part is wrong. With 0xFFF8 wanted, 0x7FF8 lacks a bit above the
    // media byte, while 0xFFF0 differs in the media byte alone.
    if (entry0 != want0)
        Found(visitor, "reserved-entries", 0,
              "FAT entry 0 holds " + Hex(entry0) + ", not " + Hex(want0) +
                  ((entry0 & ~0xFFu) != (all & ~0xFFu)
                       ? " (its bits above the media byte must all be set; fsck.fat takes the FAT "
                         "for a corrupt one)"
                       : " (the media byte " + Hex(g.media & 0xFF) + " of boot sector byte 21)"));
    const uint32_t want1 = all & ~flags;
    // Tests just the bits that must be set, so the state of the status flags does not matter:
    // 0x7FFF on FAT16, with its clean bit clear, passes here.
    if ((entry1 & want1) != want1)
        Found(visitor, "reserved-entries", 1,
              "FAT entry 1 holds " + Hex(entry1) + ": its reserved bits " + Hex(want1) +
                  " are not all set");
}

} // namespace

// Works from the geometry alone, without asking the library. Both findings concern values that
// decide where the data area starts, on which other tools may disagree.
void CheckGeometry(const FatGeometry& g, WalkVisitor& visitor) {
    if (g.fatCount > 2)
        Found(visitor, "fat-count", -1,
              "the boot sector's byte 16 (FAT count) is " + std::to_string(g.fatCount) +
                  ", not 1 or 2: fsck.fat reads no such volume, and where the data starts "
                  "depends on it (sector " +
                  std::to_string(g.firstDataSector) + " as read here)");
    // With 512-byte sectors and 32-byte entries this is 16. 100 root entries leave a remainder of
    // 4 and take 7 sectors rounded up but 6 rounded down, hence the data start one sector apart.
    // FAT32 is left out, as its root folder is no fixed area.
    const uint32_t perSector = kSectorSize / kDirEntrySize;
    if (g.fatType != FatType32 && g.rootEntries % perSector != 0)
        Found(visitor, "root-sectors", -1,
              "the boot sector's byte 17 (root entries) is " + std::to_string(g.rootEntries) +
                  ", not a whole number of sectors (" + std::to_string(perSector) +
                  " entries each): the data is read from sector " +
                  std::to_string(g.firstDataSector) +
                  ", the root area rounded up; mtools rounds "
                  "it down and reads the data a sector earlier");
}

// The tests are independent, so one volume can give several findings. The FAT's reserved entries,
// clean bit and copies are checked from here too.
void CheckBootSector(const FatGeometry& g, WalkVisitor& visitor) {
    const uint32_t flagsByte = g.fatType == FatType32 ? kBs32Flags : kBs16Flags;
    if (g.dirtyFlag & kBootFlagDirty)
        Found(visitor, "dirty-flag", -1,
              "the boot sector's dirty flag is set (bit 0 of byte " + std::to_string(flagsByte) +
                  "): the volume was not unmounted in order");
    // Sector 0 is the boot sector itself, so 0 stands for no backup. With 32 reserved sectors, 6
    // is accepted and 32 is reported, as the reserved area ends at sector 31.
    if (g.fatType == FatType32 &&
        (g.backupBootSector == 0 || g.backupBootSector >= g.reservedSectors))
        Found(visitor, "backup-boot-sector", -1,
              "the boot sector's bytes " + std::to_string(kBpb32BackupBoot) + "-" +
                  std::to_string(kBpb32BackupBoot + 1) + " (backup boot sector) " +
                  (g.backupBootSector == 0
                       ? std::string("are 0: the volume has no backup boot sector")
                       : "name sector " + std::to_string(g.backupBootSector) + ", outside the " +
                             std::to_string(g.reservedSectors) +
                             " reserved sectors, where no backup can stand"));
    if (g.backupDiffers > 0)
        Found(visitor, "backup-boot-sector", -1,
              "the backup boot sector (sector " + std::to_string(g.backupBootSector) +
                  ") differs from the boot sector in " + Plural(g.backupDiffers, "byte", "bytes") +
                  ", the first at byte " + std::to_string(g.backupFirst));
    // Tests the field as stored, because rootEntries is the value in use, which is 0 on FAT32
    // whatever the sector says.
    if (g.fatType == FatType32 && g.rootEntriesField != 0)
        Found(visitor, "root-entries", -1,
              "the boot sector's byte 17 (root entries) is " + std::to_string(g.rootEntriesField) +
                  " on a FAT32 volume, where it must be 0; it is read as 0, as other readers do");
    if (g.extendedSignature != kExtendedBootSignature)
        Found(visitor, "extended-signature", -1,
              "the boot sector's byte " +
                  std::to_string(g.fatType == FatType32 ? kBs32BootSignature : kBs16BootSignature) +
                  " (extended boot signature) holds " + Hex(g.extendedSignature) +
                  ", not 0x29: its serial and label are not read (fsck.fat calls the label "
                  "invalid)");
    CheckFsInfo(g, visitor);
    CheckReservedEntries(g, visitor);
    // Comparing with FatNo lets an error result count as clean, so a failed query raises no
    // finding.
    bool clean = FatIsVolumeClean(kDrive) != FatNo;
    uint32_t entry1 = 0;
    // On FAT32 the bit read straight from entry 1 replaces the library's answer when the read
    // succeeds: 0x0FFFFFFF is clean, 0x07FFFFFF is not. If it fails, the library's answer stands.
    if (g.fatType == FatType32 && FatReadFatEntry(kDrive, g.activeFat, 1, &entry1) >= 0)
        clean = (entry1 & kFat32CleanBit) != 0;
    if (!clean)
        Found(visitor, "clean-bit", -1,
              "the clean bit is not set: the volume was not unmounted in order");
    CheckFatCopies(g, visitor);
}

// A null rootLabel means the root folder has no label entry. Without a serial the boot sector's
// label was not read either, so there is nothing to compare.
void CheckLabels(const FatGeometry& g, const std::string* rootLabel, WalkVisitor& visitor) {
    if (!g.hasSerial)
        return;
    const std::string boot = g.bootLabel;
    // An exact comparison, padding included, so labels have to arrive in their stored form of 11
    // characters.
    const bool bootNone = boot == kNoName;
    const bool rootNone = rootLabel == nullptr || *rootLabel == kNoName;
    // The validity tests come before the comparison and do not end it: an invalid label can also
    // be reported as differing or as missing on the other side.
    if (!bootNone &&
        (IsBlank(boot) || FatIsValidLabel(boot.data(), uint32_t(boot.size())) != FatYes))
        Found(visitor, "label", -1,
              "the boot sector's label " + LabelShown(boot) + " is not a valid label");
    if (rootLabel != nullptr && !rootNone &&
        (IsBlank(*rootLabel) ||
         FatIsValidLabel(rootLabel->data(), uint32_t(rootLabel->size())) != FatYes))
        Found(visitor, "label", -1,
              "the root folder's label " + LabelShown(*rootLabel) + " is not a valid label");
    // At most one of these three applies. When both sides hold none, or both hold the same label,
    // nothing is said.
    if (!bootNone && rootNone)
        Found(visitor, "label", -1,
              "the boot sector's label is " + LabelShown(boot) +
                  ", but the root folder holds no label");
    else if (bootNone && !rootNone)
        Found(visitor, "label", -1,
              "the root folder's label is " + LabelShown(*rootLabel) +
                  ", but the boot sector holds none");
    else if (!bootNone && !rootNone && boot != *rootLabel)
        Found(visitor, "label", -1,
              "the boot sector's label " + LabelShown(boot) + " differs from the root folder's " +
                  LabelShown(*rootLabel));
}

// map must already hold the clusters of every chain the walk followed; a cluster missing from it
// that the FAT has in use is counted as lost.
void CheckFat(const FatGeometry& g, const ClusterMap& map, WalkVisitor& visitor) {
    // One pass over the FAT in blocks: lost clusters (in use, in no chain) and the clusters
    // another lost one links to; the chains they make are the lost ones no other links to.
    constexpr uint32_t kBlock = 4096;
    std::vector<uint32_t> values(kBlock);
    std::vector<uint8_t> kinds(kBlock);
    ClusterMap lost(g.clusterCount);
    ClusterMap linked(g.clusterCount);
    uint64_t lostCount = 0;
    // Clusters are numbered from 2, so the last is clusterCount + 1 and end is one past it. With
    // 10000 clusters end is 10002: the blocks start at 2, 4098 and 8194, and the last holds 1808
    // entries.
    const uint64_t end = uint64_t(g.clusterCount) + 2;
    for (uint64_t block = 2; block < end; block += kBlock) {
        const uint32_t count = uint32_t(std::min<uint64_t>(kBlock, end - block));
        // A failed read ends the pass, but the lost clusters counted up to there are still
        // reported.
        if (FatReadFatEntries(kDrive, g.activeFat, uint32_t(block), count, values.data(),
                              kinds.data()) != FatOk)
            break;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t c = block + i;
            const int32_t kind = kinds[i];
            // Reported whether or not the cluster is in a known chain; if it is in none, it also
            // counts as lost below.
            if (kind == FatEntryReserved)
                Found(visitor, "fat-value", int64_t(c),
                      "the FAT entry of cluster " + std::to_string(c) + " holds " +
                          std::to_string(values[i]) + ", which names no cluster");
            // These three kinds mean in use. Entries of other kinds, such as free ones, cannot be
            // lost.
            if ((kind == FatEntryLink || kind == FatEntryEnd || kind == FatEntryReserved) &&
                !map.Taken(uint32_t(c))) {
                ++lostCount;
                lost.Take(uint32_t(c));
                // Marks the successor, so that it is not taken for the head of a chain. The other
                // kinds have no successor to mark.
                if (kind == FatEntryLink)
                    linked.Take(values[i]);
            }
        }
    }
    if (lostCount == 0)
        return;
    uint64_t chains = 0;
    uint32_t first = 0;
    // Counts the heads: lost clusters that no lost one links to. If 5 links to 6, 6 to 7, and 7
    // and 9 are ends, then 5, 6, 7 and 9 are lost and 6 and 7 linked, which leaves the heads 5 and
    // 9: 4 clusters in 2 chains. chains goes up for heads alone, as it stands last in the
    // condition, and first keeps the lowest head, here 5.
    for (uint64_t c = 2; c < end; ++c) {
        if (lost.Taken(uint32_t(c)) && !linked.Taken(uint32_t(c)) && chains++ == 0)
            first = uint32_t(c);
    }
    // A lost loop has no head: it is one chain all the same.
    if (chains == 0)
        chains = 1;
    Found(visitor, "lost-clusters", first,
          Plural(lostCount, "lost cluster", "lost clusters") + " in " +
              Plural(chains, "chain", "chains") + ": in use, but in no file's or folder's chain");
}

} // namespace kt48pack
