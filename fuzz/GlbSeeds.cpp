// Writes small valid bundles into the folder given as the argument: the fuzzer's seed corpus,
// made at run time so that the repository holds no binary files.
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/platform/assets/gltf/MeshoptFixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace flowlens::gltf;

namespace {

// Node 0 is the root and node 1 holds the steps, so step s becomes node 2 + s with mesh s and
// accessors 2s (positions) and 2s + 1 (colours). The indices stored below depend on this order of
// insertion.
GltfDocument dataset(std::size_t steps, AssetListSource source) {
    GltfDocument doc;
    Material material;
    material.name = "PointMaterial";
    material.shader = "Points/WorldSize";
    material.floats["_PointSize"] = 0.01f;
    material.lighting = Lighting::Unlit;
    doc.materials.push_back(material);
    Node root;
    root.name = "Seed";
    root.children = {1};
    root.components.push_back({ComponentKind::PlaneClipping, {}, std::nullopt});
    root.components.push_back({ComponentKind::Animator, {{"AnimationSpeed", 1.0f}}, 0});
    root.components.push_back({ComponentKind::AnimatorManagement, {}, std::nullopt});
    root.rotation = glm::angleAxis(0.5f, glm::normalize(glm::vec3(1, 2, 3)));
    Node data;
    data.name = "Data";
    // The nodes are copied in here, so later changes must go through doc.nodes; root.children
    // already names index 1, which is Data's place in this list.
    doc.nodes = {root, data};
    Animation animation;
    for (std::size_t s = 0; s < steps; ++s) {
        // The second point's z is the step number, so the steps differ in their data.
        const std::vector<glm::vec3> points = {{0, 0, 0}, {1, 0, float(s)}, {0, 1, 0}};
        // Four bytes a point: opaque red, green and blue.
        const std::vector<std::uint8_t> colors = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
        doc.accessors.push_back(makeGltfPositions(points));
        doc.accessors.push_back(
            AccessorView::fromUnsignedBytes(colors, ElementType::Vec4, Normalization::Normalized));
        Primitive prim;
        prim.mode = PrimitiveMode::Points;
        // Positions were pushed just before the colours, hence size - 2 and size - 1; another
        // accessor added between them would shift both.
        prim.attributes = {{"POSITION", doc.accessors.size() - 2},
                           {"COLOR_0", doc.accessors.size() - 1}};
        prim.material = 0;
        doc.meshes.push_back({"Step", {prim}});
        Node step;
        step.name = "Step" + std::to_string(s);
        step.mesh = doc.meshes.size() - 1;
        doc.nodes.push_back(step);
        // Data is reached by index each time, because the push_back above may move the nodes and
        // leave a kept reference dangling.
        doc.nodes[1].children.push_back(doc.nodes.size() - 1);
        AnimationChannel channel{
            doc.nodes.size() - 1, AnimationPath::Scale, Interpolation::Step, {}, {}};
        for (std::size_t k = 0; k < steps; ++k) {
            channel.times.push_back(float(k));
            // Scale 1 at the step's own key and 0 at the others shows one step at a time: with
            // three steps, step 1 has the values 0, 1, 0 at times 0, 1, 2.
            const float v = k == s ? 1.0f : 0.0f;
            channel.values.push_back({v, v, v, 0});
        }
        animation.channels.push_back(channel);
    }
    // Moves the root (node 0) over one second, so even the one-step dataset has a linear channel
    // with two keys.
    animation.channels.push_back({0,
                                  AnimationPath::Translation,
                                  Interpolation::Linear,
                                  {0, 1},
                                  {{0, 0, 0, 0}, {1, 2, 3, 0}}});
    doc.animations.push_back(animation);
    doc.sceneRoots = {0};
    doc.assetListSource = source;
    // A derived list leaves doc.assets empty; an explicit one names material 0 and the root node.
    if (source == AssetListSource::Explicit) {
        doc.assets = {{AssetType::Material, 0}, {AssetType::Node, 0}};
    }
    return doc;
}

} // namespace

// Exits with 2 on wrong usage, 1 at the first seed that cannot be written and 0 when all are done.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::pair<const char*, GltfDocument> seeds[] = {
        {"dataset1.glb", dataset(1, AssetListSource::Derived)},
        {"dataset3.glb", dataset(3, AssetListSource::Derived)},
        {"explicit.glb", dataset(2, AssetListSource::Explicit)},
    };
    for (const auto& [name, doc] : seeds) {
        if (auto written = GlbWriter::writeFile(doc, dir / name); !written) {
            std::fprintf(stderr, "%s\n", written.error().c_str());
            return 1;
        }
    }
    // The same dataset with meshopt-compressed vertex data, so that the decoder's streams are
    // mutated too.
    GlbWriteOptions compressed;
    compressed.meshopt = true;
    if (auto written = GlbWriter::writeFile(dataset(3, AssetListSource::Derived),
                                            dir / "meshopt.glb", compressed);
        !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    // Every mode and filter of EXT_meshopt_compression and the integer vertex types of
    // KHR_mesh_quantization, as other tools write them.
    const std::vector<std::byte> modes = flowlens::gltf::testing::meshoptModesBundle().glb;
    // The fixture is already a finished bundle, so its bytes go out as they are, without
    // GlbWriter.
    std::ofstream out(dir / "meshopt-modes.glb", std::ios::binary);
    out.write(reinterpret_cast<const char*>(modes.data()),
              static_cast<std::streamsize>(modes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (dir / "meshopt-modes.glb").c_str());
        return 1;
    }
    return 0;
}
