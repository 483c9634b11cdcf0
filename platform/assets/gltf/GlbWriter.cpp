#include "platform/assets/gltf/GlbWriter.h"

#include "platform/assets/gltf/AtomicFile.h"
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbFormat.h"

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <string>

namespace flowlens::gltf {

namespace {

using Json = nlohmann::json;

struct EncodeError {
    std::string text;
};

[[noreturn]] void fail(std::string text) {
    throw EncodeError{std::move(text)};
}

std::string str(std::size_t v) {
    return std::to_string(v);
}

void checkIndex(std::size_t index, std::size_t limit, const std::string& what,
                const char* listName) {
    if (index >= limit) {
        fail(what + " refers to " + listName + " " + str(index) + ", but the document has " +
             str(limit));
    }
}

// A float as the shortest decimal that reads back as the same float, so that the JSON shows
// 0.01 rather than 0.009999999776482582.
Json number(float value) {
    if (!std::isfinite(value)) {
        fail("the document holds a number that is not finite");
    }
    char text[32];
    auto result = std::to_chars(text, text + sizeof(text), value);
    *result.ptr = '\0';
    const double shortest = std::strtod(text, nullptr);
    return static_cast<float>(shortest) == value ? Json(shortest)
                                                 : Json(static_cast<double>(value));
}

Json numbers(std::initializer_list<float> values) {
    Json out = Json::array();
    for (float v : values) {
        out.push_back(number(v));
    }
    return out;
}

void writeU32(std::vector<std::byte>& out, std::size_t at, std::uint32_t v) {
    std::memcpy(out.data() + at, &v, 4);
}

enum class ViewUse { Plain, VertexAttribute, Indices };

class Encoder {
public:
    Encoder(const GltfDocument& doc, const GlbWriteOptions& options)
        : m_doc(doc), m_options(options) {}

    std::vector<std::byte> run() {
        checkDocument();
        m_json["asset"] = {{"version", "2.0"}, {"generator", "flowlens"}};
        writeAccessors();
        writeImages();
        writeTextures();
        writeMaterials();
        writeMeshes();
        writeNodes();
        writeAnimations();
        m_json["scene"] = 0;
        m_json["scenes"] = Json::array({Json{{"nodes", m_doc.sceneRoots}}});
        if (m_doc.sceneRoots.empty()) {
            m_json["scenes"][0].erase("nodes");
        }
        if (m_doc.assetListSource == AssetListSource::Explicit) {
            Json list = Json::array();
            for (const AssetRef& ref : m_doc.assets) {
                const char* type = ref.type == AssetType::Node       ? "node"
                                   : ref.type == AssetType::Material ? "material"
                                                                     : "texture";
                list.push_back({{"type", type}, {"index", ref.index}});
            }
            m_json["extras"][kExtrasKey]["assets"] = list;
        }
        Json used = Json::array(), required = Json::array();
        if (m_usesUnlit) {
            used.push_back(kUnlitExtension);
        }
        if (m_quantised) {
            used.push_back(kQuantizationExtension);
            required.push_back(kQuantizationExtension);
        }
        if (m_fallbackLength > 0) {
            used.push_back(kMeshoptExtension);
            required.push_back(kMeshoptExtension);
        }
        if (!used.empty()) {
            m_json["extensionsUsed"] = used;
        }
        if (!required.empty()) {
            m_json["extensionsRequired"] = required;
        }
        if (!m_bin.empty() || m_fallbackLength > 0) {
            m_json["buffers"] = Json::array({Json{{"byteLength", m_bin.size()}}});
            if (m_fallbackLength > 0) {
                m_json["buffers"].push_back(
                    {{"byteLength", m_fallbackLength},
                     {"extensions", {{kMeshoptExtension, {{"fallback", true}}}}}});
            }
            m_json["bufferViews"] = m_views;
        }
        if (!m_accessors.empty()) {
            m_json["accessors"] = m_accessors;
        }
        return container();
    }

private:
    // ---- Checks of the document ----

    void checkDocument() {
        const GltfDocument& d = m_doc;
        for (std::size_t i = 0; i < d.accessors.size(); ++i) {
            if (d.accessors[i].empty()) {
                fail("accessor " + str(i) + " is empty");
            }
        }
        for (std::size_t m = 0; m < d.meshes.size(); ++m) {
            if (d.meshes[m].primitives.empty()) {
                fail("mesh " + str(m) + " has no primitives");
            }
            for (std::size_t p = 0; p < d.meshes[m].primitives.size(); ++p) {
                const Primitive& prim = d.meshes[m].primitives[p];
                const std::string what = "mesh " + str(m) + " primitive " + str(p);
                if (prim.attributes.empty()) {
                    fail(what + " has no attributes");
                }
                for (const Attribute& a : prim.attributes) {
                    checkIndex(a.accessor, d.accessors.size(), what + " attribute " + a.name,
                               "accessor");
                    markUse(a.accessor, ViewUse::VertexAttribute);
                    const AccessorView& view = d.accessors[a.accessor];
                    if (a.name != "POSITION") {
                        continue;
                    }
                    const bool quantised = view.componentType() == ComponentType::UnsignedShort &&
                                           view.normalization() == Normalization::Normalized;
                    if (view.elementType() != ElementType::Vec3 ||
                        (view.componentType() != ComponentType::Float && !quantised)) {
                        fail(what + ": POSITION must be a FLOAT or normalized UNSIGNED_SHORT "
                                    "VEC3 accessor");
                    }
                    m_positions.insert(a.accessor);
                    m_quantised = m_quantised || quantised;
                }
                if (prim.indices) {
                    checkIndex(*prim.indices, d.accessors.size(), what + " indices", "accessor");
                    markUse(*prim.indices, ViewUse::Indices);
                }
                if (prim.material) {
                    checkIndex(*prim.material, d.materials.size(), what + " material", "material");
                }
            }
        }
        for (std::size_t i = 0; i < d.materials.size(); ++i) {
            if (d.materials[i].baseColorTexture) {
                checkIndex(*d.materials[i].baseColorTexture, d.textures.size(),
                           "material " + str(i), "texture");
            }
        }
        for (std::size_t i = 0; i < d.textures.size(); ++i) {
            if (d.textures[i].image) {
                checkIndex(*d.textures[i].image, d.images.size(), "texture " + str(i), "image");
            }
        }
        std::vector<int> parents(d.nodes.size(), 0);
        for (std::size_t i = 0; i < d.nodes.size(); ++i) {
            const Node& node = d.nodes[i];
            const std::string what = "node " + str(i);
            for (std::size_t child : node.children) {
                checkIndex(child, d.nodes.size(), what + " child", "node");
                if (child == i || ++parents[child] > 1) {
                    fail("node " + str(child) + " has more than one parent");
                }
            }
            if (node.mesh) {
                checkIndex(*node.mesh, d.meshes.size(), what, "mesh");
            }
            for (const NodeComponent& c : node.components) {
                if (c.animation) {
                    checkIndex(*c.animation, d.animations.size(), what + " Animator", "animation");
                }
            }
        }
        for (std::size_t root : d.sceneRoots) {
            checkIndex(root, d.nodes.size(), "the scene", "node");
            if (parents[root] != 0) {
                fail("scene root node " + str(root) + " has a parent");
            }
        }
        for (std::size_t a = 0; a < d.animations.size(); ++a) {
            for (std::size_t c = 0; c < d.animations[a].channels.size(); ++c) {
                const AnimationChannel& ch = d.animations[a].channels[c];
                const std::string what = "animation " + str(a) + " channel " + str(c);
                checkIndex(ch.node, d.nodes.size(), what, "node");
                const std::size_t perKey = ch.interpolation == Interpolation::CubicSpline ? 3 : 1;
                if (ch.times.empty() || ch.values.size() != ch.times.size() * perKey) {
                    fail(what + " has " + str(ch.values.size()) + " values for " +
                         str(ch.times.size()) + " key times");
                }
                for (std::size_t k = 1; k < ch.times.size(); ++k) {
                    if (!(ch.times[k] >= ch.times[k - 1])) {
                        fail(what + ": key times must not decrease");
                    }
                }
            }
        }
        if (d.assetListSource == AssetListSource::Explicit) {
            for (const AssetRef& ref : d.assets) {
                const std::size_t limit = ref.type == AssetType::Node       ? d.nodes.size()
                                          : ref.type == AssetType::Material ? d.materials.size()
                                                                            : d.textures.size();
                checkIndex(ref.index, limit, "the asset list", "an asset");
                if (ref.type == AssetType::Node && parents[ref.index] != 0) {
                    fail("asset node " + str(ref.index) + " has a parent");
                }
            }
        }
    }

    void markUse(std::size_t accessor, ViewUse use) {
        if (m_uses.size() < m_doc.accessors.size()) {
            m_uses.assign(m_doc.accessors.size(), ViewUse::Plain);
        }
        m_uses[accessor] = use;
    }

    ViewUse useOf(std::size_t accessor) const {
        return accessor < m_uses.size() ? m_uses[accessor] : ViewUse::Plain;
    }

    // ---- Binary data ----

    std::size_t appendView(const std::byte* data, std::size_t length, std::size_t stride,
                           ViewUse use) {
        while (m_bin.size() % 4 != 0) {
            m_bin.push_back(std::byte{0});
        }
        Json view = {{"buffer", 0}, {"byteOffset", m_bin.size()}, {"byteLength", length}};
        if (stride != 0) {
            view["byteStride"] = stride;
        }
        if (use == ViewUse::VertexAttribute) {
            view["target"] = 34962; // ARRAY_BUFFER
        } else if (use == ViewUse::Indices) {
            view["target"] = 34963; // ELEMENT_ARRAY_BUFFER
        }
        if (data) {
            m_bin.insert(m_bin.end(), data, data + length);
        }
        m_views.push_back(view);
        return m_views.size() - 1;
    }

    void writeAccessors() {
        std::vector<std::byte> packed;
        for (std::size_t i = 0; i < m_doc.accessors.size(); ++i) {
            const AccessorView& view = m_doc.accessors[i];
            const ViewUse use = useOf(i);
            const std::size_t elementSize = view.elementSize();
            const std::size_t stride =
                use == ViewUse::VertexAttribute ? (elementSize + 3) / 4 * 4 : elementSize;
            // Vertex attributes meshopt can encode: a multiple of 4 bytes, at most 256.
            const bool compress = m_options.meshopt && use == ViewUse::VertexAttribute &&
                                  stride <= 256 && stride % 4 == 0;
            while (m_bin.size() % 4 != 0) {
                m_bin.push_back(std::byte{0});
            }
            const std::size_t length = stride * view.count();
            std::byte* out = nullptr;
            std::size_t start = m_bin.size();
            if (compress) {
                packed.assign(length, std::byte{0});
                out = packed.data();
            } else {
                m_bin.resize(start + length, std::byte{0});
                out = m_bin.data() + start;
            }
            if (stride == elementSize && view.stride() == elementSize) {
                std::memcpy(out, view.elementData(0), length); // tightly packed already
            } else {
                const std::byte* from = view.elementData(0);
                for (std::size_t e = 0; e < view.count(); ++e) {
                    std::memcpy(out + e * stride, from + e * view.stride(), elementSize);
                }
            }
            Json viewJson = {{"buffer", 0}, {"byteOffset", start}, {"byteLength", length}};
            if (compress) {
                const std::size_t bound = meshopt_encodeVertexBufferBound(view.count(), stride);
                m_bin.resize(start + bound);
                const std::size_t encoded = meshopt_encodeVertexBuffer(
                    reinterpret_cast<unsigned char*>(m_bin.data() + start), bound, packed.data(),
                    view.count(), stride);
                if (encoded == 0) {
                    fail("accessor " + str(i) + " could not be compressed");
                }
                m_bin.resize(start + encoded);
                viewJson = {{"buffer", 1},
                            {"byteOffset", m_fallbackLength},
                            {"byteLength", length},
                            {"extensions",
                             {{kMeshoptExtension,
                               {{"buffer", 0},
                                {"byteOffset", start},
                                {"byteLength", encoded},
                                {"byteStride", stride},
                                {"count", view.count()},
                                {"mode", "ATTRIBUTES"}}}}}};
                m_fallbackLength += (length + 3) / 4 * 4;
            }
            if (stride != elementSize || compress) {
                viewJson["byteStride"] = stride;
            }
            if (use == ViewUse::VertexAttribute) {
                viewJson["target"] = 34962;
            } else if (use == ViewUse::Indices) {
                viewJson["target"] = 34963;
            }
            m_views.push_back(viewJson);

            Json accessor = {{"bufferView", m_views.size() - 1},
                             {"componentType", static_cast<std::uint32_t>(view.componentType())},
                             {"count", view.count()},
                             {"type", elementTypeName(view.elementType())}};
            if (view.normalization() == Normalization::Normalized) {
                accessor["normalized"] = true;
            }
            if (view.componentType() == ComponentType::Float || m_positions.count(i) != 0) {
                addBounds(accessor, view);
            }
            m_accessors.push_back(accessor);
        }
    }

    static void addBounds(Json& accessor, const AccessorView& view) {
        const std::size_t n = view.componentCount();
        std::vector<float> lo(n, std::numeric_limits<float>::infinity());
        std::vector<float> hi(n, -std::numeric_limits<float>::infinity());
        // glTF states the bounds of normalised integers in their raw values.
        const bool normalized = view.normalization() == Normalization::Normalized;
        const float scale = !normalized                                            ? 1.0f
                            : view.componentType() == ComponentType::UnsignedShort ? 65535.0f
                            : view.componentType() == ComponentType::UnsignedByte  ? 255.0f
                            : view.componentType() == ComponentType::Short         ? 32767.0f
                                                                                   : 127.0f;
        for (std::size_t e = 0; e < view.count(); ++e) {
            for (std::size_t c = 0; c < n; ++c) {
                const float v =
                    normalized ? std::round(view.component(e, c) * scale) : view.component(e, c);
                if (!std::isfinite(v)) {
                    fail("an accessor holds a number that is not finite");
                }
                lo[c] = std::min(lo[c], v);
                hi[c] = std::max(hi[c], v);
            }
        }
        Json min = Json::array(), max = Json::array();
        for (std::size_t c = 0; c < n; ++c) {
            min.push_back(number(lo[c]));
            max.push_back(number(hi[c]));
        }
        accessor["min"] = min;
        accessor["max"] = max;
    }

    std::size_t appendFloatAccessor(const std::vector<float>& values, ElementType type) {
        const std::size_t view = appendView(reinterpret_cast<const std::byte*>(values.data()),
                                            values.size() * sizeof(float), 0, ViewUse::Plain);
        auto floats = AccessorView::fromFloats(values, type);
        Json accessor = {{"bufferView", view},
                         {"componentType", static_cast<std::uint32_t>(ComponentType::Float)},
                         {"count", floats.count()},
                         {"type", elementTypeName(type)}};
        addBounds(accessor, floats);
        m_accessors.push_back(accessor);
        return m_accessors.size() - 1;
    }

    // ---- Objects ----

    void writeImages() {
        if (m_doc.images.empty()) {
            return;
        }
        Json images = Json::array();
        for (const Image& image : m_doc.images) {
            const auto bytes = image.data.span();
            if (bytes.empty()) {
                fail("image \"" + image.name + "\" has no data");
            }
            Json out = {{"bufferView", appendView(bytes.data(), bytes.size(), 0, ViewUse::Plain)},
                        {"mimeType", image.mimeType.empty() ? "image/png" : image.mimeType}};
            if (!image.name.empty()) {
                out["name"] = image.name;
            }
            images.push_back(out);
        }
        m_json["images"] = images;
    }

    void writeTextures() {
        if (m_doc.textures.empty()) {
            return;
        }
        Json textures = Json::array();
        for (const Texture& texture : m_doc.textures) {
            Json out = Json::object();
            if (texture.image) {
                out["source"] = *texture.image;
            }
            if (!texture.name.empty()) {
                out["name"] = texture.name;
            }
            textures.push_back(out);
        }
        m_json["textures"] = textures;
    }

    void writeMaterials() {
        if (m_doc.materials.empty()) {
            return;
        }
        Json materials = Json::array();
        for (const Material& material : m_doc.materials) {
            const glm::vec4& c = material.baseColor;
            Json pbr = {{"baseColorFactor", numbers({c.r, c.g, c.b, c.a})},
                        {"metallicFactor", 0},
                        {"roughnessFactor", 1}};
            if (material.baseColorTexture) {
                pbr["baseColorTexture"] = {{"index", *material.baseColorTexture}};
            }
            Json out = {{"pbrMetallicRoughness", pbr}};
            if (!material.name.empty()) {
                out["name"] = material.name;
            }
            if (material.lighting == Lighting::Unlit) {
                out["extensions"][kUnlitExtension] = Json::object();
                m_usesUnlit = true;
            }
            Json ours = Json::object();
            if (!material.shader.empty()) {
                ours["shader"] = material.shader;
            }
            if (!material.floats.empty()) {
                Json floats = Json::object();
                for (const auto& [name, value] : material.floats) {
                    floats[name] = number(value);
                }
                ours["floats"] = floats;
            }
            if (!material.colors.empty()) {
                Json colors = Json::object();
                for (const auto& [name, v] : material.colors) {
                    colors[name] = numbers({v.r, v.g, v.b, v.a});
                }
                ours["colors"] = colors;
            }
            if (!ours.empty()) {
                out["extras"][kExtrasKey] = ours;
            }
            materials.push_back(out);
        }
        m_json["materials"] = materials;
    }

    void writeMeshes() {
        if (m_doc.meshes.empty()) {
            return;
        }
        Json meshes = Json::array();
        for (const Mesh& mesh : m_doc.meshes) {
            Json primitives = Json::array();
            for (const Primitive& prim : mesh.primitives) {
                Json attributes = Json::object();
                for (const Attribute& a : prim.attributes) {
                    attributes[a.name] = a.accessor;
                }
                Json out = {{"attributes", attributes},
                            {"mode", static_cast<std::uint32_t>(prim.mode)}};
                if (prim.indices) {
                    out["indices"] = *prim.indices;
                }
                if (prim.material) {
                    out["material"] = *prim.material;
                }
                primitives.push_back(out);
            }
            Json out = {{"primitives", primitives}};
            if (!mesh.name.empty()) {
                out["name"] = mesh.name;
            }
            meshes.push_back(out);
        }
        m_json["meshes"] = meshes;
    }

    void writeNodes() {
        if (m_doc.nodes.empty()) {
            return;
        }
        Json nodes = Json::array();
        for (const Node& node : m_doc.nodes) {
            Json out = Json::object();
            if (!node.name.empty()) {
                out["name"] = node.name;
            }
            if (!node.children.empty()) {
                out["children"] = node.children;
            }
            if (node.mesh) {
                out["mesh"] = *node.mesh;
            }
            const glm::vec3 t = engineToGltfPosition(node.translation);
            if (t != glm::vec3(0.0f)) {
                out["translation"] = numbers({t.x, t.y, t.z});
            }
            const glm::quat r = engineToGltfRotation(node.rotation);
            if (r != glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
                out["rotation"] = numbers({r.x, r.y, r.z, r.w});
            }
            const glm::vec3 s = engineToGltfScale(node.scale);
            if (s != glm::vec3(1.0f)) {
                out["scale"] = numbers({s.x, s.y, s.z});
            }
            if (!node.components.empty()) {
                Json components = Json::array();
                for (const NodeComponent& c : node.components) {
                    Json component = {{"type", componentKindName(c.kind)}};
                    if (c.kind == ComponentKind::Animator) {
                        Json floats = Json::object();
                        for (const auto& [name, value] : c.floats) {
                            floats[name] = number(value);
                        }
                        component["floats"] = floats;
                        if (c.animation) {
                            component["animation"] = *c.animation;
                        }
                    }
                    components.push_back(component);
                }
                out["extras"][kExtrasKey]["components"] = components;
            }
            nodes.push_back(out);
        }
        m_json["nodes"] = nodes;
    }

    void writeAnimations() {
        if (m_doc.animations.empty()) {
            return;
        }
        Json animations = Json::array();
        for (const Animation& animation : m_doc.animations) {
            Json samplers = Json::array(), channels = Json::array();
            for (const AnimationChannel& ch : animation.channels) {
                const bool rotation = ch.path == AnimationPath::Rotation;
                std::vector<float> values;
                values.reserve(ch.values.size() * 4);
                for (const glm::vec4& v : ch.values) {
                    if (rotation) {
                        const glm::quat q = engineToGltfRotation(glm::quat(v.w, v.x, v.y, v.z));
                        values.insert(values.end(), {q.x, q.y, q.z, q.w});
                    } else {
                        const glm::vec3 p = ch.path == AnimationPath::Translation
                                                ? engineToGltfPosition(glm::vec3(v))
                                                : engineToGltfScale(glm::vec3(v));
                        values.insert(values.end(), {p.x, p.y, p.z});
                    }
                }
                const std::size_t input = appendFloatAccessor(ch.times, ElementType::Scalar);
                const std::size_t output =
                    appendFloatAccessor(values, rotation ? ElementType::Vec4 : ElementType::Vec3);
                const char* interpolation = ch.interpolation == Interpolation::Linear ? "LINEAR"
                                            : ch.interpolation == Interpolation::Step
                                                ? "STEP"
                                                : "CUBICSPLINE";
                samplers.push_back(
                    {{"input", input}, {"output", output}, {"interpolation", interpolation}});
                const char* path = ch.path == AnimationPath::Translation ? "translation"
                                   : rotation                            ? "rotation"
                                                                         : "scale";
                channels.push_back({{"sampler", samplers.size() - 1},
                                    {"target", {{"node", ch.node}, {"path", path}}}});
            }
            Json out = {{"samplers", samplers}, {"channels", channels}};
            if (!animation.name.empty()) {
                out["name"] = animation.name;
            }
            animations.push_back(out);
        }
        m_json["animations"] = animations;
    }

    // ---- Container ----

    std::vector<std::byte> container() {
        std::string text = m_json.dump();
        while (text.size() % 4 != 0) {
            text.push_back(' ');
        }
        while (m_bin.size() % 4 != 0) {
            m_bin.push_back(std::byte{0});
        }
        const std::size_t total = kGlbHeaderSize + kChunkHeaderSize + text.size() +
                                  (m_bin.empty() ? 0 : kChunkHeaderSize + m_bin.size());
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            fail("the bundle would be " + str(total) + " bytes, more than a GLB file can hold");
        }
        std::vector<std::byte> out(total);
        writeU32(out, 0, kGlbMagic);
        writeU32(out, 4, 2);
        writeU32(out, 8, static_cast<std::uint32_t>(total));
        writeU32(out, 12, static_cast<std::uint32_t>(text.size()));
        writeU32(out, 16, kChunkJson);
        std::memcpy(out.data() + 20, text.data(), text.size());
        if (!m_bin.empty()) {
            const std::size_t at = 20 + text.size();
            writeU32(out, at, static_cast<std::uint32_t>(m_bin.size()));
            writeU32(out, at + 4, kChunkBin);
            std::memcpy(out.data() + at + 8, m_bin.data(), m_bin.size());
        }
        return out;
    }

    const GltfDocument& m_doc;
    Json m_json = Json::object();
    Json m_views = Json::array();
    Json m_accessors = Json::array();
    std::vector<std::byte> m_bin;
    std::vector<ViewUse> m_uses;
    bool m_usesUnlit = false;
    GlbWriteOptions m_options;
    std::set<std::size_t> m_positions; // accessors used as POSITION
    bool m_quantised = false;
    std::size_t m_fallbackLength = 0; // bytes of the meshopt fallback buffer
};

} // namespace

AssetResult<std::vector<std::byte>> GlbWriter::write(const GltfDocument& document,
                                                     const GlbWriteOptions& options) {
    try {
        Encoder encoder(document, options);
        return encoder.run();
    } catch (const EncodeError& e) {
        return assetError("cannot write the bundle: " + e.text);
    } catch (const std::bad_alloc&) {
        return assetError("not enough memory to write the bundle");
    } catch (const std::exception& e) {
        return assetError(std::string("cannot write the bundle: ") + e.what());
    }
}

AssetStatus GlbWriter::writeFile(const GltfDocument& document, const std::filesystem::path& path,
                                 const GlbWriteOptions& options) {
    auto bytes = write(document, options);
    if (!bytes) {
        return assetError(bytes.error());
    }
    return writeFileAtomically(path, bytes.value());
}

} // namespace flowlens::gltf
