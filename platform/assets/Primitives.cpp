/*
 * Builds sphere and plane meshes in code and attaches them to new scene objects. Each mesh, like
 * the default material, is built on first request and stored with the engine under a string key;
 * later requests find it there, so objects made here share them. Object creation goes through
 * addRenderer(), which fetches both assets.
 */
#include "platform/assets/Primitives.h"

#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/engine/Engine.h"

#include <cmath>

namespace flowlens {

namespace {

// Places 13 rings of 17 vertices from the top pole to the bottom one, 221 in all. The last vertex
// of a ring repeats the place of its first, so the faces close without wrapping the index.
std::unique_ptr<Mesh> buildSphere() {
    constexpr int kRings = 12;
    constexpr int kSegments = 16;
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> indices;
    for (int r = 0; r <= kRings; ++r) {
        const float phi = glm::pi<float>() * static_cast<float>(r) / kRings;
        for (int s = 0; s <= kSegments; ++s) {
            const float theta = 2.0f * glm::pi<float>() * static_cast<float>(s) / kSegments;
            positions.emplace_back(0.5f * std::sin(phi) * std::cos(theta), 0.5f * std::cos(phi),
                                   0.5f * std::sin(phi) * std::sin(theta));
        }
    }
    for (int r = 0; r < kRings; ++r) {
        for (int s = 0; s < kSegments; ++s) {
            // `b` lies directly below `a` on the next ring. The last cell (r = 11, s = 15) has a =
            // 202 and b = 219, so b + 1 = 220 is the final vertex.
            const auto a = static_cast<std::uint32_t>(r * (kSegments + 1) + s);
            const auto b = a + kSegments + 1;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    auto mesh = std::make_unique<Mesh>("Sphere", MeshTopology::Triangles);
    mesh->setVertices(std::move(positions), std::move(indices));
    return mesh;
}

std::unique_ptr<Mesh> buildPlane() {
    auto mesh = std::make_unique<Mesh>("Plane", MeshTopology::Triangles);
    // The corner order makes the edge cross product of both triangles point to +y.
    mesh->setVertices({{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {0.5f, 0, 0.5f}, {-0.5f, 0, 0.5f}},
                      {0, 2, 1, 0, 3, 2});
    return mesh;
}

void addRenderer(Engine& engine, SceneObject& object, PrimitiveType type) {
    auto& renderer = object.addComponent<MeshRenderer>();
    renderer.mesh = Handle<Mesh>(primitiveMesh(engine, type));
    renderer.sharedMaterial = Handle<Material>(defaultMaterial(engine));
}

// The name serves both as the object's name and as part of the mesh's key, so changing it changes
// both.
const char* nameOf(PrimitiveType type) {
    return type == PrimitiveType::Sphere ? "Sphere" : "Plane";
}

} // namespace

// The cast relies on "primitive:" keys holding nothing but meshes; storing another asset type
// under one would break it.
Mesh& primitiveMesh(Engine& engine, PrimitiveType type) {
    const std::string key = std::string("primitive:") + nameOf(type);
    if (auto* existing = engine.builtinAsset(key)) {
        return static_cast<Mesh&>(*existing);
    }
    return static_cast<Mesh&>(
        engine.addBuiltinAsset(key, type == PrimitiveType::Sphere ? buildSphere() : buildPlane()));
}

Material& defaultMaterial(Engine& engine) {
    const std::string key = "material:Default-Material";
    if (auto* existing = engine.builtinAsset(key)) {
        return static_cast<Material&>(*existing);
    }
    return static_cast<Material&>(
        engine.addBuiltinAsset(key, std::make_unique<Material>("Default-Material", "Standard")));
}

SceneObject& createPrimitive(Scene& scene, PrimitiveType type) {
    SceneObject& object = scene.createObject(nameOf(type));
    addRenderer(scene.engine(), object, type);
    return object;
}

SceneObject& createPrimitiveTemplate(Scene& scene, PrimitiveType type, std::string name) {
    SceneObject& object = scene.createTemplate(std::move(name));
    addRenderer(scene.engine(), object, type);
    return object;
}

} // namespace flowlens
