// The scene adapter on a headless surface: engine scenes drawn through SceneRenderer, with the
// expectations computed here from a pinhole model (not taken from the renderer).
#include "render/scene/SceneRenderer.h"
#include "render/scene/HeadlessSurface.h"

#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/assets/Primitives.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/IdleArService.h"
#include "platform/services/Screen.h"
#include "tests/render/RenderFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace flowlens::render::testing {
namespace {

// The surface, the Screen service and the pinhole helpers all take their size from these two, so
// the expected pixels follow when they change. The aspect is 128 / 96 = 4/3.
constexpr int kWidth = 128;
constexpr int kHeight = 96;
// Has to match the backgroundColor that SetUp passes as floats.
constexpr Rgba kBackground{0, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};

// A POINTS mesh of green points (RGBA8 colours) at the given object-space positions.
std::unique_ptr<Mesh> greenPoints(std::vector<Vec3> positions) {
    struct Storage {
        std::vector<Vec3> positions;
        std::vector<std::uint8_t> colors;
    };
    // Shared ownership lets the mesh hold on to the arrays that its views point into after this
    // function has returned.
    auto storage = std::make_shared<Storage>();
    storage->positions = std::move(positions);
    for (std::size_t i = 0; i < storage->positions.size(); ++i) {
        storage->colors.insert(storage->colors.end(), {0, 255, 0, 255});
    }
    auto mesh = std::make_unique<Mesh>("points", MeshTopology::Points);
    // The views are raw pointers into the vectors' buffers. They are taken once both vectors are
    // filled, because growing a vector could move its buffer; moving the shared_ptr later leaves
    // the buffers where they are.
    const PositionView positionView{reinterpret_cast<const std::byte*>(storage->positions.data()),
                                    sizeof(Vec3)};
    const ColorView colorView{reinterpret_cast<const std::byte*>(storage->colors.data()), 4,
                              flowlens::ColorFormat::Rgba8};
    // Read before the call below, since storage is null once it has been moved from.
    const std::size_t count = storage->positions.size();
    mesh->setVertexData(std::move(storage), count, positionView, colorView);
    return mesh;
}

// Fixture with an engine drawing into a 128 x 96 headless surface. The camera keeps its default
// transform at the origin and looks along +z, which pixelOf relies on. A test adds objects, calls
// frame() and checks the returned pixels.
class SceneRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto surface = HeadlessSurface::create(kWidth, kHeight);
        ASSERT_TRUE(surface) << surface.error();
        m_surface = std::move(surface).value();
        SceneRendererOptions options;
        options.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
        auto renderer = SceneRenderer::create(*m_surface, options);
        ASSERT_TRUE(renderer) << renderer.error();
        m_renderer = std::move(renderer).value();
        m_engine.setRenderer(m_renderer.get());
        m_scene->createObject("Main Camera").addComponent<flowlens::Camera>();
        // The tests share this one material, so setting "_PointSize" again in a test changes the
        // size for every object made by addPoints.
        m_material.setFloat("_PointSize", 0.5f);
    }
    void TearDown() override {
        // The engine holds a plain pointer to the renderer, so it is cleared before the renderer
        // goes. The renderer in turn was created on the surface and is released before it.
        m_engine.setRenderer(nullptr);
        m_renderer.reset();
        m_surface.reset();
    }

    // The position is in world space even under a parent, while the scale is local. The object
    // gets handles only: the caller keeps the mesh, and resetting it leaves a renderer whose mesh
    // is gone.
    SceneObject& addPoints(Mesh& mesh, Vec3 position, float scale = 1.0f,
                           SceneObject* parent = nullptr) {
        SceneObject& object =
            parent ? parent->createChild("dataset") : m_scene->createObject("dataset");
        object.transform().setPosition(position);
        object.transform().setLocalScale(Vec3(scale));
        auto& renderer = object.addComponent<MeshRenderer>();
        renderer.mesh = Handle<Mesh>(mesh);
        renderer.sharedMaterial = Handle<Material>(m_material);
        return object;
    }

    Image frame() {
        m_engine.runFrame();
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(m_renderer->lastReport().errors.empty())
            << m_renderer->lastReport().errors.front();
        return m_surface->readPixels();
    }

    // The pixel (top-left origin) where a world point is seen from the camera at the origin.
    static glm::vec2 pixelOf(Vec3 world) {
        // The camera is taken to have a vertical field of view of 60 degrees, so at distance z
        // half the picture height covers z * tan(30°). For (1, 0.5, 5) that gives ndc (0.260,
        // 0.173) and the pixel (80.6, 39.7). The point must lie in front of the camera: z = 0
        // would divide by zero.
        const float t = std::tan(glm::radians(60.0f) * 0.5f);
        const float aspect = float(kWidth) / float(kHeight);
        const float ndcX = world.x / (world.z * t * aspect);
        const float ndcY = world.y / (world.z * t);
        // World y goes up and image rows go down, hence 1 - ndcY for the row but ndcX + 1 for the
        // column.
        return {(ndcX + 1.0f) * 0.5f * kWidth, (1.0f - ndcY) * 0.5f * kHeight};
    }
    static float pixelDiameter(float diameter, float distance) {
        // The picture height of 96 pixels covers 2 * distance * tan(30°) in the world. A diameter
        // of 0.5 at distance 5 gives 48 / 5.77, about 8.3 pixels.
        return diameter * kHeight / (2.0f * distance * std::tan(glm::radians(30.0f)));
    }

    // Declaration order matters from here on: the services point at the screen, the engine is
    // built from the services, and the scene belongs to the engine. The initializers run in this
    // order.
    Screen m_screen{kWidth, kHeight};
    Services m_services = [this] {
        Services s;
        s.screen = &m_screen;
        return s;
    }();
    Engine m_engine{m_services};
    Scene* m_scene = &m_engine.createEmptyScene();
    Material m_material{"points", "Custom/PointCloud"};
    std::unique_ptr<HeadlessSurface> m_surface;
    std::unique_ptr<SceneRenderer> m_renderer;
};

TEST_F(SceneRendererTest, PointsLandWhereTheCameraSeesThemAtTheWorldSizeOfPointSize) {
    // The object is scaled by 2, as a visualizer scales a dataset by marker width × zoom; the
    // size in "_PointSize" is already a world diameter and is not scaled again.
    struct Case {
        const char* what;
        bool mirror;
        // Scale and position applied by hand: (0.5, 0.25, 0) * 2 + (0, 0, 5) = (1, 0.5, 5).
        // Mirroring negates x in the mesh's own space, which gives -1 here because the object sits
        // at x = 0.
        Vec3 expectedWorld;
    };
    const Case cases[] = {
        {"plain", false, {1.0f, 0.5f, 5.0f}},
        {"stored in mirrored axes", true, {-1.0f, 0.5f, 5.0f}},
    };
    for (const Case& c : cases) {
        auto mesh = greenPoints({{0.5f, 0.25f, 0.0f}});
        mesh->setMirrorX(c.mirror);
        SceneObject& object = addPoints(*mesh, {0.0f, 0.0f, 5.0f}, 2.0f);
        const Image image = frame();
        const Blob blob = findColor(image, kGreen, 40);
        ASSERT_GT(blob.count, 0) << c.what;
        const glm::vec2 expected = pixelOf(c.expectedWorld);
        EXPECT_NEAR(blob.centre().x, expected.x, 1.0f) << c.what;
        EXPECT_NEAR(blob.centre().y, expected.y, 1.0f) << c.what;
        // About 8.3 pixels. If the object's scale of 2 were applied to the point size too, the
        // blob would be about 16.6 pixels wide and miss the tolerance of 1.5.
        const float diameter = pixelDiameter(0.5f, 5.0f);
        EXPECT_NEAR(float(blob.width()), diameter, 1.5f) << c.what;
        EXPECT_NEAR(float(blob.height()), diameter, 1.5f) << c.what;
        m_scene->destroy(object);
        // One more frame without the object, so that its removal has been processed before this
        // case's mesh is freed at the end of the loop body.
        m_engine.runFrame();
    }
}

TEST_F(SceneRendererTest, ClipPlaneOfTheNearestPlaneClippingRemovesThePositiveSide) {
    // The dataset layout: PlaneClipping on the template root, the points two levels below it,
    // the plane object a child of the root turned so that its up direction is +x.
    auto mesh = greenPoints({{-1.5f, 0.0f, 0.0f}, {1.5f, 0.0f, 0.0f}});
    // At distance 5 this is a blob of about 6.7 pixels, which the seven columns searched by
    // greenAround cover.
    m_material.setFloat("_PointSize", 0.4f);
    SceneObject& root = m_scene->createObject("dataset root");
    root.transform().setPosition({0.0f, 0.0f, 5.0f});
    SceneObject& plane = root.createChild("plane");
    // Turning by -90 degrees about z takes +y to +x. The plane stays at the root's x = 0, so its
    // positive side is x > 0, where the second point lies.
    plane.transform().setLocalRotation(math::angleAxis(-90.0f, {0.0f, 0.0f, 1.0f}));
    ASSERT_NEAR(plane.transform().up().x, 1.0f, 1e-5f);
    root.addComponent<PlaneClipping>().plane = Handle<SceneObject>(plane);
    SceneObject& steps = root.createChild("steps");
    // addPoints sets a world position, so the points stay at z = 5 although the root is at z = 5
    // as well. The pixel columns below are computed for that depth.
    addPoints(*mesh, {0.0f, 0.0f, 5.0f}, 1.0f, &steps);

    // The points fall near columns 39 and 89, far enough apart that the two searched strips do not
    // overlap.
    const float leftX = pixelOf({-1.5f, 0.0f, 5.0f}).x;
    const float rightX = pixelOf({1.5f, 0.0f, 5.0f}).x;
    auto greenAround = [](const Image& image, float x) {
        int count = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int dx = -3; dx <= 3; ++dx) {
                count += near(image.pixel(int(x) + dx, y), kGreen, 40) ? 1 : 0;
            }
        }
        return count;
    };

    Image image = frame();
    EXPECT_GT(greenAround(image, leftX), 0) << "the negative side stays";
    EXPECT_EQ(greenAround(image, rightX), 0) << "the positive side is cut";

    plane.setActive(false);
    image = frame();
    EXPECT_GT(greenAround(image, leftX), 0) << "inactive plane object: nothing is cut";
    EXPECT_GT(greenAround(image, rightX), 0) << "inactive plane object: nothing is cut";
}

TEST_F(SceneRendererTest, InstancesShareOneVertexBufferAndADestroyedMeshIsReleased) {
    auto mesh = greenPoints({{0.0f, 0.0f, 0.0f}});
    addPoints(*mesh, {-1.0f, 0.0f, 5.0f});
    addPoints(*mesh, {1.0f, 0.0f, 5.0f});
    Image image = frame();
    EXPECT_GT(findColor(image, kGreen, 40).count, 0);
    // y = 0 projects to the middle row, and x = -1 and x = 1 to columns 47 and 80. Looking at both
    // places shows that each instance is drawn, where a colour count alone could come from one of
    // them.
    EXPECT_EQ(near(image.pixel(int(pixelOf({-1.0f, 0.0f, 5.0f}).x), kHeight / 2), kGreen, 40),
              true);
    EXPECT_EQ(near(image.pixel(int(pixelOf({1.0f, 0.0f, 5.0f}).x), kHeight / 2), kGreen, 40), true);
    GpuStats stats = m_renderer->renderer()->stats();
    // Two objects were drawn, but the counts go by mesh: one mesh, one vertex buffer, one upload.
    EXPECT_EQ(stats.meshes, 1u);
    EXPECT_EQ(stats.vertexBuffers, 1u);
    EXPECT_EQ(stats.meshUploads, 1u);

    // The owner of the mesh (its bundle) lets go of it; the renderers stay.
    mesh.reset();
    // The frame is what makes the renderer notice the lost mesh, so the statistics are read after
    // it.
    image = frame();
    EXPECT_EQ(findColor(image, kGreen, 40).count, 0) << "renderers of a gone mesh draw nothing";
    stats = m_renderer->renderer()->stats();
    EXPECT_EQ(stats.meshes, 0u);
    EXPECT_EQ(stats.vertexBuffers, 0u);
    EXPECT_EQ(stats.bufferBytes, 0u);
    EXPECT_EQ(m_renderer->trackedMeshCount(), 0u);
}

// A dataset's steps as a time-step container holds them: `count` children of `container`, each
// with its own mesh of `points` points (16 bytes each: float positions, RGBA8 colours).
struct Steps {
    // Steps owns the meshes, while the objects belong to the scene and are only pointed at. Both
    // vectors use the step number as index, so meshes[s] is what objects[s] draws.
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<SceneObject*> objects;
};
Steps addSteps(SceneObject& container, Material& material, std::size_t count, std::size_t points) {
    Steps steps;
    for (std::size_t s = 0; s < count; ++s) {
        // All points of a step lie at its origin, so a step shows as a single blob. Its size in
        // bytes still grows with the count: 100 points are 1,600 bytes.
        steps.meshes.push_back(greenPoints(std::vector<Vec3>(points, Vec3(0.0f, 0.0f, 0.0f))));
        SceneObject& step = container.createChild("Step" + std::to_string(s));
        // A local position: the containers in these tests stay at the origin, which puts every
        // step 5 in front of the camera.
        step.transform().setLocalPosition({0.0f, 0.0f, 5.0f});
        auto& r = step.addComponent<MeshRenderer>();
        r.mesh = Handle<Mesh>(*steps.meshes.back());
        r.sharedMaterial = Handle<Material>(material);
        steps.objects.push_back(&step);
    }
    return steps;
}

void showOnly(const Steps& steps, std::size_t shown) {
    for (std::size_t s = 0; s < steps.objects.size(); ++s) {
        steps.objects[s]->setActive(s == shown);
    }
}

// Keeps the order of the draw list, so the tests that compare the result check the order of
// drawing as well as the selection.
std::vector<std::uint64_t> drawnMeshes(const DrawList& list) {
    std::vector<std::uint64_t> ids;
    for (const PointsItem& item : list.points) {
        ids.push_back(item.mesh.value);
    }
    return ids;
}

TEST(SceneRendererWithoutGl, MeshesNotDrawnInTheFrameBeforeComeInWithinTheBudget) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneRendererOptions options;
    options.newMeshBytesPerFrame = 1600; // one step of 100 points (1,600 bytes) a frame
    auto renderer = SceneRenderer::createWithoutGl({64, 48}, options);
    scene.createObject("Main Camera").addComponent<flowlens::Camera>();
    Material material("points");
    SceneObject& container = scene.createObject("Data");
    const Steps steps = addSteps(container, material, 5, 100);
    const auto id = [&](std::size_t s) { return steps.meshes[s]->id(); };

    // Just instantiated: every step is active, and only the first comes in; the animation then
    // hides all but one, which is drawn from the next frame on.
    EXPECT_EQ(drawnMeshes(renderer->buildDrawList(scene, {64, 48})),
              std::vector<std::uint64_t>{id(0)});
    showOnly(steps, 0);
    EXPECT_EQ(drawnMeshes(renderer->buildDrawList(scene, {64, 48})),
              std::vector<std::uint64_t>{id(0)});
    // Playing: each new step comes in the frame it is shown.
    for (std::size_t s : {1u, 2u, 0u, 3u}) {
        // Step 0 comes back here after two frames of being hidden. It was not drawn in the frame
        // just before, so it counts as new again, and its 1,600 bytes just fit the budget. The
        // loop ends on step 3, which the next block builds on.
        showOnly(steps, s);
        EXPECT_EQ(drawnMeshes(renderer->buildDrawList(scene, {64, 48})),
                  std::vector<std::uint64_t>{id(s)})
            << "step " << s;
    }
    // Shown together and kept so, steps come in one a frame, in drawing order.
    for (SceneObject* step : steps.objects) {
        step->setActive(true);
    }
    // Meshes drawn in the frame before are free, and the budget pays for one more each time. Step
    // 3 carries over, so 0 is added first, then 1, 2 and 4, while the list itself stays in step
    // order.
    const std::vector<std::vector<std::uint64_t>> expected = {
        {id(0), id(3)} /* 3 was drawn in the frame before */,
        {id(0), id(1), id(3)},
        {id(0), id(1), id(2), id(3)},
        {id(0), id(1), id(2), id(3), id(4)},
    };
    for (const auto& drawn : expected) {
        // Each call of buildDrawList counts as a frame here, so an extra call would let a further
        // step in and shift the sequence.
        EXPECT_EQ(drawnMeshes(renderer->buildDrawList(scene, {64, 48})), drawn);
    }
    // Small meshes all come in at once, however many.
    SceneObject& small = scene.createObject("small");
    const Steps smallSteps = addSteps(small, material, 8, 4);
    // Eight meshes of 4 * 16 = 64 bytes make 512, well inside the 1,600 of one frame. With the
    // five large steps already in, that is 13 items.
    EXPECT_EQ(renderer->buildDrawList(scene, {64, 48}).points.size(), 13u);
}

TEST(SceneRendererWithoutGl, TwoDatasetsShowingNewStepsEveryFrameTakeTurns) {
    // Two visualizers playing one series each, every frame a new step for both: the one left
    // waiting goes first in the next frame, so neither stands still.
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneRendererOptions options;
    // Less than the 1,600 bytes of one step. A new mesh larger than the whole budget still comes
    // in when it is the first of the frame; otherwise nothing would ever be drawn here.
    options.newMeshBytesPerFrame = 1000;
    auto renderer = SceneRenderer::createWithoutGl({64, 48}, options);
    scene.createObject("Main Camera").addComponent<flowlens::Camera>();
    Material material("points");
    const Steps a = addSteps(scene.createObject("A"), material, 6, 100);
    const Steps b = addSteps(scene.createObject("B"), material, 6, 100);
    int drawnA = 0, drawnB = 0;
    for (std::size_t frame = 0; frame < 6; ++frame) {
        showOnly(a, frame);
        showOnly(b, frame);
        const auto drawn = drawnMeshes(renderer->buildDrawList(scene, {64, 48}));
        // An assertion that ends the test, because drawn[0] is read next. One item means that one
        // of the two datasets had to wait in this frame.
        ASSERT_EQ(drawn.size(), 1u) << "frame " << frame;
        drawnA += drawn[0] == a.meshes[frame]->id() ? 1 : 0;
        drawnB += drawn[0] == b.meshes[frame]->id() ? 1 : 0;
    }
    // Six frames with one step each, shared evenly. Without the turns, the dataset that comes
    // first in the scene would take all six.
    EXPECT_EQ(drawnA, 3);
    EXPECT_EQ(drawnB, 3);
}

TEST_F(SceneRendererTest, AFreshDatasetUploadsOneStepAndTheCacheKeepsAWindowOfSteps) {
    // The assignment to m_renderer below destroys the fixture's first renderer, so the engine has
    // to let go of it beforehand.
    m_engine.setRenderer(nullptr);
    SceneRendererOptions options;
    options.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
    options.newMeshBytesPerFrame = 1600;
    // Three steps take 4,800 bytes; a fourth would make 6,400 and go over the limit.
    options.meshCacheBytes = 5000; // three steps of 1,600 bytes
    auto created = SceneRenderer::create(*m_surface, options);
    ASSERT_TRUE(created) << created.error();
    m_renderer = std::move(created).value();
    m_engine.setRenderer(m_renderer.get());
    SceneObject& container = m_scene->createObject("Data");
    Steps steps = addSteps(container, m_material, 8, 100);

    Image image = frame();
    EXPECT_GT(findColor(image, kGreen, 40).count, 0);
    EXPECT_EQ(m_renderer->renderer()->stats().meshUploads, 1u) << "only the first step";
    for (std::size_t s = 0; s < steps.objects.size(); ++s) {
        showOnly(steps, s);
        EXPECT_GT(findColor(frame(), kGreen, 40).count, 0) << "step " << s;
        const GpuStats stats = m_renderer->renderer()->stats();
        EXPECT_LE(stats.meshes, 3u) << "step " << s;
        // The renderer's own byte count has to agree with the number of meshes held on the GPU, so
        // an eviction must update both.
        EXPECT_EQ(m_renderer->residentMeshBytes(), stats.meshes * 1600) << "step " << s;
    }
    // Step 0 was uploaded in the first frame and was still held when the loop began with it, so
    // the loop adds seven uploads and not eight.
    EXPECT_EQ(m_renderer->renderer()->stats().meshUploads, 8u);
    // A step released from the window is uploaded again when it is shown again.
    showOnly(steps, 0);
    EXPECT_GT(findColor(frame(), kGreen, 40).count, 0);
    // Seven other steps have been shown since step 0, and the window holds three, so it had been
    // evicted and costs a ninth upload.
    EXPECT_EQ(m_renderer->renderer()->stats().meshUploads, 9u);
    // Destroyed meshes leave the window too.
    for (auto& mesh : steps.meshes) {
        mesh.reset();
    }
    frame();
    EXPECT_EQ(m_renderer->residentMeshBytes(), 0u);
    EXPECT_EQ(m_renderer->renderer()->stats().meshes, 0u);
}

TEST(SceneRendererPointBudget, LevelOrderedMeshesDrawAPrefixWithinTheBudget) {
    // A step of 1,000 points stored by levels and a plain mesh of 100 beside it. Over the
    // budget, the step draws the first 1 / 2^k of its points (every 2^k-th of its spatial
    // order) with points 2^(k/2) larger; the plain mesh is drawn whole and counts against it.
    struct Case {
        std::size_t budget;
        std::size_t stepCount; // of the step's item
        // The budget left after the plain mesh's 100 points decides k: the smallest k for which
        // 1000 / 2^k fits. For 599 that leaves 499, so 500 is too many and 250 is drawn. For 50
        // nothing is left and an eighth, about 6 points, is used instead: 1000 / 128 is still too
        // many, and 1000 / 256 rounds up to 4.
        unsigned k;
    };
    const Case cases[] = {
        {0, 1000, 0},    // off: every point, as without a budget
        {1100, 1000, 0}, // within it
        {2000, 1000, 0},
        {600, 500, 1}, // 500 of the step + 100
        {599, 250, 2}, // just below: the next power of two
        {300, 125, 3},
        {50, 4, 8}, // the plain mesh alone is over: an eighth of the budget for the step
    };
    for (const Case& c : cases) {
        Engine engine;
        Scene& scene = engine.createEmptyScene();
        SceneRendererOptions options;
        // Zero switches the limit on new meshes off, so both meshes are in the list from the first
        // frame on.
        options.newMeshBytesPerFrame = 0;
        options.pointBudget = c.budget;
        auto renderer = SceneRenderer::createWithoutGl({64, 48}, options);
        scene.createObject("Main Camera").addComponent<flowlens::Camera>();
        Material material("points");
        material.setFloat("_PointSize", 0.5f);
        const Steps step = addSteps(scene.createObject("Data"), material, 1, 1000);
        // Only this mesh is marked as stored by levels, so only this one may be cut to a prefix.
        // The plain mesh has to keep its 100 points even with a budget of 50.
        step.meshes[0]->setLevelOrdered(true);
        const Steps plain = addSteps(scene.createObject("Other"), material, 1, 100);
        const DrawList& list = renderer->buildDrawList(scene, {64, 48});
        ASSERT_EQ(list.points.size(), 2u);
        const PointsItem& s = list.points[0];
        const PointsItem& p = list.points[1];
        EXPECT_EQ(s.count, c.stepCount) << "budget " << c.budget;
        // The size grows with the square root of the thinning, which keeps the covered area about
        // the same: k = 2 draws a quarter of the points at twice the diameter, 1.0 instead of 0.5.
        EXPECT_FLOAT_EQ(s.pointSize, 0.5f * std::sqrt(float(1u << c.k))) << "budget " << c.budget;
        EXPECT_EQ(p.count, 100u) << "budget " << c.budget;
        EXPECT_FLOAT_EQ(p.pointSize, 0.5f) << "budget " << c.budget;
        // Copied out before the list is built again, so that the comparison below does not depend
        // on what the second call does to the first list.
        const std::uint64_t version = s.meshVersion;
        // The version takes part in deciding about uploads. Drawn whole, the step has the same
        // version as the untouched plain mesh; cut to a prefix, it must have a different one.
        EXPECT_EQ(c.k == 0, version == p.meshVersion) << "another prefix, another upload";
        // The same prefix next frame: the same upload.
        EXPECT_EQ(renderer->buildDrawList(scene, {64, 48}).points[0].meshVersion, version);
    }
}

TEST_F(SceneRendererTest, ABudgetUploadsAndHoldsOnlyThePrefixItDraws) {
    m_engine.setRenderer(nullptr);
    SceneRendererOptions options;
    options.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
    options.newMeshBytesPerFrame = 0;
    // The step is the only mesh here and has all 300 to itself: 500 points are too many, so 250
    // are drawn.
    options.pointBudget = 300;
    auto created = SceneRenderer::create(*m_surface, options);
    ASSERT_TRUE(created) << created.error();
    m_renderer = std::move(created).value();
    m_engine.setRenderer(m_renderer.get());
    Steps steps = addSteps(m_scene->createObject("Data"), m_material, 1, 1000);
    steps.meshes[0]->setLevelOrdered(true);
    for (int f = 0; f < 3; ++f) {
        EXPECT_GT(findColor(frame(), kGreen, 40).count, 0) << "frame " << f;
    }
    // Three frames with the same prefix must share one upload. A version that changed from frame
    // to frame would give three.
    EXPECT_EQ(m_renderer->renderer()->stats().meshUploads, 1u);
    // A quarter of the points, 250 of 12 + 4 bytes.
    EXPECT_EQ(m_renderer->residentMeshBytes(), 250u * 16u);
}

TEST_F(SceneRendererTest, InactiveObjectsAndRenderersWithoutMaterialDrawNothing) {
    auto mesh = greenPoints({{0.0f, 0.0f, 0.0f}});
    SceneObject& parent = m_scene->createObject("parent");
    SceneObject& object = addPoints(*mesh, {0.0f, 0.0f, 5.0f}, 1.0f, &parent);
    struct Case {
        const char* what;
        std::function<void()> change;
        bool drawn;
    };
    // The cases run in order on the same objects, and each change starts from the state the one
    // before left. Putting them in another order changes what they test.
    const Case cases[] = {
        {"shown", [] {}, true},
        {"parent inactive", [&] { parent.setActive(false); }, false},
        {"parent active again", [&] { parent.setActive(true); }, true},
        {"renderer disabled", [&] { object.getComponent<MeshRenderer>()->enabled = false; }, false},
        {"renderer enabled, material gone",
         [&] {
             auto& r = *object.getComponent<MeshRenderer>();
             r.enabled = true;
             r.sharedMaterial.reset();
         },
         false},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(findColor(frame(), kGreen, 40).count > 0, c.drawn) << c.what;
    }
}

TEST_F(SceneRendererTest, TrianglePrimitivesBlendTheirMaterialColour) {
    // A plane primitive facing the camera (its normal +y turned to −z), half-transparent red
    // over the black background.
    SceneObject& quad = createPrimitive(*m_scene, PrimitiveType::Plane);
    quad.transform().setPosition({0.0f, 0.0f, 3.0f});
    // Turning by -90 degrees about x takes +y to -z, towards the camera at the origin.
    quad.transform().setRotation(math::angleAxis(-90.0f, {1.0f, 0.0f, 0.0f}));
    quad.transform().setLocalScale(Vec3(2.0f));
    Material red("red", "Unlit/Transparent");
    red.setColor(Color{1.0f, 0.0f, 0.0f, 0.5f});
    quad.getComponent<MeshRenderer>()->sharedMaterial = Handle<Material>(red);
    const Image image = frame();
    const Rgba centre = image.pixel(kWidth / 2, kHeight / 2);
    // Half of 255 over black is 127.5, so 128 with a tolerance of 3 for rounding. An opaque draw
    // would give 255.
    EXPECT_TRUE(near(centre, Rgba{128, 0, 0, 255}, 3)) << text(centre);
    EXPECT_TRUE(near(image.pixel(1, 1), kBackground, 0));
}

// The AR service's picture: rows bottom to top.
class PictureAr final : public IdleArService {
public:
    std::vector<unsigned char> pixels;
    unsigned long long version = 1;
    bool isTracking() const override { return true; }
    ArCameraImage cameraImage() const override {
        return ArCameraImage::rgba8(kWidth, kHeight, &pixels, ImageRowOrder::BottomUp, version);
    }
};

TEST_F(SceneRendererTest, TheCameraPictureIsBehindEverythingBottomRowFirst) {
    PictureAr ar;
    // Bottom half blue, top half yellow, in the service's bottom-up rows.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Row 0 is the lowest row in this buffer, so small y means the blue half.
            const bool bottom = y < kHeight / 2;
            ar.pixels.insert(ar.pixels.end(), {static_cast<unsigned char>(bottom ? 0 : 255),
                                               static_cast<unsigned char>(bottom ? 0 : 255),
                                               static_cast<unsigned char>(bottom ? 255 : 0), 255});
        }
    }
    m_services.ar = &ar;
    // The fixture's engine was built before the AR service was set, so the test makes its own
    // engine from the changed services and lends it the fixture's renderer.
    Engine engine(m_services);
    Scene& scene = engine.createEmptyScene();
    scene.createObject("Main Camera").addComponent<flowlens::Camera>();
    auto mesh = greenPoints({{0.0f, 0.0f, 0.0f}});
    SceneObject& object = scene.createObject("dataset");
    object.transform().setPosition({0.0f, 0.0f, 5.0f});
    auto& renderer = object.addComponent<MeshRenderer>();
    renderer.mesh = Handle<Mesh>(*mesh);
    renderer.sharedMaterial = Handle<Material>(m_material);
    engine.setRenderer(m_renderer.get());
    engine.runFrame();
    const Image image = m_surface->readPixels();
    // readPixels counts rows from the top: row 5 is in the yellow half and row 91 in the blue one.
    // A picture drawn without turning its rows would swap them.
    EXPECT_TRUE(near(image.pixel(5, 5), Rgba{255, 255, 0, 255}, 2)) << text(image.pixel(5, 5));
    EXPECT_TRUE(near(image.pixel(5, kHeight - 5), Rgba{0, 0, 255, 255}, 2));
    EXPECT_TRUE(near(image.pixel(kWidth / 2, kHeight / 2), kGreen, 40)) << "points over it";
    engine.setRenderer(nullptr);
}

TEST_F(SceneRendererTest, DebugSegmentsForOneFrameAndFromASource) {
    // At distance 5 the ends fall about 33 pixels left and right of the centre, so the line is
    // some 66 pixels long and clears the limit of 20 easily.
    const LineSegment across{{-2.0f, 0.0f, 5.0f}, {2.0f, 0.0f, 5.0f}, {1.0f, 0.0f, 1.0f, 1.0f}};
    const Rgba magenta{255, 0, 255, 255};
    m_renderer->addDebugSegments(std::span(&across, 1));
    EXPECT_GT(findColor(frame(), magenta, 10).count, 20);
    EXPECT_EQ(findColor(frame(), magenta, 10).count, 0) << "given for one frame only";

    m_renderer->setDebugSegmentSource(
        [&](Scene&, std::vector<LineSegment>& out) { out.push_back(across); });
    EXPECT_GT(findColor(frame(), magenta, 10).count, 20);
    // The second frame is the point of this check: a source is asked again for every frame, while
    // segments passed to addDebugSegments were gone after one.
    EXPECT_GT(findColor(frame(), magenta, 10).count, 20);
}

TEST(SceneRendererWithoutGl, BuildsTheListAndTracksMeshesWithoutAContext) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    auto renderer = SceneRenderer::createWithoutGl({64, 48});
    engine.setRenderer(renderer.get());
    scene.createObject("Main Camera").addComponent<flowlens::Camera>();
    Material material("points");
    material.setFloat("_PointSize", 0.02f);
    auto mesh = greenPoints({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}});
    auto& r = scene.createObject("dataset").addComponent<MeshRenderer>();
    r.mesh = Handle<Mesh>(*mesh);
    r.sharedMaterial = Handle<Material>(material);

    const DrawList& list = renderer->buildDrawList(scene, {64, 48});
    ASSERT_EQ(list.points.size(), 1u);
    EXPECT_EQ(list.points[0].mesh, mesh->id());
    EXPECT_EQ(list.points[0].count, 2u);
    EXPECT_FLOAT_EQ(list.points[0].pointSize, 0.02f);
    // The camera has no aspect of its own here, so the list takes it from the 64 x 48 viewport.
    EXPECT_FLOAT_EQ(list.camera.aspect, 64.0f / 48.0f);
    EXPECT_FALSE(list.cameraImage.has_value());
    engine.runFrame();
    EXPECT_EQ(renderer->trackedMeshCount(), 1u);
    mesh.reset();
    // Tracking is brought up to date by running a frame, so the count is checked after this one
    // and not straight after the reset.
    engine.runFrame();
    EXPECT_EQ(renderer->trackedMeshCount(), 0u);
    engine.setRenderer(nullptr);
}

} // namespace
} // namespace flowlens::render::testing
