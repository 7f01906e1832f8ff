// fatvol: work arena and name heap.
#include "fatvol/arena.h"

#include <cassert>
#include <cstring>

#include "fatvol/state.h"

namespace {

// Manages two fixed regions inside g_fat. The arena is a stack: ArenaAlloc moves the top up and
// ArenaRelease moves it back to a mark. The name heap hands out descriptor numbers, kept on a free
// list and an in-use list, and closes the gap whenever a block is freed. Both need their reset
// before use and round with RoundUp, which takes a power of two: 13 rounded to 4 gives 16.
uintptr_t RoundUp(uintptr_t value, uintptr_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

} // namespace

void ArenaReset() {
    g_fat.arenaTop = g_fat.arena;
}

void* ArenaAlloc(size_t size, size_t alignment, ArenaMark* mark) {
    if (!mark) {
        return nullptr;
    }
    *mark = 0;
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) {
        return nullptr;
    }
    if (!g_fat.arenaTop) { // FatInit has not run: the arena has no top yet
        return nullptr;
    }
    const uintptr_t top = reinterpret_cast<uintptr_t>(g_fat.arenaTop);
    const uintptr_t end = reinterpret_cast<uintptr_t>(g_fat.arena) + kArenaSize;
    const uintptr_t start = RoundUp(top, alignment);
    // Alignment alone can push start past the end, so that is tested first; only then is end -
    // start free of wrapping. Comparing size with the remainder avoids an overflow in start +
    // size.
    if (start > end || size > end - start) {
        return nullptr;
    }
    *mark = top;
    // Keeps the top on a multiple of 4, as ArenaRelease asserts of its marks: a 10-byte block at
    // offset 0 moves the top to 12. The mark is the top before alignment, so releasing it returns
    // the padding too.
    const uintptr_t newTop = RoundUp(start + size, 4);
    g_fat.arenaTop = g_fat.arena + (newTop - reinterpret_cast<uintptr_t>(g_fat.arena));
    return g_fat.arena + (start - reinterpret_cast<uintptr_t>(g_fat.arena));
}

void ArenaRelease(ArenaMark mark) {
    if (mark == 0) {
        return;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(g_fat.arena);
    assert(mark >= base && mark <= base + kArenaSize && (mark & 3) == 0);
    // Repeats the range test for builds in which assert does nothing; a foreign mark then leaves
    // the top alone.
    if (mark < base || mark > base + kArenaSize) {
        return;
    }
    // Everything taken after the mark is given up at once, hence the reverse order of releases.
    g_fat.arenaTop = g_fat.arena + (mark - base);
}

size_t ArenaFree() {
    return size_t(g_fat.arena + kArenaSize - g_fat.arenaTop);
}

void NameHeapReset(uint32_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        alignment = 4;
    }
    g_fat.nameHeapAlignment = alignment;
    const uintptr_t base = reinterpret_cast<uintptr_t>(g_fat.nameHeap);
    // The address itself is aligned, not just the offset, so up to alignment - 1 bytes at the
    // start may go unused.
    g_fat.nameHeapTop = g_fat.nameHeap + (RoundUp(base, alignment) - base);
    for (int32_t i = 0; i < int32_t(kNameHeapBlocks); ++i) {
        g_fat.nameBlocks[i].address = nullptr;
        g_fat.nameBlocks[i].length = 0;
        // Links all descriptors into the free list: 0 to 1, 1 to 2, and so on, the last ending in
        // FatNone.
        g_fat.nameBlocks[i].next = i + 1 < int32_t(kNameHeapBlocks) ? i + 1 : FatNone;
        g_fat.nameBlocks[i].previous = FatNone;
    }
    g_fat.nameFreeHead = 0;
    g_fat.nameUsedHead = FatNone;
    g_fat.nameUsedTail = FatNone;
}

FatResult NameHeapAlloc(uint32_t size) {
    const uint32_t rounded = uint32_t(RoundUp(size, g_fat.nameHeapAlignment));
    const size_t room = size_t(g_fat.nameHeap + kNameHeapSize - g_fat.nameHeapTop);
    // The heap's end is aligned, so "size fits" and "rounded size fits" agree.
    if (rounded > room || g_fat.nameFreeHead == FatNone) {
        return FatErrNoEntry;
    }
    const int32_t number = g_fat.nameFreeHead;
    FatNameBlock& block = g_fat.nameBlocks[number];
    g_fat.nameFreeHead = block.next;
    block.address = g_fat.nameHeapTop;
    block.length = rounded;
    block.next = FatNone;
    block.previous = g_fat.nameUsedTail;
    g_fat.nameHeapTop += rounded;
    if (g_fat.nameUsedTail == FatNone) {
        g_fat.nameUsedHead = number;
    } else {
        g_fat.nameBlocks[g_fat.nameUsedTail].next = number;
    }
    g_fat.nameUsedTail = number;
    return number;
}

void NameHeapFree(int32_t number) {
    if (number < 0 || number >= int32_t(kNameHeapBlocks)) {
        return;
    }
    FatNameBlock& block = g_fat.nameBlocks[number];
    // A null address marks a descriptor on the free list, so freeing a number twice has no effect.
    if (!block.address) {
        return;
    }
    // The in-use list runs in address order (blocks are taken at the top and the heap slides
    // down without reordering), so the blocks after this one are exactly those that move; the
    // block a build frees most often, an evicted object's name, is the top one.
    const int32_t previous = block.previous;
    const int32_t following = block.next;
    if (previous == FatNone) {
        g_fat.nameUsedHead = following;
    } else {
        g_fat.nameBlocks[previous].next = following;
    }
    if (following == FatNone) {
        g_fat.nameUsedTail = previous;
    } else {
        g_fat.nameBlocks[following].previous = previous;
    }

    uint8_t* const end = block.address + block.length;
    // Source and destination can overlap, which memmove allows. For the top block the length is 0
    // and nothing moves.
    std::memmove(block.address, end, size_t(g_fat.nameHeapTop - end));
    g_fat.nameHeapTop -= block.length;
    // Addresses follow their bytes: after a 16-byte block at offset 0 is freed, the block at
    // offset 16 is found at 0.
    for (int32_t i = following; i != FatNone; i = g_fat.nameBlocks[i].next) {
        g_fat.nameBlocks[i].address -= block.length;
    }
    block.address = nullptr;
    block.length = 0;
    block.previous = FatNone;
    block.next = g_fat.nameFreeHead;
    g_fat.nameFreeHead = number;
}

void* NameHeapAddress(int32_t number) {
    if (number < 0 || number >= int32_t(kNameHeapBlocks)) {
        return nullptr;
    }
    return g_fat.nameBlocks[number].address;
}
