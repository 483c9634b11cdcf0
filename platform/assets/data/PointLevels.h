#pragma once
// PointLevels: the order of a large time step's points that lets a renderer draw an even part of
// them by drawing a prefix (a point budget).
//
// The points keep their spatial order (along a Hilbert curve, or the grid's), and are then laid
// out by levels: point 0, then every 2^(L-1)-th, then the odd multiples of 2^(L-2), ..., then
// every odd point, each level in the spatial order. So the first ceil(n / 2^k) points are
// exactly every 2^k-th point of the spatial order, an even subsample of the whole step, for every
// k; and a step's order depends on its points alone, so equal steps keep equal (shared) points.
//
// Thread: pure functions.
#include <cstddef>

namespace flowlens::data {

// The smallest step pack stores by levels: below it, a step's points are few enough to be drawn
// whole within any point budget worth setting, and keep the spatial order the codec likes best.
inline constexpr std::size_t kPointLevelsFrom = std::size_t(1) << 20;

class LevelOrder {
public:
    explicit LevelOrder(std::size_t count);
    // The index in the spatial order of the point stored at `position`.
    std::size_t source(std::size_t position) const;
    std::size_t count() const { return m_count; }

private:
    std::size_t m_count = 0;
    // Level l holds the odd multiples of 2^m_shift[l] (level 0: point 0), from m_start[l] on.
    std::size_t m_levels = 0;
    std::size_t m_start[66] = {};
    unsigned m_shift[66] = {};
};

} // namespace flowlens::data
