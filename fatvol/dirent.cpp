// fatvol: directory entries.
#include "fatvol/dirent.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/chain.h"
#include "fatvol/dirindex.h"
#include "fatvol/handle.h"
#include "fatvol/layout.h"
#include "fatvol/longname.h"
#include "fatvol/object.h"
#include "fatvol/text.h"
#include "fatvol/timestamp.h"
#include "fatvol/volume.h"

namespace {

constexpr uint32_t kFillPiece = 1024;
constexpr size_t kNarrowNameLimit = 15;

FatResult ReadAt(FatHandle* handle, uint32_t position, void* buffer, uint32_t length) {
    handle->position = position;
    return HandleIo(handle, buffer, length, nullptr, 0);
}

FatResult WriteAt(FatHandle* handle, uint32_t position, const void* buffer, uint32_t length) {
    handle->position = position;
    return HandleIo(handle, const_cast<void*>(buffer), length, nullptr, 1);
}

} // namespace

uint32_t DirectorySlots(const FatObject* directory) {
    uint64_t size = 0;
    GetAllocatedSize(directory, &size);
    return uint32_t(size / kDirEntrySize);
}

void InitDirReader(FatDirReader* reader, FatHandle* handle) {
    reader->handle = handle;
    reader->first = 0;
    reader->count = 0;
}

FatResult RefillDirReader(FatDirReader* reader, uint32_t index, const uint8_t** entry) {
    reader->count = 0;
    const uint32_t first = index - index % kDirWindowEntries;
    const uint32_t slots = DirectorySlots(reader->handle->object);
    if (index >= slots) {
        return FatErrPastDirEnd;
    }
    const uint32_t count =
        slots - first < kDirWindowEntries ? slots - first : uint32_t(kDirWindowEntries);
    const FatResult result =
        ReadAt(reader->handle, first * kDirEntrySize, reader->window, count * kDirEntrySize);
    if (result != 0) {
        return result;
    }
    reader->first = first;
    reader->count = count;
    *entry = reader->window + (index - first) * kDirEntrySize;
    return 0;
}

FatResult WriteDirEntry(FatHandle* handle, uint32_t index, const uint8_t* entry) {
    return WriteAt(handle, index * kDirEntrySize, entry, kDirEntrySize);
}

int32_t ClassifyEntry(const uint8_t* entry) {
    const uint8_t first = entry[kDeName];
    const uint8_t attributes = entry[kDeAttributes];
    if (first == kEntryEndMark) {
        return kEntryEnd;
    }
    if (first == kEntryDeletedMark) {
        return kEntryDeleted;
    }
    if ((attributes & kAttrLongNameMask) == kAttrLongName) {
        return (first & kLfnLastPartFlag) != 0 ? kEntryRunStart : kEntryRunSlot;
    }
    switch (attributes & (kAttrDirectory | kAttrVolumeLabel)) {
    case 0:
        return kEntryFile;
    case kAttrDirectory:
        return kEntryDirectory;
    case kAttrVolumeLabel:
        return kEntryLabel;
    default:
        return kEntryUnusable;
    }
}

namespace {

// The long-name run met last, shared by the searches of one pass (a run reads the same
// whichever search asks for it). A run is whole when its slots carry the part numbers n, n-1,
// ..., 1 in order (only the first flagged as the last part) and one checksum; anything else is
// orphaned slots, which no name is found through. A whole run of at most 19 parts cannot fail to
// read (its units stay below the 256-unit room): it is compared slot by slot and decoded only
// when a search needs its text.
struct RunCache {
    uint32_t at; // slot of the run start
    bool inspected;
    FatResult inspectResult;
    bool whole;
    bool simple;    // whole and few enough parts: compared in place
    uint32_t parts; // part number of the start slot (AND 0x1F)
    uint8_t checksum;
    bool decoded;
    FatResult result;
    uint32_t slots;
    size_t units;
    char16_t* name; // 256 units
};

constexpr uint32_t kSimpleRunParts = 19; // 19 * 13 = 247 units, below the 256-unit room

void StartRunCache(RunCache* run, char16_t* buffer) {
    run->at = 0;
    run->inspected = false;
    run->decoded = false;
    run->name = buffer;
}

FatResult InspectRun(FatDirReader* reader, RunCache* run, uint32_t at) {
    if (run->inspected && run->at == at) {
        return run->inspectResult;
    }
    run->at = at;
    run->inspected = true;
    run->decoded = false;
    const FatResult result = ReadRunShape(reader, at, &run->parts, &run->checksum, &run->whole);
    run->simple = result == 0 && run->whole && run->parts <= kSimpleRunParts;
    run->inspectResult = result;
    return result;
}

FatResult DecodeRun(FatDirReader* reader, RunCache* run) {
    if (!run->decoded) {
        run->decoded = true;
        run->result = ReadNameRun(reader, run->name, 256, &run->checksum, int32_t(run->at),
                                  &run->slots, &run->units);
    }
    return run->result;
}

// Compares a simple run with a name, slot by slot, the slot holding the last part first (names
// that share a prefix differ soonest there). Sets *complete to false when a slot before the last
// part ends early (its text would have gaps): the caller then decodes the run.
FatResult SimpleRunMatches(FatDirReader* reader, const RunCache* run, const char16_t* name,
                           size_t length, bool* matches, bool* complete) {
    *matches = false;
    *complete = true;
    const uint32_t parts = run->parts;
    for (uint32_t step = 0; step < parts; ++step) {
        const uint32_t part = step == 0 ? parts : step; // parts, then 1 .. parts - 1
        const uint8_t* slot = nullptr;
        const FatResult result = ReadDirEntry(reader, run->at + parts - part, &slot);
        if (result != 0) {
            return result;
        }
        size_t position = size_t(part - 1) * kLfnUnitsPerSlot;
        for (uint32_t u = 0; u < kLfnUnitsPerSlot; ++u, ++position) {
            const char16_t unit = char16_t(ReadLe16(slot + kLfnUnitOffsets[u]));
            if (unit == kLfnTerminator || unit == kLfnPadding) {
                if (part != parts) {
                    *complete = false;
                    return 0;
                }
                if (position != length) {
                    return 0;
                }
                break;
            }
            if (position >= length) {
                return 0; // longer than the name
            }
            const char16_t wanted = name[position];
            if (unit != wanted && WideCharUpper(unit) != WideCharUpper(wanted)) {
                return 0;
            }
        }
        if (part == parts && length > size_t(parts) * kLfnUnitsPerSlot) {
            return 0; // shorter than the name
        }
    }
    *matches = true;
    return 0;
}

// Equality of two short-name fields under the narrow case rule; folded only where bytes differ.
bool SameShortField(const char* a, const uint8_t* b) {
    for (uint32_t i = 0; i < kShortNameLength + kShortExtensionLength; ++i) {
        const uint8_t x = static_cast<uint8_t>(a[i]);
        const uint8_t y = b[i];
        if (x != y && NarrowCharUpper(x) != NarrowCharUpper(y)) {
            return false;
        }
    }
    return true;
}

// The search for one name, fed the directory's entries in order. A name matches through its
// long-name run followed by a short entry with the run's checksum, or through the short name.
struct NameSearch {
    const char16_t* name;
    size_t length;
    bool shortForm;
    char field[kShortNameLength + kShortExtensionLength];
    uint32_t next; // entries below are inside a matched run and skipped
    int32_t runStart;
    uint8_t checksum;
    int32_t shortIndex;
    bool done;
    FatResult result;
};

// shortText, when given, is the 8-bit text compared with short names as it stands; else the name
// is compared through its narrowing, and only when that is exact.
void StartSearch(NameSearch* search, const char16_t* name, size_t length,
                 const char* shortText = nullptr, size_t shortLength = 0) {
    search->name = name;
    search->length = length;
    search->shortForm = false;
    uint8_t* field = reinterpret_cast<uint8_t*>(search->field);
    if (shortText != nullptr) {
        search->shortForm =
            ShortNameToField(shortText, shortLength, field, field + kShortNameLength) == 0;
    } else if (length <= 12 && NarrowsExactly(name, length)) {
        char text[13];
        Narrow(text, sizeof text, name, length);
        search->shortForm = ShortNameToField(text, length, field, field + kShortNameLength) == 0;
    }
    search->next = 0;
    search->runStart = FatNone;
    search->checksum = 0;
    search->shortIndex = FatNone;
    // An empty component names nothing, not even a run that holds an empty name.
    search->done = length == 0;
    search->result = 0;
}

// Feeds entry i (of class kind) to the search.
void FeedSearch(NameSearch* search, FatDirReader* reader, RunCache* run, uint32_t i,
                const uint8_t* entry, int32_t kind) {
    if (search->done || i < search->next) {
        return;
    }
    switch (kind) {
    case kEntryEnd:
        search->done = true;
        return;
    case kEntryRunStart: {
        search->runStart = FatNone;
        FatResult result = InspectRun(reader, run, i);
        bool matches = false;
        bool complete = false;
        uint32_t slots = 0;
        if (result == 0 && !run->whole) {
            return; // orphaned slots: the search goes on past them
        }
        if (result == 0 && run->simple) {
            result =
                SimpleRunMatches(reader, run, search->name, search->length, &matches, &complete);
            slots = run->parts;
        }
        if (result == 0 && !complete) {
            result = DecodeRun(reader, run);
            if (result == FatErrTooLong || result == FatErrBrokenLongName) {
                return; // a name the slots cannot spell: orphaned too
            }
            matches = result == 0 && run->units == search->length &&
                      CompareLongNames(run->name, search->name, search->length);
            slots = run->slots;
        }
        if (result != 0) {
            search->result = result;
            search->done = true;
            return;
        }
        if (matches) {
            search->runStart = int32_t(i);
            search->checksum = run->checksum;
            search->next = i + slots;
        } else {
            search->runStart = FatNone;
        }
        return;
    }
    case kEntryFile:
    case kEntryDirectory:
        if (search->runStart != FatNone) {
            if (ShortNameChecksum(entry + kDeName, entry + kDeExtension) == search->checksum) {
                search->shortIndex = int32_t(i);
                search->done = true;
                return;
            }
            search->runStart = FatNone;
        }
        if (search->shortForm && SameShortField(search->field, entry + kDeName)) {
            search->shortIndex = int32_t(i);
            search->done = true;
        }
        return;
    default:
        // A matched run must be followed by its short entry at once; anything else between
        // leaves the run orphaned.
        search->runStart = FatNone;
        return;
    }
}

// SearchDirectory and LookupName, with the short-name text of StartSearch.
// Feeds the entries from .. to - 1 to the search, until it is done; the file and directory
// entries are copied to record->entry (only they can end it; a run start may move the window).
FatResult FeedRange(FatDirReader* reader, NameSearch* search, RunCache* run,
                    FatSearchRecord* record, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to && !search->done; ++i) {
        const uint8_t* entry = nullptr;
        const FatResult result = ReadDirEntry(reader, i, &entry);
        if (result != 0) {
            return result;
        }
        const int32_t kind = ClassifyEntry(entry);
        if (kind == kEntryFile || kind == kEntryDirectory) {
            std::memcpy(record->entry, entry, kDirEntrySize);
        }
        FeedSearch(search, reader, run, i, record->entry, kind);
    }
    return 0;
}

// The search through the index: each entry that may answer, lowest first, is searched from the
// start of its run to itself, as a scan meets it (no entry before it can match, so a scan
// arrives there with nothing pending). The first that answers is the scan's answer; when none
// does, the scan finds nothing either. False when the index cannot tell.
bool SearchIndexed(FatDirReader* reader, NameSearch* search, RunCache* run, FatSearchRecord* record,
                   FatResult* result) {
    const uint8_t* field =
        search->shortForm ? reinterpret_cast<const uint8_t*>(search->field) : nullptr;
    uint32_t candidates[kDirIndexCandidates];
    const int32_t count = DirIndexLookup(search->name, search->length, field, candidates);
    if (count < 0) {
        return false;
    }
    const NameSearch fresh = *search;
    *result = 0;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t at = candidates[k];
        *search = fresh;
        *result = FeedRange(reader, search, run, record, at - DirIndexRunSlots(at), at + 1);
        if (*result != 0 || search->result != 0 || search->shortIndex == int32_t(at)) {
            return true;
        }
        if (search->shortIndex != FatNone) {
            // Another entry answered inside the range: the index is out of step.
            DirIndexDrop();
            *search = fresh;
            return false;
        }
    }
    *search = fresh;
    return true;
}

// SearchDirectory and LookupName, with the short-name text of StartSearch.
FatResult SearchFor(FatHandle* handle, const char16_t* name, size_t length, const char* shortText,
                    size_t shortLength, FatSearchRecord* record) {
    record->runStart = FatNone;
    record->shortIndex = FatNone;
    record->longName[0] = 0;
    record->checksum = 0;
    NameSearch search;
    StartSearch(&search, name, length, shortText, shortLength);
    RunCache run;
    StartRunCache(&run, record->longName);
    FatDirReader reader;
    InitDirReader(&reader, handle);
    FatResult result = 0;
    if (search.done || !DirIndexHolds(handle->object) ||
        !SearchIndexed(&reader, &search, &run, record, &result)) {
        result = FeedRange(&reader, &search, &run, record, 0, DirectorySlots(handle->object));
    }
    if (result != 0) {
        return result;
    }
    if (search.result != 0) {
        return search.result;
    }
    if (search.shortIndex != FatNone) {
        record->shortIndex = search.shortIndex;
        record->runStart = search.runStart;
        record->checksum = search.checksum;
        if (search.runStart == FatNone) {
            FieldToText(record->entry, record->longName, 256);
        } else {
            // The run matched: its text (as stored, with its own case) names the object.
            uint8_t checksum = 0;
            uint32_t runSlots = 0;
            result =
                ReadNameRun(&reader, record->longName, 256, &checksum, search.runStart, &runSlots);
            if (result != 0) {
                return result;
            }
        }
    }
    return 0;
}

// FatYes when the search finds the name, FatNo when not, or its error.
FatResult Presence(FatHandle* handle, const char16_t* name, size_t length, const char* shortText,
                   size_t shortLength, FatSearchRecord* record) {
    const FatResult result = SearchFor(handle, name, length, shortText, shortLength, record);
    if (result != 0) {
        return result;
    }
    return record->shortIndex != FatNone ? FatYes : FatNo;
}

FatResult LookupFor(FatHandle* handle, const char16_t* name, size_t length, const char* shortText,
                    size_t shortLength) {
    ArenaMark mark = 0;
    FatSearchRecord* record =
        static_cast<FatSearchRecord*>(ArenaAlloc(sizeof(FatSearchRecord), 4, &mark));
    if (record == nullptr) {
        return FatErrNoEntry;
    }
    const FatResult result = Presence(handle, name, length, shortText, shortLength, record);
    ArenaRelease(mark);
    return result;
}

} // namespace

FatResult SearchDirectory(FatHandle* handle, const char16_t* name, size_t length,
                          FatSearchRecord* record) {
    return SearchFor(handle, name, length, nullptr, 0, record);
}

FatResult LookupName(FatHandle* handle, const char16_t* name, size_t length) {
    return LookupFor(handle, name, length, nullptr, 0);
}

FatResult LookupNarrowName(FatHandle* handle, const char* name, size_t length) {
    if (length > kNarrowNameLimit) {
        length = kNarrowNameLimit;
    }
    char16_t wide[kNarrowNameLimit + 1];
    const FatResult result = Widen(wide, sizeof wide / sizeof wide[0], name, length);
    if (result != 0) {
        return result;
    }
    // The widened name serves the long-name comparison; the short names are compared with the
    // bytes themselves, since Widen sign-extends 0x80-0xFF to units above 0xFF.
    return LookupFor(handle, wide, length, name, length);
}

namespace {

// Free-slot tracking of FindFreeSlots, fed entry by entry.
struct FreeRun {
    uint32_t needed;
    uint32_t start;
    uint32_t length;
    bool found;
};

void FeedFree(FreeRun* run, uint32_t i, int32_t kind) {
    if (run->found) {
        return;
    }
    if (kind == kEntryEnd || kind == kEntryDeleted) {
        if (run->length == 0) {
            run->start = i;
        }
        run->found = ++run->length == run->needed;
    } else {
        run->length = 0;
    }
}

} // namespace

namespace {

// The text of a whole run as a search compares it where it stands: every slot before the last
// part full, the last one ended by its terminator or its room. *plain false for anything else
// (a search would decode such a run, with gaps, or refuse it).
FatResult PlainRunText(FatDirReader* reader, const RunCache* run, size_t* units, bool* plain) {
    *plain = true;
    size_t position = 0;
    for (uint32_t part = 1; part <= run->parts && *plain; ++part) {
        const uint8_t* slot = nullptr;
        const FatResult result = ReadDirEntry(reader, run->at + run->parts - part, &slot);
        if (result != 0) {
            return result;
        }
        for (uint32_t u = 0; u < kLfnUnitsPerSlot; ++u) {
            const char16_t unit = char16_t(ReadLe16(slot + kLfnUnitOffsets[u]));
            if (unit == kLfnTerminator || unit == kLfnPadding) {
                *plain = part == run->parts;
                break;
            }
            run->name[position++] = unit;
        }
    }
    *plain = *plain && position <= kMaxLongNameLength;
    *units = position;
    return 0;
}

// Indexes the run starting at slot at with the short entry after it; *last receives that
// entry's slot. *sound false when the run is not whole and plain or not followed by a short
// entry of its checksum.
FatResult IndexRun(FatDirReader* reader, RunCache* run, uint32_t at, uint32_t* last, bool* sound) {
    *sound = false;
    FatResult result = InspectRun(reader, run, at);
    size_t units = 0;
    bool plain = false;
    if (result == 0 && run->whole) {
        result = PlainRunText(reader, run, &units, &plain);
    }
    if (result != 0 || !plain) {
        return result;
    }
    const uint32_t shortIndex = at + run->parts;
    const uint8_t* entry = nullptr;
    result = ReadDirEntry(reader, shortIndex, &entry);
    if (result != 0) {
        return result == FatErrPastDirEnd ? 0 : result;
    }
    const int32_t kind = ClassifyEntry(entry);
    *sound = (kind == kEntryFile || kind == kEntryDirectory) &&
             ShortNameChecksum(entry + kDeName, entry + kDeExtension) == run->checksum &&
             DirIndexAddKeys(shortIndex, entry + kDeName, run->name, units, run->parts);
    *last = shortIndex;
    return 0;
}

// One pass over the directory's whole area builds its index. A directory holding anything the
// index does not model (orphaned or odd long-name slots, a run whose short entry does not carry
// its checksum, entries after the end mark) gets none, and is scanned as before.
FatResult BuildDirIndex(FatHandle* handle) {
    FatObject* directory = handle->object;
    const uint32_t slots = DirectorySlots(directory);
    if (!DirIndexStart(directory, slots)) {
        return 0;
    }
    FatDirReader reader;
    InitDirReader(&reader, handle);
    char16_t text[256];
    RunCache run;
    StartRunCache(&run, text);
    bool ended = false;
    for (uint32_t i = 0; i < slots; ++i) {
        const uint8_t* entry = nullptr;
        FatResult result = ReadDirEntry(&reader, i, &entry);
        const int32_t kind = result == 0 ? ClassifyEntry(entry) : kEntryEnd;
        bool sound = !ended || kind == kEntryEnd;
        if (result != 0) {
            sound = false;
        } else if (kind == kEntryEnd || kind == kEntryDeleted) {
            ended = ended || kind == kEntryEnd;
            if (kind == kEntryEnd) {
                DirIndexSetEnd(i);
            }
            DirIndexSetFree(i);
        } else if (sound && (kind == kEntryFile || kind == kEntryDirectory)) {
            sound = DirIndexAddKeys(i, entry + kDeName, nullptr, 0, 0);
        } else if (sound && kind == kEntryRunStart) {
            result = IndexRun(&reader, &run, i, &i, &sound);
        } else if (kind == kEntryRunSlot) {
            sound = false;
        } // labels and entries with both directory and label bits: occupied, never matched
        if (!sound) {
            DirIndexDrop();
            return result;
        }
    }
    return 0;
}

} // namespace

FatResult FindFreeSlots(FatHandle* handle, uint32_t count, uint32_t* firstIndex) {
    if (DirIndexHolds(handle->object)) {
        return DirIndexFreeRun(count, firstIndex);
    }
    FatDirReader reader;
    InitDirReader(&reader, handle);
    FreeRun run{count, 0, 0, false};
    // Bounded: ReadDirEntry fails with FatErrPastDirEnd at the end of the allocated area.
    for (uint32_t i = 0;; ++i) {
        const uint8_t* entry = nullptr;
        const FatResult result = ReadDirEntry(&reader, i, &entry);
        if (result != 0) {
            return result;
        }
        FeedFree(&run, i, ClassifyEntry(entry));
        if (run.found) {
            *firstIndex = run.start;
            return 0;
        }
    }
}

FatResult ScanForCreation(FatHandle* handle, const char16_t* name, size_t length,
                          FatCreationScan* scan) {
    FatObject* directory = handle->object;
    scan->tail = directory->tailCounter;
    FatResult result =
        MakeShortName(scan->candidate, sizeof scan->candidate, name, length, scan->tail);
    if (result != 0) {
        return result;
    }
    // The existence test of a short name, as LookupNarrowName makes it.
    char16_t candidate[kNarrowNameLimit + 1];
    const size_t candidateLength = std::strlen(scan->candidate);
    Widen(candidate, sizeof candidate / sizeof candidate[0], scan->candidate, candidateLength);
    scan->slots = FatPlanNameSlots(uint32_t(length));
    if (!DirIndexHolds(directory)) {
        // A read error leaves no index; the scan below then meets it as before.
        BuildDirIndex(handle);
    }
    if (DirIndexHolds(directory)) {
        FatSearchRecord record;
        scan->nameResult = Presence(handle, name, length, nullptr, 0, &record);
        scan->shortResult =
            Presence(handle, candidate, candidateLength, scan->candidate, candidateLength, &record);
        scan->freeIndex = 0;
        scan->freeResult = FindFreeSlots(handle, scan->slots, &scan->freeIndex);
        return 0;
    }

    char16_t runName[256];
    RunCache run;
    StartRunCache(&run, runName);
    NameSearch byName;
    NameSearch byShort;
    StartSearch(&byName, name, length);
    StartSearch(&byShort, candidate, candidateLength, scan->candidate, candidateLength);
    FreeRun free{scan->slots, 0, 0, false};
    scan->nameResult = FatNo;
    scan->shortResult = FatNo;
    scan->freeResult = FatErrPastDirEnd;
    scan->freeIndex = 0;

    const uint32_t slots = DirectorySlots(directory);
    FatDirReader reader;
    InitDirReader(&reader, handle);
    uint32_t i = 0;
    for (; i < slots && !(byName.done && byShort.done && free.found); ++i) {
        const uint8_t* entry = nullptr;
        result = ReadDirEntry(&reader, i, &entry);
        if (result != 0) {
            break;
        }
        // Loading a run may move the reader's window: keep this entry's bytes apart.
        uint8_t current[kDirEntrySize];
        std::memcpy(current, entry, kDirEntrySize);
        const int32_t kind = ClassifyEntry(current);
        FeedSearch(&byName, &reader, &run, i, current, kind);
        FeedSearch(&byShort, &reader, &run, i, current, kind);
        FeedFree(&free, i, kind);
    }
    // A read error ends every search that had not finished, as it would have ended each scan.
    if (!byName.done) {
        byName.result = result;
    }
    if (!byShort.done) {
        byShort.result = result;
    }
    scan->nameResult = byName.result != 0             ? byName.result
                       : byName.shortIndex != FatNone ? FatYes
                                                      : FatNo;
    scan->shortResult = byShort.result != 0             ? byShort.result
                        : byShort.shortIndex != FatNone ? FatYes
                                                        : FatNo;
    if (free.found) {
        scan->freeResult = 0;
        scan->freeIndex = free.start;
    } else {
        scan->freeResult = result != 0 ? result : FatErrPastDirEnd;
    }
    return 0;
}

FatResult GrowDirectory(FatHandle* handle) {
    FatObject* directory = handle->object;
    if (IsFixedRoot(directory) == FatYes) {
        return FatErrFixedRoot;
    }
    // A directory without clusters (a damaged entry with cluster 0) has nothing to double.
    if (directory->chain.count == 0) {
        return FatErrBrokenChain;
    }
    const uint64_t size = uint64_t(directory->chain.count) * directory->volume->bytesPerCluster;
    if (size > kDirectoryGrowthLimit) {
        return FatErrDirTooLarge;
    }
    DirIndexFollowBegin();
    FatResult result = ResizeChain(directory, directory->chain.count * 2, 0);
    if (result == 0) {
        result = FillDirectoryArea(handle, uint32_t(size), uint32_t(size), 0);
    }
    DirIndexFollowEnd();
    if (result == 0) {
        DirIndexGrown(directory, DirectorySlots(directory));
    } else {
        DirIndexForget(directory);
    }
    return result;
}

FatResult ReserveSlots(FatHandle* handle, uint32_t count, uint32_t* firstIndex) {
    // Each growth doubles the directory up to the growth limit, so this loop is short.
    while (true) {
        FatResult result = FindFreeSlots(handle, count, firstIndex);
        if (result != FatErrPastDirEnd) {
            return result;
        }
        result = GrowDirectory(handle);
        if (result != 0) {
            return result;
        }
    }
}

// A piece that already reads as zeros is not written again: a new image file gives zeros
// wherever nothing was written, so a folder's new clusters there cost no write, while clusters
// that held other data before are cleared as ever.
FatResult FillDirectoryArea(FatHandle* handle, uint32_t position, uint32_t length, uint8_t value) {
    alignas(512) uint8_t piece[kFillPiece];
    alignas(512) uint8_t found[kFillPiece];
    std::memset(piece, value, sizeof piece);
    while (length > 0) {
        const uint32_t size = length < kFillPiece ? length : kFillPiece;
        FatResult result = value == 0 ? ReadAt(handle, position, found, size) : 1;
        if (result != 0 || std::memcmp(found, piece, size) != 0) {
            result = WriteAt(handle, position, piece, size);
        }
        if (result != 0) {
            return result;
        }
        position += size;
        length -= size;
    }
    return 0;
}

namespace {

// The directory's tail counter after an attempt at tail; false when no tail is left after a
// taken one. Tails run from the counter up to FatMaxShortNameTail and wrap to 0, as they always
// have; on a volume with wide tails a taken FatMaxShortNameTail leads on to five and six digits
// instead of ending the creation, so that every name that got a tail before gets the same one.
bool AdvanceTail(FatObject* directory, uint32_t tail, bool taken) {
    const uint32_t limit =
        directory->volume->wideTails != 0 ? kMaxWideShortNameTail : kMaxShortNameTail;
    if (!taken) {
        directory->tailCounter = tail == kMaxShortNameTail || tail >= limit ? 0 : tail + 1;
        return true;
    }
    directory->tailCounter = tail >= limit ? 0 : tail + 1;
    return tail < limit;
}

// Picks the short name for a new entry: the name itself when it is a valid short name, else a
// generated one whose numeric tail is not taken yet, trying tails from the directory's counter up.
FatResult ChooseShortName(FatHandle* handle, const char16_t* name, size_t length, char* text,
                          const FatCreationScan* prepared) {
    FatObject* directory = handle->object;
    if (prepared != nullptr) {
        // The first attempt was answered by the creation scan.
        const uint32_t tail = prepared->tail;
        if (prepared->shortResult < 0) {
            AdvanceTail(directory, tail, false);
            return prepared->shortResult;
        }
        std::memcpy(text, prepared->candidate, kShortNameTextRoom);
        if (!AdvanceTail(directory, tail, prepared->shortResult != FatNo)) {
            return FatErrNoShortName;
        }
        if (prepared->shortResult == FatNo) {
            return 0;
        }
    }
    while (true) {
        const uint32_t tail = directory->tailCounter;
        FatResult result = MakeShortName(text, kShortNameTextRoom, name, length, tail);
        if (result != 0) {
            AdvanceTail(directory, tail, false);
            return result;
        }
        result = LookupNarrowName(handle, text, std::strlen(text));
        if (result < 0) {
            AdvanceTail(directory, tail, false);
            return result;
        }
        if (!AdvanceTail(directory, tail, result != FatNo)) {
            return FatErrNoShortName;
        }
        if (result == FatNo) {
            return 0;
        }
    }
}

} // namespace

FatResult CreateEntry(FatHandle* handle, const char16_t* name, size_t length, uint8_t attributes,
                      const uint8_t* label, const FatCreationScan* prepared,
                      FatCreatedEntry* created) {
    FatObject* directory = handle->object;
    FatVolume* volume = directory->volume;
    uint8_t entry[kDirEntrySize];
    std::memset(entry, 0, sizeof entry);
    uint32_t slots = 1;
    const bool isLabel = (attributes & kAttrVolumeLabel) != 0;
    if (isLabel) {
        std::memcpy(entry + kDeName, label, kShortNameLength + kShortExtensionLength);
    } else {
        char text[kShortNameTextRoom];
        FatResult result = ChooseShortName(handle, name, length, text, prepared);
        if (result != 0) {
            return result;
        }
        result = ShortNameToField(text, std::strlen(text), entry + kDeName, entry + kDeExtension);
        if (result != 0) {
            return result;
        }
        slots = uint32_t((length - 1) / kLfnUnitsPerSlot + 2);
    }
    uint32_t first = 0;
    FatResult result = 0;
    if (prepared != nullptr && !isLabel && prepared->freeResult != FatErrPastDirEnd) {
        result = prepared->freeResult;
        first = prepared->freeIndex;
    } else {
        result = ReserveSlots(handle, slots, &first);
    }
    if (result != 0) {
        return result;
    }
    uint16_t stamp[2];
    StampTime(stamp); // without a clock hook both words are 0, as written
    entry[kDeAttributes] = attributes;
    entry[kDeReserved] = 0;
    entry[kDeCreateTenths] = 0;
    WriteLe16(entry + kDeCreateTime, stamp[0]);
    WriteLe16(entry + kDeCreateDate, stamp[1]);
    WriteLe16(entry + kDeAccessDate, stamp[1]);
    WriteLe16(entry + kDeWriteTime, stamp[0]);
    WriteLe16(entry + kDeWriteDate, stamp[1]);
    WriteLe32(entry + kDeSize, 0);
    if ((attributes & kAttrDirectory) != 0) {
        FatChain chain;
        SetEmptyChain(&chain);
        result = AllocateChain(volume, 1, &chain);
        if (result != 0) {
            if (chain.count > 0) {
                FreeChain(volume, &chain);
            }
            return result;
        }
        WriteLe16(entry + kDeClusterHigh, chain.first >> 16);
        WriteLe16(entry + kDeClusterLow, chain.first & 0xFFFF);
    }
    DirIndexFollowBegin();
    result = WriteDirEntry(handle, first + slots - 1, entry);
    if (result == 0 && !isLabel) {
        result =
            WriteNameRun(handle, name, length,
                         ShortNameChecksum(entry + kDeName, entry + kDeExtension), int32_t(first));
    }
    DirIndexFollowEnd();
    if (result == 0) {
        DirIndexCreated(directory, first, slots, entry + kDeName, name, length, !isLabel);
        if (created != nullptr) {
            created->firstSlot = first;
            created->shortIndex = first + slots - 1;
            std::memcpy(created->entry, entry, kDirEntrySize);
        }
    } else {
        DirIndexForget(directory);
    }
    return result;
}

FatResult MarkEntriesDeleted(FatHandle* handle, int32_t firstSlot, int32_t shortIndex) {
    uint8_t mark[kDirEntrySize];
    std::memset(mark, 0, sizeof mark);
    mark[kDeName] = kEntryDeletedMark;
    const bool run = firstSlot != FatNone && firstSlot >= 0;
    DirIndexFollowBegin();
    FatResult failed = 0;
    for (int32_t i = run ? firstSlot : shortIndex; i < shortIndex; ++i) {
        const FatResult result = WriteDirEntry(handle, uint32_t(i), mark);
        failed = failed != 0 ? failed : result;
    }
    const FatResult result = WriteDirEntry(handle, uint32_t(shortIndex), mark);
    DirIndexFollowEnd();
    if (result == 0 && failed == 0) {
        DirIndexDeleted(handle->object, uint32_t(run ? firstSlot : shortIndex),
                        uint32_t(shortIndex));
    } else {
        DirIndexForget(handle->object);
    }
    return result;
}

void EntryFromObject(const FatObject* object, uint8_t* entry) {
    std::memset(entry, 0, kDirEntrySize);
    std::memcpy(entry + kDeName, object->name, kShortNameLength);
    std::memcpy(entry + kDeExtension, object->extension, kShortExtensionLength);
    entry[kDeAttributes] = object->attributes;
    entry[kDeReserved] = object->reservedByte;
    entry[kDeCreateTenths] = 0;
    WriteLe16(entry + kDeCreateTime, object->createTime);
    WriteLe16(entry + kDeCreateDate, object->createDate);
    WriteLe16(entry + kDeAccessDate, object->accessDate);
    WriteLe16(entry + kDeWriteTime, object->writeTime);
    WriteLe16(entry + kDeWriteDate, object->writeDate);
    const uint32_t first =
        object->chain.count == 0 || object->chain.first == kNoCluster ? 0 : object->chain.first;
    WriteLe16(entry + kDeClusterHigh, first >> 16);
    WriteLe16(entry + kDeClusterLow, first & 0xFFFF);
    WriteLe32(entry + kDeSize, object->size);
}

void DecodeEntry(const FatVolume* volume, const uint8_t* entry, FatEntryFields* fields) {
    std::memcpy(fields->name, entry + kDeName, kShortNameLength);
    std::memcpy(fields->extension, entry + kDeExtension, kShortExtensionLength);
    fields->attributes = entry[kDeAttributes];
    fields->reserved = entry[kDeReserved];
    fields->createTime = uint16_t(ReadLe16(entry + kDeCreateTime));
    fields->createDate = uint16_t(ReadLe16(entry + kDeCreateDate));
    fields->accessDate = uint16_t(ReadLe16(entry + kDeAccessDate));
    fields->writeTime = uint16_t(ReadLe16(entry + kDeWriteTime));
    fields->writeDate = uint16_t(ReadLe16(entry + kDeWriteDate));
    const uint32_t high = volume->fatType == FatType32 ? ReadLe16(entry + kDeClusterHigh) : 0;
    fields->firstCluster = high << 16 | ReadLe16(entry + kDeClusterLow);
    fields->size = ReadLe32(entry + kDeSize);
}

FatResult ObjectFromEntry(FatObject* object, const uint8_t* entry) {
    FatEntryFields fields;
    DecodeEntry(object->volume, entry, &fields);
    std::memcpy(object->name, fields.name, kShortNameLength);
    object->name[kShortNameLength] = 0;
    std::memcpy(object->extension, fields.extension, kShortExtensionLength);
    object->extension[kShortExtensionLength] = 0;
    object->checksum = ShortNameChecksum(fields.name, fields.extension);
    object->attributes = fields.attributes;
    object->reservedByte = fields.reserved;
    object->createTime = fields.createTime;
    object->createDate = fields.createDate;
    object->writeTime = fields.writeTime;
    object->writeDate = fields.writeDate;
    object->accessDate = fields.accessDate;
    object->accessTime = 0;
    object->size = fields.size;
    const uint32_t first = fields.firstCluster;
    SetEmptyChain(&object->chain);
    FatResult result = 0;
    // A first cluster outside the volume (0, or past its end) leaves the chain empty.
    if (IsValidCluster(object->volume, first)) {
        object->chain.first = first;
        result = WalkChain(object->volume, &object->chain);
    }
    object->state = kObjectLoaded;
    return result;
}
