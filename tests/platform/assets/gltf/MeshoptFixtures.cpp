/*
 * Computes small, formula-made data sets, encodes them with meshoptimizer and wraps them with a
 * hand-written glTF document into a GLB in memory. Builder gathers the bytes and the view
 * descriptions as the data is added; each view gets an accessor, and the document refers to
 * accessors by their position in the list. The GLB is assembled last, because the buffer lengths
 * are known only once the last view is in. The source values are returned next to the bytes, so a
 * reader's result can be compared with them.
 */
#include "tests/platform/assets/gltf/MeshoptFixtures.h"

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <string>

namespace flowlens::gltf::testing {

namespace {

using Json = nlohmann::json;

// The formulas below depend on this count: with more than 41 points k * 1600 would pass 65535 and
// the red channel would wrap.
constexpr std::size_t kPoints = 40;

// The binary chunk and the views, put together as a writer of compressed bundles does.
class Builder {
public:
    // A compressed view: `raw` (count elements of `stride` bytes) meshopt-encoded into buffer 0,
    // the view itself in the fallback buffer 1. `filter` may be empty.
    std::size_t compressed(const void* raw, std::size_t count, std::size_t stride, const char* mode,
                           const char* filter, bool vertexAttribute) {
        std::vector<unsigned char> stream;
        const std::string how = mode;
        if (how == "ATTRIBUTES") {
            // Sized to the encoder's upper bound first, then cut to the length the encoder
            // returns.
            stream.resize(meshopt_encodeVertexBufferBound(count, stride));
            stream.resize(
                meshopt_encodeVertexBuffer(stream.data(), stream.size(), raw, count, stride));
        } else {
            // Index data, widened to the 32-bit indices the encoders take.
            std::vector<unsigned int> indices(count);
            // A stride of 2 is read as 16-bit indices, any other as 32-bit, so callers pass 2 or
            // 4.
            for (std::size_t i = 0; i < count; ++i) {
                indices[i] = stride == 2 ? static_cast<const std::uint16_t*>(raw)[i]
                                         : static_cast<const std::uint32_t*>(raw)[i];
            }
            if (how == "TRIANGLES") {
                // 1024 is the vertex count the bound is worked out for; the indices must stay
                // below it. The surface uses 0 to 15.
                stream.resize(meshopt_encodeIndexBufferBound(count, 1024));
                stream.resize(
                    meshopt_encodeIndexBuffer(stream.data(), stream.size(), indices.data(), count));
            } else {
                stream.resize(meshopt_encodeIndexSequenceBound(count, 1024));
                stream.resize(meshopt_encodeIndexSequence(stream.data(), stream.size(),
                                                          indices.data(), count));
            }
        }
        // Pads before the offset is taken, so the stream starts on a multiple of 4 and the padding
        // belongs to no view.
        align();
        const std::size_t at = m_bin.size();
        m_bin.resize(at + stream.size());
        std::memcpy(m_bin.data() + at, stream.data(), stream.size());
        // byteLength here is the compressed size; count * stride gives the size after decoding.
        Json extension = {{"buffer", 0},          {"byteOffset", at}, {"byteLength", stream.size()},
                          {"byteStride", stride}, {"count", count},   {"mode", mode}};
        if (filter[0] != '\0') {
            extension["filter"] = filter;
        }
        // The view describes the decoded bytes: 40 elements of 8 bytes give a byteLength of 320.
        // Nothing is stored for them; only their place in buffer 1 is reserved.
        Json view = {{"buffer", 1},
                     {"byteOffset", m_fallback},
                     {"byteLength", count * stride},
                     {"extensions", {{"EXT_meshopt_compression", extension}}}};
        // glTF allows a view's byteStride for vertex attributes only, so index and animation views
        // go without. The extension above has the stride in either case.
        if (vertexAttribute) {
            view["byteStride"] = stride;
        }
        // Rounded up to 4 to keep the next view's offset aligned: 6 bytes would take up 8.
        m_fallback += (count * stride + 3) / 4 * 4;
        m_views.push_back(view);
        return m_views.size() - 1;
    }

    // Stores the bytes as they are in buffer 0 and takes no room in the fallback buffer. Views of
    // both kinds share one numbering.
    std::size_t plain(const void* raw, std::size_t bytes) {
        align();
        const std::size_t at = m_bin.size();
        m_bin.resize(at + bytes);
        std::memcpy(m_bin.data() + at, raw, bytes);
        m_views.push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", bytes}});
        return m_views.size() - 1;
    }

    // Call this after the last view has been added: it fixes both buffer lengths and writes the
    // view list into the document.
    std::vector<std::byte> glb(Json document) {
        align();
        // Buffer 0 has no uri, which is how glTF points at the GLB's binary chunk. Buffer 1 is as
        // long as all the decoded views together.
        document["buffers"] = {
            {{"byteLength", m_bin.size()}},
            {{"uri", "modes.fallback.bin"},
             {"byteLength", m_fallback},
             {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}};
        document["bufferViews"] = m_views;
        std::string json = document.dump();
        // GLB chunks end on a multiple of 4; JSON is padded with spaces so that it still parses,
        // the binary chunk with zeros.
        while (json.size() % 4 != 0) {
            json.push_back(' ');
        }
        std::vector<std::byte> out;
        // Copies the value in the host's byte order, which matches GLB's on a little-endian
        // machine.
        const auto u32 = [&](std::uint32_t v) {
            const std::size_t at = out.size();
            out.resize(at + 4);
            std::memcpy(out.data() + at, &v, 4);
        };
        u32(0x46546C67);
        u32(2);
        // Total length: the 12-byte header, then 8 bytes ahead of each chunk's data. 100 bytes of
        // JSON and 40 of binary give 168.
        u32(static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + m_bin.size()));
        u32(static_cast<std::uint32_t>(json.size()));
        u32(0x4E4F534A);
        for (char c : json) {
            out.push_back(static_cast<std::byte>(c));
        }
        u32(static_cast<std::uint32_t>(m_bin.size()));
        u32(0x004E4942);
        out.insert(out.end(), m_bin.begin(), m_bin.end());
        return out;
    }

private:
    // Rounds the size up to a multiple of 4: 5 becomes 8, 8 stays 8.
    void align() { m_bin.resize((m_bin.size() + 3) / 4 * 4, std::byte{0}); }

    std::vector<std::byte> m_bin;
    // Bytes reserved so far in buffer 1, and so the offset of the next compressed view.
    std::size_t m_fallback = 0;
    Json m_views = Json::array();
};

// Has no byteOffset, so the accessor starts where its view does. Callers add min and max
// afterwards through accessors.back().
Json accessor(std::size_t view, std::uint32_t componentType, std::size_t count, const char* type,
              bool normalized = false) {
    Json a = {
        {"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
    if (normalized) {
        a["normalized"] = true;
    }
    return a;
}

} // namespace

// The order of the accessor pushes is fixed by the document at the end: 0 to 2 are mesh 0, 3 and 4
// mesh 1, 5 to 7 the surface and its two index lists, 8 to 10 the animation. A push added in
// between shifts the later numbers.
MeshoptModesBundle meshoptModesBundle() {
    MeshoptModesBundle out;
    Builder b;
    Json accessors = Json::array();

    // Mesh 0: raw u16 positions, u16 colours, octahedral normals.
    std::vector<std::uint16_t> q(kPoints * 4, 0);
    std::vector<std::uint16_t> c(kPoints * 4);
    std::vector<float> n(kPoints * 4);
    for (std::size_t i = 0; i < kPoints; ++i) {
        const auto k = static_cast<std::uint16_t>(i);
        // The last point, k = 39, is (39000, 65262, 1521).
        out.positions.push_back({static_cast<std::uint16_t>(k * 1000u),
                                 static_cast<std::uint16_t>(65535u - k * 7u),
                                 static_cast<std::uint16_t>(k * k)});
        out.colors.push_back({static_cast<std::uint16_t>(k * 1600u), 65535, 0,
                              static_cast<std::uint16_t>(65535u - k)});
        // z runs from 0.5 down to about 0.27 before normalising, so each normal points to the
        // positive z side.
        const float a = 0.3f * static_cast<float>(i);
        out.normals.push_back(
            glm::normalize(glm::vec3(std::cos(a), std::sin(a), 0.5f - 0.02f * a)));
        // The fourth u16 of each position stays 0: it pads 6 bytes to the stride of 8, as the
        // vertex codec takes sizes that are multiples of 4.
        for (int j = 0; j < 3; ++j) {
            q[i * 4 + j] = out.positions[i][j];
            n[i * 4 + j] = out.normals[i][j];
        }
        n[i * 4 + 3] = 0.0f;
        for (int j = 0; j < 4; ++j) {
            c[i * 4 + j] = out.colors[i][j];
        }
    }
    std::vector<std::int8_t> octahedral(kPoints * 4);
    // Four floats in, four signed bytes out for each normal. This loses precision, so decoded
    // normals match out.normals only within a tolerance.
    meshopt_encodeFilterOct(octahedral.data(), kPoints, 4, 8, n.data());
    accessors.push_back(accessor(b.compressed(q.data(), kPoints, 8, "ATTRIBUTES", "", true), 5123,
                                 kPoints, "VEC3"));
    // y falls as k grows, so its minimum comes from the last point: 65535 - 7 * 39 = 65262.
    accessors.back()["min"] = {0, 65535 - 7 * (kPoints - 1), 0};
    accessors.back()["max"] = {1000 * (kPoints - 1), 65535, (kPoints - 1) * (kPoints - 1)};
    accessors.push_back(accessor(b.compressed(c.data(), kPoints, 8, "ATTRIBUTES", "", true), 5123,
                                 kPoints, "VEC4", true));
    accessors.push_back(
        accessor(b.compressed(octahedral.data(), kPoints, 4, "ATTRIBUTES", "OCTAHEDRAL", true),
                 5120, kPoints, "VEC3", true));

    // Mesh 1: normalised signed byte positions, byte colours.
    std::vector<std::int8_t> p8(kPoints * 4, 0);
    std::vector<std::uint8_t> c8(kPoints * 4);
    for (std::size_t i = 0; i < kPoints; ++i) {
        const int k = static_cast<int>(i);
        // x runs from -60 to 57 and y from 100 to 61. z alternates between the ends of the byte
        // range; normalised, -128 is clamped to -1.
        out.bytePositions.push_back({static_cast<std::int8_t>(k * 3 - 60),
                                     static_cast<std::int8_t>(100 - k),
                                     static_cast<std::int8_t>(k % 2 == 0 ? -128 : 127)});
        for (int j = 0; j < 3; ++j) {
            p8[i * 4 + j] = out.bytePositions[i][j];
        }
        for (int j = 0; j < 4; ++j) {
            // At most 39 * 6 + 3 = 237, so nothing wraps. These colours are not kept in the
            // result; a test has to repeat the formula.
            c8[i * 4 + j] = static_cast<std::uint8_t>(k * 6 + j);
        }
    }
    accessors.push_back(accessor(b.compressed(p8.data(), kPoints, 4, "ATTRIBUTES", "", true), 5120,
                                 kPoints, "VEC3", true));
    // Bounds are the stored integers, not the normalised values: (-60, 61, -128) to (57, 100,
    // 127).
    accessors.back()["min"] = {-60, 100 - int(kPoints - 1), -128};
    accessors.back()["max"] = {3 * int(kPoints - 1) - 60, 100, 127};
    accessors.push_back(accessor(b.compressed(c8.data(), kPoints, 4, "ATTRIBUTES", "", true), 5121,
                                 kPoints, "VEC4", true));

    // Meshes 2 and 3: a surface of 4 x 4 vertices, its triangles as a list and as a sequence.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Vertex (x, y) gets index y * 4 + x; the height peaks at 2.25 in the corner (3, 3).
            out.surface.push_back({static_cast<float>(x), static_cast<float>(y), 0.25f * x * y});
        }
    }
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const auto v = static_cast<std::uint16_t>(y * 4 + x);
            // Two triangles for each grid cell, sharing the edge from v + 1 to v + 4: cell 0 gives
            // 0 1 4 and 1 5 4. Nine cells make 54 indices.
            for (std::uint16_t i :
                 {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 4),
                  static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 5),
                  static_cast<std::uint16_t>(v + 4)}) {
                out.triangles.push_back(i);
                // Turns the grid by half a circle, so 0 1 4 becomes 15 14 11 and the two lists
                // differ. The largest index is 15, so this cannot go below 0.
                out.sequence.push_back(15u - i);
            }
        }
    }
    accessors.push_back(
        accessor(b.compressed(out.surface.data(), out.surface.size(), 12, "ATTRIBUTES", "", true),
                 5126, out.surface.size(), "VEC3"));
    accessors.back()["min"] = {0, 0, 0};
    accessors.back()["max"] = {3, 3, 2.25};
    accessors.push_back(accessor(
        b.compressed(out.triangles.data(), out.triangles.size(), 2, "TRIANGLES", "", false), 5123,
        out.triangles.size(), "SCALAR"));
    accessors.push_back(
        accessor(b.compressed(out.sequence.data(), out.sequence.size(), 4, "INDICES", "", false),
                 5125, out.sequence.size(), "SCALAR"));

    // The animation: times plain, rotations QUATERNION, translations EXPONENTIAL.
    std::vector<float> rotationFloats, translationFloats;
    for (int k = 0; k < 5; ++k) {
        out.times.push_back(0.5f * static_cast<float>(k));
        const glm::quat r = glm::angleAxis(0.4f * static_cast<float>(k),
                                           glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
        out.rotations.push_back(r);
        // glTF stores x, y, z, w; naming the members keeps that order whatever glm's own layout
        // is.
        rotationFloats.insert(rotationFloats.end(), {r.x, r.y, r.z, r.w});
        // These values are short binary fractions, so the 24-bit encoding below keeps them
        // exactly.
        out.translations.push_back({0.125f * static_cast<float>(k), -3.0f, 1000.5f});
        const glm::vec3& t = out.translations.back();
        translationFloats.insert(translationFloats.end(), {t.x, t.y, t.z});
    }
    std::vector<std::int16_t> quaternions(out.rotations.size() * 4);
    // Packs each quaternion into four 16-bit integers at 12 bits of precision, so decoded
    // rotations are close to out.rotations, not equal.
    meshopt_encodeFilterQuat(quaternions.data(), out.rotations.size(), 8, 12,
                             rotationFloats.data());
    std::vector<std::uint32_t> exponential(out.translations.size() * 3);
    meshopt_encodeFilterExp(exponential.data(), out.translations.size(), 12, 24,
                            translationFloats.data());
    accessors.push_back(accessor(b.plain(out.times.data(), out.times.size() * 4), 5126,
                                 out.times.size(), "SCALAR"));
    // glTF requires bounds on key times; the braces make the one-element array that a SCALAR
    // needs.
    accessors.back()["min"] = {out.times.front()};
    accessors.back()["max"] = {out.times.back()};
    accessors.push_back(accessor(b.compressed(quaternions.data(), out.rotations.size(), 8,
                                              "ATTRIBUTES", "QUATERNION", false),
                                 5122, out.rotations.size(), "VEC4", true));
    accessors.push_back(accessor(b.compressed(exponential.data(), out.translations.size(), 12,
                                              "ATTRIBUTES", "EXPONENTIAL", false),
                                 5126, out.translations.size(), "VEC3"));

    // The numbers are positions in the lists: "mesh", "material", "node" and the accessors. Both
    // surface meshes share positions 5 and differ in their indices, 6 and 7. They name no mode,
    // which in glTF means triangles.
    Json document = {
        {"asset", {{"version", "2.0"}, {"generator", "flowlens tests"}}},
        {"extensionsUsed", {"EXT_meshopt_compression", "KHR_mesh_quantization"}},
        {"extensionsRequired", {"EXT_meshopt_compression", "KHR_mesh_quantization"}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes",
         {{{"name", "Modes"}, {"children", {1, 4, 5}}},
          {{"name", "Data"}, {"children", {2, 3}}},
          {{"name", "Step000"}, {"mesh", 0}},
          {{"name", "Step001"}, {"mesh", 1}},
          {{"name", "Surface"}, {"mesh", 2}},
          {{"name", "Sequence"}, {"mesh", 3}}}},
        {"materials",
         {{{"name", "PointMaterial"},
           {"extras",
            {{"flowlens",
              {{"shader", "Points/WorldSize"}, {"floats", {{"_PointSize", 0.01}}}}}}}}}},
        {"meshes",
         {{{"name", "Step000"},
           {"primitives",
            {{{"mode", 0},
              {"material", 0},
              {"attributes", {{"POSITION", 0}, {"COLOR_0", 1}, {"NORMAL", 2}}}}}}},
          {{"name", "Step001"},
           {"primitives",
            {{{"mode", 0}, {"material", 0}, {"attributes", {{"POSITION", 3}, {"COLOR_0", 4}}}}}}},
          {{"name", "Surface"},
           {"primitives", {{{"attributes", {{"POSITION", 5}}}, {"indices", 6}}}}},
          {{"name", "Sequence"},
           {"primitives", {{{"attributes", {{"POSITION", 5}}}, {"indices", 7}}}}}}},
        {"animations",
         {{{"name", "Turn"},
           {"samplers",
            {{{"input", 8}, {"output", 9}, {"interpolation", "LINEAR"}},
             {{"input", 8}, {"output", 10}, {"interpolation", "LINEAR"}}}},
           {"channels",
            {{{"sampler", 0}, {"target", {{"node", 4}, {"path", "rotation"}}}},
             {{"sampler", 1}, {"target", {{"node", 4}, {"path", "translation"}}}}}}}}},
        {"accessors", accessors},
    };
    out.glb = b.glb(std::move(document));
    return out;
}

} // namespace flowlens::gltf::testing
