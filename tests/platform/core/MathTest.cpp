/*
 * Pins down the conventions of the rotation and vector helpers: angles in degrees, the order of
 * Euler turns, and what degenerate input gives. Most checks rotate a vector and compare the result
 * instead of comparing quaternions, because q and -q are the same turn.
 */
#include "platform/core/Math.h"

#include <gtest/gtest.h>

using namespace flowlens;

namespace {
void expectNear(Vec3 a, Vec3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
} // namespace

TEST(Math, QuarterTurnAboutYTakesXToMinusZ) {
    expectNear(math::angleAxis(90.0f, Vec3(0, 1, 0)) * Vec3(1, 0, 0), Vec3(0, 0, -1));
    expectNear(math::fromEuler(Vec3(0, 90, 0)) * Vec3(1, 0, 0), Vec3(0, 0, -1));
}

TEST(Math, EulerIsZThenXThenYAboutFixedAxes) {
    const Vec3 angles(30, 45, 60);
    const Quat q = math::fromEuler(angles);
    // The rightmost factor acts first: 60° about z, then 30° about x, then 45° about y.
    const Quat expected = math::angleAxis(45, Vec3(0, 1, 0)) * math::angleAxis(30, Vec3(1, 0, 0)) *
                          math::angleAxis(60, Vec3(0, 0, 1));
    expectNear(q * Vec3(1, 2, 3), expected * Vec3(1, 2, 3));
    expectNear(math::toEuler(q), angles, 1e-3f);
}

TEST(Math, EulerReadBackIsInZeroTo360) {
    struct Case {
        Vec3 in, out;
    };
    // Negative angles wrap by adding 360, so -90 reads back as 270, while 360 itself becomes 0. At
    // x = -90 the y and z turns share one axis and many triples fit; the one expected has both at
    // 0.
    const Case cases[] = {
        {{-90, 0, 0}, {270, 0, 0}},     {{0, -45, 0}, {0, 315, 0}}, {{0, 0, 360}, {0, 0, 0}},
        {{10, 20, -30}, {10, 20, 330}}, {{0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Vec3 back = math::toEuler(math::fromEuler(c.in));
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(back[i], 0.0f);
            EXPECT_LT(back[i], 360.0f);
        }
        // Compare as rotations: the same turn may have several angle triples.
        expectNear(math::fromEuler(back) * Vec3(1, 2, 3), math::fromEuler(c.in) * Vec3(1, 2, 3));
        expectNear(back, c.out, 2e-3f);
    }
}

TEST(Math, ShortestArcFromX) {
    expectNear(math::fromToRotation(Vec3(1, 0, 0), Vec3(3, 0, 0)) * Vec3(0, 1, 0), Vec3(0, 1, 0));
    const Quat q = math::fromToRotation(Vec3(1, 0, 0), Vec3(0, 0, 2));
    expectNear(q * Vec3(1, 0, 0), Vec3(0, 0, 1));
    expectNear(q * Vec3(0, 1, 0), Vec3(0, 1, 0)); // a horizontal direction turns about y only
    // For opposite directions any perpendicular axis would do; the checks demand the turn about y.
    const Quat half = math::fromToRotation(Vec3(1, 0, 0), Vec3(-1, 0, 0));
    expectNear(half * Vec3(1, 0, 0), Vec3(-1, 0, 0));
    expectNear(half * Vec3(0, 1, 0), Vec3(0, 1, 0)); // stays upright
    // A zero target has no direction, and the result is no rotation at all.
    expectNear(math::fromToRotation(Vec3(1, 0, 0), Vec3(0.0f)) * Vec3(1, 2, 3), Vec3(1, 2, 3));
}

TEST(Math, LookRotationAndDirections) {
    const Quat q = math::lookRotation(Vec3(-1, 0, 0), Vec3(0, 1, 0));
    expectNear(math::forward(q), Vec3(-1, 0, 0));
    expectNear(math::up(q), Vec3(0, 1, 0));
    // Right is up × forward: (0, 1, 0) × (-1, 0, 0) = (0, 0, 1).
    expectNear(math::right(q), Vec3(0, 0, 1));
}

// The cut-off lies between the two tiny lengths: 0.00001 still gives zero, 0.00002 is scaled to
// length 1. A tolerance of 0 demands an exact zero vector.
TEST(Math, NormalisationRuleTurnsTinyVectorsIntoZero) {
    expectNear(math::normalizedOrZero(Vec3(0.00001f, 0, 0)), Vec3(0.0f), 0.0f);
    expectNear(math::normalizedOrZero(Vec3(0, 0, 0)), Vec3(0.0f), 0.0f);
    expectNear(math::normalizedOrZero(Vec3(0.00002f, 0, 0)), Vec3(1, 0, 0));
    expectNear(math::normalizedOrZero(Vec3(3, 4, 0)), Vec3(0.6f, 0.8f, 0));
}
