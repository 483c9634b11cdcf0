#include "overlap/LAlgebraTest.h"
#include "platform/engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace flowlens;

namespace {

// A rotation whose right direction is exactly (0, 0, 1): every product in it is exact.
const Quat kRightAlongZ(0.5f, 0.5f, -0.5f, 0.5f);

struct Construction {
    Construction() {
        tool.setP1(Handle<SceneObject>(p1));
        tool.setP2(Handle<SceneObject>(p2));
        tool.setTarget(Handle<SceneObject>(marker));
    }
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& marker = scene.createTemplate("Marker");
    SceneObject& p1 = scene.createObject("p1");
    SceneObject& p2 = scene.createObject("p2");
    SceneObject& own = scene.createObject("LAlgebraTest");
    LAlgebraTest& tool = own.addComponent<LAlgebraTest>();

    // The example placement: camera at the origin, anchor points A and B.
    void placeExample(Quat rotation) {
        own.transform().setPosition(Vec3(0.0f));
        own.transform().setRotation(rotation);
        p1.transform().setPosition(Vec3(-1.0f, 0.0f, 4.0f));
        p2.transform().setPosition(Vec3(1.0f, 1.0f, 2.0f));
    }
    Vec3 markerPosition() const { return tool.targetInstance->transform().position(); }
};

void expectVec(Vec3 actual, Vec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

TEST(LAlgebraTest, TheWorkedPlacementPutsTheMarkerOnP) {
    Construction c;
    c.placeExample(kRightAlongZ);
    ASSERT_EQ(c.own.transform().right(), Vec3(0.0f, 0.0f, 1.0f));
    c.engine.runFrame();
    ASSERT_TRUE(c.tool.targetInstance);
    EXPECT_EQ(c.markerPosition(), Vec3(2.0f, 0.0f, 4.0f));
    EXPECT_EQ(c.tool.targetInstance->transform().rotation(), math::identity());
    EXPECT_EQ(c.tool.targetInstance->parent(), nullptr);
    EXPECT_EQ(c.tool.normal, Vec3(0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(c.engine.log().texts().empty());
}

TEST(LAlgebraTest, TheTraceIsSquareToTheHorizontalNormal) {
    struct Case {
        float yaw;   // degrees about y
        Vec3 hPlane; // expected trace
        Vec3 marker; // expected intersection
    };
    const float h = std::sqrt(0.5f);
    // yaw 0: normal (1, 0, 0), the plane x = −1 through A; the line through B meets it at
    // (−1, 0, −2). yaw 45: normal (h, 0, −h), k = 1, the plane x − z + 5 = 0, met at (5, 0, 10).
    const Case cases[] = {{0.0f, Vec3(0.0f, 0.0f, 1.0f), Vec3(-1.0f, 0.0f, -2.0f)},
                          {45.0f, Vec3(h, 0.0f, h), Vec3(5.0f, 0.0f, 10.0f)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.yaw);
        Construction c;
        c.placeExample(math::fromEuler(Vec3(0.0f, k.yaw, 0.0f)));
        c.engine.runFrame();
        expectVec(c.tool.hPlane, k.hPlane);
        expectVec(c.tool.endPoint, Vec3(-1.0f, 0.0f, 4.0f) + 25.0f * k.hPlane, 1e-4f);
        EXPECT_NEAR(glm::dot(c.tool.hPlane, c.tool.normal), 0.0f, 1e-6f);
        expectVec(c.markerPosition(), k.marker, 1e-4f);
    }
}

TEST(LAlgebraTest, TheMarkerIsCreatedOnceThenMovedAndRecreatedWhenDestroyed) {
    Construction c;
    c.placeExample(kRightAlongZ);
    c.engine.runFrames(2);
    const int roots = c.scene.rootCount();
    SceneObject* first = c.tool.targetInstance.get();

    c.p2.transform().setPosition(Vec3(1.0f, 1.0f, 1.0f)); // t = 3: (4, 0, 4)
    c.engine.runFrame();
    EXPECT_EQ(c.tool.targetInstance.get(), first);
    EXPECT_EQ(c.scene.rootCount(), roots);
    expectVec(c.markerPosition(), Vec3(4.0f, 0.0f, 4.0f));

    c.scene.destroy(*first);
    c.engine.runFrame(); // still there during this frame's hooks, gone at its end
    EXPECT_FALSE(c.tool.targetInstance);
    c.engine.runFrame();
    ASSERT_TRUE(c.tool.targetInstance);
    expectVec(c.markerPosition(), Vec3(4.0f, 0.0f, 4.0f));
    EXPECT_EQ(c.scene.rootCount(), roots);
}

TEST(LAlgebraTest, AZeroDenominatorSkipsTheFrame) {
    Construction c;
    c.placeExample(math::identity());                     // normal (1, 0, 0)
    c.p2.transform().setPosition(Vec3(0.0f, 1.0f, 5.0f)); // straight ahead: denominator 0
    c.engine.runFrames(2);
    EXPECT_FALSE(c.tool.targetInstance);
    EXPECT_EQ(c.scene.rootCount(), 3); // p1, p2 and the tool only

    c.p2.transform().setPosition(Vec3(1.0f, 1.0f, 2.0f));
    c.engine.runFrame();
    ASSERT_TRUE(c.tool.targetInstance);
    c.p2.transform().setPosition(Vec3(0.0f, 1.0f, 5.0f));
    c.engine.runFrame();
    expectVec(c.markerPosition(), Vec3(-1.0f, 0.0f, -2.0f)); // not moved
    EXPECT_TRUE(c.engine.log().texts().empty());
}

TEST(LAlgebraTest, GizmoLinesComeInDrawingOrderAndColours) {
    Construction c;
    c.placeExample(math::identity());
    EXPECT_EQ(c.tool.gizmoSegments().size(), 2u); // before the first frame: the black lines
    c.engine.runFrame();
    const Color black{0, 0, 0, 1}, red{1, 0, 0, 1}, cyan{0, 1, 1, 1};
    const std::vector<DebugSegment> expected = {
        {Vec3(0.0f), Vec3(-1.0f, 0.0f, 4.0f), black},
        {Vec3(0.0f), Vec3(1.0f, 1.0f, 2.0f), black},
        {Vec3(-1.0f, 0.0f, 4.0f), Vec3(-1.0f, 0.0f, 29.0f), red},
        {Vec3(0.0f), Vec3(25.0f, 0.0f, 0.0f), cyan},
    };
    EXPECT_EQ(c.tool.gizmoSegments(), expected);

    // Without an x component of the normal there is no trace: the red line is left out.
    c.own.transform().setRotation(kRightAlongZ);
    c.engine.runFrame();
    const std::vector<DebugSegment> lines = c.tool.gizmoSegments();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].color, cyan);
    expectVec(lines[2].to, Vec3(0.0f, 0.0f, 25.0f));
}

TEST(LAlgebraTest, AMissingPointEndsTheFrameWithALoggedError) {
    Construction c;
    c.tool.setP2(nullptr);
    c.engine.runFrames(2);
    EXPECT_EQ(c.engine.log().texts().size(), 2u);
    EXPECT_FALSE(c.tool.targetInstance);
}
