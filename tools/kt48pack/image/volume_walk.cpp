// kt48pack: the one reading of a mounted volume that inspect, check and extract share.
#include "tools/kt48pack/image/volume_walk.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "tools/kt48pack/image/volume_check.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Walks a mounted volume depth first and hands entries and findings to a visitor. Run creates a
// Pass, which holds the current path, the map of taken clusters and a stack of open folders in
// place of recursion. Walk reads the folder on top of the stack: ReadEntry checks an entry's names
// and chain, marks its clusters and passes it to Yield, which may push a child folder; Finish pops
// a folder that has been read to its end. If chains share clusters, a second pass without a
// visitor finds out who took them first. The volume must already be mounted under the drive letter
// below, and the volume-wide checks on FAT use come last because they need the finished map.
const char16_t kDrive[] = u"A:";
// The full 11-byte field with its blanks is compared, so a name that merely starts with a dot does
// not match.
const uint8_t kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const uint8_t kDotDotName[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// "2 long-name slots before its entry belong to no entry".
std::string OrphansText(uint64_t n, const char* where) {
    return Plural(n, "long-name slot ", "long-name slots ") + where +
           (n == 1 ? " belongs to no entry" : " belong to no entry");
}

// The walk keeps the root's path as an empty string; it is shown as '/'.
std::string Quoted(const std::string& path) {
    return "'" + (path.empty() ? std::string("/") : path) + "'";
}

// A byte fsck.fat and DOS refuse in a short name: those a label cannot hold (control bytes, the
// separators and wildcards), 0x00, DEL, and a dot (the entry keeps name and extension apart
// without one). 0x05 stands for 0xE5 in the first byte and passes elsewhere, as fsck.fat lets it.
bool IsBadShortByte(uint8_t b) {
    if (b == 0x05)
        return false;
    const char c = char(b);
    return b == 0 || b == '.' || b == 0x7F || FatIsValidLabel(&c, 1) == FatNo;
}

// A byte no name on a host holds: the control characters, DEL and the 0x00 that ends a C string.
bool IsControlByte(uint8_t b) {
    return b < 0x20 || b == 0x7F;
}

// The first byte that makes the stored short name no short name, or -1.
int BadShortNameByte(const uint8_t* field) {
    // A blank in first place and a forbidden first byte both give 0. CheckNames looks at the byte
    // again to word the two differently.
    if (field[0] == ' ')
        return 0;
    for (int i = 0; i < 11; ++i) {
        // A leading 0x05 stands for 0xE5.
        if ((i > 0 || field[i] != 0x05) && IsBadShortByte(field[i]))
            return i;
    }
    return -1;
}

std::string ByteText(uint8_t b) {
    if (b >= 0x20 && b < 0x7F)
        return std::string("'") + char(b) + "'";
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string Hex2(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(value));
    return text;
}

std::string UnitText(char16_t u) {
    if (u >= 0x20 && u < 0x7F)
        return std::string("'") + char(u) + "'";
    char text[12];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(u));
    return text;
}

// Folds a copy, so the caller's name keeps its case. The result serves as a key in Level::names,
// where two names that fold alike collide.
std::string FoldedName(const std::u16string& name) {
    std::u16string folded = name;
    FatFoldName(folded.data(), uint32_t(folded.size()));
    return Utf16ToUtf8(folded);
}

// Covers chains that stop at something other than an end mark. Callers deal with a proper end and
// with a loop before they come here, so the default case can print the link as one to no cluster.
std::string ChainBreakText(const FatChainInfo& info) {
    switch (info.end) {
    case FatEntryFree:
        return "a free entry";
    case FatEntryBad:
        return "a cluster marked bad";
    default:
        return "a link to no cluster (" + std::to_string(info.link) + ")";
    }
}

} // namespace

// True means the cluster was free until now, false that an earlier chain holds it. Cluster 130 is
// bit 2 of word 2. A number past the map gives true without being recorded, so it is not reported
// as shared.
bool ClusterMap::Take(uint32_t cluster) {
    if (cluster / 64 >= bits_.size())
        return true;
    uint64_t& word = bits_[cluster / 64];
    const uint64_t bit = uint64_t(1) << (cluster % 64);
    const bool before = (word & bit) != 0;
    word |= bit;
    return !before;
}

// An empty result means the name can be used. CheckNames recognises the refusals that start with
// "not a FAT name" by that prefix and turns them into findings, so the wording is part of the
// contract between the two.
std::string HostNameRefusal(const std::u16string& name) {
    if (name == u"." || name == u"..")
        return "the name would leave the destination";
    uint32_t at = 0;
    // at receives the index of the offending unit for the three results tested next. Results other
    // than those and FatNameEmpty are not refused here, and the name goes on to the tests below.
    const FatResult rule = FatCheckLongName(name.data(), uint32_t(name.size()), &at);
    if (rule == FatNameControlUnit || rule == FatNameReservedUnit || rule == FatNamePaddingUnit)
        return "not a FAT name: holds " + UnitText(name[at]);
    if (rule == FatNameEmpty)
        return "not a FAT name: empty";
    if (name.find(u'\x7F') != std::u16string::npos)
        return "the name holds U+007F (DEL), a control character";
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t u = name[i];
        const bool high = u >= 0xD800 && u < 0xDC00;
        const bool low = u >= 0xDC00 && u < 0xE000;
        // A high surrogate followed by a low one is a valid pair and is skipped as a whole: D83D
        // DE00 passes. D83D at the end of the name, or DE00 without a high unit before it, reaches
        // the refusal below.
        if (high && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            ++i;
            continue;
        }
        if (high || low)
            return "the name holds a lone surrogate (" + UnitText(u) + "), which no host name can";
    }
    return "";
}

namespace {

// Returns 0 for a date of 0, for fields out of range and for a time mktime cannot represent, so 0
// stands for "no time". Date 0x5821 unpacks to 44, 1 and 1, which is 1 January 2024.
uint64_t LocalFatTimeToFileTime(uint16_t date, uint16_t time) {
    if (date == 0)
        return 0;
    std::tm local{};
    // FAT counts years from 1980 and std::tm from 1900, hence the 80. Months go from 1-12 to 0-11,
    // and the seconds field counts steps of two.
    local.tm_year = 80 + (date >> 9);
    local.tm_mon = ((date >> 5) & 15) - 1;
    local.tm_mday = date & 31;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 63;
    local.tm_sec = (time & 31) * 2;
    // Lets mktime decide whether daylight saving time applied on that date; a fixed 0 or 1 could
    // shift the result by an hour.
    local.tm_isdst = -1;
    // Must come before mktime, which would quietly carry values over, such as month 13 into the
    // next year. A seconds field of 30 or 31 gives 60 or 62 and is refused too.
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 ||
        local.tm_min > 59 || local.tm_sec > 59)
        return 0;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1))
        return 0;
    // 100-nanosecond ticks since 1601-01-01.
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
    // One second is 10,000,000 ticks, so 86400 seconds after the Unix epoch give
    // 116445600000000000.
    return kUnixEpochTicks + uint64_t(int64_t(seconds)) * 10000000ull;
}

} // namespace

uint64_t FatTimeToFileTime(uint16_t date, uint16_t time) {
    // mktime reads the time zone again on every call (glibc looks at /etc/localtime each time),
    // and the files of one image mostly share their stamps: the last conversion is kept.
    thread_local uint32_t lastStamp = 0;
    thread_local uint64_t lastTicks = 0;
    // Date and time together form the key, the date in the upper half, so a change in either one
    // forces a new conversion.
    const uint32_t stamp = uint32_t(date) << 16 | time;
    // Stamp 0 equals the initial lastStamp, so it is sent through the conversion each time instead
    // of being taken for a hit; the date test there ends it at once. The cache is per thread and
    // needs no lock.
    if (stamp == 0 || stamp != lastStamp) {
        lastTicks = LocalFatTimeToFileTime(date, time);
        lastStamp = stamp;
    }
    return lastTicks;
}

// A folder being read.
struct VolumeWalk::Level {
    FatCursor cursor{};
    WalkItem item;      // the folder itself (path filled when it is left)
    uint32_t first = 0; // its first cluster (0: the root)
    // 0 for a folder that lies in the root. CheckDots expects this value in the ".." entry.
    uint32_t parent = 0;
    size_t pathLength = 0; // of its parent's path, which the walk's path goes back to
    bool root = false;
    bool dot = false; // its "." and ".." entries were met in their slots
    bool dotDot = false;
    std::unordered_map<std::string, std::string> shortNames; // 11 bytes -> the name shown
    // Holds names that passed the host check; a refused name does not make a later entry count as
    // its duplicate.
    std::unordered_set<std::string> names;                   // folded names
};

// One pass of the walk: the second pass only finds which chain took each shared cluster
// first, so it yields nothing.
struct VolumeWalk::Pass {
    explicit Pass(uint32_t clusters) : map(clusters) {}
    WalkVisitor* visitor = nullptr; // null on the second pass
    ClusterMap map;
    // Path of the folder on top of the stack, empty for the root. Yield lengthens it when a folder
    // is entered and Finish cuts it back.
    std::string path;
    // Unescaped names from below the root down to the current entry. WalkItem::names points to
    // this vector, so its content is valid for a visitor during the call, and changes as the walk
    // goes on.
    std::vector<std::u16string> names;
    // A push_back may move the levels, so a Level reference must not be used after a child has
    // been pushed.
    std::vector<Level> stack;
    std::string rootLabel; // the root folder's first label entry
    uint32_t rootLabels = 0;
    void Found(const std::string& kind, std::vector<std::string> paths, int64_t cluster,
               const std::string& text) {
        if (visitor != nullptr)
            visitor->Found(Finding{kind, std::move(paths), cluster, text});
    }
};

VolumeWalk::VolumeWalk(const FatGeometry& geometry, WalkOptions options)
    : geometry_(geometry), options_(options) {}

VolumeWalk::~VolumeWalk() = default;

// Returns false when the root folder cannot be opened. Damage met further down becomes a finding
// and the walk carries on.
bool VolumeWalk::Run(WalkVisitor& visitor, std::string& error) {
    totals_ = WalkTotals();
    shared_.clear();
    owners_.clear();
    Pass pass(geometry_.clusterCount);
    pass.visitor = &visitor;
    CheckGeometry(geometry_, visitor);
    if (options_.volumeChecks)
        CheckBootSector(geometry_, visitor);
    if (!Walk(pass, error))
        return false;
    // On the first pass a shared cluster is noticed when the second chain reaches it, and the map
    // does not say who was first. Walking again in the same order, now with the shared clusters
    // known, gives that name. This is skipped when nothing is shared.
    if (!shared_.empty()) {
        Pass owners(geometry_.clusterCount);
        std::string ignored;
        Walk(owners, ignored);
        // Takes the first pass, because the second has no visitor and its Found would drop the
        // report.
        ReportCrossLinks(pass);
    }
    if (options_.volumeChecks) {
        CheckLabels(geometry_, pass.rootLabels > 0 ? &pass.rootLabel : nullptr, visitor);
        CheckFat(geometry_, pass.map, visitor);
    }
    return true;
}

void VolumeWalk::TakeChain(Pass& pass, const std::string& path, uint32_t first,
                           const FatChainInfo& chain) {
    uint32_t cluster = first;
    // The count from the library bounds the loop, so a chain that runs in a circle still ends
    // here.
    for (uint32_t i = 0; i < chain.clusters; ++i) {
        if (!pass.map.Take(cluster)) {
            // First pass: a cluster already taken gets this path added to its later holders.
            // Second pass: the branch below records the first taker, and emplace keeps that one.
            if (pass.visitor != nullptr)
                shared_[cluster].push_back(path);
        } else if (pass.visitor == nullptr && shared_.count(cluster) != 0) {
            owners_.emplace(cluster, path);
        }
        uint32_t next = 0;
        // The link after the last counted cluster is not read, as that is where the chain ends,
        // breaks or loops. If a link inside the chain does not read as a link, marking stops.
        if (i + 1 < chain.clusters &&
            FatReadFatEntry(kDrive, geometry_.activeFat, cluster, &next) != FatEntryLink)
            break;
        cluster = next;
    }
}

void VolumeWalk::ReportCrossLinks(Pass& pass) {
    // One finding per pair of chains: the clusters they share, the first of them.
    struct Pair {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    // The map finds the record of a pair; order remembers in which sequence the pairs were first
    // met, since the map itself would sort them by path.
    std::map<std::pair<std::string, std::string>, Pair> pairs;
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& [cluster, later] : shared_) {
        const auto owner = owners_.find(cluster);
        // If the second pass did not record an owner, the first of the later holders stands in, so
        // the cluster is still reported.
        const std::string first = owner != owners_.end() ? owner->second : later.front();
        // Each later holder is paired with the first taker alone: if A, B and C share a cluster,
        // in that order, the findings are A with B and A with C, not B with C.
        for (const std::string& path : later) {
            Pair& pair = pairs[{first, path}];
            if (pair.count++ == 0) {
                pair.first = cluster;
                order.push_back({first, path});
            }
        }
    }
    for (const auto& key : order) {
        const Pair& pair = pairs[key];
        const std::string clusters = pair.count == 1
                                         ? "cluster " + std::to_string(pair.first)
                                         : std::to_string(pair.count) + " clusters from cluster " +
                                               std::to_string(pair.first);
        const std::string text = key.first == key.second
                                     ? Quoted(key.first) + " holds " + clusters + " twice"
                                     : Quoted(key.first) + " and " + Quoted(key.second) +
                                           " share " + clusters + " (cross-linked)";
        pass.Found("cross-link", {key.first, key.second}, pair.first, text);
    }
}

bool VolumeWalk::OpenRoot(Pass& pass, std::string& error) {
    Level root;
    root.root = true;
    root.item.entry.attributes = kAttrDirectory;
    root.item.entered = true;
    FatChainInfo chain{};
    // Cluster 0 asks for the root folder. A failure here is the one that ends the walk with an
    // error.
    const FatResult opened = FatOpenFolderAt(kDrive, 0, &root.cursor, &chain);
    if (opened != FatOk) {
        error = "cannot open the root folder: " + FatErrorText(opened);
        return false;
    }
    // On FAT32 the root is a cluster chain like other folders and its clusters must be marked, or
    // they would look lost and a folder pointing back to them would be entered. On FAT12 and FAT16
    // it is a fixed area outside the data clusters.
    if (geometry_.fatType == FatType32) {
        TakeChain(pass, "", geometry_.rootCluster, chain);
        if (chain.end == FatChainLoop)
            pass.Found("chain-loop", {""}, chain.link,
                       "the root folder's cluster chain loops (" +
                           Plural(chain.clusters, "cluster", "clusters") +
                           ", then back to cluster " + std::to_string(chain.link) + ")");
        else if (chain.end != FatEntryEnd)
            pass.Found("chain-break", {""}, chain.last,
                       "the root folder's cluster chain breaks after " +
                           Plural(chain.clusters, "cluster", "clusters") + " at " +
                           ChainBreakText(chain));
    }
    root.item.chain = chain;
    pass.stack.push_back(std::move(root));
    return true;
}

bool VolumeWalk::Walk(Pass& pass, std::string& error) {
    if (!OpenRoot(pass, error))
        return false;
    // Whatever is on top of the stack is read next. After ReadEntry pushes a child, the following
    // turn reads the child; once that is popped, the parent goes on from where its cursor stood.
    // The reference to the top is fetched anew each turn because the stack may have moved.
    while (!pass.stack.empty()) {
        Level& folder = pass.stack.back();
        FatDirEntry e;
        const FatResult r = FatReadFolderAt(kDrive, &folder.cursor, &e);
        if (r == FatOk) {
            ReadEntry(pass, folder, e);
            continue;
        }
        // FatNone is the normal end of a folder. Another error ends this folder with a finding;
        // its Finish still runs, so the visitor gets its Leave and the parent is read on.
        if (r != FatNone)
            pass.Found("unreadable", {pass.path}, -1,
                       Quoted(pass.path) + ": the folder cannot be read on: " + FatErrorText(r));
        Finish(pass, folder);
    }
    return true;
}

// A folder read to its end: what was missing, then its Leave.
void VolumeWalk::Finish(Pass& pass, Level& folder) {
    // A copy, because pass.path is cut back before this method ends.
    const std::string path = pass.path;
    if (folder.cursor.orphanSlots > 0)
        pass.Found("orphan-slots", {path}, folder.first,
                   Quoted(path) + ": " +
                       OrphansText(folder.cursor.orphanSlots, "after its last entry"));
    if (folder.cursor.afterEnd > 0)
        pass.Found("after-end-mark", {path}, folder.first,
                   Quoted(path) + ": " + Plural(folder.cursor.afterEnd, "entry", "entries") +
                       " after its end mark " + (folder.cursor.afterEnd == 1 ? "is" : "are") +
                       " not free (readers stop at the mark)");
    // The flags are set for dots in their proper slots, so a '.' entry in slot 3 is reported
    // twice: by CheckDots for its place and here because slot 0 lacked it.
    if (!folder.root && !folder.dot)
        pass.Found("dot-entry", {path}, folder.first,
                   Quoted(path) + ": its first entry is not its '.' entry");
    if (!folder.root && !folder.dotDot)
        pass.Found("dot-entry", {path}, folder.first,
                   Quoted(path) + ": its second entry is not its '..' entry");
    // The item, the length and the root flag are taken out first: pop_back destroys the level that
    // folder refers to.
    WalkItem item = std::move(folder.item);
    const size_t parentLength = folder.pathLength;
    const bool root = folder.root;
    pass.stack.pop_back();
    // The root had no Entry call and put nothing in names, so it gets no Leave and nothing is
    // taken back.
    if (root)
        return;
    // Yield emptied the item's path when the folder was entered; it is put back for the visitor.
    item.path = path;
    item.names = &pass.names;
    if (pass.visitor != nullptr)
        pass.visitor->Leave(item);
    // The folder's own name stays in names until after Leave, so Leave sees the same list as Entry
    // did.
    pass.names.pop_back();
    // From "A/B" with a parent length of 1 the path goes back to "A".
    pass.path.resize(parentLength);
}

void VolumeWalk::CheckDots(Pass& pass, Level& folder, const FatDirEntry& e, int64_t number) {
    const bool dot = std::memcmp(e.shortField, kDotName, 11) == 0;
    const std::string& path = pass.path;
    const std::string name = dot ? "'.'" : "'..'";
    if (folder.root) {
        pass.Found("dot-entry", {""}, -1, "the root folder holds a " + name + " entry");
        return;
    }
    const uint32_t slot = dot ? 0 : 1;
    // A misplaced dot entry is reported for its place alone; its attributes and cluster are not
    // judged.
    if (number != slot) {
        pass.Found("dot-entry", {path}, folder.first,
                   Quoted(path) + ": its " + name + " entry is in slot " + std::to_string(number) +
                       ", not " + std::to_string(slot));
        return;
    }
    // A ".." of a folder in the root names cluster 0; FAT32 writers may name the root's own.
    const uint32_t want = dot ? folder.first : folder.parent;
    const bool rootAlias = !dot && folder.parent == 0 && geometry_.fatType == FatType32 &&
                           e.firstCluster == geometry_.rootCluster;
    // The wrong kind of entry is reported first; the cluster is compared when the attributes are
    // right, so one dot entry gives one finding here.
    if ((e.attributes & (kAttrDirectory | kAttrVolumeLabel)) != kAttrDirectory)
        pass.Found("dot-entry", {path}, folder.first,
                   Quoted(path) + ": its " + name + " entry is not a folder (attributes " +
                       Hex2(e.attributes) + ")");
    else if (e.firstCluster != want && !rootAlias)
        pass.Found("dot-entry", {path}, folder.first,
                   Quoted(path) + ": its " + name + " entry points to cluster " +
                       std::to_string(e.firstCluster) + ", not " + std::to_string(want));
    (dot ? folder.dot : folder.dotDot) = true;
}

// A label entry: the root's first one is the volume's label; slots in front of it belong to no
// entry (other readers take a slot whose attribute byte changed for such an entry).
void VolumeWalk::ReadLabelEntry(Pass& pass, Level& folder, const FatDirEntry& e) {
    // The raw 11 bytes with their padding, as CheckLabels receives them.
    const std::string label(reinterpret_cast<const char*>(e.shortField), 11);
    // The root test stands first, so labels in other folders do not raise the counter. The counter
    // is read before it is raised, so the first root label sees 0 and is kept.
    if (folder.root && pass.rootLabels++ == 0)
        pass.rootLabel = label;
    else
        pass.Found("label", {pass.path}, -1,
                   Quoted(pass.path) + ": " +
                       (folder.root ? "a second label entry" : "a label entry outside the root") +
                       " (slot " + std::to_string(e.index) + ", '" +
                       Typable(Cp437ToUtf8(e.shortName)) + "')");
    ReportSlots(pass, e, pass.path, "before its label entry in slot " + std::to_string(e.index));
}

// What the long-name slots in front of an entry hold that no writer leaves there.
void VolumeWalk::ReportSlots(Pass& pass, const FatDirEntry& e, const std::string& path,
                             const std::string& where) {
    // Slots of a long name whose checksum belongs to another short name. They run from runStart up
    // to the entry: a start of 3 and an entry in slot 5 make 2.
    const uint32_t foreignRun = e.runFault == FatRunChecksum ? e.index - e.runStart : 0;
    if (foreignRun > 0)
        pass.Found("long-name-checksum", {path}, -1,
                   Quoted(path) + ": the long name " + where +
                       " was made for another short name (its checksum differs)");
    // Slots already reported as a foreign name are subtracted. With 3 orphan slots, 2 of them
    // foreign, one is left for this finding.
    if (e.orphanSlots > foreignRun)
        pass.Found("orphan-slots", {path}, -1,
                   Quoted(path) + ": " + OrphansText(e.orphanSlots - foreignRun, where.c_str()));
    // The faults are bit flags, so one entry can give up to three findings here.
    static const struct {
        uint32_t fault;
        const char* text;
    } kSlotFaults[] = {
        {FatSlotClusterSet, "has a cluster field that is not 0"},
        {FatSlotTypeSet, "has a type byte that is not 0"},
        {FatSlotAttributesSet,
         "has attribute bits 6-7 set (other readers take it for a short entry)"},
    };
    for (const auto& slot : kSlotFaults)
        if (e.slotFaults & slot.fault)
            pass.Found("long-name-slot", {path}, -1,
                       Quoted(path) + ": a long-name slot " + where + " " + slot.text);
}

// The entry's names: its long-name slots, its short name, twice in one folder; and whether the
// host can take its name (item.refusal). shownName: Typable(item.entry.name), made once.
void VolumeWalk::CheckNames(Pass& pass, Level& folder, const FatDirEntry& e, WalkItem& item,
                            const std::string& shownName) {
    // Two paths are in play: this one is the entry's own, while parentPath below is the folder's,
    // used for the duplicate that concerns the folder as a whole.
    const std::string& path = item.path;
    ReportSlots(pass, e, path, "before its entry");
    if (e.slotFaults & FatSlotNoTerminator)
        pass.Found("long-name-slot", {path}, -1,
                   Quoted(path) + ": its long name ends at a padding unit without the 0x0000 "
                                  "before it (mtools reads the padding as characters)");
    const int bad = BadShortNameByte(e.shortField);
    // Only a finding shows the short name: escaping it costs more than the rest of the checks.
    const auto shortShown = [&] { return Typable(Cp437ToUtf8(e.shortName)); };
    if (bad >= 0)
        pass.Found("bad-short-name", {path}, -1,
                   Quoted(path) + ": its short name '" + shortShown() + "' is not valid: " +
                       (bad == 0 && e.shortField[0] == ' '
                            ? std::string("it starts with a blank")
                            : "it holds " + ByteText(e.shortField[bad])));
    // fsck.fat calls a short name bad when bit 5 of the case byte is set.
    if (e.caseFlags & 0x20)
        pass.Found("bad-short-name", {path}, -1,
                   Quoted(path) + ": its entry's case byte (12) holds " + Hex2(e.caseFlags) +
                       ", bit 5 set (fsck.fat takes the short name for a bad one)");
    const std::string field(reinterpret_cast<const char*>(e.shortField), 11);
    const std::string& parentPath = pass.path;
    // emplace leaves an existing key alone, so for a third entry with the same field the message
    // still names the first one.
    const auto [same, fresh] = folder.shortNames.emplace(field, shownName);
    if (!fresh)
        pass.Found("duplicate", {parentPath}, -1,
                   Quoted(parentPath) + ": the short name '" + shortShown() +
                       "' stands twice (for '" + same->second + "' and '" + shownName + "')");
    const bool longName = e.longName[0] != 0;
    // Tested first because the stored name goes on after the 0x0000: the name read so far may look
    // fine but is not the whole one.
    if (e.slotFaults & FatSlotCutByNul) {
        pass.Found("bad-long-name", {path}, -1,
                   Quoted(path) + ": its long name holds 0x0000 before more characters "
                                  "(readers end the name there)");
        item.refusal = "its long name holds 0x0000 before its end";
    } else if (!longName && bad >= 0 && IsControlByte(e.shortField[bad])) {
        // The short name is the name: a control byte or a 0x00 in it is no name on a host.
        item.refusal = "its short name holds " + ByteText(e.shortField[bad]);
    } else {
        item.refusal = HostNameRefusal(item.entry.name);
        // rfind with position 0 is a "starts with" test. Other refusals, such as a lone surrogate,
        // concern the host and are not findings about the volume.
        if (longName && item.refusal.rfind("not a FAT name", 0) == 0)
            pass.Found("bad-long-name", {path}, -1,
                       Quoted(path) + ": its long name is " + item.refusal);
    }
    if (item.refusal.empty() && !folder.names.insert(FoldedName(item.entry.name)).second)
        item.refusal = "the folder holds this name twice";
}

// The entry's chain, opened and measured, and what is wrong with it.
void VolumeWalk::OpenChain(
    const FatDirEntry& e, WalkItem& item, FatCursor& cursor,
    const std::function<void(const std::string&, int64_t, const std::string&)>& damage) {
    const bool isFolder = item.entry.IsFolder();
    // Uses the size from the directory entry, because FromDirEntry has already set item.entry.size
    // to 0 for a folder.
    if (isFolder && e.size != 0)
        damage("folder-size", -1,
               "a folder whose entry gives a size (" + std::to_string(e.size) + " bytes)");
    const uint64_t clusterBytes = geometry_.bytesPerCluster;
    FatChainInfo& chain = item.chain;
    const FatResult opened = isFolder
                                 ? FatOpenFolderAt(kDrive, e.firstCluster, &cursor, &chain)
                                 : FatOpenFileAt(kDrive, e.firstCluster, e.size, &cursor, &chain);
    if (opened != FatOk) {
        damage("unreadable", -1, "its chain cannot be read: " + FatErrorText(opened));
        // With no clusters in the chain, TakeChain marks nothing and ReadEntry does not enter the
        // folder.
        chain = FatChainInfo{0, 0, FatEntryReserved, e.firstCluster};
    }
    // These tests exclude one another, so an entry gets one finding on its start or its chain. A
    // folder naming cluster 0 would open the root again; ReadEntry does not enter it.
    if (isFolder && e.firstCluster == 0) {
        damage("start-cluster", 0, "a folder whose entry names no cluster (the root folder's)");
    } else if (e.firstCluster != 0 && chain.clusters == 0) {
        damage("start-cluster", e.firstCluster,
               "its first cluster " + std::to_string(e.firstCluster) +
                   " is outside the data clusters 2-" +
                   std::to_string(uint64_t(geometry_.clusterCount) + 1));
    } else if (chain.end == FatChainLoop) {
        damage("chain-loop", chain.link,
               "its cluster chain loops (" + Plural(chain.clusters, "cluster", "clusters") +
                   ", then back to cluster " + std::to_string(chain.link) + ")");
    } else if (chain.end != FatEntryEnd) {
        damage("chain-break", chain.last,
               "its cluster chain breaks after " + Plural(chain.clusters, "cluster", "clusters") +
                   " at " + ChainBreakText(chain));
    }
    // What follows compares the chain with the size, which a folder does not have.
    if (isFolder)
        return;
    const uint64_t held = uint64_t(chain.clusters) * clusterBytes;
    // Rounds up to whole clusters. With clusters of 4096 bytes, a file of 5000 bytes needs 2; a
    // size of 0 needs none.
    const uint64_t needed = (uint64_t(e.size) + clusterBytes - 1) / clusterBytes;
    // In that example a chain of 1 cluster holds 4096 bytes and is short, and one of 3 clusters is
    // long. A chain that breaks or loops was reported above and is not called short as well; a
    // file with a size but no first cluster is.
    if (e.size > held && (chain.end == FatEntryEnd || e.firstCluster == 0))
        damage("chain-short", -1,
               std::to_string(e.size) + " bytes, but its chain holds " +
                   Plural(chain.clusters, "cluster", "clusters") + " (" + std::to_string(held) +
                   " bytes)");
    else if (chain.end == FatEntryEnd && chain.clusters > needed)
        damage("chain-long", -1,
               "its chain holds " + Plural(chain.clusters, "cluster", "clusters") +
                   ", its size of " + std::to_string(e.size) + " bytes needs " +
                   std::to_string(needed));
    // A file's cursor goes to the visitor inside the item. A folder's cursor stays in the caller's
    // variable, from where Yield moves it into the new level.
    item.cursor = cursor;
    item.readable = cursor.limit;
}

// Sorts out the entries that are neither file nor folder first: dots, labels, and entries with
// both attribute bits. Those are not yielded.
void VolumeWalk::ReadEntry(Pass& pass, Level& folder, const FatDirEntry& e) {
    const uint8_t kind = e.attributes & (kAttrDirectory | kAttrVolumeLabel);
    if (std::memcmp(e.shortField, kDotName, 11) == 0 ||
        std::memcmp(e.shortField, kDotDotName, 11) == 0) {
        CheckDots(pass, folder, e, e.index);
        return;
    }
    if (kind == kAttrVolumeLabel) {
        ReadLabelEntry(pass, folder, e);
        return;
    }
    WalkItem item;
    item.entry = FromDirEntry(e);
    const std::string parentPath = pass.path;
    const std::string shownName = Typable(item.entry.name);
    item.path = parentPath.empty() ? shownName : parentPath + "/" + shownName;
    // The stack holds the root as its first level, so an entry in the root has depth 0.
    item.depth = int(pass.stack.size()) - 1;
    item.folderCluster = folder.first;
    item.slotCluster = e.cluster;
    item.slot = e.index;
    const std::string& path = item.path;
    if (kind == (kAttrDirectory | kAttrVolumeLabel)) {
        pass.Found("bad-attributes", {path}, -1,
                   Quoted(path) + ": its entry is both a folder and a label (attributes " +
                       Hex2(e.attributes) + "): not read");
        // Leaves before TakeChain, so the clusters of such an entry stay unmarked in the map that
        // CheckFat gets.
        return;
    }
    CheckNames(pass, folder, e, item, shownName);
    // Records the kind in the item for the visitor's Entry and Leave as well as reporting it, so a
    // visitor need not match findings to entries.
    const auto damage = [&](const std::string& what, int64_t cluster, const std::string& text) {
        item.damage.push_back(what);
        pass.Found(what, {path}, cluster, Quoted(path) + ": " + text);
    };
    FatCursor cursor{};
    OpenChain(e, item, cursor, damage);
    const bool isFolder = item.entry.IsFolder();
    const FatChainInfo& chain = item.chain;
    // Must be asked before TakeChain, which marks this very cluster and would make the answer true
    // for each valid chain.
    const bool firstTaken = chain.clusters > 0 && pass.map.Taken(e.firstCluster);
    TakeChain(pass, path, e.firstCluster, chain);
    // A folder whose first cluster is already taken is not entered. This keeps the walk finite: a
    // folder entry that points back to one of its ancestors would otherwise be read without end.
    const bool enter = isFolder && e.firstCluster != 0 && chain.clusters > 0 && !firstTaken;
    if (isFolder && firstTaken)
        damage("folder-not-read", e.firstCluster,
               "a folder whose first cluster " + std::to_string(e.firstCluster) +
                   " is in another chain: not read");
    if (isFolder) {
        ++totals_.folders;
    } else {
        ++totals_.files;
        totals_.bytes += e.size;
    }
    item.entered = enter;
    Yield(pass, folder, std::move(item), cursor);
}

// The entry to the visitor; a folder to be entered becomes the level read next.
void VolumeWalk::Yield(Pass& pass, Level& folder, WalkItem item, const FatCursor& cursor) {
    const bool isFolder = item.entry.IsFolder();
    // Pushed before the Entry call, so the last element is the entry's own name when the visitor
    // looks.
    pass.names.push_back(item.entry.name);
    item.names = &pass.names;
    if (pass.visitor != nullptr)
        pass.visitor->Entry(item);
    // A folder that is not entered gets its Leave at once, so Entry and Leave pair up for folders
    // either way. For an entered one, Finish makes the call and removes the name.
    if (!isFolder || !item.entered) {
        if (isFolder && pass.visitor != nullptr)
            pass.visitor->Leave(item);
        pass.names.pop_back();
        return;
    }
    Level child;
    child.cursor = cursor;
    child.first = item.entry.firstCluster;
    child.parent = folder.first;
    // Taken before the path grows on the next line; Finish cuts back to this length.
    child.pathLength = pass.path.size();
    pass.path = item.path;
    // The walk's path holds it while the folder is read; its buffer goes too, or every level
    // would keep a copy as long as its path (memory growing with the square of the depth).
    std::string().swap(item.path);
    child.item = std::move(item);
    pass.stack.push_back(std::move(child)); // folder is not used after this
}

} // namespace kt48pack
