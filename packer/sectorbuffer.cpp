// Packer: the image driver's write-back buffer for small sector writes.
#include "packer/sectorbuffer.h"

#include <algorithm>
#include <cstring>

SectorBuffer::SectorBuffer()
    : m_pages(new Page[kPageCount]), m_index(new uint32_t[kIndexPlaces]),
      m_run(new uint8_t[kRunSectors * kSectorBytes]), m_order(new uint32_t[kPageCount]) {
    std::fill_n(m_index.get(), kIndexPlaces, kNoPage);
}

uint32_t SectorBuffer::Place(uint64_t number) const {
    // Fibonacci hashing: neighbouring page numbers spread over the places.
    uint32_t place = uint32_t((number * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits));
    while (m_index[place] != kNoPage && m_pages[m_index[place]].number != number) {
        place = (place + 1) & (kIndexPlaces - 1);
    }
    return place;
}

const SectorBuffer::Page* SectorBuffer::Find(uint64_t number) const {
    const uint32_t slot = m_index[Place(number)];
    return slot == kNoPage ? nullptr : &m_pages[slot];
}

bool SectorBuffer::Hold(uint64_t first, uint32_t count, const uint8_t* data) {
    const uint64_t end = first + count;
    // Every page the range needs must be found or free before anything is taken.
    uint32_t missing = 0;
    for (uint64_t page = first / kPageSectors; page * kPageSectors < end; ++page) {
        missing += Find(page) == nullptr ? 1 : 0;
    }
    if (m_used + missing > kPageCount) {
        return false;
    }
    Page* page = nullptr;
    for (uint64_t sector = first; sector < end; ++sector) {
        const uint64_t number = sector / kPageSectors;
        if (page == nullptr || page->number != number) {
            const uint32_t place = Place(number);
            if (m_index[place] == kNoPage) {
                m_index[place] = m_used;
                page = &m_pages[m_used++];
                page->number = number;
                page->held = 0;
            } else {
                page = &m_pages[m_index[place]];
            }
        }
        const uint32_t slot = uint32_t(sector % kPageSectors);
        std::memcpy(page->bytes + slot * kSectorBytes, data + (sector - first) * kSectorBytes,
                    kSectorBytes);
        page->held |= 1u << slot;
    }
    m_end = std::max(m_end, end);
    return true;
}

template <typename Self, typename Visit>
void SectorBuffer::VisitHeld(Self& self, uint64_t first, uint64_t end, Visit visit) {
    end = std::min(end, self.m_end);
    for (uint64_t number = first / kPageSectors; number * kPageSectors < end; ++number) {
        const uint32_t slot = self.m_index[self.Place(number)];
        if (slot == kNoPage) {
            continue;
        }
        auto& page = self.m_pages[slot];
        const uint64_t from = std::max(first, number * kPageSectors);
        const uint64_t to = std::min(end, (number + 1) * kPageSectors);
        for (uint64_t sector = from; sector < to; ++sector) {
            const uint32_t slot = uint32_t(sector % kPageSectors);
            if (page.held & (1u << slot)) {
                visit(page, slot, sector);
            }
        }
    }
}

void SectorBuffer::Drop(uint64_t first, uint32_t count) {
    VisitHeld(*this, first, first + count,
              [](Page& page, uint32_t slot, uint64_t) { page.held &= ~(1u << slot); });
}

bool SectorBuffer::HoldsAll(uint64_t first, uint32_t count) const {
    uint32_t held = 0;
    VisitHeld(*this, first, first + count, [&](const Page&, uint32_t, uint64_t) { ++held; });
    return held == count;
}

void SectorBuffer::Overlay(uint64_t first, uint32_t count, uint8_t* buffer) const {
    VisitHeld(*this, first, first + count, [&](const Page& page, uint32_t slot, uint64_t sector) {
        std::memcpy(buffer + (sector - first) * kSectorBytes, page.bytes + slot * kSectorBytes,
                    kSectorBytes);
    });
}

bool SectorBuffer::WriteBack(uint64_t unwritten, const Writer& write) {
    uint32_t* const order = m_order.get();
    for (uint32_t i = 0; i < m_used; ++i) {
        order[i] = i;
    }
    std::sort(order, order + m_used,
              [&](uint32_t a, uint32_t b) { return m_pages[a].number < m_pages[b].number; });
    bool ok = true;
    uint64_t runFirst = 0;
    uint32_t runCount = 0;
    const auto emit = [&] {
        if (runCount > 0 && !write(runFirst, runCount, m_run.get())) {
            ok = false;
        }
        runCount = 0;
    };
    for (uint32_t i = 0; i < m_used; ++i) {
        const Page& page = m_pages[order[i]];
        for (uint32_t slot = 0; slot < kPageSectors; ++slot) {
            if ((page.held & (1u << slot)) == 0) {
                continue;
            }
            const uint64_t sector = page.number * kPageSectors + slot;
            const uint64_t runEnd = runFirst + runCount;
            if (runCount > 0 && sector != runEnd && runEnd >= unwritten &&
                sector - runEnd <= kLargestFilledGap && sector - runFirst < kRunSectors) {
                std::memset(m_run.get() + runCount * kSectorBytes, 0,
                            size_t(sector - runEnd) * kSectorBytes);
                runCount = uint32_t(sector - runFirst);
            }
            if (runCount == kRunSectors || (runCount > 0 && sector != runFirst + runCount)) {
                emit();
            }
            if (runCount == 0) {
                runFirst = sector;
            }
            std::memcpy(m_run.get() + runCount * kSectorBytes, page.bytes + slot * kSectorBytes,
                        kSectorBytes);
            ++runCount;
        }
    }
    emit();
    std::fill_n(m_index.get(), kIndexPlaces, kNoPage);
    m_used = 0;
    m_end = 0;
    return ok;
}
