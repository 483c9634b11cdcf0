#include "platform/assets/data/SpatialOrder.h"

#include <algorithm>
#include <array>
#include <utility>

namespace flowlens::data {

namespace {

// Points a piece of work takes.
constexpr std::size_t kPiece = std::size_t(1) << 16;
// The curve's cells: 2^10 a side; the key is 30 bits, sorted in three passes of 10.
constexpr int kCellBits = 10;
constexpr int kRadixBits = 10;
constexpr std::size_t kBuckets = std::size_t(1) << kRadixBits;
constexpr int kPasses = 3;

std::size_t piecesOf(std::size_t count) {
    return (count + kPiece - 1) / kPiece;
}

// The bits of a 10-bit value spread to every third bit of 30.
std::uint32_t spread3(std::uint32_t v) {
    v &= 0x3ff;
    v = (v | v << 16) & 0x30000ff;
    v = (v | v << 8) & 0x300f00f;
    v = (v | v << 4) & 0x30c30c3;
    v = (v | v << 2) & 0x9249249;
    return v;
}

// Points whose keys are worked out together: the curve's transform runs on them as arrays (one
// per axis), so that the compiler does several at once (the file is built with -O3).
constexpr std::size_t kKeyBlock = 256;

// The places along the Hilbert curve of the cells (x[k], y[k], z[k]), k < n, into out[k]:
// Skilling's transform of the axes to the curve's "transpose", then its bits interleaved.
// Written without branches (those on the coordinates' bits were mispredicted half the time) and
// level by level over the block.
void hilbertIndices(std::uint32_t* __restrict x, std::uint32_t* __restrict y,
                    std::uint32_t* __restrict z, std::uint32_t* __restrict out, std::size_t n) {
    for (std::uint32_t q = 1u << (kCellBits - 1); q > 1; q >>= 1) {
        const std::uint32_t p = q - 1;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t a = x[k], b = y[k], c = z[k];
            std::uint32_t set = 0u - static_cast<std::uint32_t>((a & q) != 0);
            a ^= p & set;
            set = 0u - static_cast<std::uint32_t>((b & q) != 0);
            std::uint32_t t = (a ^ b) & p & ~set;
            a ^= (p & set) | t;
            b ^= t;
            set = 0u - static_cast<std::uint32_t>((c & q) != 0);
            t = (a ^ c) & p & ~set;
            a ^= (p & set) | t;
            c ^= t;
            x[k] = a;
            y[k] = b;
            z[k] = c;
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t a = x[k];
        const std::uint32_t b = y[k] ^ a;
        const std::uint32_t c = z[k] ^ b;
        std::uint32_t t = 0;
        for (std::uint32_t q = 1u << (kCellBits - 1); q > 1; q >>= 1) {
            t ^= (q - 1) & (0u - static_cast<std::uint32_t>((c & q) != 0));
        }
        out[k] = spread3(a ^ t) << 2 | spread3(b ^ t) << 1 | spread3(c ^ t);
    }
}

// What the sort moves: the point, its payload, its key.
struct Record {
    std::uint64_t point;
    std::uint32_t payload;
    std::uint32_t key;
};

} // namespace

bool liesScattered(const std::vector<glm::vec3>& points, glm::vec3 extent,
                   const gltf::ParallelFor& parallel) {
    const float far = glm::dot(extent, extent) / 64.0f; // squared
    const std::size_t pieces = piecesOf(points.size());
    std::vector<std::size_t> counts(pieces, 0);
    gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
        const std::size_t end = std::min(points.size(), (piece + 1) * kPiece);
        std::size_t count = 0;
        for (std::size_t i = std::max<std::size_t>(piece * kPiece, 1); i < end; ++i) {
            const glm::vec3 d = points[i] - points[i - 1];
            count += glm::dot(d, d) > far ? 1 : 0;
        }
        counts[piece] = count;
    });
    std::size_t count = 0;
    for (std::size_t c : counts) {
        count += c;
    }
    return count * 4 >= points.size();
}

void sortAlongHilbertCurve(std::uint64_t* points, std::uint32_t* payload, std::size_t count,
                           std::byte* scratch, const gltf::ParallelFor& parallel) {
    static_assert(2 * sizeof(Record) == kSortScratchPerPoint);
    const std::size_t pieces = piecesOf(count);
    // Every record is written before it is read.
    Record* records = reinterpret_cast<Record*>(scratch);
    Record* sorted = records + count;
    gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
        const std::size_t end = std::min(count, (piece + 1) * kPiece);
        constexpr int drop = 16 - kCellBits;
        std::array<std::uint32_t, kKeyBlock> x{}, y{}, z{}, keys{};
        for (std::size_t begin = piece * kPiece; begin < end; begin += kKeyBlock) {
            const std::size_t n = std::min(kKeyBlock, end - begin);
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint64_t p = points[begin + k];
                x[k] = static_cast<std::uint32_t>(p & 0xffff) >> drop;
                y[k] = static_cast<std::uint32_t>((p >> 16) & 0xffff) >> drop;
                z[k] = static_cast<std::uint32_t>((p >> 32) & 0xffff) >> drop;
            }
            hilbertIndices(x.data(), y.data(), z.data(), keys.data(), n);
            for (std::size_t k = 0; k < n; ++k) {
                records[begin + k] = {points[begin + k], payload ? payload[begin + k] : 0, keys[k]};
            }
        }
    });
    // LSD radix sort, each pass counted and scattered piece by piece: piece k's records of a
    // bucket go after those of pieces 0..k-1, so the sort is stable whatever runs where.
    std::vector<std::uint32_t> starts(pieces * kBuckets);
    for (int pass = 0; pass < kPasses; ++pass) {
        const int shift = pass * kRadixBits;
        gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
            std::uint32_t* histogram = starts.data() + piece * kBuckets;
            std::fill(histogram, histogram + kBuckets, 0);
            const std::size_t end = std::min(count, (piece + 1) * kPiece);
            for (std::size_t i = piece * kPiece; i < end; ++i) {
                ++histogram[(records[i].key >> shift) & (kBuckets - 1)];
            }
        });
        std::uint32_t next = 0;
        for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
            for (std::size_t piece = 0; piece < pieces; ++piece) {
                std::uint32_t& slot = starts[piece * kBuckets + bucket];
                const std::uint32_t inBucket = slot;
                slot = next;
                next += inBucket;
            }
        }
        gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
            std::uint32_t* at = starts.data() + piece * kBuckets;
            const std::size_t end = std::min(count, (piece + 1) * kPiece);
            for (std::size_t i = piece * kPiece; i < end; ++i) {
                sorted[at[(records[i].key >> shift) & (kBuckets - 1)]++] = records[i];
            }
        });
        std::swap(records, sorted);
    }
    gltf::forEachPiece(parallel, pieces, [&](std::size_t piece) {
        const std::size_t end = std::min(count, (piece + 1) * kPiece);
        for (std::size_t i = piece * kPiece; i < end; ++i) {
            points[i] = records[i].point;
            if (payload) {
                payload[i] = records[i].payload;
            }
        }
    });
}

} // namespace flowlens::data
