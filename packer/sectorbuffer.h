// Packer: the image driver's write-back buffer for small sector writes.
//
// The library flushes its cache at every closed file, so each small file sends the block of its
// folder, its FAT block and its data block to the driver, and the folder and FAT blocks come
// again with the next file. Held here, a block rewritten many times reaches the image file once,
// and neighbouring blocks reach it in one write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class SectorBuffer {
  public:
    static constexpr uint32_t kSectorBytes = 512;
    static constexpr uint32_t kPageSectors = 8; // a page is 8 sectors that start at a multiple of 8
    static constexpr uint32_t kPageCount = 512; // 2 MiB held at most
    // Writes of more sectors than a page go to the file at once.
    static constexpr uint32_t kLargestHeld = kPageSectors;
    // Held sectors leave in runs of up to this many sectors.
    static constexpr uint32_t kRunSectors = 256;
    // A gap of up to a page between held sectors, where the file has no bytes yet, is written
    // as zeros inside one run: small files in clusters of 8 KiB then leave 16 to a write
    // instead of one each, for a page of zeros each on the host's disk.
    static constexpr uint32_t kLargestFilledGap = kPageSectors;

    // Writes count sectors from sector first on (sectors of the file), true when it succeeded.
    using Writer = std::function<bool(uint64_t first, uint32_t count, const uint8_t* data)>;

    SectorBuffer();

    // Takes a copy of count (at most kLargestHeld) sectors; false when there is no free page
    // for them (nothing taken: write the buffer back first).
    bool Hold(uint64_t first, uint32_t count, const uint8_t* data);
    // Forgets the held sectors of the range: a write straight to the file supersedes them.
    void Drop(uint64_t first, uint32_t count);
    // True when every sector of the range is held.
    bool HoldsAll(uint64_t first, uint32_t count) const;
    // Copies the held sectors of the range over their places in buffer.
    void Overlay(uint64_t first, uint32_t count, uint8_t* buffer) const;
    // Hands every held sector to write, in file order, neighbours joined, and empties the
    // buffer whatever the outcome. Sectors from unwritten on are those the file does not hold
    // (they read as zeros), so short gaps there are filled. False when a write failed (the
    // later ones are still made).
    bool WriteBack(uint64_t unwritten, const Writer& write);

  private:
    // A page's number and held sectors live apart from its bytes: the lookups, the sort and the
    // walk of a write-back then read a few KiB instead of touching every 4 KiB page.
    struct Page {
        uint8_t bytes[kPageSectors * kSectorBytes];
    };
    // Part of a run: sectors of one page's bytes, or zeros where bytes is null.
    struct Piece {
        const uint8_t* bytes;
        uint32_t sectors;
    };
    // Open addressing over twice as many places as pages, emptied whole at each write-back:
    // pages are only ever added between write-backs, so no place is ever removed.
    static constexpr uint32_t kIndexBits = 10;
    static constexpr uint32_t kIndexPlaces = 1u << kIndexBits;
    static_assert(kIndexPlaces >= 2 * kPageCount, "the index keeps half its places free");
    static constexpr uint32_t kNoPage = 0xFFFFFFFFu;

    // The index place that holds page number, or the free place where it would go.
    uint32_t Place(uint64_t number) const;
    // The slot of page number, kNoPage when it is not held.
    uint32_t Find(uint64_t number) const;
    // Calls visit(slot, sector) for every held sector of [first, end), page by page.
    template <typename Visit> void VisitHeld(uint64_t first, uint64_t end, Visit visit) const;

    std::unique_ptr<Page[]> m_pages;
    std::unique_ptr<uint64_t[]> m_numbers; // slot -> page number
    std::unique_ptr<uint32_t[]> m_held;    // slot -> bit s: sector s of the page is held
    uint32_t m_used = 0;
    uint64_t m_end = 0;
    std::unique_ptr<uint32_t[]> m_index; // place -> slot, kNoPage where free
    std::unique_ptr<uint8_t[]> m_run;    // a run of more than one piece is joined here
    std::unique_ptr<Piece[]> m_pieces;
    std::unique_ptr<uint32_t[]> m_order;
};
