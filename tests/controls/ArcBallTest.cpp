/*
 * Runs the orbit camera in an engine, frame by frame, and compares its place, axes and distance
 * with values worked out by hand. A test puts mouse movement, button state or scroll steps into an
 * input service, runs frames, then reads the camera's transform and the component's inner values.
 * The distance closes a tenth of its gap to a target distance each frame, and scrolling moves that
 * target between 1.5 and 10. Dragging moves the camera along its own axes, after which it is put
 * back at the current distance. Input has to be added before the frame that is to see it.
 */
#include "controls/ArcBall.h"
#include "platform/engine/Engine.h"
#include "platform/services/Input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace flowlens {

// Hands out copies of the inner values, so a test can check them but not change them through here;
// radius and target are reached on the component itself.
struct ArcBallTestAccess {
    static float targetRadius(const ArcBall& a) { return a.targetRadius; }
    static float mouseX(const ArcBall& a) { return a.mouseX; }
    static float mouseZ(const ArcBall& a) { return a.mouseZ; }
    static Vec3 up(const ArcBall& a) { return a.up; }
    static Vec3 right(const ArcBall& a) { return a.right; }
};

} // namespace flowlens

using namespace flowlens;
using Access = ArcBallTestAccess;

namespace {

// Member order matters: the engine's services hold the address of input, and scene, camera and
// ball each come out of the member before them. So input is built first and destroyed last.
struct Orbit {
    Input input;
    Engine engine{[this] {
        Services s;
        s.input = &input;
        return s;
    }()};
    Scene& scene = engine.createEmptyScene();
    SceneObject& camera = scene.createObject("Main Camera");
    ArcBall& ball = camera.addComponent<ArcBall>();

    Vec3 position() const { return camera.transform().position(); }
};

void expectVec(Vec3 actual, Vec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

// The distance starts at 5 and covers a tenth of the way to 8: 5 + 3 × 0.1 = 5.3. Seen from the
// positive x axis, looking at the origin means facing −x.
TEST(ArcBall, FirstFrameWithoutInputDriftsOutwardsAndLooksAtTheOrigin) {
    Orbit o;
    o.engine.runFrame();
    expectVec(o.position(), Vec3(5.3f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(o.ball.radius, 5.3f);
    EXPECT_EQ(Access::right(o.ball), Vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(Access::up(o.ball), Vec3(0.0f, 1.0f, 0.0f));
    expectVec(o.camera.transform().forward(), Vec3(-1.0f, 0.0f, 0.0f));
    expectVec(o.camera.transform().up(), Vec3(0.0f, 1.0f, 0.0f));
}

TEST(ArcBall, WithoutInputTheDistanceApproachesEightAlongAFixedDirection) {
    Orbit o;
    float expected = 5.0f;
    for (int frame = 0; frame < 120; ++frame) {
        o.engine.runFrame();
        expected += (8.0f - expected) * 0.1f;
        ASSERT_NEAR(o.ball.radius, expected, 1e-4f) << "frame " << frame;
        const Vec3 p = o.position();
        ASSERT_NEAR(p.y, 0.0f, 1e-6f);
        ASSERT_NEAR(p.z, 0.0f, 1e-6f);
    }
    EXPECT_NEAR(o.position().x, 8.0f, 1e-4f);
}

TEST(ArcBall, ScrollingStepsTheTargetDistanceWithinItsLimits) {
    Orbit o;
    o.input.addScroll(0.1f);
    o.engine.runFrame();
    // Scrolling by 0.1 divides the target by 1.1 (8 becomes about 7.27); scrolling by −0.1
    // multiplies it by 1.1 (1.5 becomes 1.65).
    EXPECT_FLOAT_EQ(Access::targetRadius(o.ball), 8.0f / 1.1f);
    for (int k = 0; k < 40; ++k) {
        o.input.addScroll(1.0f);
        o.engine.runFrame();
    }
    EXPECT_EQ(Access::targetRadius(o.ball), 1.5f);
    // No scroll changes nothing; the distance follows the target.
    o.engine.runFrames(200);
    EXPECT_EQ(Access::targetRadius(o.ball), 1.5f);
    EXPECT_NEAR(glm::length(o.position()), 1.5f, 1e-4f);

    o.input.addScroll(-0.1f);
    o.engine.runFrame();
    EXPECT_FLOAT_EQ(Access::targetRadius(o.ball), 1.5f * 1.1f);
    for (int k = 0; k < 40; ++k) {
        o.input.addScroll(-1.0f);
        o.engine.runFrame();
    }
    EXPECT_EQ(Access::targetRadius(o.ball), 10.0f);
}

TEST(ArcBall, DraggingTurnsAlongRightAndAgainstUpThenDecaysAfterRelease) {
    Orbit o;
    o.input.setMouseButton(true);
    o.input.addMouseMovement(0.4f, 0.0f);
    o.engine.runFrame();
    // (5, 0, 0) + right (0, 0, 1) × 0.4 × 5 × 0.25, put at the new distance 5.3.
    expectVec(o.position(), glm::normalize(Vec3(5.0f, 0.0f, 0.5f)) * 5.3f);
    expectVec(o.camera.transform().forward(), -glm::normalize(o.position()));

    // Held without movement: the axes read 0, so the drag stops at once.
    o.engine.runFrame();
    EXPECT_EQ(Access::mouseX(o.ball), 0.0f);

    o.input.addMouseMovement(0.0f, 0.2f);
    o.engine.runFrame();
    EXPECT_EQ(Access::mouseZ(o.ball), 0.2f);
    EXPECT_LT(o.position().y, 0.0f); // against up

    o.input.setMouseButton(false);
    // Once released, the stored axis loses a fifth per frame, beginning with the first one: 0.2,
    // 0.16, 0.128, 0.1024, 0.08192, 0.065536. The last is 0.2 × 0.8^5.
    float expected = 0.2f;
    Vec3 before = o.position();
    for (int frame = 0; frame < 5; ++frame) {
        o.engine.runFrame();
        expected = expected + (0.0f - expected) * 0.2f;
        EXPECT_FLOAT_EQ(Access::mouseZ(o.ball), expected);
        const Vec3 now = o.position();
        // The distance still changes in these frames; normalising takes that out, so that just the
        // turn is compared.
        EXPECT_LT(glm::normalize(now).y, glm::normalize(before).y); // still turning
        before = now;
    }
    EXPECT_NEAR(Access::mouseZ(o.ball) / 0.2f, std::pow(0.8f, 5.0f), 1e-5f);
    // The frame stays orthonormal while it turns.
    EXPECT_NEAR(glm::dot(Access::up(o.ball), Access::right(o.ball)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(Access::up(o.ball)), 1.0f, 1e-5f);
}

TEST(ArcBall, TheTargetFieldHasNoEffect) {
    Orbit plain;
    Orbit aimed;
    SceneObject& far = aimed.scene.createObject("far");
    far.transform().setPosition(Vec3(100.0f, 50.0f, -30.0f));
    aimed.ball.target = Handle<SceneObject>(far);
    // Both engines get the same input and the same number of frames, so the places have to match
    // exactly and not just within a tolerance.
    for (Orbit* o : {&plain, &aimed}) {
        o->input.setMouseButton(true);
        o->input.addMouseMovement(0.3f, -0.1f);
        o->engine.runFrames(10);
    }
    EXPECT_EQ(aimed.position(), plain.position());
    expectVec(aimed.camera.transform().forward(), -glm::normalize(aimed.position()));
}

TEST(ArcBall, WithoutAnInputServiceEachFrameLogsTheMissingService) {
    // An engine built without services has no input to offer; two frames must leave exactly two
    // messages, one for each.
    Engine engine;
    engine.createEmptyScene().createObject("cam").addComponent<ArcBall>();
    engine.runFrames(2);
    EXPECT_EQ(engine.log().texts(),
              (std::vector<std::string>{"No input service was given to the engine",
                                        "No input service was given to the engine"}));
}
