#include "platform/assets/data/PointLevels.h"

#include <algorithm>
#include <limits>

namespace flowlens::data {

LevelOrder::LevelOrder(std::size_t count) : m_count(count) {
    if (count == 0) {
        return;
    }
    // Level 0 is point 0 alone; then the odd multiples of 2^t, t from the largest below count.
    unsigned top = 0;
    while (top + 1 < std::numeric_limits<std::size_t>::digits &&
           (std::size_t(1) << (top + 1)) < count) {
        ++top;
    }
    m_start[0] = 0;
    m_shift[0] = 64; // marks level 0
    m_levels = 1;
    std::size_t at = 1;
    for (unsigned t = top + 1; t-- > 0;) {
        const std::size_t step = std::size_t(1) << t;
        if (step >= count) {
            continue;
        }
        // (2m + 1) 2^t < count for m = 0 .. (count - 1 - 2^t) / 2^(t + 1).
        const std::size_t odd = (count - 1 - step) / (step << 1) + 1;
        m_start[m_levels] = at;
        m_shift[m_levels] = t;
        ++m_levels;
        at += odd;
    }
}

std::size_t LevelOrder::source(std::size_t position) const {
    if (position == 0) {
        return 0;
    }
    // The last level that starts at or before `position` (the starts rise with the level).
    const std::size_t* found = std::upper_bound(m_start + 1, m_start + m_levels, position);
    const auto level = static_cast<std::size_t>(found - m_start) - 1;
    const std::size_t m = position - m_start[level];
    return (2 * m + 1) << m_shift[level];
}

} // namespace flowlens::data
