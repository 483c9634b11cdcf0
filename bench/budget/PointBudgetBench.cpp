// The point budget's frame: a 50,000,000-point time step stored by levels, drawn under a budget of
// 2,000,000 points, against the frame of a 2,000,000-point dataset drawn whole, in the same run,
// through SceneRenderer on a headless surface at 1280 x 720 (target: 50M under the budget <= 1.2 x
// the 2M frame). Also the 2M dataset with the budget on (within it: frames as without it), and,
// unless told not to, the 50M step with the budget off (what the budget saves).
//
// Point sizes keep the look: the 50M step's points are sqrt(2 / 50) the 2M dataset's size, so that
// both cover the same surface; the budget draws a 32nd of them, 5.7 x larger.
//
//   flowlens_point_budget_bench [frames per round, default 10] [rounds, default 3] [--no-whole]
#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "render/gl/Gl.h"
#include "render/scene/HeadlessSurface.h"
#include "render/scene/SceneRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace flowlens;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::size_t kSmall = 2'000'000;
constexpr std::size_t kLarge = 50'000'000;
constexpr std::size_t kBudget = 2'000'000;
constexpr float kPointSize = 0.01f;
constexpr double kTarget = 1.2;

struct Storage {
    std::vector<Vec3> positions;
    std::vector<std::uint8_t> colors;
};

// `count` random points in a cube of 2 x 2 x 2 units 4 units in front of the camera. Random
// points in random order: every prefix is an even part of them, as the levels make a step's.
std::unique_ptr<Mesh> cube(std::size_t count, bool levels) {
    auto storage = std::make_shared<Storage>();
    storage->positions.resize(count);
    storage->colors.resize(count * 4);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3 p(unit(random), unit(random), 4.0f + unit(random));
        storage->positions[i] = p;
        std::uint8_t* c = &storage->colors[i * 4];
        c[0] = std::uint8_t(127 + 127 * p.x);
        c[1] = std::uint8_t(127 + 127 * p.y);
        c[2] = 200;
        c[3] = 255;
    }
    auto mesh = std::make_unique<Mesh>("points", MeshTopology::Points);
    const PositionView positions{reinterpret_cast<const std::byte*>(storage->positions.data()),
                                 sizeof(Vec3)};
    const ColorView colors{reinterpret_cast<const std::byte*>(storage->colors.data()), 4,
                           ColorFormat::Rgba8};
    mesh->setVertexData(std::move(storage), count, positions, colors);
    mesh->setLevelOrdered(levels);
    return mesh;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One view: a scene with the camera and one dataset, drawn by a renderer of its own.
class View {
public:
    View(render::HeadlessSurface& surface, Mesh& mesh, float pointSize, std::size_t budget)
        : m_material("points") {
        render::SceneRendererOptions options;
        options.pointBudget = budget;
        options.newMeshBytesPerFrame = 0;
        options.meshCacheBytes = 0;
        auto created = render::SceneRenderer::create(surface, options);
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().c_str());
            std::exit(1);
        }
        m_renderer = std::move(created).value();
        m_scene = &m_engine.createEmptyScene();
        m_scene->createObject("Main Camera").addComponent<flowlens::Camera>();
        m_material.setFloat("_PointSize", pointSize);
        auto& renderer = m_scene->createObject("dataset").addComponent<MeshRenderer>();
        renderer.mesh = Handle<Mesh>(mesh);
        renderer.sharedMaterial = Handle<Material>(m_material);
    }
    std::size_t drawn() {
        return m_renderer->buildDrawList(*m_scene, {kWidth, kHeight}).points.front().count;
    }
    double millisecondsPerFrame(int frames) {
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            m_renderer->renderFrame(*m_scene);
        }
        glFinish();
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        if (!m_renderer->lastReport().errors.empty()) {
            std::fprintf(stderr, "%s\n", m_renderer->lastReport().errors.front().c_str());
            std::exit(1);
        }
        return elapsed.count() / frames;
    }

private:
    Engine m_engine;
    Scene* m_scene = nullptr;
    Material m_material;
    std::unique_ptr<render::SceneRenderer> m_renderer;
};

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool whole = !(argc > 3 && std::strcmp(argv[3], "--no-whole") == 0);
    auto surface = render::HeadlessSurface::create(kWidth, kHeight);
    if (!surface) {
        std::fprintf(stderr, "%s\n", surface.error().c_str());
        return 1;
    }
    const std::unique_ptr<Mesh> small = cube(kSmall, false);
    const std::unique_ptr<Mesh> large = cube(kLarge, true);
    const float largeSize = kPointSize * std::sqrt(float(kSmall) / float(kLarge));

    View smallOff(*surface.value(), *small, kPointSize, 0);
    View smallOn(*surface.value(), *small, kPointSize, kBudget);
    View largeOn(*surface.value(), *large, largeSize, kBudget);
    // Warm up (the first frame uploads the mesh, or its prefix).
    smallOff.millisecondsPerFrame(2);
    smallOn.millisecondsPerFrame(2);
    largeOn.millisecondsPerFrame(2);

    std::vector<double> off, on, large50, ratios, sameRatios;
    for (int round = 0; round < rounds; ++round) {
        const double a = smallOff.millisecondsPerFrame(frames);
        const double b = smallOn.millisecondsPerFrame(frames);
        const double c = largeOn.millisecondsPerFrame(frames);
        off.push_back(a);
        on.push_back(b);
        large50.push_back(c);
        sameRatios.push_back(b / a);
        ratios.push_back(c / a);
    }
    std::printf("%d x %d, %d frames x %d rounds, medians\n", kWidth, kHeight, frames, rounds);
    std::printf("2M points, budget off:            %.2f ms/frame\n", median(off));
    std::printf("2M points, 2M budget (within it): %.2f ms/frame (%.3f x off)\n", median(on),
                median(sameRatios));
    std::printf("50M points, 2M budget:            %.2f ms/frame, %zu points drawn\n",
                median(large50), largeOn.drawn());
    const double ratio = median(ratios);
    std::printf("ratio 50M under the budget / 2M: %.3f (target <= %.2f): %s\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "MISSED");
    if (whole) {
        // What the budget saves: every point of the step (one round, few frames: it is slow).
        View largeOff(*surface.value(), *large, largeSize, 0);
        largeOff.millisecondsPerFrame(1);
        std::printf("50M points, budget off:           %.2f ms/frame\n",
                    largeOff.millisecondsPerFrame(std::max(1, frames / 5)));
    }
    return 0;
}
