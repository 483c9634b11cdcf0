/*
 * Turns a parsed glTF document into engine objects: textures, materials, meshes, clips and object
 * templates. create() and createStepped() first refuse what cannot be built; buildAll() then makes
 * everything once, on the caller's thread or on a worker, and the load methods hand out handles to
 * it. A stepped bundle starts with meshes that lack vertex data, which bindStep() fills and
 * releaseStep() drops as the stream asks. The bundle owns all it builds, and unload() stops the
 * stream and the worker before it destroys any of it. `m_buildMutex`, `m_unloaded` and
 * `m_templatesMade` coordinate these paths.
 */
#include "platform/assets/AssetBundle.h"

#include "platform/assets/AnimationClip.h"
#include "platform/assets/Animator.h"
#include "platform/assets/DatasetFields.h"
#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/assets/StepTime.h"
#include "platform/assets/Texture.h"
#include "platform/assets/TimeStepData.h"
#include "platform/assets/gltf/ImageDecoder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

namespace flowlens {

// A scene object's name goes before an asset's. An entry whose handles both give null has the
// empty name.
std::string BundleAsset::name() const {
    if (const SceneObject* o = object.get()) {
        return o->name();
    }
    if (const Asset* a = asset.get()) {
        return a->name();
    }
    return "";
}

AssetBundle::AssetBundle(gltf::GltfDocument document, BundleComponentFactories factories)
    : m_document(std::move(document)), m_factories(std::move(factories)) {
    // The list is derived only when the document did not state one itself; a list stated as empty
    // stays empty, and the bundle then offers no assets.
    if (m_document.assets.empty() && m_document.assetListSource == gltf::AssetListSource::Derived) {
        m_document.assets = m_document.derivedAssets();
    }
}

// The worker and the stream's callbacks use this object through plain pointers, so both have to be
// stopped before the members go.
AssetBundle::~AssetBundle() {
    unload();
}

namespace {

// Whether the bundle can be made by this program within `limits`: the error text when not.
std::optional<std::string> checkBundle(const gltf::GltfDocument& document,
                                       const BundleComponentFactories& factories,
                                       const BundleLimits& limits) {
    // buildAll() looks up the factory of every component that is not built in without a fallback.
    // Refusing the bundle here is what makes that lookup succeed.
    for (const auto& node : document.nodes) {
        for (const auto& component : node.components) {
            const bool builtIn = component.kind == gltf::ComponentKind::Animator ||
                                 component.kind == gltf::ComponentKind::PlaneClipping;
            if (!builtIn && factories.count(component.kind) == 0) {
                return std::string("The bundle's node \"") + node.name + "\" has a " +
                       gltf::componentKindName(component.kind) +
                       " component, which this program cannot make";
            }
        }
    }
    // Each image a texture uses is decoded once (however many textures use it): its pixels are
    // what loading costs, told by the image's header before any is decoded. An image that cannot
    // be read costs nothing: its textures get the plain fill.
    std::vector<bool> used(document.images.size(), false);
    std::uint64_t pixels = 0;
    for (const auto& texture : document.textures) {
        // An image index outside the document is passed over here and gives a plain texture in
        // buildAll(). Three textures sharing one 1024 × 1024 image add 1,048,576 pixels once, not
        // three times.
        if (!texture.image || *texture.image >= used.size() || used[*texture.image]) {
            continue;
        }
        used[*texture.image] = true;
        if (const auto size = gltf::probeImage(document.images[*texture.image])) {
            // Both factors are widened before the multiplication: 65,536 × 65,536 is 2^32, which
            // no longer fits in 32 bits and would slip under the limit as 0.
            pixels += static_cast<std::uint64_t>(size.value().width) *
                      static_cast<std::uint64_t>(size.value().height);
        }
    }
    if (pixels > limits.maxDecodedPixels) {
        return "The bundle's images hold " + std::to_string(pixels) +
               " pixels when decoded; at most " + std::to_string(limits.maxDecodedPixels) +
               " are loaded";
    }
    return std::nullopt;
}

} // namespace

Result<std::unique_ptr<AssetBundle>> AssetBundle::create(gltf::GltfDocument document,
                                                         const BundleComponentFactories& factories,
                                                         const BundleLimits& limits) {
    if (auto refused = checkBundle(document, factories, limits)) {
        return failure(*refused);
    }
    // The document is moved only after the check has read it. Nothing is decoded or built yet;
    // that waits for the first load call.
    return std::unique_ptr<AssetBundle>(new AssetBundle(std::move(document), factories));
}

Result<std::unique_ptr<AssetBundle>>
AssetBundle::createStepped(std::shared_ptr<gltf::GlbHead> head, std::shared_ptr<RangeSource> source,
                           PostJob post, const BundleComponentFactories& factories,
                           const BundleLimits& limits) {
    if (auto refused = checkBundle(head->document(), factories, limits)) {
        return failure(*refused);
    }
    // The bundle's own document stays empty here, since the parsed one belongs to the head that is
    // stored next.
    std::unique_ptr<AssetBundle> bundle(new AssetBundle(gltf::GltfDocument{}, factories));
    bundle->m_head = std::move(head);
    bundle->m_stream = std::make_shared<StepStream>(bundle->m_head, std::move(source),
                                                    std::move(post), limits.stepWindow);
    AssetBundle* self = bundle.get();
    // The callbacks hold a plain pointer, not ownership, so the stream does not keep the bundle
    // alive. In return unload() has to stop the stream before it clears the meshes they write to.
    bundle->m_stream->connect(
        [self](const gltf::DecodedStep& step) { return self->bindStep(step); },
        [self](std::size_t step) { self->releaseStep(step); });
    return bundle;
}

std::size_t AssetBundle::assetCount() const {
    return document().assets.size();
}

// Reads the name from the document, so it works before anything is built. The index counts in the
// same order as the list that loadAllAssets() returns, because buildAll() adds one entry for each
// reference.
std::string AssetBundle::assetName(std::size_t index) const {
    const gltf::GltfDocument& doc = document();
    if (index >= doc.assets.size()) {
        throw IndexError("Asset " + std::to_string(index) + " of a bundle with " +
                         std::to_string(doc.assets.size()) + " assets");
    }
    const gltf::AssetRef& ref = doc.assets[index];
    switch (ref.type) {
    case gltf::AssetType::Node:
        return doc.nodes[ref.index].name;
    case gltf::AssetType::Material:
        return doc.materials[ref.index].name;
    case gltf::AssetType::Texture:
        return doc.textures[ref.index].name;
    }
    return "";
}

namespace {

// The view points at the accessor's bytes and steps by its stride, so interleaved colours need no
// copy. A layout other than three or four components of the listed types gives an empty view, and
// the mesh is then set up without colours.
ColorView colorViewOf(const gltf::AccessorView& a) {
    const std::byte* data = a.elementData(0);
    using gltf::ComponentType;
    using gltf::ElementType;
    if (a.componentType() == ComponentType::UnsignedByte) {
        if (a.elementType() == ElementType::Vec4) {
            return ColorView{data, a.stride(), ColorFormat::Rgba8};
        }
        if (a.elementType() == ElementType::Vec3) {
            return ColorView{data, a.stride(), ColorFormat::Rgb8};
        }
    }
    if (a.componentType() == ComponentType::UnsignedShort) {
        if (a.elementType() == ElementType::Vec4) {
            return ColorView{data, a.stride(), ColorFormat::Rgba16};
        }
        if (a.elementType() == ElementType::Vec3) {
            return ColorView{data, a.stride(), ColorFormat::Rgb16};
        }
    }
    if (a.componentType() == ComponentType::Float) {
        if (a.elementType() == ElementType::Vec4) {
            return ColorView{data, a.stride(), ColorFormat::RgbaFloat};
        }
        if (a.elementType() == ElementType::Vec3) {
            return ColorView{data, a.stride(), ColorFormat::RgbFloat};
        }
    }
    return ColorView{};
}

// The reader has checked that POSITION is a float or 8- or 16-bit integer VEC3.
PositionFormat positionFormatOf(const gltf::AccessorView& a) {
    using gltf::ComponentType;
    // Normalized integers stand for fractions and plain ones for themselves: an unsigned 16-bit
    // 65535 is 1.0 in the first case and 65535.0 in the second. Mixing the two up would change the
    // size of the mesh by that factor.
    const bool normalized = a.normalization() == gltf::Normalization::Normalized;
    switch (a.componentType()) {
    case ComponentType::UnsignedShort:
        return normalized ? PositionFormat::Unorm16x3 : PositionFormat::Uint16x3;
    case ComponentType::Short:
        return normalized ? PositionFormat::Snorm16x3 : PositionFormat::Sint16x3;
    case ComponentType::UnsignedByte:
        return normalized ? PositionFormat::Unorm8x3 : PositionFormat::Uint8x3;
    case ComponentType::Byte:
        return normalized ? PositionFormat::Snorm8x3 : PositionFormat::Sint8x3;
    default:
        return PositionFormat::Float3;
    }
}

// Gives `mesh` the data of its primitive's accessors. Positions not read yet (a time step of a
// bundle read by ranges) give the count and the bounds alone.
void attachVertexData(Mesh& mesh, MeshTopology topology, const gltf::AccessorView& positions,
                      const gltf::AccessorView* colorAccessor,
                      const gltf::AccessorView* indexAccessor) {
    const PositionFormat format = positionFormatOf(positions);
    ColorView colors;
    // With fewer colours than positions, such as 99 for 100 points, the last points would read
    // past the colour data, so the mesh gets no colours at all. Surplus colours do no harm.
    if (colorAccessor && colorAccessor->bound() && colorAccessor->count() >= positions.count()) {
        colors = colorViewOf(*colorAccessor);
    }
    // The meshes of a time step come through here again at each bind, with mirroring still on from
    // the last call. Turning it off first gives each call the same starting state, and both ways
    // out turn it on again.
    mesh.setMirrorX(false);
    if (!positions.bound()) {
        // A time step not read yet: its count and bounds now, its data when the step is read.
        const auto& lo = positions.statedMin();
        const auto& hi = positions.statedMax();
        // The stated limits are raw component values and have to be converted like the positions
        // themselves. Without three of them the corner is (0, 0, 0), so such a step has a box of
        // no size at the origin until its data arrives.
        const auto read = [format](const std::vector<float>& v) {
            return v.size() == 3
                       ? Vec3(positionComponent(v[0], format), positionComponent(v[1], format),
                              positionComponent(v[2], format))
                       : Vec3(0.0f);
        };
        // Returning after this leaves the indices out too; they are set when bindStep() calls
        // again with accessors that have data.
        mesh.setVertexData(nullptr, positions.count(),
                           PositionView{nullptr, positions.stride(), format}, ColorView{}, read(lo),
                           read(hi));
        mesh.setMirrorX(true);
        return;
    }
    if (format != PositionFormat::Float3 && topology != MeshTopology::Points) {
        // Triangles are drawn from floats: a quantised surface's positions are read into a
        // copy of its own (small beside a dataset's points).
        auto owned = std::make_shared<std::vector<Vec3>>(positions.count());
        for (std::size_t i = 0; i < positions.count(); ++i) {
            (*owned)[i] = positions.vec3(i);
        }
        // The view is taken while `owned` still holds the pointer. Moving the shared pointer into
        // the mesh does not move the vector's buffer, so the address stays valid. The stride is
        // now that of tightly packed Vec3 values, not the file's.
        const PositionView view{reinterpret_cast<const std::byte*>(owned->data()), sizeof(Vec3),
                                PositionFormat::Float3};
        mesh.setVertexData(std::move(owned), positions.count(), view, colors);
    } else if (positions.statedMin().size() == 3) {
        // The views point into the file's bytes, which the mesh keeps alive: no copy. The bounds
        // come from the accessor's min/max when the file states them (the reader checked them),
        // stated raw and read as the mesh reads its positions.
        const PositionView view{positions.elementData(0), positions.stride(), format};
        const auto& lo = positions.statedMin();
        const auto& hi = positions.statedMax();
        const auto read = [format](const std::vector<float>& v) {
            return Vec3(positionComponent(v[0], format), positionComponent(v[1], format),
                        positionComponent(v[2], format));
        };
        mesh.setVertexData(positions.bytes(), positions.count(), view, colors, read(lo), read(hi));
    } else {
        const PositionView view{positions.elementData(0), positions.stride(), format};
        mesh.setVertexData(positions.bytes(), positions.count(), view, colors);
    }
    if (indexAccessor && indexAccessor->bound()) {
        const gltf::AccessorView& idx = *indexAccessor;
        std::vector<std::uint32_t> indices;
        indices.reserve(idx.count());
        for (std::size_t i = 0; i < idx.count(); ++i) {
            const std::uint32_t v = idx.unsignedValue(i);
            // An index equal to or above the vertex count names no vertex and would make drawing
            // read outside the position data.
            if (v < positions.count()) {
                indices.push_back(v);
            }
        }
        // Cuts the list to whole triples: 10 remaining indices become 9.
        indices.resize(indices.size() - indices.size() % 3);
        mesh.setIndices(std::move(indices));
    }
    mesh.setMirrorX(true);
}

// Gives `mesh` the stored fields of its primitive (a dataset of several fields), by their
// place: the groups "_FIELDS0", "_FIELDS1", ... with the primitive's ranges. A group not read yet
// (a step of a bundle read by ranges) leaves its fields without values.
template <class View>
void attachFields(Mesh& mesh, const gltf::Primitive& primitive, std::size_t count,
                  const View& view) {
    if (primitive.fieldRanges.empty()) {
        return;
    }
    std::vector<FieldView> fields;
    gltf::SharedBytes storage;
    // The fields' width is that of the first group's components.
    const gltf::AccessorView* firstGroup =
        view(primitive.attribute(gltf::fieldGroupAttributeName(0)));
    // The width decides how many fields share a group, four bytes or two 16-bit values, and so
    // where field k lies. When the first group is missing, bytes are assumed.
    const gltf::ComponentType width =
        firstGroup ? firstGroup->componentType() : gltf::ComponentType::UnsignedByte;
    for (std::size_t k = 0; k < primitive.fieldRanges.size(); ++k) {
        const gltf::FieldPlace place = gltf::fieldPlace(k, width);
        const gltf::AccessorView* a =
            view(primitive.attribute(gltf::fieldGroupAttributeName(place.group)));
        FieldView field;
        if (a && a->bound()) {
            const bool byte = a->componentType() == gltf::ComponentType::UnsignedByte &&
                              a->elementType() == gltf::ElementType::Vec4;
            const bool shortValue = a->componentType() == gltf::ComponentType::UnsignedShort &&
                                    a->elementType() == gltf::ElementType::Vec2;
            // A group is used only if it has the same width as the first one, is normalized and
            // covers every vertex. Otherwise the places computed from the width would be wrong or
            // the reads would run past its end.
            if (a->componentType() == width && (byte || shortValue) &&
                a->normalization() == gltf::Normalization::Normalized && a->count() >= count) {
                // The start is moved to the field's own component within the group: component 3 of
                // a byte group begins 3 bytes in, component 1 of a 16-bit group 2 bytes in. The
                // stride still steps over the whole group.
                field = FieldView{a->elementData(0) + place.component * (byte ? 1 : 2), a->stride(),
                                  byte ? FieldFormat::Unorm8 : FieldFormat::Unorm16,
                                  primitive.fieldRanges[k][0], primitive.fieldRanges[k][1]};
                if (!storage) {
                    storage = a->bytes();
                }
            }
        }
        // A field without usable data is added as an empty view, so that field k keeps position k
        // and later fields do not move up.
        fields.push_back(field);
    }
    mesh.setFields(std::move(storage), std::move(fields));
}

// Gives null for what cannot be drawn: other modes than points and triangles, no positions, or
// none that are three-component. An accessor whose data is not read yet still gives a mesh,
// because its count is known.
std::unique_ptr<Mesh> buildMesh(const gltf::GltfDocument& doc, const gltf::Mesh& source,
                                const gltf::Primitive& primitive, std::size_t index) {
    MeshTopology topology;
    if (primitive.mode == gltf::PrimitiveMode::Points) {
        topology = MeshTopology::Points;
    } else if (primitive.mode == gltf::PrimitiveMode::Triangles) {
        topology = MeshTopology::Triangles;
    } else {
        return nullptr; // lines and strips are not drawn
    }
    const auto positionIndex = primitive.attribute("POSITION");
    if (!positionIndex) {
        return nullptr;
    }
    const gltf::AccessorView& positions = doc.accessors[*positionIndex];
    if (positions.elementType() != gltf::ElementType::Vec3 || positions.empty()) {
        return nullptr;
    }
    std::string name = source.name.empty() ? "Mesh" : source.name;
    // Only later primitives get a number, so the third primitive of "Rock" is named "Rock (2)" and
    // the first keeps the plain name.
    if (index > 0) {
        name += " (" + std::to_string(index) + ")";
    }
    auto mesh = std::make_unique<Mesh>(name, topology);
    mesh->setLevelOrdered(source.pointLevels && topology == MeshTopology::Points);
    const auto accessor = [&](std::optional<std::size_t> i) {
        return i ? &doc.accessors[*i] : nullptr;
    };
    attachVertexData(*mesh, topology, positions, accessor(primitive.attribute("COLOR_0")),
                     accessor(primitive.indices));
    attachFields(*mesh, primitive, positions.count(), accessor);
    return mesh;
}

} // namespace

void AssetBundle::buildAll() {
    // A second caller waits here until the first has finished, then finds `m_built` set and
    // returns with everything in place. After an unload nothing is built any more.
    std::lock_guard lock(m_buildMutex);
    if (m_built || m_unloaded) {
        return;
    }
    m_built = true;
    const gltf::GltfDocument& doc = document();

    // One decoded copy of each image, shared by the textures that use it (create() checked what
    // they cost together).
    std::map<std::size_t, std::shared_ptr<const std::vector<std::uint8_t>>> decodedImages;
    std::map<std::size_t, gltf::ImageSize> imageSizes;
    std::vector<Texture*> textures;
    for (const auto& t : doc.textures) {
        std::unique_ptr<Texture> texture;
        if (t.image && *t.image < doc.images.size()) {
            auto found = decodedImages.find(*t.image);
            if (found == decodedImages.end()) {
                auto decoded = gltf::decodeImage(doc.images[*t.image], gltf::RowOrder::BottomFirst);
                std::shared_ptr<const std::vector<std::uint8_t>> pixels;
                if (decoded) {
                    imageSizes[*t.image] = {decoded.value().width, decoded.value().height};
                    pixels = std::make_shared<const std::vector<std::uint8_t>>(
                        std::move(decoded.value().rgba));
                }
                // A failed decode is stored as null as well, so that other textures using the same
                // image do not try it again.
                found = decodedImages.emplace(*t.image, std::move(pixels)).first;
            }
            if (found->second) {
                const gltf::ImageSize size = imageSizes[*t.image];
                texture = std::make_unique<Texture>(t.name, size.width, size.height, found->second);
                texture->apply();
            }
        }
        if (!texture) {
            // A texture without pixels still gets an object. Materials and asset references find
            // textures by their index in the document, so leaving one out would shift all that
            // follow.
            texture = std::make_unique<Texture>(t.name, 1, 1);
        }
        textures.push_back(texture.get());
        m_textures.push_back(std::move(texture));
    }

    std::vector<Material*> materials;
    for (const auto& m : doc.materials) {
        auto material = std::make_unique<Material>(
            m.name, m.shader.empty() ? std::string("Standard") : m.shader);
        material->setColor(Color{m.baseColor.r, m.baseColor.g, m.baseColor.b, m.baseColor.a});
        for (const auto& [key, value] : m.floats) {
            // Properties are copied under the names the document gives them, after the base colour
            // has been set.
            material->setFloat(key, value);
        }
        for (const auto& [key, value] : m.colors) {
            material->setColor(key, Color{value.r, value.g, value.b, value.a});
        }
        if (m.baseColorTexture && *m.baseColorTexture < textures.size()) {
            material->setTexture("_MainTex", Handle<Texture>(textures[*m.baseColorTexture]));
        }
        materials.push_back(material.get());
        m_materials.push_back(std::move(material));
    }

    // One engine mesh per drawable primitive; the material of each primitive beside it.
    struct MeshPart {
        Mesh* mesh;
        Material* material;
        const gltf::Primitive* primitive;
    };
    // Primitives that cannot be drawn leave gaps, so a flat mesh list would not match the
    // document's indices. One list per document mesh keeps the node's mesh index usable.
    std::vector<std::vector<MeshPart>> meshParts(doc.meshes.size());
    for (std::size_t mi = 0; mi < doc.meshes.size(); ++mi) {
        const auto& source = doc.meshes[mi];
        for (std::size_t pi = 0; pi < source.primitives.size(); ++pi) {
            const auto& primitive = source.primitives[pi];
            auto mesh = buildMesh(doc, source, primitive, pi);
            if (!mesh) {
                continue;
            }
            Material* material = primitive.material && *primitive.material < materials.size()
                                     ? materials[*primitive.material]
                                     : nullptr;
            // The primitive is kept by address, and for stepped bundles `m_stepMeshes` holds it
            // long after this method ends. The document therefore has to stay in place and
            // unchanged while steps can be bound.
            meshParts[mi].push_back({mesh.get(), material, &primitive});
            m_meshes.push_back(std::move(mesh));
        }
    }

    // Clips: each channel targets an entry of the clip's own node list.
    std::vector<AnimationClip*> clips;
    std::vector<std::vector<std::size_t>> clipNodes(doc.animations.size());
    for (std::size_t ai = 0; ai < doc.animations.size(); ++ai) {
        const auto& animation = doc.animations[ai];
        auto clip = std::make_unique<AnimationClip>(animation.name);
        for (const auto& c : animation.channels) {
            auto& nodes = clipNodes[ai];
            // Nodes are numbered in the order in which the clip first mentions them. Channels on
            // nodes 7, 3 and 7 give the list {7, 3} and the targets 0, 1 and 0.
            auto found = std::find(nodes.begin(), nodes.end(), c.node);
            if (found == nodes.end()) {
                nodes.push_back(c.node);
                found = nodes.end() - 1;
            }
            AnimationChannel channel;
            channel.target = static_cast<int>(found - nodes.begin());
            channel.path = c.path == gltf::AnimationPath::Translation ? AnimationPath::Translation
                           : c.path == gltf::AnimationPath::Rotation  ? AnimationPath::Rotation
                                                                      : AnimationPath::Scale;
            channel.interpolation = c.interpolation == gltf::Interpolation::Step
                                        ? Interpolation::Step
                                        : Interpolation::Linear;
            const bool cubic = c.interpolation == gltf::Interpolation::CubicSpline;
            const std::size_t width = channel.path == AnimationPath::Rotation ? 4 : 3;
            channel.times = c.times;
            for (std::size_t k = 0; k < c.times.size(); ++k) {
                // A cubic key stores three entries, in-tangent, value and out-tangent, and only
                // the middle one is taken: key 2 reads entry 7. The tangents are dropped and the
                // channel is played as linear.
                const std::size_t vi = cubic ? k * 3 + 1 : k;
                // Ends the copy when the document holds fewer values than key times, instead of
                // reading past them.
                if (vi >= c.values.size()) {
                    break;
                }
                for (std::size_t i = 0; i < width; ++i) {
                    channel.values.push_back(c.values[vi][static_cast<glm::length_t>(i)]);
                }
            }
            clip->channels.push_back(std::move(channel));
        }
        clips.push_back(clip.get());
        m_clips.push_back(std::move(clip));
    }

    std::vector<SceneObject*> objectOfNode(doc.nodes.size(), nullptr);
    struct PendingAnimator {
        Animator* animator;
        std::size_t animation;
    };
    std::vector<PendingAnimator> animators;
    // Builds one node and then its children. It is a std::function because a lambda cannot
    // otherwise call itself by name. The clips, materials and meshes it refers to by index have to
    // exist already, which fixes the order of the blocks above.
    std::function<void(SceneObject&, std::size_t, std::size_t)> fill = [&](SceneObject& object,
                                                                           std::size_t nodeIndex,
                                                                           std::size_t depth) {
        const gltf::Node& node = doc.nodes[nodeIndex];
        objectOfNode[nodeIndex] = &object;
        object.transform().setLocalPosition(node.translation);
        object.transform().setLocalRotation(node.rotation);
        object.transform().setLocalScale(node.scale);
        if (node.mesh && *node.mesh < meshParts.size()) {
            const auto& parts = meshParts[*node.mesh];
            for (std::size_t i = 0; i < parts.size(); ++i) {
                // The first part sits on the node's object; each further part gets a child of its
                // own with its own renderer. These children are made before the node's real
                // children and so come first when children are counted by index.
                SceneObject& holder = i == 0 ? object : object.createChild(parts[i].mesh->name());
                auto& renderer = holder.addComponent<MeshRenderer>();
                renderer.mesh = Handle<Mesh>(parts[i].mesh);
                // A primitive without a material leaves this handle empty, so users of the
                // renderer have to test it.
                renderer.sharedMaterial = Handle<Material>(parts[i].material);
            }
        }
        if (node.time) {
            object.addComponent<StepTime>().seconds = *node.time;
        }
        if (!node.fields.empty()) {
            auto& listed = object.addComponent<DatasetFields>();
            for (const gltf::FieldInfo& field : node.fields) {
                listed.fields.push_back({field.name, field.unit, field.range[0], field.range[1]});
            }
        }
        for (const auto& component : node.components) {
            switch (component.kind) {
            case gltf::ComponentKind::Animator: {
                auto& animator = object.addComponent<Animator>();
                for (const auto& [key, value] : component.floats) {
                    // The document's values replace the Animator's defaults, so a stored
                    // "AnimationSpeed" takes the place of 1.0.
                    animator.setFloat(key, value);
                }
                if (component.animation && *component.animation < clips.size()) {
                    animator.clip = Handle<AnimationClip>(clips[*component.animation]);
                    // The targets cannot be filled yet, because the clip may move nodes whose
                    // objects are made later in the walk. The animator is noted and completed
                    // after all templates exist.
                    animators.push_back({&animator, *component.animation});
                }
                break;
            }
            case gltf::ComponentKind::PlaneClipping:
                object.addComponent<PlaneClipping>();
                break;
            default:
                m_factories.at(component.kind)(object);
                break;
            }
        }
        // Bounds the recursion, so that a very deep chain of nodes cannot exhaust the stack. A
        // node at depth 128 is still made with its components, but its children are not.
        if (depth >= 128) {
            return;
        }
        for (std::size_t child : node.children) {
            if (child < doc.nodes.size()) {
                fill(object.createChild(doc.nodes[child].name), child, depth + 1);
            }
        }
    };

    for (const auto& ref : doc.assets) {
        BundleAsset entry;
        switch (ref.type) {
        case gltf::AssetType::Node: {
            auto root = std::make_unique<SceneObject>(doc.nodes[ref.index].name);
            fill(*root, ref.index, 0);
            entry.kind = BundleAssetKind::Template;
            // The entry holds only a handle, while `m_templates` owns the object. Moving the
            // unique pointer afterwards does not change the object's address.
            entry.object = Handle<SceneObject>(*root);
            m_templates.push_back(std::move(root));
            break;
        }
        case gltf::AssetType::Material:
            entry.kind = BundleAssetKind::Material;
            entry.asset = Handle<Asset>(materials[ref.index]);
            break;
        case gltf::AssetType::Texture:
            entry.kind = BundleAssetKind::Texture;
            entry.asset = Handle<Asset>(textures[ref.index]);
            break;
        }
        m_assets.push_back(std::move(entry));
    }
    for (const auto& pending : animators) {
        for (std::size_t node : clipNodes[pending.animation]) {
            // The targets follow the clip's node list entry by entry, since channels address them
            // by position. A node that belongs to no template gives an empty handle, which keeps
            // the later positions right.
            pending.animator->targets.emplace_back(node < objectOfNode.size() ? objectOfNode[node]
                                                                              : nullptr);
        }
    }
    if (m_stream) {
        // Read a step at a time: each step's meshes are filled when its data arrives, and each
        // step tells the animation whether it is there.
        const std::vector<std::size_t>& steps = doc.nodes[m_head->index().container].children;
        m_stepMeshes.assign(steps.size(), {});
        for (std::size_t k = 0; k < steps.size(); ++k) {
            // Collects the meshes of the whole subtree, not just of the step's root node. `node`
            // refers into the document, so changing the stack while it is in use is harmless.
            std::vector<std::size_t> stack{steps[k]};
            while (!stack.empty()) {
                const gltf::Node& node = doc.nodes[stack.back()];
                stack.pop_back();
                if (node.mesh && *node.mesh < meshParts.size()) {
                    for (const MeshPart& part : meshParts[*node.mesh]) {
                        m_stepMeshes[k].push_back({part.mesh, part.primitive});
                    }
                }
                stack.insert(stack.end(), node.children.begin(), node.children.end());
            }
            if (SceneObject* step = objectOfNode[steps[k]]) {
                auto& data = step->addComponent<TimeStepData>();
                data.index = k;
                data.window = m_stream;
            }
        }
    }
    // Has to come last. The release store pairs with the acquire load in bindStep(): a thread that
    // sees true there also sees the finished meshes and step lists.
    m_templatesMade.store(true, std::memory_order_release);
}

bool AssetBundle::bindStep(const gltf::DecodedStep& step) {
    if (m_unloaded || step.step >= m_stepMeshes.size()) {
        // Before the templates are made the step list is empty, so the answer is false, meaning
        // not taken, unless the bundle is already unloaded. Afterwards a step that has no place
        // here counts as done.
        return !m_templatesMade.load(std::memory_order_acquire) ? m_unloaded : true;
    }
    if (!m_templatesMade.load(std::memory_order_acquire)) {
        return false;
    }
    const gltf::GltfDocument& doc = document();
    std::unordered_map<std::size_t, const gltf::AccessorView*> bound;
    for (const auto& [accessor, view] : step.accessors) {
        bound[accessor] = &view;
    }
    const auto view = [&](std::optional<std::size_t> index) -> const gltf::AccessorView* {
        if (!index) {
            return nullptr;
        }
        const auto found = bound.find(*index);
        // The step's freshly read accessors take the place of the document's, which may have no
        // data. Anything the step does not bring falls back to the document's own accessor. The
        // map points into `step` and is valid only during this call.
        return found != bound.end() ? found->second : &doc.accessors[*index];
    };
    for (const StepMesh& part : m_stepMeshes[step.step]) {
        // Dereferenced below without a test, because buildMesh() makes no mesh for a primitive
        // that lacks positions.
        const gltf::AccessorView* positions = view(part.primitive->attribute("POSITION"));
        attachVertexData(*part.mesh, part.mesh->topology(), *positions,
                         view(part.primitive->attribute("COLOR_0")), view(part.primitive->indices));
        attachFields(*part.mesh, *part.primitive, positions->count(), view);
    }
    return true;
}

void AssetBundle::releaseStep(std::size_t step) {
    if (m_unloaded || step >= m_stepMeshes.size()) {
        return;
    }
    // Only the vertex data goes. The Mesh objects stay, since the renderers of templates refer to
    // them and bindStep() can fill them again.
    for (const StepMesh& part : m_stepMeshes[step]) {
        part.mesh->releaseVertexData();
    }
}

std::vector<BundleAsset> AssetBundle::loadAllAssets() {
    // Waits for a running background load first; buildAll() then returns at once if that load has
    // done the work. For an unloaded bundle the list is empty.
    joinWorker();
    buildAll();
    return m_assets;
}

std::shared_ptr<TemplateLoadRequest> AssetBundle::loadAllTemplatesAsync() {
    auto request = std::make_shared<TemplateLoadRequest>();
    // Assigning to a thread object that is still joinable ends the program, so an earlier worker
    // is joined before `m_worker` is reused. A second request therefore blocks its caller until
    // the first is finished.
    joinWorker();
    auto job = [this, request] {
        buildAll();
        // buildAll() has released the mutex by now, which matters because std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard lock(m_buildMutex);
        for (const auto& asset : m_assets) {
            if (asset.isTemplate()) {
                request->m_templates.push_back(asset.object);
            }
        }
        if (m_unloaded) {
            request->m_error = "The bundle was unloaded";
        }
        // Written after the templates and the error text, with release order, so that a reader
        // that sees the flag with acquire order also sees both.
        request->m_done.store(true, std::memory_order_release);
    };
#ifdef FLOWLENS_LOADS_ON_FRAME_THREAD
    // Here the request is already complete when the caller receives it; in the other branch the
    // caller has to wait for the done flag.
    job();
#else
    m_worker = std::thread(std::move(job));
#endif
    return request;
}

void AssetBundle::joinWorker() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void AssetBundle::unload() {
    if (m_stream) {
        m_stream->stop();
    }
    // Joined before the mutex is taken. A worker inside the job needs that mutex, so holding it
    // while joining would leave both waiting for each other.
    joinWorker();
    std::lock_guard lock(m_buildMutex);
    // From here on buildAll(), bindStep() and releaseStep() do nothing. The step lists are not
    // cleared and still point to meshes destroyed below, so those methods have to test this flag
    // before using them.
    m_unloaded = true;
    m_assets.clear();
    // Instances refer to meshes and materials, templates to everything: templates go first.
    m_templates.clear();
    // The same rule goes on down the list: materials refer to textures and are cleared before
    // them. A repeated call, such as the destructor's after an explicit unload, finds the lists
    // empty.
    m_clips.clear();
    m_meshes.clear();
    m_materials.clear();
    m_textures.clear();
}

} // namespace flowlens
