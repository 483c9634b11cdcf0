// Our encoder of meshopt's vertex codec against Debian's libmeshoptimizer: the same bytes for
// the same vertices, whatever pieces the stream is encoded in and in whatever order they run,
// and what meshoptimizer decodes back to the vertices.
#include "platform/assets/gltf/MeshoptVertexEncoder.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace flowlens::gltf {
namespace {

// Runs the pieces from the last to the first, a few on threads of their own, as a pool might.
void backwardsOnThreads(std::size_t count, const PieceBody& body) {
    std::vector<std::thread> threads;
    for (std::size_t i = count; i-- > 0;) {
        if (i % 3 == 0) {
            threads.emplace_back([&body, i] { body(i); });
        } else {
            body(i);
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

std::vector<unsigned char> libraryEncoding(const std::vector<unsigned char>& packed,
                                           std::size_t count, std::size_t vertexSize) {
    std::vector<unsigned char> out(meshopt_encodeVertexBufferBound(count, vertexSize));
    out.resize(
        meshopt_encodeVertexBuffer(out.data(), out.size(), packed.data(), count, vertexSize));
    return out;
}

TEST(MeshoptVertexEncoder, WritesTheLibrarysBytesInPiecesAndTheLibraryDecodesThem) {
    struct Case {
        const char* data;
        std::size_t vertexSize;
        std::size_t elementSize; // the rest of a vertex is zero padding
        std::size_t count;
    };
    const Case cases[] = {
        {"random", 4, 4, 1},          {"random", 4, 4, 17},
        {"random", 8, 6, 255},        {"random", 8, 6, 256},
        {"random", 8, 6, 257},        {"smooth", 8, 6, 100'003}, // several pieces
        {"smooth", 4, 4, 70'000},     {"random", 12, 12, 1000},
        {"constant", 16, 16, 40'000}, {"zeros", 8, 8, 5000},
        {"smooth", 64, 60, 3000},     {"random", 256, 256, 300},
        {"random", 36, 36, 20'000},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + ", " + std::to_string(c.count) + " vertices of " +
                     std::to_string(c.elementSize) + " in " + std::to_string(c.vertexSize));
        const std::string kind = c.data;
        // The elements at a stride of their own (wider than the vertex), and the padded copy
        // the library is given.
        const std::size_t sourceStride = c.vertexSize + 4;
        std::vector<std::byte> source(c.count * sourceStride, std::byte{0xee});
        std::vector<unsigned char> packed(c.count * c.vertexSize, 0);
        for (std::size_t i = 0; i < c.count; ++i) {
            for (std::size_t k = 0; k < c.elementSize; ++k) {
                unsigned char v = 0;
                if (kind == "random") {
                    v = static_cast<unsigned char>(random());
                } else if (kind == "smooth") {
                    v = static_cast<unsigned char>(
                        std::lround(127.5 + 127.5 * std::sin(0.001 * double(i) * double(k + 1))));
                } else if (kind == "constant") {
                    v = static_cast<unsigned char>(k * 13);
                }
                source[i * sourceStride + k] = static_cast<std::byte>(v);
                packed[i * c.vertexSize + k] = v;
            }
        }
        const VertexSource vertices{source.data(), c.count, sourceStride, c.elementSize,
                                    c.vertexSize};
        const std::vector<unsigned char> expected = libraryEncoding(packed, c.count, c.vertexSize);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(encodeMeshoptVertices(vertices), expected);
        EXPECT_EQ(encodeMeshoptVertices(vertices, backwardsOnThreads), expected);
        std::vector<unsigned char> decoded(packed.size());
        const std::vector<unsigned char> ours = encodeMeshoptVertices(vertices);
        EXPECT_EQ(meshopt_decodeVertexBuffer(decoded.data(), c.count, c.vertexSize, ours.data(),
                                             ours.size()),
                  0);
        EXPECT_EQ(decoded, packed);
    }
}

} // namespace
} // namespace flowlens::gltf
