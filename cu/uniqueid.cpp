// Utility library: identifier generator.
#include "cu/uniqueid.h"

#include <algorithm>

// Hands out identifiers from a counter backed by a stack of returned ones, which is used up before
// the counter moves. Identifiers from 1 to m_next - 1 are thus either in use or waiting in m_free.
std::int32_t C_UniqueIDGenerator::NewId() {
    if (!m_free.empty()) {
        const std::int32_t id = m_free.back();
        m_free.pop_back();
        return id;
    }
    return static_cast<std::int32_t>(m_next++);
}

void C_UniqueIDGenerator::ReleaseId(std::int32_t id) {
    if (static_cast<std::uint32_t>(id) >= m_next)
        return;
    if (std::find(m_free.begin(), m_free.end(), id) != m_free.end())
        return;
    m_free.push_back(id);
}

std::int32_t C_UniqueIDGenerator::ReserveId(std::int32_t id) {
    const auto wanted = static_cast<std::uint32_t>(id);
    if (wanted >= m_next) {
        // With m_next at 3, reserving 6 frees 3, 4 and 5 and moves m_next to 7; the following
        // NewId then gives 5.
        for (std::uint32_t skipped = m_next; skipped < wanted; ++skipped)
            m_free.push_back(static_cast<std::int32_t>(skipped));
        m_next = wanted + 1;
        return 1;
    }
    const auto it = std::find(m_free.begin(), m_free.end(), id);
    if (it == m_free.end())
        return 0;
    m_free.erase(it);
    return 1;
}

void C_UniqueIDGenerator::Reset() {
    m_free.clear();
    m_next = 1;
}
