// fatvol: work arena and name heap.
#include "fatvol/arena.h"
#include "fatvol/arenastate.h"

#include <cassert>
#include <cstring>

namespace {

// Hands out short-lived scratch blocks from a stack-like arena and longer-lived name blocks from a
// compacting heap, both held in g_fatArena. An arena caller keeps the mark ArenaAlloc sets and
// passes it to ArenaRelease, newest first, because a release moves the top back below everything
// taken later. Name blocks are known by descriptor number, since freeing one slides the bytes of
// later blocks down. ArenaReset and NameHeapReset set the tops and lists, so each must run before
// its half is used.
uintptr_t RoundUp(uintptr_t value, uintptr_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

} // namespace

void ArenaReset() {
    g_fatArena.arenaTop = g_fatArena.arena;
}

void* ArenaAlloc(size_t size, size_t alignment, ArenaMark* mark) {
    if (!mark) {
        return nullptr;
    }
    *mark = 0;
    // RoundUp masks with alignment - 1, which works only for powers of two: 10 at alignment 8
    // gives 17 & ~7 = 16.
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) {
        return nullptr;
    }
    if (!g_fatArena.arenaTop) { // FatInit has not run: the arena has no top yet
        return nullptr;
    }
    const uintptr_t top = reinterpret_cast<uintptr_t>(g_fatArena.arenaTop);
    const uintptr_t end = reinterpret_cast<uintptr_t>(g_fatArena.arena) + kArenaSize;
    const uintptr_t start = RoundUp(top, alignment);
    // Testing start first keeps end - start from wrapping, and comparing size with that difference
    // avoids a sum that a huge size could overflow.
    if (start > end || size > end - start) {
        return nullptr;
    }
    *mark = top;
    // Rounding to 4 keeps later marks multiples of 4, as ArenaRelease asserts. From offset 0, 10
    // bytes move the top to 12; a 512-aligned block then starts at 512 but its mark is 12, so
    // releasing it returns the padding too.
    const uintptr_t newTop = RoundUp(start + size, 4);
    g_fatArena.arenaTop =
        g_fatArena.arena + (newTop - reinterpret_cast<uintptr_t>(g_fatArena.arena));
    return g_fatArena.arena + (start - reinterpret_cast<uintptr_t>(g_fatArena.arena));
}

void ArenaRelease(ArenaMark mark) {
    // A failed ArenaAlloc leaves the mark 0, so releasing it changes nothing.
    if (mark == 0) {
        return;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(g_fatArena.arena);
    assert(mark >= base && mark <= base + kArenaSize && (mark & 3) == 0);
    if (mark < base || mark > base + kArenaSize) {
        return;
    }
    g_fatArena.arenaTop = g_fatArena.arena + (mark - base);
}

size_t ArenaFree() {
    return size_t(g_fatArena.arena + kArenaSize - g_fatArena.arenaTop);
}

void NameHeapReset(uint32_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        alignment = 4;
    }
    g_fatArena.nameHeapAlignment = alignment;
    const uintptr_t base = reinterpret_cast<uintptr_t>(g_fatArena.nameHeap);
    g_fatArena.nameHeapTop = g_fatArena.nameHeap + (RoundUp(base, alignment) - base);
    for (int32_t i = 0; i < int32_t(kNameHeapBlocks); ++i) {
        g_fatArena.nameBlocks[i].address = nullptr;
        g_fatArena.nameBlocks[i].length = 0;
        // Chains the descriptors into the free list 0, 1, 2 and so on; that list is singly linked,
        // so previous stays FatNone.
        g_fatArena.nameBlocks[i].next = i + 1 < int32_t(kNameHeapBlocks) ? i + 1 : FatNone;
        g_fatArena.nameBlocks[i].previous = FatNone;
    }
    g_fatArena.nameFreeHead = 0;
    g_fatArena.nameUsedHead = FatNone;
    g_fatArena.nameUsedTail = FatNone;
}

FatResult NameHeapAlloc(uint32_t size) {
    // Whole multiples of the alignment keep the top aligned, so the next block needs no padding.
    const uint32_t rounded = uint32_t(RoundUp(size, g_fatArena.nameHeapAlignment));
    const size_t room = size_t(g_fatArena.nameHeap + kNameHeapSize - g_fatArena.nameHeapTop);
    // The heap's end is aligned, so "size fits" and "rounded size fits" agree.
    if (rounded > room || g_fatArena.nameFreeHead == FatNone) {
        return FatErrNoEntry;
    }
    const int32_t number = g_fatArena.nameFreeHead;
    FatNameBlock& block = g_fatArena.nameBlocks[number];
    g_fatArena.nameFreeHead = block.next;
    block.address = g_fatArena.nameHeapTop;
    block.length = rounded;
    block.next = FatNone;
    block.previous = g_fatArena.nameUsedTail;
    g_fatArena.nameHeapTop += rounded;
    if (g_fatArena.nameUsedTail == FatNone) {
        g_fatArena.nameUsedHead = number;
    } else {
        g_fatArena.nameBlocks[g_fatArena.nameUsedTail].next = number;
    }
    g_fatArena.nameUsedTail = number;
    return number;
}

void NameHeapFree(int32_t number) {
    if (number < 0 || number >= int32_t(kNameHeapBlocks)) {
        return;
    }
    FatNameBlock& block = g_fatArena.nameBlocks[number];
    if (!block.address) {
        return;
    }
    // The in-use list runs in address order (blocks are taken at the top and the heap slides
    // down without reordering), so the blocks after this one are exactly those that move; the
    // block a build frees most often, an evicted object's name, is the top one.
    const int32_t previous = block.previous;
    const int32_t following = block.next;
    if (previous == FatNone) {
        g_fatArena.nameUsedHead = following;
    } else {
        g_fatArena.nameBlocks[previous].next = following;
    }
    if (following == FatNone) {
        g_fatArena.nameUsedTail = previous;
    } else {
        g_fatArena.nameBlocks[following].previous = previous;
    }

    // With blocks at offsets 0, 16 and 48 of lengths 16, 32 and 8, freeing the second moves 8
    // bytes from 48 to 16 and drops the top from 56 to 24.
    uint8_t* const end = block.address + block.length;
    std::memmove(block.address, end, size_t(g_fatArena.nameHeapTop - end));
    g_fatArena.nameHeapTop -= block.length;
    for (int32_t i = following; i != FatNone; i = g_fatArena.nameBlocks[i].next) {
        g_fatArena.nameBlocks[i].address -= block.length;
    }
    // Cleared only now because the loop above still needs the length; the null address turns a
    // second free of this number into a no-op.
    block.address = nullptr;
    block.length = 0;
    block.previous = FatNone;
    block.next = g_fatArena.nameFreeHead;
    g_fatArena.nameFreeHead = number;
}

void* NameHeapAddress(int32_t number) {
    if (number < 0 || number >= int32_t(kNameHeapBlocks)) {
        return nullptr;
    }
    return g_fatArena.nameBlocks[number].address;
}
