/*
 * Checks how a DragAndDrop element fades while dragged, moves by the pointer's delta and snaps to
 * a point marker when dropped. A drop or a direct Snapper call picks the marker nearest to a line
 * and stores its position; later frames keep the element on the camera's ray through that stored
 * point. Markers come from the controller's list, so a test sets the point cloud and runs a frame
 * before it drags or snaps. Beginning a new drag clears the stored choice.
 */
#include "tests/overlap/OverlapScene.h"

#include <gtest/gtest.h>

#include <optional>

using namespace flowlens;
using namespace flowlens::test;

namespace {

float alpha(const DragAndDrop& anchor) {
    return anchor.sceneObject().getComponent<CanvasGroup>()->alpha;
}

RectTransform& rectOf(DragAndDrop& anchor) {
    return *anchor.sceneObject().getComponent<RectTransform>();
}

// The index of the marker that `anchor` holds, if any.
std::optional<std::size_t> chosen(const OverlapScene& s, const DragAndDrop& anchor) {
    if (!anchor.IsAnchored()) {
        return std::nullopt;
    }
    const auto& list = s.controller->getPointCloud();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Exact comparison works because Anchor() is an unchanged copy of the marker's position.
        // With two markers on one spot the lower index is reported.
        if (list[i]->transform().position() == anchor.Anchor()) {
            return i;
        }
    }
    // An ASSERT macro needs a void function, so the failure is recorded this way and the function
    // still returns a value.
    ADD_FAILURE() << "anchored to a point that is no marker";
    return std::nullopt;
}

} // namespace

TEST(DragAndDrop, StartFindsTheControllerAndItsOwnRectangle) {
    OverlapScene s;
    SceneObject& bare = s.mainCanvas->createChild("d3");
    DragAndDrop& third = bare.addComponent<DragAndDrop>();
    s.engine.runFrame();
    EXPECT_EQ(s.d1->getController(), s.controller);
    EXPECT_EQ(s.d1->getRTransform(), &rectOf(*s.d1));
    // An element authored without a rectangle gets one.
    EXPECT_NE(third.getRTransform(), nullptr);
    EXPECT_EQ(bare.getComponent<RectTransform>(), third.getRTransform());
}

TEST(DragAndDrop, SnapperPicksTheMarkerNearestToTheLine) {
    struct Case {
        const char* what;
        std::vector<Vec3> markers;
        std::optional<std::size_t> expected;
    };
    // Distances are measured to the infinite line through (0, 0, 0) and (0, 0, 100), so depth
    // plays no part: the first case has 0.5, 0.1 and 0.3, and index 1 wins at depth 10. In the tie
    // both are 0.2 away, so a later marker must be strictly nearer to win. In the third case 0.05
    // beats 0.1 although that marker lies at z = -3.
    const Case cases[] = {
        {"nearest to the line wins, not nearest to the camera",
         {{0.5f, 0.0f, 5.0f}, {0.1f, 0.0f, 10.0f}, {0.3f, 0.0f, 1.0f}},
         1},
        {"a tie goes to the earlier marker", {{0.2f, 0.0f, 5.0f}, {-0.2f, 0.0f, 7.0f}}, 0},
        {"a marker behind the camera counts like one in front",
         {{0.0f, 0.1f, 4.0f}, {0.0f, 0.05f, -3.0f}},
         1},
        {"no markers: nothing chosen", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlapScene s;
        s.ar.setPointCloud(c.markers);
        s.engine.runFrame();
        s.d1->Snapper(Vec3(0.0f), Vec3(0.0f, 0.0f, 100.0f));
        EXPECT_EQ(chosen(s, *s.d1), c.expected);
    }
}

TEST(DragAndDrop, ASnapPutsTheElementOnTheLineToTheMarkerAndKeepsItThere) {
    OverlapScene s;
    const Vec3 marker(0.6f, 0.3f, 4.0f);
    s.ar.setPointCloud({Vec3(-2.0f, 1.0f, 3.0f), marker});
    s.engine.runFrame();

    // Dropped near the marker's spot on the screen.
    const Vec3 onScreen = s.camera->worldToScreenPoint(marker);
    RectTransform& rect = rectOf(*s.d1);
    // The drag ends 12 and -9 pixels off the marker, so the later check to within 0.01 pixel shows
    // that the snap, and not the drag alone, put the element there.
    const Vec2 delta = Vec2(onScreen) + Vec2(12.0f, -9.0f) - rect.screenPosition();
    ui::beginDrag(s.engine, s.d1->sceneObject(), Vec2(0.0f));
    ui::drag(s.engine, s.d1->sceneObject(), Vec2(0.0f), delta);
    ui::endDrag(s.engine, s.d1->sceneObject(), Vec2(0.0f));
    s.engine.runFrame();

    ASSERT_TRUE(s.d1->IsAnchored());
    EXPECT_EQ(s.d1->Anchor(), marker);
    EXPECT_FLOAT_EQ(alpha(*s.d1), 0.5f);
    // On the camera's line through the marker, drawn over it.
    const Vec3 c = s.camera->transform().position();
    const Vec3 world = rect.position();
    // The cross product of two unit vectors is zero when they are parallel, but also when they
    // point opposite ways; the dot product below rules that out.
    EXPECT_NEAR(glm::length(glm::cross(glm::normalize(world - c), glm::normalize(marker - c))),
                0.0f, 1e-5f);
    EXPECT_GT(glm::dot(world - c, marker - c), 0.0f);
    EXPECT_NEAR(rect.screenPosition().x, onScreen.x, 1e-2f);
    EXPECT_NEAR(rect.screenPosition().y, onScreen.y, 1e-2f);

    // The camera moves: the element stays drawn over the anchor point.
    s.camera->transform().setPosition(Vec3(0.3f, -0.2f, -1.0f));
    s.camera->transform().setRotation(math::fromEuler(Vec3(5.0f, -10.0f, 0.0f)));
    s.engine.runFrame();
    const Vec3 seen = s.camera->worldToScreenPoint(marker);
    EXPECT_NEAR(rect.screenPosition().x, seen.x, 1e-2f);
    EXPECT_NEAR(rect.screenPosition().y, seen.y, 1e-2f);

    // The anchor point is a copy: the marker moving or going leaves it as it was.
    s.ar.setPointCloud({});
    s.engine.runFrame();
    EXPECT_EQ(s.d1->Anchor(), marker);
    EXPECT_TRUE(s.d1->IsAnchored());
}

TEST(DragAndDrop, TheElementLiesOneHundredUnitsAwayStraightAhead) {
    OverlapScene s;
    const Vec3 marker(0.0f, 0.0f, 7.0f);
    s.ar.setPointCloud({marker});
    s.engine.runFrame();
    s.d1->Snapper(Vec3(0.0f), Vec3(0.1f, 0.0f, 100.0f));
    ASSERT_TRUE(s.d1->IsAnchored());
    // The camera's ray through the marker runs along z, so the element lands at (0, 0, 100). The
    // 0.1 sideways offset of the snap line serves the choice of the marker and leaves no trace in
    // the position.
    expectNear(rectOf(*s.d1).position(), Vec3(0.0f, 0.0f, 100.0f), 1e-3f);
}

TEST(DragAndDrop, DraggingClearsTheAnchorFadesAndMovesByTheRawDelta) {
    OverlapScene s;
    s.ar.setPointCloud({Vec3(0.0f, 0.0f, 3.0f)});
    s.engine.runFrame();
    s.d1->Snapper(Vec3(0.0f), Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(s.d1->IsAnchored());

    RectTransform& rect = rectOf(*s.d1);
    ui::beginDrag(s.engine, s.d1->sceneObject(), Vec2(0.0f));
    s.engine.runFrame();
    EXPECT_FALSE(s.d1->IsAnchored());
    EXPECT_FLOAT_EQ(alpha(*s.d1), 0.25f);

    const Vec2 before = rect.anchoredPosition;
    ui::drag(s.engine, s.d1->sceneObject(), Vec2(0.0f), Vec2(30.0f, -4.0f));
    ui::drag(s.engine, s.d1->sceneObject(), Vec2(0.0f), Vec2(5.0f, 6.0f));
    s.engine.runFrame();
    // The two deltas add up unscaled: 30 + 5 = 35 and -4 + 6 = 2.
    EXPECT_EQ(rect.anchoredPosition, before + Vec2(35.0f, 2.0f));
}

TEST(DragAndDrop, ADropWithoutMarkersStaysWhereItWasDropped) {
    OverlapScene s;
    s.engine.runFrame();
    RectTransform& rect = rectOf(*s.d2);
    const Vec2 start = rect.anchoredPosition;
    ui::beginDrag(s.engine, s.d2->sceneObject(), Vec2(0.0f));
    ui::drag(s.engine, s.d2->sceneObject(), Vec2(0.0f), Vec2(-50.0f, 80.0f));
    ui::endDrag(s.engine, s.d2->sceneObject(), Vec2(0.0f));
    s.engine.runFrames(2);
    // Without a stored point no later frame moves the element, which is why two frames are run
    // before the position is compared. The alpha still goes to its dropped value.
    EXPECT_FALSE(s.d2->IsAnchored());
    EXPECT_FLOAT_EQ(alpha(*s.d2), 0.5f);
    EXPECT_EQ(rect.anchoredPosition, start + Vec2(-50.0f, 80.0f));
}

TEST(DragAndDrop, ADropAtTheCameraChoosesNothing) {
    OverlapScene s;
    s.ar.setPointCloud({Vec3(0.0f, 0.0f, 3.0f)});
    s.engine.runFrame();
    // Both ends are the same point, so the line has no direction and no distance to the marker can
    // be measured from it. Snapper has to leave the element unanchored although a marker exists.
    s.d1->Snapper(Vec3(1.0f, 2.0f, 3.0f), Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_FALSE(s.d1->IsAnchored());
}
