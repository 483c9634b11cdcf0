#include "platform/backends/vision/PoseFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace flowlens;

namespace {

double spread(const std::vector<Vec3>& points) {
    Vec3 mean(0.0f);
    for (const Vec3& p : points) {
        mean += p / static_cast<float>(points.size());
    }
    double sq = 0.0;
    for (const Vec3& p : points) {
        sq += glm::dot(p - mean, p - mean);
    }
    return std::sqrt(sq / points.size());
}

} // namespace

TEST(PoseFilterTest, RemovesTheJitterOfAStillMarker) {
    PoseFilter filter;
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.0003f); // 0.3 mm of jitter
    std::vector<Vec3> raw, filtered;
    double rawAngle = 0.0, filteredAngle = 0.0;
    auto angle = [](const Quat& q) {
        return glm::degrees(2.0 * std::acos(std::min(1.0, std::abs(static_cast<double>(q.w)))));
    };
    for (int i = 0; i < 300; ++i) {
        const Vec3 p = Vec3(0.1f, 0.0f, 0.5f) + Vec3(noise(rng), noise(rng), noise(rng));
        const Quat q = glm::normalize(Quat(1.0f, noise(rng), noise(rng), noise(rng)));
        filter.add(i / 30.0, p, q);
        if (i >= 30) {
            raw.push_back(p);
            filtered.push_back(filter.position());
            rawAngle += angle(q);
            filteredAngle += angle(filter.rotation());
        }
    }
    EXPECT_LT(spread(filtered), spread(raw) / 2.0);
    EXPECT_LT(filteredAngle, rawAngle / 2.0);
}

TEST(PoseFilterTest, FollowsAMovingMarkerWithoutVisibleLag) {
    // A marker carried at 0.3 m/s and turned at 60°/s: after a settling moment the filtered
    // pose trails by less than a few millimetres and a fraction of a degree.
    PoseFilter filter;
    for (int i = 0; i <= 60; ++i) {
        const double t = i / 30.0;
        const Vec3 p(static_cast<float>(0.3 * t), 0.0f, 0.5f);
        const Quat q = math::angleAxis(static_cast<float>(60.0 * t), Vec3(0, 1, 0));
        filter.add(t, p, q);
        if (i >= 15) {
            EXPECT_LT(glm::length(filter.position() - p), 0.004f) << "frame " << i;
            const float d = std::min(1.0f, std::abs(glm::dot(filter.rotation(), q)));
            EXPECT_LT(glm::degrees(2.0f * std::acos(d)), 1.0f) << "frame " << i;
        }
    }
    // After a reset the next measurement is taken as it is.
    filter.reset();
    filter.add(10.0, Vec3(1.0f), math::identity());
    EXPECT_EQ(filter.position(), Vec3(1.0f));
}
