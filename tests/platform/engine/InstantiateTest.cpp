/*
 * Checks what happens to handles when a template tree is instantiated: components on the template
 * are given handles, the tree is copied, and the copy's handles are compared with addresses in the
 * new tree. Handles are presented to the copying code in two ways, by a hand-written
 * remapReferences override and by a visitReferences template that passes its members to a visitor.
 * The same rule is expected from both: a handle to something within the copied tree ends at its
 * copy, while a handle to an outside object or to an asset keeps its target. The last test covers
 * the overload that takes a world position and rotation.
 */
#include "platform/engine/Engine.h"
#include "platform/engine/PerInstance.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

using namespace flowlens;

namespace {

class SharedData : public Asset {
public:
    using Asset::Asset;
    std::vector<float> values;
};

// Does its remapping by hand: a handle added as a member must also be added to remapReferences, or
// this override leaves it pointing where the template's handle pointed.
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

// Lists its references once; copied by the compiler's copy constructor.
class Listing : public ComponentOf<Listing> {
public:
    struct Helper {
        int made = 0;
    };
    Handle<SceneObject> single;
    std::vector<Handle<SceneObject>> list;
    std::map<int, Handle<Listing>> byIndex;
    std::optional<Handle<SceneObject>> maybe;
    std::array<Handle<SceneObject>, 2> pair;
    PerInstance<Helper> runtime; // a copy starts without one
    // The 5 marks the helper built by this initializer. A copy is expected to get a default-made
    // Helper with made at 0, so the test can tell a new helper from a copied one.
    PerInstance<Helper, OnCopy::MakeNew> ownHelper{std::make_unique<Helper>(Helper{5})};

    // Passes single handles and whole containers in one call, so the visitor has to accept a
    // handle, vector, map, optional and array. The two PerInstance members hold no handles and are
    // left out.
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(single, list, byIndex, maybe, pair);
    }
};

// Adds no members, so its handles are reached through the visitReferences it inherits from
// Listing.
class ListingChild : public ComponentOf<ListingChild, Listing> {};

} // namespace

TEST(Instantiate, ListedReferencesInEveryKindOfContainerPointAtTheCopies) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& outside = scene.createObject("outside");
    SceneObject& tmpl = scene.createTemplate("Tree");
    SceneObject& a = tmpl.createChild("a");
    SceneObject& b = tmpl.createChild("b");
    Listing& root = tmpl.addComponent<Listing>();
    ListingChild& derived = b.addComponent<ListingChild>();
    // Both components get equal values so that one loop can check both copies later. The cast
    // gives the braced list a single element type.
    for (Listing* l : {&root, static_cast<Listing*>(&derived)}) {
        l->single = Handle<SceneObject>(a);
        // Inside, outside, inside: after the copy, entries 0 and 2 must have changed and entry 1
        // must not.
        l->list = {Handle<SceneObject>(a), Handle<SceneObject>(outside), Handle<SceneObject>(b)};
        // Key 1 makes root refer to itself and key 2 to a component deeper in the tree, whose copy
        // has to exist before root's copy can point at it.
        l->byIndex = {{1, Handle<Listing>(root)}, {2, Handle<Listing>(derived)}};
        l->maybe = Handle<SceneObject>(b);
        l->pair = {Handle<SceneObject>(outside), Handle<SceneObject>(a)};
    }
    // Fills the template's runtime, as otherwise the later check that the copy has none would hold
    // trivially.
    root.runtime = std::make_unique<Listing::Helper>();

    SceneObject& copy = scene.instantiate(tmpl, nullptr);
    // Children are looked up by position, so the copy must keep their order: 0 for a, 1 for b.
    SceneObject& copyA = copy.child(0);
    SceneObject& copyB = copy.child(1);
    const Listing& copyRoot = *copy.getComponent<Listing>();
    const Listing& copyDerived = *copyB.getComponent<ListingChild>();
    for (const Listing* l : {&copyRoot, &copyDerived}) {
        EXPECT_EQ(l->single.get(), &copyA);
        EXPECT_EQ(l->list[0].get(), &copyA);
        EXPECT_EQ(l->list[1].get(), &outside) << "outside the copied tree: kept";
        EXPECT_EQ(l->list[2].get(), &copyB);
        EXPECT_EQ(l->byIndex.at(1).get(), &copyRoot);
        EXPECT_EQ(l->byIndex.at(2).get(), &copyDerived);
        EXPECT_EQ(l->maybe->get(), &copyB);
        EXPECT_EQ(l->pair[0].get(), &outside);
        EXPECT_EQ(l->pair[1].get(), &copyA);
    }
    EXPECT_FALSE(copyRoot.runtime);
    ASSERT_TRUE(copyRoot.ownHelper);
    // Different addresses rule out sharing; made at 0 instead of the template's 5 rules out a
    // copied helper.
    EXPECT_NE(copyRoot.ownHelper.get(), root.ownHelper.get());
    EXPECT_EQ(copyRoot.ownHelper->made, 0) << "made new, not copied";
}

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
    // The step's peer and data stay at their defaults, so remapReferences also runs on handles
    // that were not set.
    stepHolder.target = Handle<SceneObject>(outside);

    SceneObject& parent = scene.createObject("parent");
    // Moves the parent off the origin so that local and world positions differ: under an unturned,
    // unscaled parent the copy's kept local (1, 2, 3) is world (11, 2, 3).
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
    // Starting happens within a frame, so the copy's flag is read after this call, and the
    // template's is read on both sides of it.
    engine.runFrame();
    EXPECT_TRUE(copyHolder->started());
    EXPECT_FALSE(rootHolder.started());
}

TEST(Instantiate, AtAWorldPositionWithIdentityRotation) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& tmpl = scene.createTemplate("Sphere");
    // The rotation passed to instantiate must replace this one, whereas the scale, for which the
    // call has no argument, must carry over.
    tmpl.transform().setLocalRotation(math::angleAxis(30, Vec3(0, 1, 0)));
    tmpl.transform().setLocalScale(Vec3(2.0f));
    SceneObject& copy = scene.instantiate(tmpl, Vec3(4, 5, 6), math::identity());
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_EQ(copy.transform().position(), Vec3(4, 5, 6));
    // The w of a unit quaternion is the cosine of half the angle, so a value this close to 1
    // leaves practically no turn from the template.
    EXPECT_NEAR(copy.transform().rotation().w, 1.0f, 1e-6f);
    EXPECT_EQ(copy.transform().localScale(), Vec3(2.0f));
}
