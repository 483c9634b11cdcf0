// The engine's step 0 against a data-only tracking service (the scriptable double).
#include "platform/engine/ArAnchorSystem.h"

#include "platform/engine/ArAnchor.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/IdleArService.h"
#include "tests/support/FakeArService.h"

#include <gtest/gtest.h>

using namespace flowlens;
using namespace flowlens::test;

namespace {

// The order of the members matters: `engine` is built with the address of `ar`, and `scene` comes
// out of `engine`. Destruction runs the other way, so the service outlives the engine that points
// to it.
struct ArScene {
    FakeArService ar;
    Engine engine{[this] {
        Services s;
        s.ar = &ar;
        return s;
    }()};
    Scene& scene = engine.createEmptyScene();
};

void expectVec(Vec3 actual, Vec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Reports every anchor with the state and pose the test sets, and the camera the test sets;
// records what the engine told it.
class ScriptedAr final : public IdleArService {
public:
    // One answer for every anchor id. Empty means that the service does not know the anchor, which
    // is different from knowing it as Stopped.
    std::optional<ArAnchorState> reported;
    std::optional<ArCameraState> cameraState;
    // One entry per update, so the index is the number of the engine frame, counted from 0.
    std::vector<ArFrameContext> frames;
    std::vector<ArAnchorId> destroyed;
    FakeArFeaturePoint point{Pose{}};

    void update(const ArFrameContext& frame) override { frames.push_back(frame); }
    std::optional<ArCameraState> camera() const override { return cameraState; }
    std::optional<ArAnchorState> anchorState(ArAnchorId) const override { return reported; }
    void destroyAnchor(ArAnchorId id) override { destroyed.push_back(id); }
};

} // namespace

TEST(ArAnchorSystem, AnchorsFollowTheirImageAndShowDirectChildrenOnlyWhileTracking) {
    ArScene s;
    FakeArImage& image = s.ar.addImage(1, 0.2f, Pose{Vec3(1.0f, 0.0f, 2.0f)});
    s.ar.setImageState(1, TrackingState::Tracking);
    s.engine.runFrame();

    SceneObject& anchor =
        s.engine.anchors().create(s.scene, Handle<ArTrackable>(image), image.centerPose());
    EXPECT_EQ(anchor.name(), "Anchor");
    EXPECT_EQ(anchor.parent(), nullptr);
    ASSERT_NE(anchor.getComponent<ArAnchor>(), nullptr);
    EXPECT_EQ(anchor.getComponent<ArAnchor>()->trackable.get(), &image);
    SceneObject& child = anchor.createChild("Visualizer");
    SceneObject& grandchild = child.createChild("Dataset");
    // Inactive from the start, so a switch that reached below the direct children would turn it on
    // when tracking returns.
    grandchild.setActive(false);

    // The image moves and turns: the anchor moves with it.
    image.setCenterPose(Pose{Vec3(0.0f, 1.0f, 0.0f), math::fromEuler(Vec3(0.0f, 90.0f, 0.0f))});
    // The quarter turn about y takes the anchor's right from +x to -z, which shows that the
    // rotation is followed as well as the position.
    s.engine.runFrame();
    expectVec(anchor.transform().position(), Vec3(0.0f, 1.0f, 0.0f));
    expectVec(anchor.transform().right(), Vec3(0.0f, 0.0f, -1.0f));
    EXPECT_TRUE(child.activeSelf());

    // Tracking holds before the first step and each step changes the state, so every frame of the
    // loop has a change to react to. Paused and Stopped hide the child alike.
    const struct {
        TrackingState state;
        bool childActive;
    } steps[] = {{TrackingState::Paused, false},
                 {TrackingState::Tracking, true},
                 {TrackingState::Stopped, false},
                 {TrackingState::Tracking, true}};
    for (const auto& step : steps) {
        s.ar.setImageState(1, step.state);
        s.engine.runFrame();
        EXPECT_EQ(child.activeSelf(), step.childActive);
        EXPECT_EQ(anchor.getComponent<ArAnchor>()->state, step.state);
        EXPECT_FALSE(grandchild.activeSelf()); // below the direct children nothing is touched
    }

    // Only on changes: a child hidden by someone else stays hidden while the state holds.
    child.setActive(false);
    // The loop ended in Tracking and nothing changes in these two frames, so the engine has no
    // reason to show the child again.
    s.engine.runFrames(2);
    EXPECT_FALSE(child.activeSelf());

    // A removed trackable stops its anchors.
    child.setActive(true);
    // The child was switched on again first; otherwise the check after the frame would pass
    // without the removal doing anything.
    s.ar.remove(image);
    s.engine.runFrame();
    EXPECT_FALSE(child.activeSelf());
    // The anchor stays in the list although its trackable is gone; only its children are hidden.
    EXPECT_EQ(s.engine.anchors().objects().size(), 1u);
    EXPECT_THROW(s.engine.anchors().create(s.scene, Handle<ArTrackable>(), Pose{}),
                 NullReferenceError);
}

// Creating the anchor does not look at the trackable's state: a child added right after is still
// active, and the next frame hides it. The plane is paused before the anchor exists, so the first
// state found must count even though the plane itself never changes during the test.
TEST(ArAnchorSystem, AnAnchorCreatedOnATrackableThatDoesNotTrackHidesItsChildrenNextFrame) {
    ArScene s;
    FakeArPlane& plane = s.ar.addPlane(Pose{}, 1.0f, 1.0f);
    plane.setTrackingState(TrackingState::Paused);
    SceneObject& anchor = s.engine.anchors().create(s.scene, Handle<ArTrackable>(plane), Pose{});
    SceneObject& child = anchor.createChild("Primitive");
    EXPECT_TRUE(child.activeSelf());
    s.engine.runFrame();
    EXPECT_FALSE(child.activeSelf());
    EXPECT_EQ(anchor.getComponent<ArAnchor>()->state, TrackingState::Paused);
}

TEST(ArAnchorSystem, ADestroyedAnchorIsDestroyedInTheServiceAndAnUnknownOneIsLeftAlone) {
    ScriptedAr ar;
    Services services;
    services.ar = &ar;
    Engine engine(services);
    Scene& scene = engine.createEmptyScene();
    FakeArFeaturePoint& point = ar.point;
    // Differs from the identity pose given at creation, so the position checked later can only
    // have come from the service.
    ar.reported = ArAnchorState{Pose{Vec3(1.0f, 2.0f, 3.0f)}, TrackingState::Tracking};

    SceneObject& gone = engine.anchors().create(scene, Handle<ArTrackable>(point), Pose{});
    // Copied now because `gone` and its component no longer exist once the frame has ended.
    const ArAnchorId goneId = gone.getComponent<ArAnchor>()->id;
    SceneObject& kept = engine.anchors().create(scene, Handle<ArTrackable>(point), Pose{});
    SceneObject& child = kept.createChild("Sphere");
    EXPECT_NE(goneId, kept.getComponent<ArAnchor>()->id);
    scene.destroy(gone);
    engine.runFrames(2); // destroyed at the end of the first, forgotten at the start of the next
    // Exactly one id: the kept anchor is not destroyed along with it, nor is the same one reported
    // twice.
    EXPECT_EQ(ar.destroyed, std::vector<ArAnchorId>{goneId});
    expectVec(kept.transform().position(), Vec3(1.0f, 2.0f, 3.0f));

    // The service forgets the anchor (its session ended): the object stays as it is.
    ar.reported.reset();
    engine.runFrame();
    EXPECT_TRUE(engine.anchors().objects().empty());
    // The service answers again, with another pose and a state that would hide children. The
    // engine has already dropped the anchor, so neither the position nor the child changes.
    ar.reported = ArAnchorState{Pose{Vec3(9.0f)}, TrackingState::Stopped};
    engine.runFrame();
    expectVec(kept.transform().position(), Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(child.activeSelf());
}

TEST(ArAnchorSystem, TheMainCameraGoesWhereTheServiceSaysAndANewCameraIsANewView) {
    ScriptedAr ar;
    Services services;
    services.ar = &ar;
    Engine engine(services);
    Scene& scene = engine.createEmptyScene();
    engine.runFrame();
    ASSERT_EQ(ar.frames.size(), 1u);
    EXPECT_FALSE(ar.frames[0].viewAspect) << "no main camera yet";

    Camera& camera = scene.createObject("Main Camera").addComponent<Camera>();
    camera.aspect = 0.5f;
    camera.fieldOfView = 45.0f;
    engine.runFrame();
    // The service reports no camera at this point, so the engine leaves the transform where it
    // was.
    EXPECT_EQ(camera.transform().position(), Vec3(0.0f)) << "a service without a camera";
    const Quat down = math::fromEuler(Vec3(30.0f, 0.0f, 0.0f));
    // Pose and projection are separate: with the projection empty, the pose is applied and the
    // field of view stays at 45.
    ar.cameraState = ArCameraState{Pose{Vec3(0.0f, 1.5f, -1.0f), down}, std::nullopt};
    engine.runFrame();
    expectVec(camera.transform().position(), Vec3(0.0f, 1.5f, -1.0f));
    expectVec(camera.transform().forward(), math::forward(down));
    EXPECT_EQ(camera.fieldOfView, 45.0f) << "no projection reported: the camera keeps its own";
    ar.cameraState->projection = ArProjection{70.0f, 0.1f, 20.0f};
    engine.runFrame();
    EXPECT_EQ(camera.fieldOfView, 70.0f);
    EXPECT_EQ(camera.nearClip, 0.1f);
    EXPECT_EQ(camera.farClip, 20.0f);

    // The four frames so far: no main camera, a camera without a reported pose, a pose alone, then
    // a pose with a projection.
    ASSERT_EQ(ar.frames.size(), 4u);
    EXPECT_EQ(ar.frames[1].viewAspect, 0.5f);
    // The view identifies the main camera: it holds across frames while the camera stays the same,
    // and differs from the frame that had none.
    EXPECT_EQ(ar.frames[3].view, ar.frames[1].view);
    EXPECT_NE(ar.frames[1].view, ar.frames[0].view);
    EXPECT_DOUBLE_EQ(ar.frames[3].time, engine.timeExact());

    scene.destroy(camera.sceneObject());
    // This frame completes the destruction, so the new camera is the only one when the next frame
    // looks for the main camera.
    engine.runFrame();
    scene.createObject("Other Camera").addComponent<Camera>();
    engine.runFrame();
    EXPECT_NE(ar.frames.back().view, ar.frames[3].view) << "a different main camera";
}

// The fake service is never given to the engine and serves only to make a valid trackable. The
// handle is therefore not null, and the error is the one for a missing service, not the
// `NullReferenceError` of an empty handle.
TEST(ArAnchorSystem, CreatingAnAnchorWithoutAServiceSaysSo) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    FakeArService ar;
    FakeArFeaturePoint& point = ar.addFeaturePoint(Pose{});
    EXPECT_THROW(engine.anchors().create(scene, Handle<ArTrackable>(point), Pose{}),
                 MissingObjectError);
}
