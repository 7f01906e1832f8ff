// Packer: the image driver's write-back buffer for small sector writes.
#include "packer/sectorbuffer.h"

#include <algorithm>
#include <cstring>

// Small sector writes are gathered in 4 KiB pages and later handed out sorted and joined. Hold
// finds or takes a page through a hash index, copies the bytes and sets one bit per sector in
// m_held; Drop, HoldsAll and Overlay act on those bits through VisitHeld. Dropping sectors frees
// no page, so m_used only grows until WriteBack empties the index and resets the counters. Only
// the index needs a starting value here, because Hold sets a page's number and bits when it takes
// the page.
SectorBuffer::SectorBuffer()
    : m_pages(new Page[kPageCount]), m_numbers(new uint64_t[kPageCount]),
      m_held(new uint32_t[kPageCount]), m_index(new uint32_t[kIndexPlaces]),
      m_run(new uint8_t[kRunSectors * kSectorBytes]), m_pieces(new Piece[kRunSectors]),
      m_order(new uint32_t[kPageCount]) {
    std::fill_n(m_index.get(), kIndexPlaces, kNoPage);
}

uint32_t SectorBuffer::Place(uint64_t number) const {
    // Fibonacci hashing: neighbouring page numbers spread over the places.
    uint32_t place = uint32_t((number * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits));
    // Linear probing, wrapping at the end of the table. It ends because at most 512 of the 1024
    // places are taken, so a free one is met.
    while (m_index[place] != kNoPage && m_numbers[m_index[place]] != number) {
        place = (place + 1) & (kIndexPlaces - 1);
    }
    return place;
}

uint32_t SectorBuffer::Find(uint64_t number) const {
    return m_index[Place(number)];
}

bool SectorBuffer::Hold(uint64_t first, uint32_t count, const uint8_t* data) {
    const uint64_t end = first + count;
    // Every page the range needs must be found or free before anything is taken.
    uint32_t missing = 0;
    // Sectors 6 to 9 (first 6, end 10) need pages 0 and 1: 1 * 8 is below 10, 2 * 8 is not.
    for (uint64_t page = first / kPageSectors; page * kPageSectors < end; ++page) {
        missing += Find(page) == kNoPage ? 1 : 0;
    }
    if (m_used + missing > kPageCount) {
        return false;
    }
    uint32_t page = kNoPage;
    for (uint64_t sector = first; sector < end; ++sector) {
        const uint64_t number = sector / kPageSectors;
        // The index is searched only when the range enters another page, not for each sector.
        if (page == kNoPage || m_numbers[page] != number) {
            const uint32_t place = Place(number);
            if (m_index[place] == kNoPage) {
                page = m_used++;
                m_index[place] = page;
                m_numbers[page] = number;
                m_held[page] = 0;
            } else {
                page = m_index[place];
            }
        }
        const uint32_t slot = uint32_t(sector % kPageSectors);
        std::memcpy(m_pages[page].bytes + slot * kSectorBytes,
                    data + (sector - first) * kSectorBytes, kSectorBytes);
        m_held[page] |= 1u << slot;
    }
    m_end = std::max(m_end, end);
    return true;
}

template <typename Visit>
void SectorBuffer::VisitHeld(uint64_t first, uint64_t end, Visit visit) const {
    // m_end lies past the highest sector held since the last write-back, so a range beyond it
    // costs no lookups.
    end = std::min(end, m_end);
    for (uint64_t number = first / kPageSectors; number * kPageSectors < end; ++number) {
        const uint32_t page = Find(number);
        if (page == kNoPage) {
            continue;
        }
        // When the cut end falls below first, from exceeds to and the loop does nothing: first 13
        // with end 10 still reaches page 1, but visits no sector.
        const uint64_t from = std::max(first, number * kPageSectors);
        const uint64_t to = std::min(end, (number + 1) * kPageSectors);
        for (uint64_t sector = from; sector < to; ++sector) {
            const uint32_t slot = uint32_t(sector % kPageSectors);
            if (m_held[page] & (1u << slot)) {
                visit(page, slot, sector);
            }
        }
    }
}

void SectorBuffer::Drop(uint64_t first, uint32_t count) {
    VisitHeld(first, first + count,
              [&](uint32_t page, uint32_t slot, uint64_t) { m_held[page] &= ~(1u << slot); });
}

bool SectorBuffer::HoldsAll(uint64_t first, uint32_t count) const {
    uint32_t held = 0;
    VisitHeld(first, first + count, [&](uint32_t, uint32_t, uint64_t) { ++held; });
    return held == count;
}

void SectorBuffer::Overlay(uint64_t first, uint32_t count, uint8_t* buffer) const {
    VisitHeld(first, first + count, [&](uint32_t page, uint32_t slot, uint64_t sector) {
        std::memcpy(buffer + (sector - first) * kSectorBytes,
                    m_pages[page].bytes + slot * kSectorBytes, kSectorBytes);
    });
}

bool SectorBuffer::WriteBack(uint64_t unwritten, const Writer& write) {
    uint32_t* const order = m_order.get();
    for (uint32_t i = 0; i < m_used; ++i) {
        order[i] = i;
    }
    // Pages are taken in order of arrival, so they are sorted by number to get file order; only
    // the slot numbers move, not the page bytes.
    std::sort(order, order + m_used,
              [&](uint32_t a, uint32_t b) { return m_numbers[a] < m_numbers[b]; });
    bool ok = true;
    uint64_t runFirst = 0;
    uint32_t runCount = 0;
    uint32_t pieces = 0;
    // A run of one piece leaves from its page; only joined runs are copied together.
    const auto emit = [&] {
        if (runCount == 0) {
            return;
        }
        const uint8_t* bytes = m_pieces[0].bytes;
        if (pieces > 1 || bytes == nullptr) {
            uint8_t* at = m_run.get();
            for (uint32_t i = 0; i < pieces; ++i) {
                const size_t length = size_t(m_pieces[i].sectors) * kSectorBytes;
                if (m_pieces[i].bytes != nullptr) {
                    std::memcpy(at, m_pieces[i].bytes, length);
                } else {
                    std::memset(at, 0, length);
                }
                at += length;
            }
            bytes = m_run.get();
        }
        if (!write(runFirst, runCount, bytes)) {
            ok = false;
        }
        runCount = 0;
        pieces = 0;
    };
    const auto add = [&](const uint8_t* bytes, uint32_t sectors) {
        Piece* last = pieces > 0 ? &m_pieces[pieces - 1] : nullptr;
        // Bytes that follow on in memory extend the last piece, even across pages: consecutive
        // page numbers taken one after another are neighbours in m_pages too, and such a run needs
        // no copying.
        if (last != nullptr && bytes != nullptr && last->bytes != nullptr &&
            last->bytes + size_t(last->sectors) * kSectorBytes == bytes) {
            last->sectors += sectors;
        } else {
            // Each piece covers at least one sector and a run has at most kRunSectors, so m_pieces
            // cannot overflow.
            m_pieces[pieces++] = Piece{bytes, sectors};
        }
        runCount += sectors;
    };
    for (uint32_t i = 0; i < m_used; ++i) {
        const uint32_t page = order[i];
        for (uint32_t slot = 0; slot < kPageSectors; ++slot) {
            if ((m_held[page] & (1u << slot)) == 0) {
                continue;
            }
            const uint64_t sector = m_numbers[page] * kPageSectors + slot;
            const uint64_t runEnd = runFirst + runCount;
            // With unwritten 100, a run of sectors 100 and 101 and the next held sector 108,
            // runEnd is 102 and six zero sectors are added. Below unwritten the gap may hold file
            // data, which zeros would overwrite. The last test leaves room in the run for the
            // sector itself.
            if (runCount > 0 && sector != runEnd && runEnd >= unwritten &&
                sector - runEnd <= kLargestFilledGap && sector - runFirst < kRunSectors) {
                add(nullptr, uint32_t(sector - runEnd));
            }
            // The run's end is computed afresh because a filled gap has moved it up to sector, and
            // the run then goes on.
            if (runCount == kRunSectors || (runCount > 0 && sector != runFirst + runCount)) {
                emit();
            }
            if (runCount == 0) {
                runFirst = sector;
            }
            add(m_pages[page].bytes + slot * kSectorBytes, 1);
        }
    }
    // The last run has no later sector to push it out.
    emit();
    // Pages are released only now, since the pieces pointed into them until the last emit.
    std::fill_n(m_index.get(), kIndexPlaces, kNoPage);
    m_used = 0;
    m_end = 0;
    return ok;
}
