// The order pack stores scattered points in: a permutation that keeps each point's payload with
// it, brings neighbours together, keeps points of one cell in their input order, and comes out
// the same whatever threads its pieces run on.
#include "platform/assets/data/SpatialOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace flowlens::data {
namespace {

std::uint64_t pack16(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

std::array<double, 3> unpack(std::uint64_t p) {
    return {double(p & 0xffff), double((p >> 16) & 0xffff), double((p >> 32) & 0xffff)};
}

double meanStep(const std::vector<std::uint64_t>& points) {
    double sum = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto a = unpack(points[i - 1]), b = unpack(points[i]);
        sum += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    }
    return sum / double(points.size() - 1);
}

void backwardsOnThreads(std::size_t count, const gltf::PieceBody& body) {
    std::vector<std::thread> threads;
    for (std::size_t i = count; i-- > 0;) {
        threads.emplace_back([&body, i] { body(i); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST(SpatialOrder, SortsAlongTheCurveKeepingPayloadsCellOrderAndTheResultForAnyThreads) {
    // 200,000 random points (several pieces of the sort), every tenth one a copy of a point
    // before it (one cell, two points), the payload each point's input index.
    std::uint32_t seed = 3;
    const auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    const std::size_t n = 200'000;
    std::vector<std::uint64_t> input(n);
    for (std::size_t i = 0; i < n; ++i) {
        input[i] = i % 10 == 9 ? input[i - 1 - random() % 8] : pack16(random(), random(), random());
    }
    std::vector<std::uint32_t> payload(n);
    for (std::size_t i = 0; i < n; ++i) {
        payload[i] = static_cast<std::uint32_t>(i);
    }
    std::vector<std::byte> scratch(n * kSortScratchPerPoint);
    std::vector<std::uint64_t> sorted = input;
    std::vector<std::uint32_t> moved = payload;
    sortAlongHilbertCurve(sorted.data(), moved.data(), n, scratch.data());

    std::vector<bool> seen(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(seen[moved[i]]) << "payload " << moved[i] << " twice";
        seen[moved[i]] = true;
        ASSERT_EQ(sorted[i], input[moved[i]]) << "a point lost its payload at " << i;
        if (i > 0 && sorted[i] == sorted[i - 1]) {
            EXPECT_LT(moved[i - 1], moved[i]) << "points of one place out of their input order";
        }
    }
    // Random points are a third of the box apart on average; along the curve, about the
    // distance of neighbours (65536 / 200000^(1/3) = 1100).
    EXPECT_GT(meanStep(input), 20000.0);
    EXPECT_LT(meanStep(sorted), 3000.0);

    std::vector<std::uint64_t> again = input;
    std::vector<std::uint32_t> againPayload = payload;
    sortAlongHilbertCurve(again.data(), againPayload.data(), n, scratch.data(), backwardsOnThreads);
    EXPECT_EQ(again, sorted);
    EXPECT_EQ(againPayload, moved);
}

TEST(SpatialOrder, PointsInGridOrderAreNotScatteredShuffledOnesAre) {
    std::vector<glm::vec3> grid;
    for (int z = 0; z < 20; ++z) {
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 100; ++x) {
                grid.push_back({float(x), float(y), float(z)});
            }
        }
    }
    const glm::vec3 extent(99.0f, 39.0f, 19.0f);
    EXPECT_FALSE(liesScattered(grid, extent));
    std::vector<glm::vec3> shuffled = grid;
    std::uint32_t seed = 9;
    for (std::size_t i = shuffled.size() - 1; i > 0; --i) {
        seed = seed * 1664525u + 1013904223u;
        std::swap(shuffled[i], shuffled[seed % (i + 1)]);
    }
    EXPECT_TRUE(liesScattered(shuffled, extent));
    EXPECT_TRUE(liesScattered(shuffled, extent, backwardsOnThreads));
}

} // namespace
} // namespace flowlens::data
