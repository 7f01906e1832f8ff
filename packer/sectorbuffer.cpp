// Packer: the image driver's write-back buffer for small sector writes.
#include "packer/sectorbuffer.h"

#include <algorithm>
#include <cstring>

SectorBuffer::SectorBuffer()
    : m_pages(new Page[kPageCount]), m_run(new uint8_t[kRunSectors * kSectorBytes]) {
    m_index.reserve(kPageCount);
    m_order.reserve(kPageCount);
}

const SectorBuffer::Page* SectorBuffer::Find(uint64_t number) const {
    const auto it = m_index.find(number);
    return it == m_index.end() ? nullptr : &m_pages[it->second];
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
    for (uint64_t sector = first; sector < end; ++sector) {
        const uint64_t number = sector / kPageSectors;
        const auto found = m_index.find(number);
        Page* page;
        if (found != m_index.end()) {
            page = &m_pages[found->second];
        } else {
            page = &m_pages[m_used];
            page->number = number;
            page->held = 0;
            m_index.emplace(number, m_used++);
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
        const auto found = self.m_index.find(number);
        if (found == self.m_index.end()) {
            continue;
        }
        auto& page = self.m_pages[found->second];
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
    m_order.clear();
    for (uint32_t i = 0; i < m_used; ++i) {
        m_order.push_back(i);
    }
    std::sort(m_order.begin(), m_order.end(),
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
    for (const uint32_t i : m_order) {
        const Page& page = m_pages[i];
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
    m_index.clear();
    m_used = 0;
    m_end = 0;
    return ok;
}
