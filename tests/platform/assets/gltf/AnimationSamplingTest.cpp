// Sampling decoded channels and the Animator's playback rule.
#include "platform/assets/gltf/AnimationSampling.h"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

namespace flowlens::gltf {
namespace {

TEST(AnimationSampling, StepVisibilityShowsOneTimeStepAtATime) {
    // Step 1 of three: scale 0, then 1 from t = 1 to 2, then 0 again.
    AnimationChannel channel{0,
                             AnimationPath::Scale,
                             Interpolation::Step,
                             {0, 1, 2},
                             {{0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}}};
    // A key's value holds from its own time on: 0.99 still gives 0, 1.0 gives 1, and 1.999 gives 1
    // until the key at 2 takes over. Times before the first key and after the last take the value
    // of the nearest key.
    const std::vector<std::pair<float, float>> table = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.99f, 0.0f},
                                                        {1.0f, 1.0f},  {1.5f, 1.0f}, {1.999f, 1.0f},
                                                        {2.0f, 0.0f},  {9.0f, 0.0f}};
    for (auto [t, scale] : table) {
        EXPECT_EQ(sampleChannel(channel, t).x, scale) << "t = " << t;
    }
}

TEST(AnimationSampling, LinearTranslationAndRotation) {
    AnimationChannel move{0,
                          AnimationPath::Translation,
                          Interpolation::Linear,
                          {1, 3},
                          {{0, 0, 0, 0}, {4, -2, 8, 0}}};
    // t = 2 lies halfway between the keys at 1 and 3, so each component is half of the last key's.
    // Outside the keys the end values hold, with no extrapolation.
    EXPECT_EQ(sampleChannel(move, 2.0f), glm::vec4(2, -1, 4, 0));
    EXPECT_EQ(sampleChannel(move, 0.0f), glm::vec4(0, 0, 0, 0));
    EXPECT_EQ(sampleChannel(move, 5.0f), glm::vec4(4, -2, 8, 0));

    const glm::quat a(1, 0, 0, 0);
    const glm::quat b = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // Channel values keep a quaternion as x, y, z, w, whereas glm's constructor above takes w
    // first.
    AnimationChannel spin{0,
                          AnimationPath::Rotation,
                          Interpolation::Linear,
                          {0, 1},
                          {{a.x, a.y, a.z, a.w}, {b.x, b.y, b.z, b.w}}};
    const glm::vec4 half = sampleChannel(spin, 0.5f);
    const glm::quat expected = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
    // Half of 90 degrees needs y = sin 22.5° = 0.383 and w = cos 22.5° = 0.924. Averaging the
    // components without normalizing would give 0.354 and 0.854 and fail.
    EXPECT_NEAR(half.y, expected.y, 1e-6f);
    EXPECT_NEAR(half.w, expected.w, 1e-6f);
}

TEST(AnimationSampling, CubicSplinePassesThroughItsKeys) {
    // A cubic spline key has three values, in-tangent, value and out-tangent, so these six entries
    // make two keys with the values 1 and 3.
    AnimationChannel channel{
        0,
        AnimationPath::Translation,
        Interpolation::CubicSpline,
        {0, 2},
        {{0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 3, 3, 0}, {0, 0, 0, 0}}};
    EXPECT_EQ(sampleChannel(channel, 0.0f), glm::vec4(1, 1, 1, 0));
    EXPECT_EQ(sampleChannel(channel, 2.0f), glm::vec4(3, 3, 3, 0));
    EXPECT_NEAR(sampleChannel(channel, 1.0f).x, 2.0f, 1e-6f); // zero tangents: smoothstep midpoint
}

TEST(AnimationSampling, PlaybackAdvancesAndWrapsAtBothEnds) {
    struct Case {
        float time, delta, speed, duration, expected;
    };
    const std::vector<Case> cases = {
        {0.0f, 0.5f, 1.0f, 2.0f, 0.5f},    // forward
        {1.5f, 1.0f, 1.0f, 2.0f, 0.5f},    // wraps past the end
        {1.0f, 0.5f, 0.0f, 2.0f, 1.0f},    // speed 0 holds
        {0.25f, 0.5f, -1.0f, 2.0f, 1.75f}, // backwards wraps below 0
        {0.5f, 0.25f, 4.0f, 2.0f, 1.5f},   // speed scales the step
        {1.0f, 1.0f, 2.0f, 2.0f, 1.0f},    // a whole loop and a half
        {0.5f, 0.5f, 1.0f, 0.0f, 0.0f},    // no duration
        {0.0f, 0.5f, -4.0f, 2.0f, 0.0f},   // lands exactly on 0 going back
    };
    // The new time is time + delta x speed, wrapped into the range from 0 up to but not including
    // the duration: 1 + 1 x 2 = 3 becomes 1, and 0.25 - 0.5 = -0.25 becomes 1.75.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(advanceAnimationTime(c.time, c.delta, c.speed, c.duration), c.expected)
            << c.time << " + " << c.delta << " x " << c.speed << " in " << c.duration;
    }
    // In float, -1e-9 + 2 rounds to exactly 2, which is already outside the range, so a plain wrap
    // by addition would fail here.
    const float tiny = advanceAnimationTime(0.0f, 1e-9f, -1.0f, 2.0f);
    EXPECT_GE(tiny, 0.0f);
    EXPECT_LT(tiny, 2.0f);
}

} // namespace
} // namespace flowlens::gltf
