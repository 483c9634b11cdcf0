// Feeds arbitrary bytes to the bundle loader as the app loads a bundle: read, checked against the
// loading limits (a small pixel cap here, so that a run stays in memory), every asset made
// (textures decoded, meshes over the file's bytes, the templates' trees with their components),
// and everything made looked at, then unloaded. Whatever loads must be safe to use in full.
#include "fuzz/FuzzCheck.h"
#include "platform/assets/AssetBundle.h"
#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/Texture.h"
#include "platform/assets/gltf/GlbReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace {

class Managed : public flowlens::ComponentOf<Managed> {};

// Sums what a user's frame reads of a template's tree, so that nothing is optimised away.
float visit(const flowlens::SceneObject& object, int depth) {
    float sum = object.transform().localPosition().x;
    if (const auto* renderer = object.getComponent<flowlens::MeshRenderer>()) {
        if (const flowlens::Mesh* mesh = renderer->mesh.get()) {
            // What the renderer reads: every vertex, each index's vertex, the last colour.
            for (std::size_t i = 0; i < mesh->vertexCount(); ++i) {
                sum += mesh->position(i).x;
            }
            for (const std::uint32_t index : mesh->indices()) {
                sum += mesh->position(index).y;
            }
            const flowlens::ColorView& colors = mesh->colors();
            if (colors.data && mesh->vertexCount() > 0) {
                sum += static_cast<float>(colors.data[(mesh->vertexCount() - 1) * colors.stride]);
            }
            sum += mesh->boundsMax().x;
        }
        if (const flowlens::Material* material = renderer->sharedMaterial.get()) {
            sum += material->getFloat("_PointSize");
        }
    }
    if (depth < 256) {
        for (int i = 0; i < object.childCount(); ++i) {
            sum += visit(object.child(i), depth + 1);
        }
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens;
    auto read =
        gltf::GlbReader::read(gltf::copyBytes({reinterpret_cast<const std::byte*>(data), size}));
    if (!read) {
        fuzz::require(!read.error().empty()); // a refusal always says why
        return 0;
    }
    const BundleComponentFactories factories = {
        {gltf::ComponentKind::AnimatorManagement,
         [](SceneObject& node) { node.addComponent<Managed>(); }}};
    auto made = AssetBundle::create(std::move(read).value(), factories,
                                    BundleLimits{.maxDecodedPixels = std::uint64_t(1) << 22});
    if (!made) {
        fuzz::require(!made.error().empty());
        return 0;
    }
    const std::unique_ptr<AssetBundle> bundle = std::move(made).value();
    float sum = 0.0f;
    for (const BundleAsset& asset : bundle->loadAllAssets()) {
        if (const SceneObject* object = asset.object.get()) {
            sum += visit(*object, 0);
        } else if (const auto* texture = dynamic_cast<const Texture*>(asset.asset.get())) {
            sum += texture->getPixel(texture->width() - 1, texture->height() - 1).r;
        }
    }
    bundle->unload();
    fuzz::keep(sum);
    return 0;
}
