/*
 * Checks textures, animation playback and mesh renderers on small objects built in code, with no
 * file loaded. Textures stand alone, while the animator and renderer tests each create an engine
 * and scene to own their objects. Time moves only through direct advance() calls, so the results
 * don't depend on a clock or on frames.
 */
#include "platform/assets/Animator.h"
#include "platform/assets/Material.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/Primitives.h"
#include "platform/assets/Texture.h"
#include "platform/engine/Engine.h"

#include <gtest/gtest.h>

using namespace flowlens;

TEST(Texture, PixelsAreSetFromColoursAndAppliedWithAVersionBump) {
    Texture texture("legend", 600, 1);
    EXPECT_EQ(texture.getPixel(0, 0), Texture::kInitialFill);
    std::vector<Color> colors(600, Color{0, 0, 1, 1});
    colors[599] = Color{1, 0, 0, 1};
    const auto before = texture.version();
    texture.setPixels(colors);
    texture.apply();
    EXPECT_GT(texture.version(), before);
    EXPECT_EQ(texture.getPixel(599, 0), (Color{1, 0, 0, 1}));
    // With 599 colours for 600 pixels the size no longer matches, and setPixels refuses the whole
    // array.
    colors.pop_back();
    EXPECT_THROW(texture.setPixels(colors), IndexError);
    EXPECT_THROW(Texture("bad", 0, 1), PlatformError);
}

TEST(Animator, AdvancesHoldsAndReversesWithItsSpeedWrappingAtBothEnds) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    auto& clip = scene.addAsset(std::make_unique<AnimationClip>("steps"));
    AnimationChannel channel;
    channel.target = 0;
    channel.path = AnimationPath::Translation;
    channel.interpolation = Interpolation::Linear;
    channel.times = {0.0f, 2.0f};
    // Two xyz keys: x goes from 0 at 0 s to 2 at 2 s, so the object's x position always equals the
    // clip time and one expected number checks both.
    channel.values = {0, 0, 0, 2, 0, 0};
    clip.channels.push_back(channel);

    SceneObject& object = scene.createObject("dataset");
    Animator& animator = object.addComponent<Animator>();
    animator.clip = Handle<AnimationClip>(clip);
    animator.targets.emplace_back(object);

    // The clip lasts 2 s and wraps at both ends: in the fourth row 1.5 + 1.0 = 2.5 becomes 0.5,
    // and in the fifth 0.5 - 1.0 = -0.5 becomes 1.5.
    struct Case {
        float speed, dt, expectedTime;
    };
    // Cumulative: each row continues from the previous time.
    const Case cases[] = {
        {1.0f, 0.5f, 0.5f}, {0.0f, 0.5f, 0.5f},  {2.0f, 0.5f, 1.5f},
        {1.0f, 1.0f, 0.5f}, {-1.0f, 1.0f, 1.5f}, {-0.5f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        animator.setFloat("AnimationSpeed", c.speed);
        animator.advance(c.dt);
        EXPECT_NEAR(animator.time(), c.expectedTime, 1e-5f) << "speed " << c.speed;
        EXPECT_NEAR(object.transform().localPosition().x, c.expectedTime, 1e-5f);
    }
}

TEST(MeshRenderer, DrawsNothingOnceItsMaterialOrMeshIsGone) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& sphere = createPrimitive(scene, PrimitiveType::Sphere);
    auto* renderer = sphere.getComponent<MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(renderer->drawable());
    EXPECT_EQ(renderer->mesh.get(), &primitiveMesh(engine, PrimitiveType::Sphere));
    {
        // The unique_ptr owns the material and the renderer has only a handle to it. Leaving this
        // block destroys the material, and the handle must then read as empty.
        auto material = std::make_unique<Material>("temporary");
        renderer->sharedMaterial = Handle<Material>(*material);
        EXPECT_TRUE(renderer->drawable());
    }
    EXPECT_FALSE(renderer->drawable());
    EXPECT_FALSE(renderer->sharedMaterial);
}
