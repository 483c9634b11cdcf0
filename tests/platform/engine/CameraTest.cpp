#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"

#include <gtest/gtest.h>

using namespace flowlens;

TEST(Camera, ScreenProjectionRoundTrip) {
    Screen screen(1080, 1920);
    Services services;
    services.screen = &screen;
    Engine engine(services);
    Scene& scene = engine.createEmptyScene();
    SceneObject& object = scene.createObject("Main Camera");
    Camera& camera = object.addComponent<Camera>();
    object.transform().setPosition(Vec3(1, 2, 3));
    object.transform().setRotation(math::fromEuler(Vec3(10, 30, 0)));
    EXPECT_EQ(scene.mainCamera(), &camera);

    const Vec3 world(2, 2.5f, 9);
    const Vec3 screenPoint = camera.worldToScreenPoint(world);
    const Vec3 back = camera.screenToWorldPoint(screenPoint);
    EXPECT_NEAR(back.x, world.x, 1e-3f);
    EXPECT_NEAR(back.y, world.y, 1e-3f);
    EXPECT_NEAR(back.z, world.z, 1e-3f);

    const Ray ray = camera.screenPointToRay(Vec2(screenPoint));
    const Vec3 toWorld = glm::normalize(world - ray.origin);
    EXPECT_NEAR(glm::dot(ray.direction, toWorld), 1.0f, 1e-5f);

    // The centre of the screen is straight ahead.
    object.transform().setRotation(math::identity());
    const Vec3 centre = camera.worldToScreenPoint(Vec3(1, 2, 10));
    EXPECT_NEAR(centre.x, 540.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 960.0f, 1e-3f);
    EXPECT_NEAR(centre.z, 7.0f, 1e-4f);
}

// The scene keeps its list of cameras between lookups: one that joins later is found, and one
// destroyed is gone from the list once its object is, the next live camera taking its place.
TEST(Camera, MainCameraFollowsCamerasThatJoinAndLeaveTheScene) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    EXPECT_EQ(scene.mainCamera(), nullptr);
    SceneObject& first = scene.createObject("First Camera");
    Camera& firstCamera = first.addComponent<Camera>();
    EXPECT_EQ(scene.mainCamera(), &firstCamera);
    SceneObject& second = scene.createObject("Second Camera");
    Camera& secondCamera = second.addComponent<Camera>();
    scene.destroy(first);
    engine.runFrame();
    EXPECT_EQ(scene.mainCamera(), &secondCamera);
    second.setActive(false);
    EXPECT_EQ(scene.mainCamera(), nullptr);
}
