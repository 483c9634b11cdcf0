// PositionQuantisation::choose: one step for all axes, lattice axes in a power-of-two part of
// their spacing, and every point within half its axis's step.
#include "platform/assets/data/PositionQuantisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace flowlens::data {
namespace {

struct Case {
    std::string name;
    std::vector<glm::vec3> points;
    glm::vec3 step; // expected
};

// A 20 x 10 grid 0.1 apart in x and z, y from `height`.
std::vector<glm::vec3> grid(float (*height)(int, int)) {
    std::vector<glm::vec3> out;
    for (int k = 0; k < 10; ++k) {
        for (int i = 0; i < 20; ++i) {
            out.push_back(
                {0.1f * static_cast<float>(i), height(i, k), 0.1f * static_cast<float>(k)});
        }
    }
    return out;
}

TEST(PositionQuantisationTest, StepsPerAxisAndEveryPointWithinHalfAStep) {
    const float uniform = 1.9f / 65535.0f; // the largest side, x, over 65535
    // 0.1 / 2^k not finer than the uniform step: 0.1 / 2048.
    const float lattice = 0.1f / 2048.0f;
    std::vector<Case> cases = {
        {"a grid in x and z, y free",
         grid([](int i, int k) { return 0.05f * std::sin(0.7f * static_cast<float>(i + 3 * k)); }),
         {lattice, uniform, lattice}},
        {"a flat grid: y takes a unit scale",
         grid([](int, int) { return 0.5f; }),
         {lattice, 1.0f / 65535.0f, lattice}},
        {"one point", {{1.0f, 2.0f, 3.0f}}, glm::vec3(1.0f / 65535.0f)},
    };
    // The grid with one point moved off the lattice in x (0.03, no divisor of 0.1): x takes
    // the uniform step.
    Case off{"a point off the lattice", cases[0].points, {uniform, uniform, lattice}};
    off.points[25].x += 0.03f;
    cases.push_back(off);
    // Points in no order: every axis the uniform step of their largest side.
    Case scattered{"scattered", {}, glm::vec3(0.0f)};
    std::uint32_t seed = 3;
    for (int i = 0; i < 300; ++i) {
        glm::vec3 p;
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1664525u + 1013904223u;
            p[c] = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * (c + 1.0f);
        }
        scattered.points.push_back(p);
    }
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const glm::vec3& p : scattered.points) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    scattered.step = glm::vec3((hi.z - lo.z) / 65535.0f);
    cases.push_back(scattered);

    for (const Case& c : cases) {
        const PositionQuantisation q = PositionQuantisation::choose(c.points);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(q.step[a], c.step[a], 1e-3f * c.step[a]) << c.name << ", axis " << a;
        }
        for (const glm::vec3& p : c.points) {
            for (int a = 0; a < 3; ++a) {
                const float stored = std::round((p[a] - q.low[a]) / q.step[a]);
                ASSERT_LE(stored, 65535.0f) << c.name << ", axis " << a;
                ASSERT_LE(std::abs(q.low[a] + stored * q.step[a] - p[a]), 0.5f * q.step[a] + 1e-6f)
                    << c.name << ", axis " << a;
            }
        }
    }
}

} // namespace
} // namespace flowlens::data
