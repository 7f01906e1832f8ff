// fatvol: file and directory objects, the in-memory tree of resolved path components.
//
// Calls up a floor on purpose: an object is an entry of its parent folder, so loading it
// searches the parent and flushing it writes or deletes that entry (dirent), through a handle
// on the parent; its names are compared and checksummed by the name rules (longname).
#include "fatvol/object.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/dirent.h"
#include "fatvol/dirindex.h"
#include "fatvol/drive.h"
#include "fatvol/handle.h"
#include "fatvol/longname.h"
#include "fatvol/pool.h"
#include "fatvol/text.h"
#include "fatvol/timestamp.h"
#include "fatvol/volume.h"

namespace {

// Keeps resolved path components as a tree of objects in a fixed table, with each object below a
// root standing for a directory entry of its parent. A lookup tries the loaded objects first, then
// takes a table entry, links it below the parent and fills it from disk; a failed load gives the
// entry back. Changes collect in the object under its dirty flag until a flush writes them through
// a handle on the parent, so a parent has to outlive its children. Handles, children and the busy
// count keep an object from being evicted when the table or the name heap runs full.
bool ObjectInUse(int32_t number) {
    return CheckEntry(kPoolObjects, number) == 0;
}

// Takes a name-heap block of size bytes; when the heap is full, idle objects are evicted until
// the block fits (long names of 255 units take a quarter of the heap each, so the heap fills
// long before the table does). The object being filled is protected by its busy count.
FatResult AllocNameBlock(FatObject* object, uint32_t size) {
    // The parent needs no guard of its own here: the object is already linked below it, and an
    // object with a child counts as busy.
    ++object->busy;
    FatResult block = NameHeapAlloc(size);
    // Ends when the block fits, when nothing idle is left (FatErrNoEntry then goes back to the
    // caller), or at once on a different error.
    while (block == FatErrNoEntry && EvictObject() == FatYes) {
        block = NameHeapAlloc(size);
    }
    --object->busy;
    return block;
}

// Copies length units and adds the closing 0, so a name of 12 units takes 26 bytes. A block the
// object already holds is not given back here: call it on an object whose nameBlock is FatNone, as
// InitObject leaves it.
FatResult StoreName(FatObject* object, const char16_t* name, size_t length) {
    const FatResult block = AllocNameBlock(object, uint32_t((length + 1) * sizeof(char16_t)));
    if (block < 0) {
        return block;
    }
    object->nameBlock = block;
    object->nameLength = uint32_t(length);
    char16_t* stored = static_cast<char16_t*>(NameHeapAddress(block));
    std::memcpy(stored, name, length * sizeof(char16_t));
    stored[length] = 0;
    return 0;
}

// May be called again on the same object; the second call finds FatNone and does nothing.
void DropName(FatObject* object) {
    if (object->nameBlock != FatNone) {
        NameHeapFree(object->nameBlock);
        object->nameBlock = FatNone;
        object->nameLength = 0;
    }
}

// A chain given back to the volume: an index of the directory it held (through any object)
// goes, for its clusters may hold anything from now on.
FatResult ReleaseChain(FatVolume* volume, FatChain* chain) {
    // Runs before the release, while chain->first still tells which chain is meant.
    DirIndexChainFreed(volume, chain->first);
    return FreeChain(volume, chain);
}

// The chain is cut to clusters: walk positions past the cut are forgotten.
void ForgetCachedClusters(FatObject* object, uint32_t clusters) {
    // A hintCluster of 0 means there is no hint. Ordinals count from 0: after a cut to 3 clusters,
    // ordinals 0 to 2 stay and a hint at 3 is dropped.
    if (object->chain.hintCluster != 0 && object->chain.hintOrdinal >= clusters) {
        object->chain.hintOrdinal = 0;
        object->chain.hintCluster = 0;
    }
    for (FatHandle* h = object->firstHandle; h; h = h->next) {
        // The sign is tested before the cast, since -1 marks a handle with nothing cached.
        if (h->cachedOrdinal >= 0 && uint32_t(h->cachedOrdinal) >= clusters) {
            h->cachedOrdinal = -1;
            h->cachedCluster = -1;
        }
    }
}

// Expects clusters to be above chain.count. The new size is stored only once the clusters are
// there; on failure the old size stays. Nothing is written to the directory here, the dirty flag
// leaves that to the next flush.
FatResult GrowChain(FatObject* object, uint32_t clusters, uint32_t size) {
    FatVolume* v = object->volume;
    FatChain& chain = object->chain;
    FatResult r;
    if (chain.count == 0) {
        r = AllocateChain(v, clusters, &chain);
        // Clusters taken before a failure stay in the chain (and the entry must name them)
        // instead of being lost to the volume.
        if (chain.count > 0) {
            object->dirty = 1;
        }
    } else {
        // A failure here does not set dirty: the chain already had a first cluster, and that is
        // the one the entry names.
        r = ExtendChain(v, &chain, clusters);
    }
    if (r != 0) {
        return r;
    }
    object->size = size;
    object->dirty = 1;
    return 0;
}

// Fewer clusters: the entry on disk gets the smaller size (and, for 0 clusters, no chain)
// before any cluster is released, so it never names a freed cluster.
FatResult ShrinkChain(FatObject* object, uint32_t clusters, uint32_t size) {
    FatVolume* v = object->volume;
    FatChain& chain = object->chain;
    object->size = size;
    object->dirty = 1;
    ForgetCachedClusters(object, clusters);
    if (clusters == 0) {
        // The copy holds the clusters while the object's own chain is emptied, because FlushObject
        // builds the entry from the object and must see no chain.
        FatChain taken = chain;
        SetEmptyChain(&chain);
        const FatResult written = FlushObject(object);
        if (written != 0) {
            chain = taken; // keep the clusters the entry still names
            return written;
        }
        return ReleaseChain(v, &taken);
    }
    const FatResult written = FlushObject(object);
    if (written != 0) {
        return written;
    }
    // Stays kNoCluster unless TruncateChain names a cut-off tail. The test below does not look at
    // the result, so an index on the tail is dropped even when the cut reports an error.
    uint32_t tailFirst = kNoCluster;
    const FatResult cut = TruncateChain(v, &chain, clusters, &tailFirst);
    if (tailFirst != kNoCluster) {
        DirIndexChainFreed(v, tailFirst);
    }
    return cut;
}

} // namespace

const char16_t* ObjectName(const FatObject* object) {
    if (object->nameBlock == FatNone) {
        return u"";
    }
    return static_cast<const char16_t*>(NameHeapAddress(object->nameBlock));
}

// An object that is initialised but not yet linked also has no parent; its null volume makes the
// answer FatNo.
FatResult IsFixedRoot(const FatObject* object) {
    if (object->parent == nullptr && object->volume != nullptr &&
        (object->volume->fatType == FatType12 || object->volume->fatType == FatType16)) {
        return FatYes;
    }
    return FatNo;
}

// Leaves the busy count out; EvictObject tests that separately.
FatResult IsObjectBusy(const FatObject* object) {
    return object->firstHandle != nullptr || object->firstChild != nullptr ? FatYes : FatNo;
}

void InitObject(int32_t number) {
    FatObject* object = ObjectAt(number);
    // The table entry may have served another folder before, and an index kept for this object
    // must not pass to the next one.
    DirIndexForget(object);
    std::memset(object, 0, sizeof *object);
    // Stays set until a load succeeds. Failed loads go through DiscardObject, which does not
    // flush, so a half-filled object is not written.
    object->dirty = 1;
    object->busy = 0;
    object->volume = nullptr;
    object->state = kObjectInitialised;
    // Zero from the memset would not do for these fields: 0 is a usable block or slot number, and
    // FatNone is what marks them as unset.
    object->nameBlock = FatNone;
    object->tailCounter = 0;
    object->longNameIndex = FatNone;
    object->shortEntryIndex = FatNone;
    SetEmptyChain(&object->chain);
}

// volumeNumber counts only for a root; a child takes volume and number from its parent. Depth
// grows by one per level: root 0, a folder in it 1, a file in that folder 2. A name already
// present among the children is not checked for.
void LinkObject(FatObject* parent, FatObject* object, int32_t volumeNumber) {
    object->parent = parent;
    object->nextSibling = nullptr;
    object->previousSibling = nullptr;
    if (parent != nullptr) {
        // At the end of the list through its tail: a folder's objects are linked and unlinked
        // once per file a build creates there.
        object->previousSibling = parent->lastChild;
        if (parent->lastChild != nullptr) {
            parent->lastChild->nextSibling = object;
        } else {
            parent->firstChild = object;
        }
        parent->lastChild = object;
        object->volumeNumber = parent->volumeNumber;
        object->volume = parent->volume;
        object->depth = parent->depth + 1;
    } else {
        object->volumeNumber = volumeNumber;
        object->volume = VolumeAt(volumeNumber);
        object->depth = 0;
    }
    // Linking empties the child and handle lists, so it has to come before anything is attached to
    // the object.
    object->firstChild = nullptr;
    object->lastChild = nullptr;
    object->firstHandle = nullptr;
    // In this state the object is neither found by FindOpenObject nor evicted; both ask for
    // kObjectLoaded.
    object->state = kObjectLinked;
}

// Roots are on no sibling list, so there is nothing to undo for them.
void UnlinkObject(FatObject* object) {
    FatObject* parent = object->parent;
    if (parent == nullptr) {
        return;
    }
    // Where a neighbour is missing, the parent's end pointer is changed in its place. For an only
    // child both are null, which leaves firstChild and lastChild null.
    FatObject* const previous = object->previousSibling;
    FatObject* const next = object->nextSibling;
    (previous != nullptr ? previous->nextSibling : parent->firstChild) = next;
    (next != nullptr ? next->previousSibling : parent->lastChild) = previous;
    object->nextSibling = nullptr;
    object->previousSibling = nullptr;
    object->parent = nullptr;
}

// Frees the entry and the handles still on it without writing anything. Tree links and the name
// block are not touched, so UnlinkObject and DropName must come first, as in DiscardObject.
void FreeObject(int32_t number) {
    FatObject* object = ObjectAt(number);
    DirIndexForget(object);
    FatHandle* handle = object->firstHandle;
    while (handle != nullptr) {
        // Successor and number are read before the handle's entry goes back to the pool.
        FatHandle* next = handle->next;
        const int32_t handleNumber = HandleNumber(handle);
        handle->objectNumber = FatNone;
        handle->object = nullptr;
        handle->next = nullptr;
        FreeEntry(kPoolHandles, handleNumber);
        handle = next;
    }
    object->firstHandle = nullptr;
    FreeEntry(kPoolObjects, number);
}

namespace {

// Takes an object out of its parent's children, gives up its name and frees its pool entry.
void DiscardObject(FatObject* object) {
    // Nothing is written to disk; ReleaseObject flushes before it comes here. FreeObject is last
    // because the two steps before it still use the object's fields.
    UnlinkObject(object);
    DropName(object);
    FreeObject(ObjectNumber(object));
}

} // namespace

// Gives a number only for objects in state kObjectLoaded, so one marked deleted no longer answers
// to its name and a new file can take it.
FatResult FindOpenObject(FatObject* parent, const char16_t* name, size_t length) {
    if (parent != nullptr) {
        if (length == 1 && name[0] == u'.') {
            return ObjectNumber(parent);
        }
        if (length == 2 && name[0] == u'.' && name[1] == u'.') {
            // The root has nothing above it. LookupComponent takes the FatNone as a miss and goes
            // on to search the directory.
            return parent->parent != nullptr ? ObjectNumber(parent->parent) : FatNone;
        }
        for (FatObject* child = parent->firstChild; child != nullptr; child = child->nextSibling) {
            // The length test comes first because the comparison expects names of equal length.
            if (child->state == kObjectLoaded && child->nameLength == length &&
                CompareEqualLengthNames(ObjectName(child), name, length)) {
                return ObjectNumber(child);
            }
        }
        return FatNone;
    }
    // Roots share no parent whose list could be walked, so the whole table is scanned, including
    // the entries past the ordinary part.
    for (int32_t number = 0; number < kObjectTableSize; ++number) {
        const FatObject* object = ObjectAt(number);
        if (ObjectInUse(number) && object->parent == nullptr && object->state == kObjectLoaded &&
            object->nameLength == length &&
            CompareEqualLengthNames(ObjectName(object), name, length)) {
            return number;
        }
    }
    return FatNone;
}

// A root has no directory entry to load, so its fields are made up here. The drive name becomes
// the object's name, which lets FindOpenObject find the root next time.
FatResult OpenRootObject(FatObject* object, const char16_t* driveName, size_t length) {
    const FatResult volumeNumber = ResolveDrive(driveName, length);
    if (volumeNumber < 0) {
        return FatErrNotMounted;
    }
    FatVolume* volume = VolumeAt(volumeNumber);
    FatResult result = StoreName(object, driveName, length);
    if (result != 0) {
        return result;
    }
    object->attributes = kAttrDirectory;
    object->createTime = object->createDate = 0;
    object->accessTime = object->accessDate = 0;
    object->writeTime = object->writeDate = 0;
    object->longNameIndex = FatNone;
    object->shortEntryIndex = FatNone;
    // Blank padding must be in place before the checksum is taken over both fields. For drive c:
    // the name becomes C, a colon and six blanks, with three blanks as extension.
    std::memset(object->name, ' ', kShortNameLength);
    object->name[0] = char(WideCharUpper(driveName[0]));
    object->name[1] = ':';
    object->name[kShortNameLength] = 0;
    std::memset(object->extension, ' ', kShortExtensionLength);
    object->extension[kShortExtensionLength] = 0;
    object->checksum = ShortNameChecksum(reinterpret_cast<const uint8_t*>(object->name),
                                         reinterpret_cast<const uint8_t*>(object->extension));
    SetEmptyChain(&object->chain);
    if (volume->fatType == FatType32) {
        object->size = 0;
        // A root cluster outside the valid range is no error here: the root is loaded with an
        // empty chain.
        if (IsValidCluster(volume, volume->rootCluster)) {
            object->chain.first = volume->rootCluster;
            result = WalkChain(volume, &object->chain);
            if (result != 0) {
                return result;
            }
        }
    } else {
        // The fixed root area has no chain, so its size comes from the entry count: 512 entries of
        // 32 bytes give 16384.
        object->size = volume->rootEntryCount * kDirEntrySize;
    }
    // With no entry to write back, a root starts clean.
    object->dirty = 0;
    object->state = kObjectLoaded;
    return 0;
}

// State and dirty flag change only after each step has succeeded. On an error the name may already
// be stored; the caller discards the object and the name with it.
FatResult LoadObjectFromRecord(FatObject* object, const FatSearchRecord* record) {
    const char16_t* name = record->longName;
    FatResult result = StoreName(object, name, WideLength(name));
    if (result != 0) {
        return result;
    }
    object->longNameIndex = record->runStart;
    object->shortEntryIndex = record->shortIndex;
    result = ObjectFromEntry(object, record->entry);
    if (result != 0) {
        return result;
    }
    object->dirty = 0;
    object->state = kObjectLoaded;
    return 0;
}

// The object must already be linked below parent: that link keeps the parent from being evicted
// while its directory is searched and the name is stored.
FatResult OpenChildFromDisk(FatObject* object, FatObject* parent, const char16_t* name,
                            size_t length) {
    ArenaMark mark = 0;
    FatSearchRecord* record =
        static_cast<FatSearchRecord*>(ArenaAlloc(sizeof(FatSearchRecord), 4, &mark));
    if (record == nullptr) {
        return FatErrNoEntry;
    }
    FatResult result = OpenHandle(parent, 1);
    if (result >= 0) {
        FatHandle* handle = HandleAt(result);
        result = SearchDirectory(handle, name, length, record);
        // The record holds all the load needs, so the handle is closed before the object is
        // filled.
        CloseFileHandle(handle);
        // A search that succeeds without a short entry counts as not found, since the object could
        // not be written back without that slot.
        if (result == 0 && record->shortIndex == FatNone) {
            result = FatErrNoComponent;
        }
        if (result == 0) {
            result = LoadObjectFromRecord(object, record);
        }
    }
    // Failures after the allocation also come through here, so the arena space is given back in
    // each case.
    ArenaRelease(mark);
    return result;
}

// May evict idle objects on a miss. A caller that keeps a pointer to another object across this
// call needs a handle, a child or the busy count on it.
FatResult LookupComponent(FatObject* parent, const char16_t* name, size_t length,
                          int32_t reserved) {
    int32_t volumeNumber = FatNone;
    if (parent == nullptr) {
        if (length != 2 || !IsAsciiLetter(name[0]) || name[1] != u':') {
            return FatErrBadDriveName;
        }
        volumeNumber = ResolveDrive(name, length);
        if (volumeNumber < 0) {
            return FatErrNotMounted;
        }
    } else {
        if (parent->state != kObjectLoaded) {
            return FatErrNoComponent;
        }
        // Nothing lies below a file; reading its data as entries could only find garbage.
        if (IsRegularFile(parent)) {
            return FatErrNoComponent;
        }
    }
    // With reserved set the table is not searched, so a name that is open after all would get a
    // second object.
    if (reserved == 0) {
        const FatResult hit = FindOpenObject(parent, name, length);
        if (hit >= 0) {
            return hit;
        }
    }
    const FatResult number = TakeObject(parent, reserved, volumeNumber);
    if (number < 0) {
        return number;
    }
    FatObject* object = ObjectAt(number);
    const FatResult result = parent != nullptr ? OpenChildFromDisk(object, parent, name, length)
                                               : OpenRootObject(object, name, length);
    if (result == 0) {
        object->state = kObjectLoaded;
        return number;
    }
    // Takes the object out again, so a failed lookup leaves no entry in the table or the tree.
    DiscardObject(object);
    return result;
}

FatResult TakeObject(FatObject* parent, int32_t reserved, int32_t volumeNumber) {
    if (reserved == 0 && HasFreeEntry(kPoolObjects) != FatYes) {
        // The parent may have neither handle nor child yet and would then be idle itself; the
        // count keeps EvictObject from choosing it.
        if (parent != nullptr) {
            ++parent->busy;
        }
        const FatResult evicted = EvictObject();
        if (parent != nullptr) {
            --parent->busy;
        }
        if (evicted != FatYes) {
            return FatErrNoEntry;
        }
    }
    const FatResult number = AllocEntry(kPoolObjects, reserved);
    if (number < 0) {
        return number;
    }
    // InitObject clears the whole object, so linking must follow it.
    InitObject(number);
    LinkObject(parent, ObjectAt(number), volumeNumber);
    return number;
}

FatResult ObjectForCreatedEntry(FatObject* parent, const char16_t* name, size_t length,
                                const FatCreatedEntry* created) {
    // FatNone is enough as volume number, because the object takes its volume from the parent.
    const FatResult number = TakeObject(parent, 0, FatNone);
    if (number < 0) {
        return number;
    }
    FatObject* object = ObjectAt(number);
    FatResult result = StoreName(object, name, length);
    if (result == 0) {
        object->longNameIndex = int32_t(created->firstSlot);
        object->shortEntryIndex = int32_t(created->shortIndex);
        result = ObjectFromEntry(object, created->entry);
    }
    if (result == 0) {
        object->dirty = 0;
        object->state = kObjectLoaded;
        return number;
    }
    DiscardObject(object);
    return result;
}

FatResult EvictObject() {
    // The first pass takes files, the second also folders and roots that are idle. Within a pass
    // the lowest table number goes first, regardless of last use.
    for (int pass = 0; pass < 2; ++pass) {
        // Stops at kObjectOrdinary, so an object in the reserved part is not evicted.
        for (int32_t number = 0; number < kObjectOrdinary; ++number) {
            if (!ObjectInUse(number)) {
                continue;
            }
            FatObject* object = ObjectAt(number);
            if (object->state != kObjectLoaded || object->busy != 0 ||
                IsObjectBusy(object) == FatYes) {
                continue;
            }
            if (pass == 0 && (object->parent == nullptr || (object->attributes & kAttrDirectory))) {
                continue;
            }
            // The object has no children at this point, so this flushes and releases just the one.
            CloseObjectTree(number);
            return FatYes;
        }
    }
    return FatNo;
}

// A deletion needs dirty set as well as state kObjectDeleted; a clean object returns 0 with
// nothing done, and so does a root.
FatResult FlushObject(FatObject* object) {
    if (object->dirty == 0 || object->parent == nullptr) {
        return 0;
    }
    FatResult result = OpenHandle(object->parent, 1);
    if (result < 0) {
        return result;
    }
    FatHandle* handle = HandleAt(result);
    if (object->state == kObjectDeleted) {
        // The long-name slots lie before the short entry. With longNameIndex 10 and
        // shortEntryIndex 12, slots 10 to 12 are marked; without a long name, slot 12 alone.
        const int32_t first =
            object->longNameIndex != FatNone ? object->longNameIndex : object->shortEntryIndex;
        result = MarkEntriesDeleted(handle, first, object->shortEntryIndex);
        // Clusters are released only after the entries are marked, so a failed write leaves an
        // entry whose clusters are still its own.
        if (result == 0) {
            result = ReleaseChain(object->volume, &object->chain);
        }
    } else {
        uint8_t entry[kDirEntrySize];
        EntryFromObject(object, entry);
        // The entry keeps its names and its kind: nothing an index of the directory holds.
        DirIndexFollowBegin();
        result = WriteDirEntry(handle, uint32_t(object->shortEntryIndex), entry);
        DirIndexFollowEnd();
        if (result == 0) {
            // After a failed write the flag stays set and a later flush tries again.
            object->dirty = 0;
        }
    }
    CloseFileHandle(handle);
    return result;
}

// Takes clusters and bytes separately and does not compare them. With 4096-byte clusters, going
// from 5000 to 6000 bytes stays at 2 clusters and changes only the size, while 9000 bytes need a
// third and go to GrowChain. Growing leaves the entry to a later flush; shrinking writes it at
// once.
FatResult ResizeChain(FatObject* object, uint32_t clusters, uint32_t size) {
    if (!IsRegularFile(object)) {
        DirIndexTouched(object);
    }
    if (clusters > object->chain.count) {
        return GrowChain(object, clusters, size);
    }
    if (clusters < object->chain.count) {
        return ShrinkChain(object, clusters, size);
    }
    if (size != object->size) {
        object->size = size;
        object->dirty = 1;
    }
    return 0;
}

FatResult GetAllocatedSize(const FatObject* object, uint64_t* size) {
    // The fixed root has no chain to count. For the others the count is widened before
    // multiplying: 131072 clusters of 32768 bytes are 4 GiB, which would wrap to 0 in 32 bits.
    if (IsFixedRoot(object) == FatYes) {
        *size = object->size;
    } else {
        *size = uint64_t(object->chain.count) * object->volume->bytesPerCluster;
    }
    return 0;
}

void ReleaseObject(FatObject* object) {
    // Bounded: every close takes one handle off the list.
    while (object->firstHandle != nullptr) {
        CloseFileHandle(object->firstHandle);
    }
    // Has to come before the discard, which cuts the link to the parent that the flush writes
    // through.
    FlushObject(object);
    DiscardObject(object);
}

void CloseObjectTree(int32_t number) {
    FatObject* top = ObjectAt(number);
    // Each round releases one object of the subtree; the table holds at most 64.
    for (int32_t round = 0; round < kObjectTableSize; ++round) {
        // The descent starts again from the top each round, because the release has changed the
        // tree. A folder with two files takes three rounds: first file, second file, folder.
        FatObject* deepest = top;
        while (deepest->firstChild != nullptr) {
            deepest = deepest->firstChild;
        }
        ReleaseObject(deepest);
        // The top is reached only when it has no children left, so it goes last.
        if (deepest == top) {
            return;
        }
    }
}

// Appends at the end. Walking the address of the link rather than the handle makes an empty list
// the same case as a filled one. The handle must not be on another list, since its next pointer is
// overwritten.
void AttachHandle(FatObject* object, FatHandle* handle) {
    handle->object = object;
    handle->objectNumber = ObjectNumber(object);
    handle->next = nullptr;
    FatHandle** link = &object->firstHandle;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = handle;
}

// A handle without an object is accepted; its fields are just cleared again.
void DetachHandle(FatHandle* handle) {
    FatObject* object = handle->object;
    if (object != nullptr) {
        for (FatHandle** link = &object->firstHandle; *link != nullptr; link = &(*link)->next) {
            if (*link == handle) {
                *link = handle->next;
                break;
            }
        }
    }
    handle->objectNumber = FatNone;
    handle->object = nullptr;
    handle->next = nullptr;
}

// Uses handle->object without a test, so it must run before DetachHandle.
void HandleClosing(FatHandle* handle) {
    FatObject* object = handle->object;
    if (IsRegularFile(object)) {
        uint16_t stamp[2];
        // Once stamped, the file is dirty, so closing it leads to an entry write even if its data
        // was only read. Folders get no stamp and are written only if something else made them
        // dirty.
        if (StampTime(stamp) == 0) {
            object->dirty = 1;
        }
        object->accessTime = stamp[0];
        object->accessDate = stamp[1];
    }
    FlushObject(object);
    if (object->volume->closeKeepsCache == 0) {
        FlushPartition(object->volume->partition, 0);
    }
}
