#include "platform/engine/Engine.h"

#include <gtest/gtest.h>

using namespace flowlens;

namespace {

class SharedData : public Asset {
public:
    using Asset::Asset;
    std::vector<float> values;
};

class Holder : public ComponentOf<Holder> {
public:
    Handle<SceneObject> target;
    Handle<Holder> peer;
    Handle<SharedData> data;
    int value = 0;
    void remapReferences(const ReferenceMap& map) override {
        target.remap(map);
        peer.remap(map);
        data.remap(map);
    }
};

} // namespace

TEST(Instantiate, CopiesTheTreeAndRemapsReferencesInsideIt) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SharedData& data = scene.addAsset(std::make_unique<SharedData>("points"));
    data.values.assign(1000, 1.0f);
    SceneObject& outside = scene.createObject("outside");

    SceneObject& tmpl = scene.createTemplate("Dataset");
    tmpl.transform().setLocalPosition(Vec3(1, 2, 3));
    SceneObject& container = tmpl.createChild("Data");
    SceneObject& step0 = container.createChild("Step000");
    container.createChild("Step001").setActive(false);
    Holder& rootHolder = tmpl.addComponent<Holder>();
    Holder& stepHolder = step0.addComponent<Holder>();
    rootHolder.target = Handle<SceneObject>(step0);
    rootHolder.peer = Handle<Holder>(stepHolder);
    rootHolder.data = Handle<SharedData>(data);
    rootHolder.value = 7;
    stepHolder.target = Handle<SceneObject>(outside);

    SceneObject& parent = scene.createObject("parent");
    parent.transform().setPosition(Vec3(10, 0, 0));
    SceneObject& copy = scene.instantiate(tmpl, &parent);

    EXPECT_EQ(copy.parent(), &parent);
    EXPECT_EQ(copy.transform().localPosition(), Vec3(1, 2, 3));
    ASSERT_EQ(copy.childCount(), 1);
    SceneObject& copyContainer = copy.child(0);
    ASSERT_EQ(copyContainer.childCount(), 2);
    EXPECT_EQ(copyContainer.child(0).name(), "Step000");
    EXPECT_FALSE(copyContainer.child(1).activeSelf());

    Holder* copyHolder = copy.getComponent<Holder>();
    ASSERT_NE(copyHolder, nullptr);
    EXPECT_EQ(copyHolder->value, 7);
    EXPECT_EQ(copyHolder->target.get(), &copyContainer.child(0));
    EXPECT_EQ(copyHolder->peer.get(), copyContainer.child(0).getComponent<Holder>());
    EXPECT_EQ(copyHolder->data.get(), &data); // assets are shared, not copied
    EXPECT_EQ(copyContainer.child(0).getComponent<Holder>()->target.get(), &outside);

    // The template stays outside the scene and is never started.
    EXPECT_FALSE(rootHolder.started());
    engine.runFrame();
    EXPECT_TRUE(copyHolder->started());
    EXPECT_FALSE(rootHolder.started());
}

TEST(Instantiate, AtAWorldPositionWithIdentityRotation) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& tmpl = scene.createTemplate("Sphere");
    tmpl.transform().setLocalRotation(math::angleAxis(30, Vec3(0, 1, 0)));
    tmpl.transform().setLocalScale(Vec3(2.0f));
    SceneObject& copy = scene.instantiate(tmpl, Vec3(4, 5, 6), math::identity());
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_EQ(copy.transform().position(), Vec3(4, 5, 6));
    EXPECT_NEAR(copy.transform().rotation().w, 1.0f, 1e-6f);
    EXPECT_EQ(copy.transform().localScale(), Vec3(2.0f));
}
