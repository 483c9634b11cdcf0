// The phone marker found by the tracker: from afar, at a slant and held close enough to fill the
// picture, and by its texture alone where its frame cannot help (the old block marker's few
// alike corners could not carry that).
#include "RenderedRoom.h"

#include "platform/backends/simulated_ar/PhoneMarker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace flowlens;
using flowlens::test::RenderedRoom;

namespace {

double degreesBetween(const Quat& a, const Quat& b) {
    return glm::degrees(2.0 *
                        std::acos(std::min(1.0, std::abs(static_cast<double>(glm::dot(a, b))))));
}

SimulatedEnvironment phoneRoom() {
    SimulatedEnvironment env = defaultEnvironment();
    useMarkerSet(env, MarkerSet::Phone);
    env.markers.resize(1);
    return env;
}

// Views of the marker at the room's centre: (where from, what the view is).
struct View {
    Vec3 from;
    const char* what;
};
const View kViews[] = {
    {Vec3(0.02f, 0.19f, -0.03f), "close: the marker fills the picture's height"},
    {Vec3(0.1f, 0.35f, -0.25f), "near, at a slant"},
    {Vec3(-0.45f, 0.55f, -0.5f), "far, steep"},
    {Vec3(0.2f, 1.3f, -0.4f), "far"},
};

} // namespace

TEST(PhoneMarkerTrackingTest, FoundOnTheTruePoseFromAfarAtASlantAndHeldClose) {
    const RenderedRoom room(phoneRoom(), 640, 480);
    const EnvironmentMarker& truth = room.environment.markers[0];
    for (const View& v : kViews) {
        const Pose camera = RenderedRoom::looking(v.from, truth.pose.position);
        TrackerSettings settings;
        settings.filterPose = false;
        MarkerTracker tracker(room.database(), settings);
        const MarkerObservation& o =
            tracker.process(room.shoot(camera), room.intrinsics, 0.0, camera)[0];
        ASSERT_TRUE(o.found) << v.what;
        const float distance = glm::length(truth.pose.position - camera.position);
        EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.01f * distance) << v.what;
        EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 1.0) << v.what;
    }
}

TEST(PhoneMarkerTrackingTest, ItsTextureAloneIsEnoughToFindIt) {
    // The reference without its frame (painted over as paper): only the texture's features
    // can find the marker then, as when the frame is covered or cut by the picture's edge.
    SimulatedEnvironment env = phoneRoom();
    MarkerPicture& picture = env.markers[0].picture;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int ring =
                std::min(std::min(x, y), std::min(picture.width - 1 - x, picture.height - 1 - y));
            if (ring < PhoneMarker::kTextureStart) {
                for (int c = 0; c < 3; ++c) {
                    picture.rgba[(static_cast<std::size_t>(y) * picture.width +
                                  static_cast<std::size_t>(x)) *
                                     4 +
                                 static_cast<std::size_t>(c)] = 240;
                }
            }
        }
    }
    const RenderedRoom room(env, 640, 480);
    const EnvironmentMarker& truth = room.environment.markers[0];
    ASSERT_FALSE(MarkerModel(room.database()[0]).hasOutline());
    for (const View& v : kViews) {
        const Pose camera = RenderedRoom::looking(v.from, truth.pose.position);
        TrackerSettings settings;
        settings.filterPose = false;
        MarkerTracker tracker(room.database(), settings);
        const MarkerObservation& o =
            tracker.process(room.shoot(camera), room.intrinsics, 0.0, camera)[0];
        ASSERT_TRUE(o.found) << v.what;
        const float distance = glm::length(truth.pose.position - camera.position);
        EXPECT_LT(glm::length(o.pose.position - truth.pose.position), 0.01f * distance) << v.what;
        EXPECT_LT(degreesBetween(o.pose.rotation, truth.pose.rotation), 1.0) << v.what;
    }
}
