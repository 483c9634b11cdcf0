#pragma once
// A loaded dataset bundle: the engine objects made from one glTF-binary file.
//
// Ownership: the bundle owns everything loaded from it — the object templates (trees outside any
// scene), meshes, materials, textures and animation clips. Unloading it (or destroying it)
// destroys them all: handles to them read empty from then on, instances already in a scene stay
// as scene objects, and their renderers draw nothing.
//
// The asset list follows the file: the templates (root nodes of the default scene), then the
// materials, then the textures, unless the file lists its assets explicitly.
//
// Thread: frame thread, except for the work that loadAllTemplatesAsync() runs on a worker.
// A WebAssembly build without threads loads bundles on the frame thread: a bundle file is read
// and decoded in slices over the frames (BundleFileRequest), its templates made at once (short:
// they are views into the file's bytes). docs/web.md has the figures.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define FLOWLENS_LOADS_ON_FRAME_THREAD 1
#endif
#include "platform/assets/StepStream.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GltfDocument.h"
#include "platform/core/AsyncOperation.h"
#include "platform/core/Result.h"
#include "platform/engine/Asset.h"
#include "platform/engine/SceneObject.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flowlens {

class AssetBundle;
class Mesh;

enum class BundleAssetKind { Template, Material, Texture };

struct BundleAsset {
    BundleAssetKind kind = BundleAssetKind::Template;
    Handle<SceneObject> object; // for a template
    Handle<Asset> asset;        // for a material or a texture

    bool isTemplate() const { return kind == BundleAssetKind::Template; }
    std::string name() const;
};

// Makes the engine components that a node of a bundle names. The bundle layer makes Animator
// and PlaneClipping itself; the app registers the rest (AnimatorManagement).
using BundleComponentFactory = std::function<void(SceneObject& node)>;
using BundleComponentFactories = std::map<gltf::ComponentKind, BundleComponentFactory>;

// What a bundle may cost to load, beyond its file's size.
struct BundleLimits {
    // The pixels of all the bundle's images together, decoded (4 bytes each, held once however
    // many textures use an image). The default, one image of the largest size a side may have
    // (8192 x 8192, 256 MiB decoded), is far beyond what a dataset's textures need; a bundle over
    // it is refused before anything is decoded.
    static constexpr std::uint64_t kDefaultMaxDecodedPixels = std::uint64_t(8192) * 8192;
    std::uint64_t maxDecodedPixels = kDefaultMaxDecodedPixels;
    // A bundle file of at least this many bytes that carries the index for reading by ranges
    // is read a time step at a time, with a window of steps in memory; a smaller one is read
    // whole, at once. 0: every bundle with the index is read by steps.
    std::uint64_t readByStepsFromBytes = std::uint64_t(16) << 20;
    // The window of steps of a bundle read a step at a time.
    StepWindowSettings stepWindow{};
};

// Completes once every object template of a bundle exists.
class TemplateLoadRequest : public AsyncOperation {
public:
    bool isDone() const override { return m_done.load(std::memory_order_acquire); }
    // The templates in asset order; valid once isDone().
    const std::vector<Handle<SceneObject>>& templates() const { return m_templates; }
    const std::string& errorText() const { return m_error; }

private:
    friend class AssetBundle;
    class Mesh;
    std::atomic<bool> m_done{false};
    std::vector<Handle<SceneObject>> m_templates;
    std::string m_error;
};

class AssetBundle : public Lifetime {
public:
    // Checks that every node names only components this build can make and that the images its
    // textures use stay within `limits`; returns the bundle or what is wrong with it.
    static Result<std::unique_ptr<AssetBundle>> create(gltf::GltfDocument document,
                                                       const BundleComponentFactories& factories,
                                                       const BundleLimits& limits = {});
    // A bundle read a time step at a time (docs/bundle-format.md, "Reading by ranges"): made
    // from its head, with the meshes of the time steps empty until their steps are read. Its
    // StepStream (steps()) reads them from `source`, decoding with `post`, within
    // limits.stepWindow; each time step carries a TimeStepData for the animation.
    static Result<std::unique_ptr<AssetBundle>>
    createStepped(std::shared_ptr<gltf::GlbHead> head, std::shared_ptr<RangeSource> source,
                  PostJob post, const BundleComponentFactories& factories,
                  const BundleLimits& limits = {});
    ~AssetBundle() override;

    std::size_t assetCount() const;
    std::string assetName(std::size_t index) const;

    // Makes every asset at once, on the calling thread, and returns them in order.
    std::vector<BundleAsset> loadAllAssets();
    // Makes the object templates on a worker thread; the request completes when they exist.
    std::shared_ptr<TemplateLoadRequest> loadAllTemplatesAsync();

    // Destroys every object loaded from the bundle (see above). Loading again afterwards
    // gives nothing.
    void unload();
    bool unloaded() const { return m_unloaded; }

    // The window of time steps of a bundle read a step at a time; null for one read whole. Its
    // pump() is the owner's to call once a frame.
    const std::shared_ptr<StepStream>& steps() const { return m_stream; }

    // For tests and benchmarks.
    std::size_t meshCount() const { return m_meshes.size(); }

private:
    AssetBundle(gltf::GltfDocument document, BundleComponentFactories factories);
    const gltf::GltfDocument& document() const { return m_head ? m_head->document() : m_document; }
    void buildAll();
    void joinWorker();
    // The stream's hand-overs: a decoded step's data into its meshes (false until the
    // templates exist), and a step's data out of them.
    bool bindStep(const gltf::DecodedStep& step);
    void releaseStep(std::size_t step);

    gltf::GltfDocument m_document;
    // A bundle read a step at a time: its head (which holds the document) and its steps.
    std::shared_ptr<gltf::GlbHead> m_head;
    std::shared_ptr<StepStream> m_stream;
    struct StepMesh {
        Mesh* mesh = nullptr;
        const gltf::Primitive* primitive = nullptr;
    };
    std::vector<std::vector<StepMesh>> m_stepMeshes;
    std::atomic<bool> m_templatesMade{false};
    BundleComponentFactories m_factories;
    std::mutex m_buildMutex;
    bool m_built = false;
    bool m_unloaded = false;
    std::thread m_worker;
    std::vector<std::unique_ptr<SceneObject>> m_templates;
    std::vector<std::unique_ptr<Asset>> m_meshes;
    std::vector<std::unique_ptr<Asset>> m_materials;
    std::vector<std::unique_ptr<Asset>> m_textures;
    std::vector<std::unique_ptr<Asset>> m_clips;
    std::vector<BundleAsset> m_assets;
};

} // namespace flowlens
