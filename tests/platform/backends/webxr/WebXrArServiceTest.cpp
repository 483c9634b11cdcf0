// The WebXR service against a fake session: each frame's description read whole (a frame the
// page could not describe is refused and changes nothing), poses turned into the engine's frame,
// and what the service makes of the frames: images' states, planes, points under fingers,
// anchors and sessions.
#include "platform/backends/webxr/WebXrArService.h"
#include "platform/backends/webxr/WebXrFrame.h"
#include "tests/support/FakeWebXrJs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowlens::web {
namespace {

constexpr float kEps = 1e-5f;

// A pose in the page's JSON (WebXR's frame).
std::string pose(float x, float y, float z) {
    return "\"p\":[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
           "],\"q\":[0,0,0,1]";
}

// A tracked frame looking along WebXR's -z (the engine's +z) from the origin, with a floor
// plane 1 m below (4 m square) and whatever `more` adds.
std::string trackedFrame(const std::string& more = "") {
    return "{\"viewport\":[0,0,1080,1920],\"tracking\":true,\"viewer\":{" + pose(0, 0, 0) +
           "},\"fov\":60,\"near\":0.05,\"far\":50,\"planes\":[{\"id\":3," + pose(0, -1, -1) +
           ",\"polygon\":[-2,-2,2,-2,2,2,-2,2]}]" + (more.empty() ? "" : "," + more) + "}";
}

TEST(WebXrFrameTest, TheFrameIsReadInTheEnginesFrame) {
    const std::optional<WebXrFrame> frame = parseWebXrFrame(
        "{\"viewport\":[0,0,1080,1920],\"tracking\":true,"
        "\"viewer\":{\"p\":[1,2,3],\"q\":[0.1,0.2,0.3,0.927]},\"fov\":55,"
        "\"images\":[{\"index\":0,\"state\":\"tracked\"," +
        pose(0, 0, -2) +
        ",\"width\":0.2},{\"index\":1,\"state\":\"emulated\"}],"
        "\"planes\":[{\"id\":9," +
        pose(0, -1, 0) +
        ",\"polygon\":[0,1,2,3,5]}],"
        "\"touches\":[{\"id\":4,\"x\":0.5,\"y\":-0.25,\"o\":[0,0,0],\"d\":[0,0,-2]}],"
        "\"touchEvents\":[{\"id\":4,\"x\":0.5,\"y\":-0.25,\"down\":true}],"
        "\"anchors\":{\"7\":{\"tracked\":true," +
        pose(1, 0, -1) + "},\"page-only\":{}}}");
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->viewport);
    EXPECT_EQ(*frame->viewport, Vec2(1080, 1920));
    EXPECT_TRUE(frame->tracking);
    ASSERT_TRUE(frame->viewer);
    EXPECT_EQ(frame->viewer->position, Vec3(1, 2, -3)) << "z mirrored";
    const Quat q = frame->viewer->rotation;
    EXPECT_NEAR(q.w, 0.927f, kEps);
    EXPECT_NEAR(q.x, -0.1f, kEps);
    EXPECT_NEAR(q.y, -0.2f, kEps);
    EXPECT_NEAR(q.z, 0.3f, kEps);
    EXPECT_EQ(frame->fieldOfView, 55.0f);
    ASSERT_EQ(frame->images.size(), 2u);
    EXPECT_TRUE(frame->images[0].tracked);
    EXPECT_FALSE(frame->images[1].tracked);
    EXPECT_FALSE(frame->images[1].pose);
    ASSERT_EQ(frame->planes.size(), 1u);
    EXPECT_EQ(frame->planes[0].polygon, (std::vector<Vec2>{{0, -1}, {2, -3}}))
        << "pairs of x and z, z mirrored; an odd last number left";
    ASSERT_EQ(frame->touches.size(), 1u);
    ASSERT_TRUE(frame->touches[0].ray);
    EXPECT_EQ(frame->touches[0].ray->direction, Vec3(0, 0, 1)) << "normalized, mirrored";
    ASSERT_EQ(frame->touchEvents.size(), 1u);
    EXPECT_TRUE(frame->touchEvents[0].down);
    ASSERT_EQ(frame->anchors.size(), 1u) << "keys that are no anchor id of ours are left";
    EXPECT_TRUE(frame->anchors.at(7).tracked);
}

TEST(WebXrFrameTest, AFrameThePageCouldNotDescribeIsRefusedWhole) {
    const char* refused[] = {
        "",
        "not json",
        "[]",
        "{\"viewer\":{\"p\":[0,0],\"q\":[0,0,0,1]}}", // a short position
        "{\"viewer\":{\"p\":[0,0,0]}}",               // no rotation
        "{\"planes\":[{\"p\":[0,0,0],\"q\":[0,0,0,1],\"polygon\":[0,null,1,1]}]}", // NaN
        "{\"planes\":[{\"p\":[0,0,0],\"q\":[0,0,0,1]}]}",                          // no polygon
        "{\"tracking\":\"yes\"}",
        "{\"fov\":1e40}",
        "{\"images\":[{\"index\":1.5}]}",
        "{\"touches\":[{\"id\":1,\"x\":0}]}",
        "{\"anchors\":[]}",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parseWebXrFrame(text)) << text;
    }
    EXPECT_TRUE(parseWebXrFrame("{}")) << "a frame with nothing in it is one";
}

class WebXrArServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<unsigned char> picture(4 * 4 * 4, 128);
        service.addImage(4, 4, picture, 0.15f);
        service.addImage(4, 4, picture, 0.3f);
    }
    void frame(const std::string& json, std::optional<float> aspect = 1080.0f / 1920.0f) {
        page.frame = json;
        service.update(ArFrameContext{0.0, aspect, 1});
    }
    std::vector<Handle<ArImage>> updated() const {
        std::vector<Handle<ArImage>> out;
        service.getUpdatedImages(out);
        return out;
    }

    FakeWebXrJs page;
    WebXrArService service;
};

TEST_F(WebXrArServiceTest, MarkerImagesAreTrackingWhileTrackedAndPausedOnceSeen) {
    ASSERT_EQ(page.images.size(), 2u);
    EXPECT_EQ(page.images[1].index, 1);
    EXPECT_EQ(page.images[1].widthMetres, 0.3f);

    frame(trackedFrame("\"images\":[{\"index\":1,\"state\":\"emulated\"}]"));
    EXPECT_TRUE(updated().empty()) << "never seen: stays stopped";
    frame(trackedFrame("\"images\":[{\"index\":1,\"state\":\"tracked\"," + pose(0, 0, -1) +
                       ",\"width\":0.31}]"));
    ASSERT_EQ(updated().size(), 1u);
    const Handle<ArImage> image = updated()[0];
    EXPECT_EQ(image->databaseIndex(), 1);
    EXPECT_EQ(image->trackingState(), TrackingState::Tracking);
    EXPECT_EQ(image->centerPose().position, Vec3(0, 0, 1));
    EXPECT_EQ(image->extentX(), 0.31f);
    frame(trackedFrame("\"images\":[{\"index\":1,\"state\":\"tracked\"," + pose(0, 0, -1) + "}]"));
    EXPECT_TRUE(updated().empty()) << "no change, no report";
    frame(trackedFrame("\"images\":[{\"index\":1,\"state\":\"emulated\"}]"));
    ASSERT_EQ(updated().size(), 1u);
    EXPECT_EQ(image->trackingState(), TrackingState::Paused);
    frame(trackedFrame("\"images\":[{\"index\":1,\"state\":\"tracked\"}]"));
    frame(trackedFrame()); // not reported at all
    ASSERT_EQ(updated().size(), 1u);
    EXPECT_EQ(image->trackingState(), TrackingState::Paused);
    frame(trackedFrame("\"images\":[{\"index\":5,\"state\":\"tracked\"}]"));
    EXPECT_TRUE(updated().empty()) << "an index outside the database is no image";
}

// A frame refused part-way used to leave the planes it had taken over from the last frame
// behind as empty entries, and the next hit test read through one.
TEST_F(WebXrArServiceTest, BeforeASessionNothingSaysTheMarkersCannotBeFound) {
    // The app runs on the page until the user starts a session: marker mode searches for the
    // marker, and only a session without image tracking says it cannot.
    page.tracksImages = false;
    frame("");
    EXPECT_FALSE(service.isTracking());
    EXPECT_TRUE(service.tracksImages());
    frame("{\"tracking\":true}");
    EXPECT_FALSE(service.tracksImages());
    page.ended = 1;
    frame("");
    EXPECT_FALSE(service.tracksImages()) << "the last session's answer stands";
}

TEST_F(WebXrArServiceTest, ARefusedFrameKeepsWhatTheLastFrameGave) {
    frame(trackedFrame());
    std::vector<Handle<ArPlane>> planes;
    service.getPlanes(planes);
    ASSERT_EQ(planes.size(), 1u);
    const Ray down{Vec3(0, 0, 1), Vec3(0, -1, 0)};
    ASSERT_TRUE(service.hitTestPlanes(down));

    frame("{\"viewport\":[0,0,1080,1920],\"tracking\":true,\"viewer\":{" + pose(0, 0, 0) +
          "},\"planes\":[{\"id\":3," + pose(0, -1, -1) +
          ",\"polygon\":[-2,-2,2,-2,2,2,-2,2]},{\"id\":4," + pose(0, 0, 0) +
          ",\"polygon\":[0,null]}]}");
    service.getPlanes(planes);
    ASSERT_EQ(planes.size(), 1u);
    ASSERT_TRUE(planes[0]);
    const std::optional<ArHit> hit = service.hitTestPlanes(down);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->pose.position.y, -1.0f, kEps);
    EXPECT_TRUE(service.isTracking());
}

TEST_F(WebXrArServiceTest, TheProjectionOfAFrameWiderThanTheViewSeesTheNarrowerAngle) {
    frame(trackedFrame());
    ASSERT_TRUE(service.camera() && service.camera()->projection);
    EXPECT_NEAR(service.camera()->projection->verticalFieldOfView, 60.0f, 1e-3f);
    EXPECT_EQ(service.camera()->projection->nearClip, 0.05f);
    EXPECT_EQ(service.viewportSize(), Vec2(1080, 1920));
    // A landscape frame (16:9) in the portrait view fills its width: the vertical angle that
    // shows is the one of 1080 x 607.5 of the view's 1920 rows.
    frame(trackedFrame(), 1920.0f / 1080.0f);
    const float expected =
        glm::degrees(2.0f * std::atan(std::tan(glm::radians(30.0f)) * (1080.0f / 1920.0f) /
                                      (1920.0f / 1080.0f)));
    EXPECT_NEAR(service.camera()->projection->verticalFieldOfView, expected, 1e-3f);
}

TEST_F(WebXrArServiceTest, AFingerOnThePlaneLeavesAFeaturePointWhereItIsLifted) {
    // The finger's ray straight down from 1 m in front of the viewer.
    frame(trackedFrame("\"touches\":[{\"id\":2,\"x\":0,\"y\":-0.5,\"o\":[0,0,-1],"
                       "\"d\":[0,-1,0]}],\"touchEvents\":[{\"id\":2,\"x\":0,\"y\":-0.5,"
                       "\"down\":true}]"));
    ASSERT_EQ(service.touchEvents().size(), 1u);
    EXPECT_TRUE(service.touchEvents()[0].down);
    ASSERT_EQ(service.touches().size(), 1u);
    EXPECT_EQ(service.touches()[0].point, Vec2(0, -0.5f));
    std::vector<Handle<ArFeaturePoint>> points;
    service.getFeaturePoints(points);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(points[0]->pose().position.y, -1.0f, kEps);
    EXPECT_NEAR(points[0]->pose().position.z, 1.0f, kEps);

    // Lifted: the point stays; the browser's own hit for the finger takes its place.
    frame(trackedFrame("\"touchEvents\":[{\"id\":2,\"x\":0,\"y\":-0.5,\"down\":false}]"));
    service.getFeaturePoints(points);
    EXPECT_EQ(points.size(), 1u);
    EXPECT_FALSE(service.touchEvents()[0].down);
    EXPECT_TRUE(service.touches().empty());
    frame(trackedFrame("\"touches\":[{\"id\":2,\"x\":0,\"y\":0}],"
                       "\"touchHits\":[{\"id\":2," +
                       pose(0.5f, -1, -2) + "}]"));
    service.getFeaturePoints(points);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]->pose().position, Vec3(0.5f, -1, 2));
    EXPECT_GT(service.pointCloudCount(), 0) << "in the camera's view";
}

TEST_F(WebXrArServiceTest, AnchorsFollowTheirImageOrTheBrowsersAnchorAndEndWithTheSession) {
    frame(trackedFrame("\"images\":[{\"index\":0,\"state\":\"tracked\"," + pose(0, 0, -1) + "}]"));
    const Handle<ArImage> image = updated().at(0);
    const ArAnchorId onImage = service.createAnchor(Handle<ArTrackable>(image.get()),
                                                    Pose{Vec3(0, 0.1f, 1), Quat(1, 0, 0, 0)});
    EXPECT_TRUE(page.createdAnchors.empty()) << "an image's anchor is the service's own";
    const std::optional<ArHit> floor = service.hitTestPlanes(Ray{Vec3(0, 0, 1), Vec3(0, -1, 0)});
    ASSERT_TRUE(floor);
    const ArAnchorId elsewhere =
        service.createAnchor(floor->trackable, Pose{Vec3(0, -1, 1), Quat(1, 0, 0, 0)});
    ASSERT_EQ(page.createdAnchors.size(), 1u);
    EXPECT_EQ(page.createdAnchors[0].id, static_cast<double>(elsewhere));
    EXPECT_EQ(page.createdAnchors[0].position[2], -1.0f) << "asked for in WebXR's frame";

    frame(trackedFrame("\"images\":[{\"index\":0,\"state\":\"tracked\"," + pose(0.5f, 0, -1) +
                       "}],\"anchors\":{\"" + std::to_string(elsewhere) + "\":{\"tracked\":true," +
                       pose(0, -1, -1.5f) + "}}"));
    ASSERT_TRUE(service.anchorState(onImage));
    EXPECT_NEAR(service.anchorState(onImage)->pose.position.x, 0.5f, kEps) << "moved with it";
    EXPECT_EQ(service.anchorState(onImage)->state, TrackingState::Tracking);
    ASSERT_TRUE(service.anchorState(elsewhere));
    EXPECT_EQ(service.anchorState(elsewhere)->pose.position, Vec3(0, -1, 1.5f));
    EXPECT_THROW(service.createAnchor(Handle<ArTrackable>(), Pose{}), NullReferenceError);

    service.destroyAnchor(elsewhere);
    EXPECT_EQ(page.destroyedAnchors, std::vector<double>{static_cast<double>(elsewhere)});
    EXPECT_FALSE(service.anchorState(elsewhere));

    // The session ends: what it tracked is gone; the next tracking frame reports every image
    // stopped.
    page.ended = 1;
    frame("{\"tracking\":false}");
    EXPECT_FALSE(service.anchorState(onImage));
    std::vector<Handle<ArPlane>> planes;
    service.getPlanes(planes);
    EXPECT_TRUE(planes.empty());
    frame("{\"tracking\":true}");
    const std::vector<Handle<ArImage>> stopped = updated();
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped[0]->trackingState(), TrackingState::Stopped);
}

// With camera access the app's own tracker finds the markers in the session's camera picture:
// its result, not the browser's image tracking, moves the images, composed with the view's pose
// at that picture; a new scene starts the tracker afresh.
TEST_F(WebXrArServiceTest, WithCameraAccessTheTrackersResultPlacesTheImages) {
    ASSERT_EQ(page.trackerMarkers.size(), 2u);
    EXPECT_EQ(page.trackerMarkers[0].width, 4) << "the tracker gets the picture as it is";
    page.hasCameraAccess = true;
    EXPECT_TRUE(service.tracksImages());
    // The view 1 m to the right, turned about y by 90 degrees (in WebXR's frame); the marker
    // 0.5 m ahead of the camera.
    const std::string view = "\"view\":{\"p\":[1,0,0],\"q\":[0,0.70710678,0,0.70710678]}";
    frame(trackedFrame("\"images\":[{\"index\":1,\"state\":\"tracked\"}],\"tracker\":{" + view +
                       ",\"markers\":[{\"index\":0,\"state\":\"tracking\",\"pose\":{"
                       "\"p\":[0,0,0.5],\"q\":[1,0,0,0]}}]}"));
    const std::vector<Handle<ArImage>> found = updated();
    ASSERT_EQ(found.size(), 1u) << "the browser's own report of image 1 is not taken";
    EXPECT_EQ(found[0]->databaseIndex(), 0);
    EXPECT_EQ(found[0]->trackingState(), TrackingState::Tracking);
    const Pose viewPose = *parseWebXrFrame("{\"viewer\":{\"p\":[1,0,0],\"q\":[0,0.70710678,0,"
                                           "0.70710678]}}")
                               ->viewer;
    const Vec3 expected = viewPose.position + viewPose.rotation * Vec3(0, 0, 0.5f);
    EXPECT_NEAR(glm::distance(found[0]->centerPose().position, expected), 0.0f, 1e-5f);

    frame(trackedFrame("\"tracker\":{" + view +
                       ",\"markers\":[{\"index\":0,\"state\":\"paused\"}]}"));
    ASSERT_EQ(updated().size(), 1u);
    EXPECT_EQ(found[0]->trackingState(), TrackingState::Paused);

    const int resets = page.trackerResets;
    page.frame = trackedFrame();
    service.update(ArFrameContext{0.0, 0.5625f, 2}); // another scene's camera
    EXPECT_EQ(page.trackerResets, resets + 1);
    EXPECT_EQ(found[0]->trackingState(), TrackingState::Stopped);
    service.setTrackerActive(true);
    EXPECT_TRUE(page.trackerOn);
}

} // namespace
} // namespace flowlens::web
