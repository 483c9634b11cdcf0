#include "tests/support/FakeArService.h"

#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"

#include <gtest/gtest.h>

using namespace flowlens;
using namespace flowlens::test;

namespace {

struct ArScene {
    FakeArService ar;
    Engine engine{[this] {
        Services s;
        s.ar = &ar;
        return s;
    }()};
    Scene& scene = engine.createEmptyScene();

    std::vector<int> updatedIndices() const {
        std::vector<Handle<ArImage>> images{Handle<ArImage>()}; // emptied by the call
        ar.getUpdatedImages(images);
        std::vector<int> out;
        for (const auto& image : images) {
            out.push_back(image->databaseIndex());
        }
        return out;
    }
};

void expectVec(Vec3 actual, Vec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

TEST(FakeArService, ReportsEachImageOnceForEachChangeOfState) {
    ArScene s;
    s.ar.addImage(0, 0.2f);
    s.ar.addImage(3, 0.1f);
    s.engine.runFrame();
    EXPECT_TRUE(s.updatedIndices().empty()); // added images are not seen yet

    s.ar.setImageState(3, TrackingState::Tracking);
    s.ar.setImageState(0, TrackingState::Tracking);
    s.engine.runFrame();
    EXPECT_EQ(s.updatedIndices(), (std::vector<int>{3, 0}));
    EXPECT_EQ(s.ar.image(3).trackingState(), TrackingState::Tracking);

    s.engine.runFrame();
    EXPECT_TRUE(s.updatedIndices().empty());

    // The same state again is no change; a change and its undoing in one frame neither.
    s.ar.setImageState(0, TrackingState::Tracking);
    s.ar.setImageState(3, TrackingState::Paused);
    s.ar.setImageState(3, TrackingState::Tracking);
    s.engine.runFrame();
    EXPECT_TRUE(s.updatedIndices().empty());

    s.ar.setImageState(0, TrackingState::Stopped);
    s.engine.runFrame();
    EXPECT_EQ(s.updatedIndices(), std::vector<int>{0});

    // Duplicates on request, in the state the image has.
    s.ar.reportImageAgain(3);
    s.ar.reportImageAgain(3);
    s.engine.runFrame();
    EXPECT_EQ(s.updatedIndices(), (std::vector<int>{3, 3}));

    EXPECT_THROW(s.ar.setImageState(7, TrackingState::Tracking), MissingObjectError);
    EXPECT_THROW(s.ar.addImage(3, 0.1f), PlatformError);
}

TEST(FakeArService, ServesThePointCloudSetForTheFrame) {
    ArScene s;
    s.ar.setPointCloud({Vec3(1, 2, 3), Vec3(4, 5, 6)});
    EXPECT_EQ(s.ar.pointCloudCount(), 0); // taken at the next update
    s.engine.runFrame();
    ASSERT_EQ(s.ar.pointCloudCount(), 2);
    EXPECT_EQ(s.ar.pointCloudPoint(1), Vec3(4, 5, 6));
    s.engine.runFrame();
    EXPECT_EQ(s.ar.pointCloudCount(), 2); // kept until set again
    s.ar.setPointCloud({});
    s.engine.runFrame();
    EXPECT_EQ(s.ar.pointCloudCount(), 0);
    EXPECT_THROW(s.ar.pointCloudPoint(0), IndexError);
    EXPECT_THROW(s.ar.pointCloudPoint(-1), IndexError);
}

TEST(FakeArService, HitTestFindsTheNearestTrackedPlaneWithinItsPolygon) {
    ArScene s;
    Camera& camera = s.scene.createObject("Main Camera").addComponent<Camera>();
    // Looking straight down from 2 m; the screen centre hits the floor at the origin.
    s.ar.setCameraPose(Pose{Vec3(0.0f, 2.0f, 0.0f), math::fromEuler(Vec3(90.0f, 0.0f, 0.0f))});
    s.engine.runFrame();
    expectVec(camera.transform().position(), Vec3(0.0f, 2.0f, 0.0f));
    expectVec(camera.transform().forward(), Vec3(0.0f, -1.0f, 0.0f));
    const Vec2 centre = camera.pixelSize() * 0.5f;

    EXPECT_FALSE(s.ar.hitTestPlanes(camera.screenPointToRay(centre))); // no planes yet

    // A small triangle around the floor point seen at an off-centre screen point: the point
    // below the camera lies outside it.
    const Vec2 aside = centre + Vec2(300.0f, 300.0f);
    const Vec3 seen = camera.screenToWorldPoint(Vec3(aside, 2.0f));
    ASSERT_NEAR(seen.y, 0.0f, 1e-5f);
    FakeArPlane& floor = s.ar.addPlane(
        Pose{Vec3(0.0f)}, 4.0f, 4.0f,
        {{seen.x - 0.1f, seen.z - 0.1f}, {seen.x + 0.1f, seen.z - 0.1f}, {seen.x, seen.z + 0.1f}});
    EXPECT_FALSE(s.ar.hitTestPlanes(camera.screenPointToRay(centre)));
    EXPECT_FALSE(s.ar.hitTestPlanes(camera.screenPointToRay(aside + Vec2(100.0f, 0.0f))));
    const auto offCentre = s.ar.hitTestPlanes(camera.screenPointToRay(aside));
    ASSERT_TRUE(offCentre);
    expectVec(offCentre->pose.position, seen, 1e-4f);
    EXPECT_EQ(offCentre->trackable.get(), &floor);

    FakeArPlane& table = s.ar.addPlane(Pose{Vec3(0.0f, 0.8f, 0.0f)}, 1.0f, 1.0f);
    const auto hit = s.ar.hitTestPlanes(camera.screenPointToRay(centre));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->trackable.get(), &table);
    expectVec(hit->pose.position, Vec3(0.0f, 0.8f, 0.0f));

    // A plane that does not track, or lies behind the camera, is not hit.
    table.setTrackingState(TrackingState::Paused);
    EXPECT_FALSE(s.ar.hitTestPlanes(camera.screenPointToRay(centre)));
    table.setTrackingState(TrackingState::Tracking);
    table.setCenterPose(Pose{Vec3(0.0f, 3.0f, 0.0f)});
    EXPECT_FALSE(s.ar.hitTestPlanes(camera.screenPointToRay(centre)));

    std::vector<Handle<ArPlane>> planes;
    s.ar.getPlanes(planes);
    EXPECT_EQ(planes.size(), 2u);
}
