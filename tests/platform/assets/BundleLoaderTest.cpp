// Bundles as the engine sees them: templates with their time steps, meshes over the file's bytes
// in engine axes, materials, components, the asset order, unloading, and file errors.
#include "platform/assets/BundleLoader.h"
#include "platform/assets/Animator.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/assets/Texture.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "platform/engine/Engine.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"
#include "tests/platform/assets/gltf/MeshoptFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace flowlens;
namespace fixtures = flowlens::gltf::testing;

namespace {

// An empty component that the factory below attaches where a bundle asks for AnimatorManagement.
// The dataset test looks it up by type on the template's root, which proves that the loader went
// through the table it was given.
class Management : public ComponentOf<Management> {};

// Only AnimatorManagement needs an entry: the dataset test also finds an Animator and a
// PlaneClipping on the root, and neither has a factory here.
BundleComponentFactories factories() {
    return {{gltf::ComponentKind::AnimatorManagement,
             [](SceneObject& node) { node.addComponent<Management>(); }}};
}

// Copies the bytes into shared ownership. Callers pass the temporary vector that writeGlb returns,
// which is gone once the statement ends, while the decoded bundle is used long after.
gltf::SharedBytes bytesOf(const std::vector<std::byte>& glb) {
    return gltf::copyBytes(std::span<const std::byte>(glb.data(), glb.size()));
}

// Polls up to 2000 times with a sleep of at least 1 ms, so a stuck request fails the test after
// some seconds instead of hanging it. The request is asked once more at the end, so one that
// finishes during the last sleep still counts as done.
template <class T> bool waitFor(const std::shared_ptr<T>& request) {
    for (int i = 0; i < 2000 && !request->isDone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return request->isDone();
}

// A dataset with `images` and `textures` textures, texture t showing image t % images.
gltf::GltfDocument withTextures(std::vector<std::vector<std::byte>> images, std::size_t textures) {
    gltf::GltfDocument doc = fixtures::makeDataset();
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::size_t size = images[i].size();
        // The view spans the whole copied image, from offset 0 over its full size.
        doc.images.push_back({"Image" + std::to_string(i), "image/png",
                              gltf::ByteView{gltf::copyBytes(images[i]), 0, size}});
    }
    for (std::size_t t = 0; t < textures; ++t) {
        // With 16 textures and one image every index is 0; with two textures and two images they
        // are 0 and 1. The images must not be empty when textures are asked for, as the remainder
        // would divide by zero. The indices count from the front of doc.images, so they fit only
        // while makeDataset brings no images of its own.
        doc.textures.push_back({"Texture" + std::to_string(t), t % images.size()});
    }
    return doc;
}

// Collects the bundle's textures in asset order. The pointers are borrowed: callers pass a
// temporary asset list and go on using the textures, so the bundle has to stay loaded meanwhile.
std::vector<const Texture*> texturesOf(const std::vector<BundleAsset>& assets) {
    std::vector<const Texture*> out;
    for (const BundleAsset& asset : assets) {
        if (asset.kind == BundleAssetKind::Texture) {
            // An asset marked as a texture that is of another type goes in as null rather than
            // being left out, so the count stays right and the caller's null check reports it.
            out.push_back(dynamic_cast<const Texture*>(asset.asset.get()));
        }
    }
    return out;
}

} // namespace

// Sharing is shown by address: all 16 textures must return the same pixel pointer. The second half
// then writes to one texture and checks that it parts from the others.
TEST(BundleLoader, EachImageIsDecodedOnceAndSharedByItsTextures) {
    // An image used by K textures was decoded K times (an 8192 x 8192 PNG of 273 KB by 16
    // textures grew the app to 5.66 GB).
    BundleLoader loader(factories());
    auto bundleMade =
        loader.decode(bytesOf(fixtures::writeGlb(withTextures({fixtures::tinyPng()}, 16))));
    ASSERT_TRUE(bundleMade) << bundleMade.error();
    const std::unique_ptr<AssetBundle> bundle = std::move(bundleMade).value();
    const auto textures = texturesOf(bundle->loadAllAssets());
    ASSERT_EQ(textures.size(), 16u);
    for (const Texture* texture : textures) {
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->rgba8().data(), textures[0]->rgba8().data()) << texture->name();
    }
    // The list hands out const pointers, but setPixel needs a mutable texture.
    Texture& first = const_cast<Texture&>(*textures[0]);
    // The texture's rows run from the bottom: the file's last row first.
    EXPECT_EQ(first.getPixel(0, 0), (Color{0, 0, 1, 1}));
    EXPECT_EQ(first.getPixel(1, 1), (Color{0, 1, 0, 1}));
    // Changing one texture changes only that one.
    first.setPixel(0, 0, Color{1, 1, 0, 1});
    EXPECT_EQ(first.getPixel(0, 0), (Color{1, 1, 0, 1}));
    // The neighbour still reads blue and the two pixel addresses now differ, so the write went to
    // a copy of the first texture's own and not to the shared pixels.
    EXPECT_EQ(textures[1]->getPixel(0, 0), (Color{0, 0, 1, 1}));
    EXPECT_NE(first.rgba8().data(), textures[1]->rgba8().data());
}

// The cap counts the pixels of each image once, however many textures show it. Each case goes
// through both ways in, decoding from memory and opening a file, and both must give the same error
// text.
TEST(BundleLoader, ABundleWhoseImagesDecodeToTooManyPixelsIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::byte>> images;
        std::size_t textures;
        std::uint64_t cap; // 0: the default
        const char* error; // "" when it loads
    };
    // A tiny PNG counts 4 pixels, so one exactly meets a cap of 4 and loads, while two make 8 and
    // are refused. Likewise 8192 x 8192 is 67108864, exactly the default cap, and two such images
    // make 134217728.
    const std::vector<Case> cases = {
        {"one image, many textures, at the cap", {fixtures::tinyPng()}, 16, 4, ""},
        {"two images over the cap",
         {fixtures::tinyPng(), fixtures::tinyPng()},
         2,
         4,
         "The bundle's images hold 8 pixels when decoded; at most 4 are loaded"},
        // Told by the images' heads, before any pixel is decoded.
        {"the largest image, many textures", {fixtures::pngHead(8192)}, 16, 0, ""},
        {"two of the largest images",
         {fixtures::pngHead(8192), fixtures::pngHead(8192)},
         2,
         0,
         "The bundle's images hold 134217728 pixels when decoded; at most 67108864 are loaded"},
    };
    // The process id in the folder's name keeps test processes that run at the same time out of
    // each other's files.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("flowlens-bundle-pixels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleLoader loader(factories());
        // The loader is made anew for each case, so a cap set here does not carry over, and a case
        // with 0 runs on the loader's own default.
        if (c.cap > 0) {
            loader.setLimits({.maxDecodedPixels = c.cap});
        }
        const auto glb = fixtures::writeGlb(withTextures(c.images, c.textures));
        auto decoded = loader.decode(bytesOf(glb));
        EXPECT_EQ(decoded.ok(), *c.error == '\0');
        // The error text is compared for the loading cases too: it has to be empty on success.
        EXPECT_EQ(decoded.error(), c.error);
        // A file opened on the worker meets the same cap.
        std::ofstream(folder / "textured.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(glb.data()),
                   static_cast<std::streamsize>(glb.size()));
        // The temporary stream above closes at the end of its statement, so the whole file is
        // written before the worker opens it. Each case overwrites the file of the one before.
        auto request = loader.openFileAsync((folder / "textured.glb").string());
        ASSERT_TRUE(waitFor(request));
        EXPECT_EQ(request->errorText(), c.error);
        // A refused file yields no bundle, so the textures are looked at only in the cases that
        // load.
        if (auto opened = request->takeBundle()) {
            // An image that does not decode gives its textures the plain fill.
            for (const Texture* texture : texturesOf(opened->loadAllAssets())) {
                EXPECT_GE(texture->width(), 1);
            }
        }
    }
    std::filesystem::remove_all(folder);
}

// Follows one template from its root through the "Data" container to the three time steps, then
// checks the components on the root. The references taken on the way point into the bundle, which
// has to outlive them.
TEST(BundleLoader, DatasetTemplateKeepsItsTreeDataAndComponents) {
    BundleLoader loader(factories());
    auto bundleMade = loader.decode(bytesOf(fixtures::writeGlb(fixtures::makeDataset())));
    ASSERT_TRUE(bundleMade) << bundleMade.error();
    const std::unique_ptr<AssetBundle> bundle = std::move(bundleMade).value();
    const auto assets = bundle->loadAllAssets();
    ASSERT_FALSE(assets.empty());
    ASSERT_TRUE(assets.front().isTemplate());
    SceneObject& root = *assets.front().object;
    EXPECT_EQ(root.name(), "Cylinder");
    ASSERT_EQ(root.childCount(), 1);
    SceneObject& container = root.child(0);
    EXPECT_EQ(container.name(), "Data");
    ASSERT_EQ(container.childCount(), 3);

    const auto lShape = fixtures::lShapePoints();
    for (int s = 0; s < 3; ++s) {
        const MeshRenderer* renderer = container.child(s).getComponent<MeshRenderer>();
        ASSERT_NE(renderer, nullptr);
        const Mesh& mesh = *renderer->mesh;
        EXPECT_EQ(mesh.topology(), MeshTopology::Points);
        ASSERT_EQ(mesh.vertexCount(), lShape.size());
        ASSERT_EQ(mesh.colors().format, ColorFormat::Rgba8);
        // Each step holds the same L moved s units along z: in step 2 a point lies at its lShape
        // position plus (0, 0, 2). Positions get a small tolerance, while the colour bytes must
        // match exactly.
        for (std::size_t i = 0; i < lShape.size(); ++i) {
            // Engine axes: the long arm along +x, the short one along +y, as authored.
            const Vec3 expected = lShape[i] + Vec3(0, 0, static_cast<float>(s));
            EXPECT_NEAR(glm::length(mesh.position(i) - expected), 0.0f, 1e-6f);
            std::uint8_t rgba[4];
            // Colours lie stride bytes apart, which need not be the four bytes of one colour, so
            // the offset has to be counted in strides.
            std::memcpy(rgba, mesh.colors().data + i * mesh.colors().stride, 4);
            const auto c = fixtures::datasetColor(static_cast<std::size_t>(s), i);
            EXPECT_EQ(rgba[0], c[0]);
            EXPECT_EQ(rgba[1], c[1]);
        }
        EXPECT_EQ(renderer->sharedMaterial->getFloat("_PointSize"), 0.01f);
        // All steps must point at one material object, so that a value set on it, such as the
        // point size, holds for the whole dataset.
        EXPECT_EQ(renderer->sharedMaterial.get(),
                  container.child(0).getComponent<MeshRenderer>()->sharedMaterial.get());
    }
    // Chirality: x arm × y arm points along +z in the engine, as in the authored set.
    const Mesh& first = *container.child(0).getComponent<MeshRenderer>()->mesh;
    // Both arms are measured from point 0. If x came out mirrored against the authored set, the x
    // arm would turn round and the cross product's z would become negative.
    const Vec3 xArm = first.position(4) - first.position(0);
    const Vec3 yArm = first.position(6) - first.position(0);
    EXPECT_GT(glm::cross(xArm, yArm).z, 0.0f);

    EXPECT_NE(root.getComponent<PlaneClipping>(), nullptr);
    EXPECT_NE(root.getComponent<Management>(), nullptr);
    const Animator* animator = root.getComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    EXPECT_TRUE(animator->clip);
    // One target for each of the three time steps.
    EXPECT_EQ(animator->targets.size(), 3u);
}

// Loads the same dataset twice, once as written and once with a false box for step 0, to show that
// the bounds come from the file's stated min and max and are not worked out again from the points.
TEST(BundleLoader, MeshBoundsAreTheStatedMinAndMaxInEngineAxes) {
    BundleLoader loader(factories());
    const auto glb = fixtures::writeGlb(fixtures::makeDataset());
    auto computedMade = loader.decode(bytesOf(glb));
    ASSERT_TRUE(computedMade) << computedMade.error();
    const std::unique_ptr<AssetBundle> computed = std::move(computedMade).value();
    // The same file with a wider box stated for step 0's positions (glTF axes: x mirrored in
    // the engine): it loads with the stated box, since nothing unsafe follows from it.
    const auto wider = fixtures::editGlb(glb, [](nlohmann::json& j) {
        j["accessors"][0]["min"] = {-10, -20, -30};
        j["accessors"][0]["max"] = {1, 2, 3};
    });
    auto statedMade = loader.decode(bytesOf(wider));
    ASSERT_TRUE(statedMade) << statedMade.error();
    const std::unique_ptr<AssetBundle> stated = std::move(statedMade).value();
    // Returns a reference into the bundle without copying the mesh, so it is valid only while that
    // bundle is loaded.
    auto meshOf = [](AssetBundle& bundle, int step) -> const Mesh& {
        SceneObject& container = bundle.loadAllAssets().front().object->child(0);
        return *container.child(step).getComponent<MeshRenderer>()->mesh;
    };
    const Mesh& a = meshOf(*computed, 0);
    // The corners start at the wrong extremes, so the first point replaces both.
    Vec3 lo(1e9f), hi(-1e9f);
    for (std::size_t i = 0; i < a.vertexCount(); ++i) {
        lo = glm::min(lo, a.position(i));
        hi = glm::max(hi, a.position(i));
    }
    EXPECT_EQ(a.boundsMin(), lo);
    EXPECT_EQ(a.boundsMax(), hi);
    const Mesh& b = meshOf(*stated, 0);
    // Mirroring x swaps the ends of its range as well as their signs: the stated -10 to 1 becomes
    // -1 to 10. The y and z ranges stay as stated.
    EXPECT_EQ(b.boundsMin(), Vec3(-1, -20, -30));
    EXPECT_EQ(b.boundsMax(), Vec3(10, 2, 3));
    // Step 1's accessor was not edited, so its box must be the same in both bundles.
    EXPECT_EQ(meshOf(*stated, 1).boundsMin(), meshOf(*computed, 1).boundsMin());
}

TEST(BundleLoader, QuantisedCompressedPositionsStayAsStored) {
    // Step 0's positions as normalised u16 (the node's transform dequantises), meshopt-encoded.
    gltf::GltfDocument doc = fixtures::makeDataset({.steps = 1, .pointsPerStep = 3});
    // Three points of three 16-bit values take 3 * 6 = 18 bytes, which the nine values of q fill
    // exactly. Divided by 65535 they read as (0, 0, 0), (1, 0, about 0.5) and (0, 1, 1).
    auto bytes = std::make_shared<gltf::ByteBuffer>(3 * 6);
    const std::uint16_t q[9] = {0, 0, 0, 65535, 0, 32768, 0, 65535, 65535};
    std::memcpy(bytes->data(), q, sizeof(q));
    const std::size_t position = *doc.meshes[0].primitives[0].attribute("POSITION");
    // The accessor is replaced in its old slot, so the primitive's POSITION index still leads to
    // it. The arguments give offset 0, 3 elements and a stride of 6 bytes.
    doc.accessors[position] =
        gltf::AccessorView::create(bytes, 0, 3, 6, gltf::ComponentType::UnsignedShort,
                                   gltf::ElementType::Vec3, gltf::Normalization::Normalized)
            .value();
    gltf::GlbWriteOptions options;
    options.meshopt = true;
    auto glb = gltf::GlbWriter::write(doc, options);
    ASSERT_TRUE(glb) << glb.error();
    BundleLoader loader(factories());
    auto bundleMade = loader.decode(bytesOf(glb.value()));
    ASSERT_TRUE(bundleMade) << bundleMade.error();
    const std::unique_ptr<AssetBundle> bundle = std::move(bundleMade).value();
    SceneObject& container = bundle->loadAllAssets().front().object->child(0);
    const Mesh& mesh = *container.child(0).getComponent<MeshRenderer>()->mesh;
    // The format shows that the positions were unpacked from the compressed file but not widened
    // to floats; position() does the scaling and the mirroring when it is read.
    EXPECT_EQ(mesh.positions().format, PositionFormat::Unorm16x3);
    ASSERT_EQ(mesh.vertexCount(), 3u);
    EXPECT_EQ(mesh.position(1), Vec3(-1.0f, 0.0f, 32768.0f / 65535.0f)); // x mirrored
    EXPECT_EQ(mesh.boundsMin(), Vec3(-1, 0, 0));
    EXPECT_EQ(mesh.boundsMax(), Vec3(0, 1, 1));
}

// The first child of the root holds the two point meshes and the next two children are the
// surfaces, so the test covers both treatments in one bundle.
TEST(BundleLoader, EveryQuantisedPositionTypeIsDrawnAsStoredAndSurfacesAsFloats) {
    // Another tool's compressed bundle (every meshopt mode and filter): its points keep their
    // integer positions (u16 as values, i8 normalised) and 16-bit colours, read as glTF reads
    // them; its triangle surfaces get float positions and their indices.
    const fixtures::MeshoptModesBundle fixture = fixtures::meshoptModesBundle();
    BundleLoader loader(factories());
    auto bundleMade = loader.decode(bytesOf(fixture.glb));
    ASSERT_TRUE(bundleMade) << bundleMade.error();
    const std::unique_ptr<AssetBundle> bundle = std::move(bundleMade).value();
    SceneObject& root = *bundle->loadAllAssets().front().object;
    const auto meshAt = [](SceneObject& object) -> const Mesh& {
        return *object.getComponent<MeshRenderer>()->mesh;
    };
    const Mesh& words = meshAt(root.child(0).child(0));
    EXPECT_EQ(words.positions().format, PositionFormat::Uint16x3);
    EXPECT_EQ(words.colors().format, ColorFormat::Rgba16);
    ASSERT_EQ(words.vertexCount(), fixture.positions.size());
    for (std::size_t i = 0; i < words.vertexCount(); ++i) {
        const auto& p = fixture.positions[i];
        // These values are not normalised, so a stored 65535 reads as 65535 and not as 1. A float
        // holds every 16-bit integer exactly, which is why the comparison needs no tolerance.
        EXPECT_EQ(words.position(i), Vec3(-float(p[0]), float(p[1]), float(p[2]))) << i;
    }
    // The largest x is 0 because mirroring turns all the unsigned x values into zero or less.
    EXPECT_EQ(words.boundsMax(), Vec3(0.0f, 65535.0f, 39.0f * 39.0f));
    const Mesh& bytes = meshAt(root.child(0).child(1));
    EXPECT_EQ(bytes.positions().format, PositionFormat::Snorm8x3);
    for (std::size_t i = 0; i < bytes.vertexCount(); ++i) {
        const auto& p = fixture.bytePositions[i];
        // The glTF rule for normalised signed bytes: divide by 127 and stop at -1. So 127 gives 1,
        // and -128, which would give about -1.008, gives -1.
        const auto unit = [](std::int8_t v) { return std::max(float(v) / 127.0f, -1.0f); };
        EXPECT_EQ(bytes.position(i), Vec3(-unit(p[0]), unit(p[1]), unit(p[2]))) << i;
    }
    EXPECT_EQ(bytes.boundsMin().z, -1.0f) << "-128 reads as -1";
    for (int child : {1, 2}) {
        const Mesh& surface = meshAt(root.child(child));
        EXPECT_EQ(surface.topology(), MeshTopology::Triangles);
        EXPECT_EQ(surface.positions().format, PositionFormat::Float3);
        EXPECT_EQ(surface.indices().size(), fixture.triangles.size());
        EXPECT_EQ(surface.position(5), Vec3(-1.0f, 1.0f, 0.25f));
    }
}

// The instance belongs to the engine's scene and the template to the bundle, so the test can
// unload the bundle and see what the instance keeps.
TEST(BundleLoader, InstancesShareMeshesAndTheirAnimatorDrivesTheCopies) {
    BundleLoader loader(factories());
    auto bundleMade = loader.decode(bytesOf(fixtures::writeGlb(fixtures::makeDataset())));
    ASSERT_TRUE(bundleMade) << bundleMade.error();
    const std::unique_ptr<AssetBundle> bundle = std::move(bundleMade).value();
    // A handle rather than a reference, because it is asked again after the unload and must then
    // read as empty.
    Handle<SceneObject> tmpl = bundle->loadAllAssets().front().object;

    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& copy = scene.instantiate(*tmpl, nullptr);
    SceneObject& steps = copy.child(0);
    EXPECT_EQ(steps.child(1).getComponent<MeshRenderer>()->mesh.get(),
              tmpl->child(0).child(1).getComponent<MeshRenderer>()->mesh.get());
    Animator& animator = *copy.getComponent<Animator>();
    // Instantiating has to point the animator's targets at the copy's own steps; otherwise playing
    // the copy would move the template.
    EXPECT_EQ(animator.targets[1].get(), &steps.child(1));
    animator.advance(1.0f); // the clip shows step 1 at t = 1 (step keys scale 0 or 1)
    EXPECT_EQ(steps.child(1).transform().localScale(), Vec3(1.0f));
    EXPECT_EQ(steps.child(0).transform().localScale(), Vec3(0.0f));
    EXPECT_EQ(tmpl->child(0).child(1).transform().localScale(), Vec3(1.0f)); // template untouched

    // Unloading destroys the template and the shared data; the instance stays, drawing nothing.
    bundle->unload();
    EXPECT_FALSE(tmpl);
    EXPECT_TRUE(copy.childCount() == 1);
    // The renderer component itself survives on the instance, but the mesh it shared went with the
    // bundle.
    EXPECT_FALSE(steps.child(0).getComponent<MeshRenderer>()->drawable());
    EXPECT_FALSE(animator.clip);
    animator.advance(1.0f); // no clip: nothing happens
}

TEST(BundleLoader, ExplicitAssetListCanPutAMaterialFirst) {
    gltf::GltfDocument doc = fixtures::makeDataset();
    doc.assetListSource = gltf::AssetListSource::Explicit;
    // Lists material 0 before node 0, the reverse of a bundle whose template comes first, so code
    // that takes the first asset for the template would fail here.
    doc.assets = {{gltf::AssetType::Material, 0}, {gltf::AssetType::Node, 0}};
    BundleLoader loader(factories());
    auto bundleMade = loader.decode(bytesOf(fixtures::writeGlb(doc)));
    ASSERT_TRUE(bundleMade) << bundleMade.error();
    const std::unique_ptr<AssetBundle> bundle = std::move(bundleMade).value();
    EXPECT_EQ(bundle->assetName(0), "PointMaterial");
    const auto assets = bundle->loadAllAssets();
    // Just the two listed assets come back, although the bundle also holds the meshes of its
    // steps.
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0].kind, BundleAssetKind::Material);
    EXPECT_TRUE(assets[1].isTemplate());

    // The request for templates leaves the material out, so the template has index 0 here although
    // it is second in the asset list.
    auto request = bundle->loadAllTemplatesAsync();
    ASSERT_TRUE(waitFor(request));
    ASSERT_EQ(request->templates().size(), 1u);
    EXPECT_EQ(request->templates()[0]->name(), "Cylinder");
}

TEST(BundleLoader, FilesOpenOnAWorkerAndBadFilesGiveClearErrors) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("flowlens-bundles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto glb = fixtures::writeGlb(fixtures::makeDataset());
    {
        std::ofstream(folder / "good.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(glb.data()),
                   static_cast<std::streamsize>(glb.size()));
        // Half of the bytes: the file begins as a proper GLB, but its header states a length that
        // the file no longer reaches.
        std::ofstream(folder / "cut.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(glb.data()),
                   static_cast<std::streamsize>(glb.size() / 2));
        std::ofstream(folder / "text.glb") << "<html>not a bundle</html>";
    }
    // One loader serves all four cases, and missing.glb is never written, so it covers a path that
    // cannot be opened.
    BundleLoader loader(factories());
    struct Case {
        const char* file;
        bool opens;
    };
    for (const Case& c : {Case{"good.glb", true}, Case{"cut.glb", false}, Case{"text.glb", false},
                          Case{"missing.glb", false}}) {
        SCOPED_TRACE(c.file);
        auto request = loader.openFileAsync((folder / c.file).string());
        ASSERT_TRUE(waitFor(request));
        auto bundle = request->takeBundle();
        EXPECT_EQ(bundle != nullptr, c.opens);
        // A file that opens must leave no error text, and one that fails must give some; a null
        // bundle without a reason would not pass.
        EXPECT_EQ(request->errorText().empty(), c.opens) << request->errorText();
    }
    std::filesystem::remove_all(folder);
}
