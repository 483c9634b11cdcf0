#include "platform/assets/data/PositionQuantisation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

namespace flowlens::data {

namespace {

constexpr double kLevels = 65535.0;

// Points a piece of a pass takes.
constexpr std::size_t kPiece = std::size_t(1) << 16;

std::size_t piecesOf(std::size_t count) {
    return (count + kPiece - 1) / kPiece;
}

// The spacing of a lattice on which every point's coordinate lies (within 1/64 of the spacing),
// per axis, or 0 where there is none as coarse as `finest`. Two passes over the points, all axes
// at once, since pack runs this on every time step.
glm::dvec3 latticeSpacings(const std::vector<glm::vec3>& points, glm::vec3 low, glm::dvec3 extent,
                           double finest, const gltf::ParallelFor& parallel) {
    // The candidates: the smallest gap between neighbours in the stream; gaps below half the
    // step are noise (such points meet in one stored value anyway).
    const auto noise = static_cast<float>(0.5 * finest);
    constexpr float kNone = std::numeric_limits<float>::max();
    const float* xyz = &points[0].x;
    const std::size_t pieces = piecesOf(points.size());
    std::vector<glm::vec3> gaps(pieces, glm::vec3(kNone));
    gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
        float gx = kNone, gy = kNone, gz = kNone; // apart, so that the loop vectorises
        const std::size_t end = 3 * std::min(points.size(), (piece + 1) * kPiece);
        for (std::size_t i = 3 * std::max<std::size_t>(piece * kPiece, 1); i < end; i += 3) {
            const float dx = std::abs(xyz[i] - xyz[i - 3]);
            const float dy = std::abs(xyz[i + 1] - xyz[i - 2]);
            const float dz = std::abs(xyz[i + 2] - xyz[i - 1]);
            gx = std::min(gx, dx > noise ? dx : kNone);
            gy = std::min(gy, dy > noise ? dy : kNone);
            gz = std::min(gz, dz > noise ? dz : kNone);
        }
        gaps[piece] = glm::vec3(gx, gy, gz);
    });
    glm::vec3 gap(kNone);
    for (const glm::vec3& g : gaps) {
        gap = glm::min(gap, g);
    }
    glm::dvec3 spacing(0.0);
    glm::vec3 inverse(0.0f);
    std::array<bool, 3> lattice{};
    for (int c = 0; c < 3; ++c) {
        const double cells =
            extent[c] > 0.0 && gap[c] < kNone ? std::round(extent[c] / gap[c]) : 0.0;
        spacing[c] = cells >= 1.0 ? extent[c] / cells : 0.0;
        lattice[c] = spacing[c] >= finest;
        inverse[c] = lattice[c] ? static_cast<float>(1.0 / spacing[c]) : 0.0f;
    }
    // t rounds to the nearest integer as (t + 1.5 x 2^23) - 1.5 x 2^23 (t below 2^22), which
    // unlike std::nearbyint vectorises on every x86-64.
    constexpr float kRound = 12582912.0f;
    constexpr float kTolerance = 1.0f / 64.0f;
    const std::size_t n = points.size();
    // Per piece, whether every coordinate of an axis is on its lattice; a piece stops at the
    // first block that is not, and pieces not begun stop once any axis is known to be off
    // everywhere it was a candidate (the result is the same: all pieces must agree).
    std::vector<std::array<bool, 3>> onLattice(pieces, lattice);
    std::array<std::atomic<bool>, 3> off{};
    gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
        std::array<bool, 3>& mine = onLattice[piece];
        const std::size_t pieceEnd = std::min(n, (piece + 1) * kPiece);
        for (std::size_t begin = piece * kPiece; begin < pieceEnd; begin += 4096) {
            for (int c = 0; c < 3; ++c) {
                mine[c] = mine[c] && !off[c].load(std::memory_order_relaxed);
            }
            if (!mine[0] && !mine[1] && !mine[2]) {
                return;
            }
            // In blocks, so that a coordinate off the lattice stops the pass early.
            const std::size_t end = std::min(pieceEnd, begin + 4096);
            float ox = 0.0f, oy = 0.0f, oz = 0.0f;
            for (std::size_t i = begin; i < end; ++i) {
                const float tx = (xyz[3 * i] - low.x) * inverse.x;
                const float ty = (xyz[3 * i + 1] - low.y) * inverse.y;
                const float tz = (xyz[3 * i + 2] - low.z) * inverse.z;
                ox = std::max(ox, std::abs(tx - ((tx + kRound) - kRound)));
                oy = std::max(oy, std::abs(ty - ((ty + kRound) - kRound)));
                oz = std::max(oz, std::abs(tz - ((tz + kRound) - kRound)));
            }
            const float offBy[3] = {ox, oy, oz};
            for (int c = 0; c < 3; ++c) {
                if (mine[c] && offBy[c] > kTolerance) {
                    mine[c] = false;
                    off[c].store(true, std::memory_order_relaxed);
                }
            }
        }
    });
    for (int c = 0; c < 3; ++c) {
        for (const std::array<bool, 3>& piece : onLattice) {
            lattice[c] = lattice[c] && piece[c] && !off[c].load();
        }
        spacing[c] = lattice[c] ? spacing[c] : 0.0;
    }
    return spacing;
}

} // namespace

PositionQuantisation PositionQuantisation::choose(const std::vector<glm::vec3>& points,
                                                  const gltf::ParallelFor& parallel) {
    const std::size_t pieces = piecesOf(points.size());
    std::vector<glm::vec3> lows(pieces, glm::vec3(std::numeric_limits<float>::max()));
    std::vector<glm::vec3> highs(pieces, glm::vec3(std::numeric_limits<float>::lowest()));
    gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
        const std::size_t end = std::min(points.size(), (piece + 1) * kPiece);
        glm::vec3 lo = lows[piece], hi = highs[piece]; // in registers, not in the vectors
        for (std::size_t i = piece * kPiece; i < end; ++i) {
            lo = glm::min(lo, points[i]);
            hi = glm::max(hi, points[i]);
        }
        lows[piece] = lo;
        highs[piece] = hi;
    });
    glm::vec3 low(std::numeric_limits<float>::max());
    glm::vec3 high(std::numeric_limits<float>::lowest());
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        low = glm::min(low, lows[piece]);
        high = glm::max(high, highs[piece]);
    }
    PositionQuantisation q;
    q.low = low;
    q.high = high;
    const glm::dvec3 extent = glm::dvec3(high) - glm::dvec3(low);
    const double finest = std::max({extent.x, extent.y, extent.z}) / kLevels;
    if (!(finest > 0.0)) {
        q.step = glm::vec3(static_cast<float>(1.0 / kLevels)); // one place: a unit scale
        return q;
    }
    const glm::dvec3 spacing = latticeSpacings(points, low, extent, finest, parallel);
    for (int c = 0; c < 3; ++c) {
        double step = finest;
        if (!(extent[c] > 0.0)) {
            step = 1.0 / kLevels; // a flat axis: every q is 0; a unit scale
        } else if (spacing[c] > 0.0) {
            // The spacing over the largest power of two that keeps the step at least `finest`
            // and the lattice inside 16 bits.
            double parts = 1.0;
            while (spacing[c] / (2.0 * parts) >= finest &&
                   std::round(extent[c] / spacing[c]) * 2.0 * parts <= kLevels) {
                parts *= 2.0;
            }
            step = spacing[c] / parts;
        }
        q.step[c] = static_cast<float>(step);
    }
    return q;
}

} // namespace flowlens::data
