#include "platform/assets/gltf/MeshoptVertexEncoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace flowlens::gltf {

namespace {

// The codec's constants (meshoptimizer's vertexcodec.cpp): a block holds as many vertices as
// fit 8192 bytes, in groups of 16, at most 256; each byte column of a block is stored in groups
// of 16 values; the tail is at least 32 bytes.
constexpr unsigned char kHeader = 0xa0; // version 0
constexpr std::size_t kBlockBytes = 8192;
constexpr std::size_t kBlockMaxVertices = 256;
constexpr std::size_t kGroupSize = 16;
constexpr std::size_t kTailMinSize = 32;
// Blocks a piece holds: enough for a piece to be worth a thread, few enough to spread a step.
constexpr std::size_t kBlocksPerPiece = 64;

std::size_t blockVertices(std::size_t vertexSize) {
    const std::size_t fit = (kBlockBytes / vertexSize) & ~(kGroupSize - 1);
    return std::min(fit, kBlockMaxVertices);
}

// The most bytes `blocks` blocks can take.
std::size_t blocksBound(std::size_t blocks, std::size_t perBlock, std::size_t vertexSize) {
    const std::size_t headerBytes = (perBlock / kGroupSize + 3) / 4;
    return blocks * vertexSize * (headerBytes + perBlock);
}

unsigned char zigzag(unsigned char v) {
    return static_cast<unsigned char>((static_cast<signed char>(v) >> 7) ^ (v << 1));
}

// The bits a group of 16 is stored at (1: a group of zeros, which takes no bytes; 2 or 4: packed,
// the values that do not fit in a byte of their own after them; 8: as they are), and the bytes
// that takes: the fewest, the first of equals trying 1, 2, 4 and then 8 bits.
struct GroupChoice {
    int bits;
    std::size_t bytes;
};
GroupChoice chooseBits(const unsigned char* group) {
    unsigned any = 0;
    std::size_t over2 = 0, over4 = 0; // values that do not fit 2 or 4 bits (the all-ones sentinel)
    for (std::size_t i = 0; i < kGroupSize; ++i) {
        any |= group[i];
        over2 += group[i] >= 3 ? 1 : 0;
        over4 += group[i] >= 15 ? 1 : 0;
    }
    if (any == 0) {
        return {1, 0};
    }
    GroupChoice best{8, kGroupSize};
    if (kGroupSize * 2 / 8 + over2 < best.bytes) {
        best = {2, kGroupSize * 2 / 8 + over2};
    }
    if (kGroupSize * 4 / 8 + over4 < best.bytes) {
        best = {4, kGroupSize * 4 / 8 + over4};
    }
    return best;
}

unsigned char* writeGroup(unsigned char* out, const unsigned char* group, int bits) {
    if (bits == 1) {
        return out;
    }
    if (bits == 8) {
        std::memcpy(out, group, kGroupSize);
        return out + kGroupSize;
    }
    const std::size_t perByte = 8 / static_cast<std::size_t>(bits);
    const unsigned sentinel = (1u << bits) - 1;
    for (std::size_t i = 0; i < kGroupSize; i += perByte) {
        unsigned byte = 0;
        for (std::size_t k = 0; k < perByte; ++k) {
            const unsigned v = group[i + k] >= sentinel ? sentinel : group[i + k];
            byte = (byte << bits) | v;
        }
        *out++ = static_cast<unsigned char>(byte);
    }
    for (std::size_t i = 0; i < kGroupSize; ++i) {
        if (group[i] >= sentinel) {
            *out++ = group[i];
        }
    }
    return out;
}

// One byte column of a block: a header of 2 bits per group (the bits chosen, as log2), then the
// groups.
unsigned char* writeColumn(unsigned char* out, const unsigned char* values, std::size_t size) {
    const std::size_t groups = size / kGroupSize;
    unsigned char* header = out;
    const std::size_t headerBytes = (groups + 3) / 4;
    std::memset(header, 0, headerBytes);
    out += headerBytes;
    for (std::size_t g = 0; g < groups; ++g) {
        const unsigned char* group = values + g * kGroupSize;
        const int best = chooseBits(group).bits;
        const unsigned log2 = best == 1 ? 0 : best == 2 ? 1 : best == 4 ? 2 : 3;
        header[g / 4] = static_cast<unsigned char>(header[g / 4] | (log2 << ((g % 4) * 2)));
        out = writeGroup(out, group, best);
    }
    return out;
}

class Encoder {
public:
    explicit Encoder(const VertexSource& source)
        : m_source(source), m_perBlock(blockVertices(source.vertexSize)) {}

    std::size_t blocks() const { return (m_source.count + m_perBlock - 1) / m_perBlock; }

    // Vertex i as stored: its element, then zeros to vertexSize.
    void vertex(std::size_t i, unsigned char* out) const {
        std::memcpy(out, m_source.data + i * m_source.sourceStride, m_source.elementSize);
        std::memset(out + m_source.elementSize, 0, m_source.vertexSize - m_source.elementSize);
    }

    // Blocks [first, last) into `out` (large enough: blocksBound); returns the end.
    unsigned char* encodeBlocks(std::size_t first, std::size_t last, unsigned char* out) const {
        const std::size_t size = m_source.vertexSize;
        std::array<unsigned char, 256> previous{};
        // The vertex before the first: for the stream's first block, the first vertex itself.
        vertex(first == 0 ? 0 : first * m_perBlock - 1, previous.data());
        std::array<unsigned char, kBlockMaxVertices> values{};
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t begin = b * m_perBlock;
            const std::size_t count = std::min(m_perBlock, m_source.count - begin);
            const std::size_t padded = (count + kGroupSize - 1) & ~(kGroupSize - 1);
            for (std::size_t k = 0; k < size; ++k) {
                std::fill(values.begin() + static_cast<std::ptrdiff_t>(count),
                          values.begin() + static_cast<std::ptrdiff_t>(padded), 0);
                if (k < m_source.elementSize) {
                    unsigned char p = previous[k];
                    const auto* at = reinterpret_cast<const unsigned char*>(m_source.data) +
                                     begin * m_source.sourceStride + k;
                    for (std::size_t i = 0; i < count; ++i) {
                        const unsigned char v = at[i * m_source.sourceStride];
                        values[i] = zigzag(static_cast<unsigned char>(v - p));
                        p = v;
                    }
                } else {
                    // Padding: every value and every difference is zero.
                    std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
                              0);
                }
                out = writeColumn(out, values.data(), padded);
            }
            vertex(begin + count - 1, previous.data());
        }
        return out;
    }

    std::size_t perBlock() const { return m_perBlock; }

private:
    VertexSource m_source;
    std::size_t m_perBlock;
};

} // namespace

std::vector<unsigned char> encodeMeshoptVertices(const VertexSource& source,
                                                 const ParallelFor& parallel) {
    const Encoder encoder(source);
    const std::size_t blocks = encoder.blocks();
    const std::size_t pieces = (blocks + kBlocksPerPiece - 1) / kBlocksPerPiece;
    std::vector<std::vector<unsigned char>> encoded(pieces);
    forEachPiece(parallel, pieces, [&](std::size_t piece) {
        const std::size_t first = piece * kBlocksPerPiece;
        const std::size_t last = std::min(blocks, first + kBlocksPerPiece);
        std::vector<unsigned char>& out = encoded[piece];
        out.resize(blocksBound(last - first, encoder.perBlock(), source.vertexSize));
        out.resize(
            static_cast<std::size_t>(encoder.encodeBlocks(first, last, out.data()) - out.data()));
    });
    // The header, the pieces where their sizes put them (copied on the threads too), then the
    // tail: zeros and the first vertex (all zeros for no vertices), kTailMinSize bytes at
    // least, so that a decoder can read ahead without bounds checks.
    const std::size_t tail = std::max(kTailMinSize, source.vertexSize);
    std::vector<std::size_t> offsets(pieces + 1, 1);
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        offsets[piece + 1] = offsets[piece] + encoded[piece].size();
    }
    std::vector<unsigned char> stream(offsets[pieces] + tail, 0);
    stream[0] = kHeader;
    forEachPiece(parallel, pieces, [&](std::size_t piece) {
        std::memcpy(stream.data() + offsets[piece], encoded[piece].data(), encoded[piece].size());
        std::vector<unsigned char>().swap(encoded[piece]);
    });
    std::array<unsigned char, 256> first{};
    if (source.count > 0) {
        encoder.vertex(0, first.data());
    }
    std::memcpy(stream.data() + stream.size() - source.vertexSize, first.data(), source.vertexSize);
    return stream;
}

} // namespace flowlens::gltf
