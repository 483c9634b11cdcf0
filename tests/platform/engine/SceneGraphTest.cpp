/*
 * Tests the object tree of a scene: active flags, lookups by name and by component type, moving
 * objects between parents, and delayed destruction. A shared theme is that an object's effective
 * state depends on its ancestors, so the tests switch a parent off or change it and then read the
 * result on a descendant. Destruction has two steps, a request and a later flush, and handles are
 * read on both sides of the flush.
 */
#include "platform/engine/Engine.h"
#include "tests/support/Recorder.h"

#include <gtest/gtest.h>

using namespace flowlens;
using flowlens::test::Recorder;

TEST(SceneGraph, ActiveInHierarchyFollowsAncestors) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& root = scene.createObject("root");
    SceneObject& child = root.createChild("child");
    SceneObject& grandchild = child.createChild("grandchild");
    root.setActive(false);
    EXPECT_FALSE(grandchild.activeInHierarchy());
    EXPECT_TRUE(grandchild.activeSelf());
    root.setActive(true);
    child.setActive(false);
    EXPECT_TRUE(root.activeInHierarchy());
    EXPECT_FALSE(grandchild.activeInHierarchy());
    // The grandchild leaves the inactive child for the active root, so it becomes active without
    // its own flag being touched.
    grandchild.setParent(&root);
    EXPECT_TRUE(grandchild.activeInHierarchy());
}

TEST(SceneGraph, FindByNameSeesActiveObjectsOnly) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& a = scene.createObject("a");
    SceneObject& hidden = a.createChild("Scripts");
    // This object comes first in the tree, so a search that ignored the flag would return it
    // instead of the shown one; findIncludingInactive does just that.
    hidden.setActive(false);
    SceneObject& b = scene.createObject("b");
    SceneObject& shown = b.createChild("Scripts");
    EXPECT_EQ(scene.find("Scripts"), &shown);
    EXPECT_EQ(scene.findIncludingInactive("Scripts"), &hidden);
    EXPECT_EQ(scene.find("nothing"), nullptr);
    SceneObject& tmpl = scene.createTemplate("Template");
    EXPECT_EQ(scene.find("Template"), nullptr);
    (void)tmpl;
}

TEST(SceneGraph, ParentChangeKeepsWorldPose) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& parent = scene.createObject("parent");
    parent.transform().setPosition(Vec3(1, 2, 3));
    parent.transform().setRotation(math::angleAxis(90, Vec3(0, 1, 0)));
    parent.transform().setLocalScale(Vec3(2.0f));
    SceneObject& object = scene.createObject("object");
    object.transform().setPosition(Vec3(5, 0, 0));
    // Keeping the world pose means new local values: world scale 1 under a parent scaled by 2
    // becomes local scale 0.5.
    object.setParent(&parent, KeepWorldPose::Yes);
    EXPECT_NEAR(object.transform().position().x, 5.0f, 1e-5f);
    EXPECT_NEAR(object.transform().position().z, 0.0f, 1e-5f);
    EXPECT_NEAR(object.transform().localScale().x, 0.5f, 1e-6f);
    const Quat q = object.transform().rotation();
    // A quaternion and its negative are the same rotation, so the sign of w is ignored.
    EXPECT_NEAR(glm::abs(q.w), 1.0f, 1e-5f);
    EXPECT_EQ(parent.childCount(), 1);
    // The object is now a child and no longer counts as a root.
    EXPECT_EQ(scene.rootCount(), 1);
    // The object is already below parent, so this move would close a cycle and must be refused.
    EXPECT_THROW(parent.setParent(&object), PlatformError);
    EXPECT_THROW(parent.child(1), IndexError);
}

TEST(SceneGraph, ComponentLookups) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    auto events = std::make_shared<test::Events>();
    SceneObject& root = scene.createObject("root");
    SceneObject& off = root.createChild("off");
    off.setActive(false);
    // This object's own flag is on; it is its parent that makes it inactive in the hierarchy.
    Recorder& deep = off.createChild("deep").addComponent<Recorder>(events, "deep");
    SceneObject& on = root.createChild("on");
    Recorder& visible = on.addComponent<Recorder>(events, "visible");
    EXPECT_EQ(root.getComponent<Recorder>(), nullptr);
    // The single lookup passes over the inactive branch though it comes first, while the plural
    // one below returns both components in child order.
    EXPECT_EQ(root.getComponentInChildren<Recorder>(), &visible);
    const auto all = root.getComponentsInChildren<Recorder>();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], &deep);
    EXPECT_EQ(all[1], &visible);
    on.setActive(false);
    EXPECT_EQ(root.getComponentInChildren<Recorder>(), nullptr);
}

TEST(SceneGraph, HandlesReadEmptyOnceDestructionIsCarriedOut) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    auto events = std::make_shared<test::Events>();
    SceneObject& object = scene.createObject("doomed");
    Recorder& component = object.addComponent<Recorder>(events, "c");
    Handle<SceneObject> objectHandle(object);
    Handle<Recorder> componentHandle(component);
    Handle<SceneObject> childHandle(object.createChild("child"));
    // This is a request: the handles keep working until flushDestroyed, which also empties those
    // of the object's component and child.
    scene.destroy(object);
    EXPECT_TRUE(objectHandle); // still there for the rest of the update
    scene.flushDestroyed();
    EXPECT_FALSE(objectHandle);
    EXPECT_FALSE(componentHandle);
    EXPECT_FALSE(childHandle);
    EXPECT_TRUE(objectHandle == nullptr);
    // Using an empty handle raises an error, through the arrow as well as the star.
    EXPECT_THROW(objectHandle->name(), NullReferenceError);
    EXPECT_THROW(*componentHandle, NullReferenceError);
    EXPECT_EQ(scene.rootCount(), 0);
    EXPECT_EQ(scene.componentCount(), 0u);
}
