// Utility library: C_UniqueIDGenerator, small positive identifiers that are unique among those
// in use; released identifiers are handed out again, the most recently released first.
#pragma once

#include <cstdint>
#include <vector>

class C_UniqueIDGenerator {
  public:
    C_UniqueIDGenerator() = default;
    virtual ~C_UniqueIDGenerator() = default;

    std::int32_t NewId();
    // Identifiers never issued (at or above the next one) and ones already released are ignored.
    void ReleaseId(std::int32_t id);
    // Marks id as in use: 1, or 0 when it is in use already. Reserving an identifier beyond the
    // next one releases every identifier in between (so the cost grows with the gap).
    std::int32_t ReserveId(std::int32_t id);
    void Reset();

  private:
    std::uint32_t m_next = 1;         // lowest identifier never issued
    std::vector<std::int32_t> m_free; // released identifiers, most recent last, no duplicates
};
