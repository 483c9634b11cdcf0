/*
 * Makes the inputs for tests of glTF bundles: a document with time steps, GLB files assembled byte
 * by byte, and tiny PNGs. A document goes through the real writer, while the chunk helpers take a
 * finished GLB apart and put it together again, so that a test can alter its JSON and still have
 * consistent lengths. The integer helpers copy in the host's byte order, so the GLB code needs a
 * little-endian machine.
 */
#include "tests/platform/assets/gltf/BundleFixtures.h"

#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbWriter.h"

#include <cstring>
#include <stdexcept>

// The PNG writer, with internal linkage here (a test beside may compile its own copy).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace flowlens::gltf::testing {

// The arms differ in length, four units along x and two along y, so swapping or mirroring an axis
// gives a different set of points.
std::vector<glm::vec3> lShapePoints() {
    return {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 1, 0}, {0, 2, 0}};
}

// Tells step and point apart by colour: step 2, point 3 gives (23, 197, 2, 255). The casts keep
// the low 8 bits, so step 26, point 0 wraps from 260 to 4.
std::array<std::uint8_t, 4> datasetColor(std::size_t step, std::size_t point) {
    return {static_cast<std::uint8_t>(10 * step + point), static_cast<std::uint8_t>(200 - point),
            static_cast<std::uint8_t>(step), 255};
}

GltfDocument makeDataset(const DatasetOptions& options) {
    GltfDocument doc;
    Material material;
    material.name = "PointMaterial";
    material.shader = "Points/WorldSize";
    material.floats["_PointSize"] = options.pointSize;
    material.colors["_Tint"] = {1.0f, 0.5f, 0.25f, 1.0f};
    material.lighting = Lighting::Unlit;
    doc.materials.push_back(material);

    Node root;
    root.name = "Cylinder";
    // An index into doc.nodes: the root goes in first as 0 and the container second as 1. The
    // steps follow, so step s is node 2 + s.
    root.children = {1};
    root.components.push_back({ComponentKind::PlaneClipping, {}, std::nullopt});
    if (options.withAnimation) {
        root.components.push_back({ComponentKind::Animator, {{"AnimationSpeed", 1.0f}}, 0});
        root.components.push_back({ComponentKind::AnimatorManagement, {}, std::nullopt});
    }
    Node container;
    container.name = "Data";
    doc.nodes.push_back(root);
    doc.nodes.push_back(container);

    Animation visibility;
    visibility.name = "TimeSteps";
    for (std::size_t s = 0; s < options.steps; ++s) {
        std::vector<glm::vec3> points = lShapePoints();
        // Fewer points than the L has cut it short. More are filled up along z from the size
        // reached so far, so with 9 per step the two extra points lie at 0.7 and 0.8.
        points.resize(std::min(points.size(), options.pointsPerStep));
        while (points.size() < options.pointsPerStep) {
            points.push_back({0.0f, 0.0f, 0.1f * static_cast<float>(points.size())});
        }
        for (glm::vec3& p : points) {
            // Moves each step one unit further along z, so no two steps share their positions.
            p.z += static_cast<float>(s);
        }
        std::vector<std::uint8_t> colors;
        for (std::size_t i = 0; i < points.size(); ++i) {
            auto c = datasetColor(s, i);
            colors.insert(colors.end(), c.begin(), c.end());
        }
        doc.accessors.push_back(makeGltfPositions(points));
        doc.accessors.push_back(
            AccessorView::fromUnsignedBytes(colors, ElementType::Vec4, Normalization::Normalized));
        Mesh mesh;
        mesh.name = "Points" + std::to_string(s);
        Primitive prim;
        prim.mode = PrimitiveMode::Points;
        // Counts back from the end, so both accessors must already be in place, positions before
        // colours. Step 1 uses accessors 2 and 3.
        prim.attributes = {{"POSITION", doc.accessors.size() - 2},
                           {"COLOR_0", doc.accessors.size() - 1}};
        prim.material = 0;
        mesh.primitives.push_back(prim);
        doc.meshes.push_back(mesh);

        Node step;
        const std::string number = std::to_string(s);
        // Pads to three digits: 7 becomes Step007, and 1000 stays Step1000. The comparison is
        // needed because 3 - size would wrap around for longer numbers.
        step.name = "Step" + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
        step.mesh = doc.meshes.size() - 1;
        // Steps beyond the end of options.times keep no time at all.
        if (s < options.times.size()) {
            step.time = options.times[s];
        }
        doc.nodes.push_back(step);
        // Goes through doc.nodes because the local container was copied in and changes to it would
        // be lost.
        doc.nodes[1].children.push_back(doc.nodes.size() - 1);

        AnimationChannel channel;
        channel.node = doc.nodes.size() - 1;
        channel.path = AnimationPath::Scale;
        channel.interpolation = Interpolation::Step;
        for (std::size_t k = 0; k < options.steps; ++k) {
            channel.times.push_back(static_cast<float>(k));
            // A step has scale 1 at its own key and 0 at the others: of three steps, the second
            // gets 0, 1, 0. With step interpolation exactly one is visible at a time.
            const float v = k == s ? 1.0f : 0.0f;
            channel.values.push_back({v, v, v, 0.0f});
        }
        visibility.channels.push_back(channel);
    }
    if (options.withAnimation) {
        doc.animations.push_back(visibility);
    }
    doc.sceneRoots = {0};
    return doc;
}

std::vector<std::byte> writeGlb(const GltfDocument& document) {
    auto bytes = GlbWriter::write(document);
    if (!bytes) {
        // Turns a writer error into an exception, so callers can use the bytes directly and a
        // failing test shows the reason.
        throw std::runtime_error(bytes.error());
    }
    return std::move(bytes).value();
}

// The caller makes sure that four bytes exist at the position. memcpy is used because the position
// need not be aligned.
void putU32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

std::uint32_t getU32(const std::vector<std::byte>& bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::vector<std::byte> makeGlb(const std::string& jsonText, const std::vector<std::byte>& bin) {
    std::string json = jsonText;
    // GLB chunks must be a multiple of 4 bytes long. JSON is padded with spaces so that it still
    // parses, the binary chunk with zeros.
    while (json.size() % 4 != 0) {
        json.push_back(' ');
    }
    std::vector<std::byte> body = bin;
    while (body.size() % 4 != 0) {
        body.push_back(std::byte{0});
    }
    // The file header, a chunk header and the JSON, then a second chunk if there is binary data.
    // JSON of 10 bytes and data of 5 are padded to 12 and 8, which gives 12 + 8 + 12 + 8 + 8 = 48.
    const std::size_t total = 12 + 8 + json.size() + (body.empty() ? 0 : 8 + body.size());
    std::vector<std::byte> out(total);
    putU32(out, 0, 0x46546C67);
    putU32(out, 4, 2);
    putU32(out, 8, static_cast<std::uint32_t>(total));
    putU32(out, 12, static_cast<std::uint32_t>(json.size()));
    putU32(out, 16, 0x4E4F534A);
    std::memcpy(out.data() + 20, json.data(), json.size());
    if (!body.empty()) {
        const std::size_t at = 20 + json.size();
        putU32(out, at, static_cast<std::uint32_t>(body.size()));
        putU32(out, at + 4, 0x004E4942);
        std::memcpy(out.data() + at + 8, body.data(), body.size());
    }
    return out;
}

// Expects a well-formed GLB with the JSON chunk first. Without a second chunk bin stays empty;
// otherwise it keeps its padding, so putting the parts together again adds none.
GlbParts splitGlb(const std::vector<std::byte>& glb) {
    GlbParts parts;
    const std::uint32_t jsonLength = getU32(glb, 12);
    const char* text = reinterpret_cast<const char*>(glb.data() + 20);
    parts.json = nlohmann::json::parse(text, text + jsonLength);
    const std::size_t at = 20 + jsonLength;
    if (at + 8 <= glb.size()) {
        const std::uint32_t binLength = getU32(glb, at);
        parts.bin.assign(glb.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         glb.begin() + static_cast<std::ptrdiff_t>(at + 8 + binLength));
    }
    return parts;
}

// The JSON is written out anew, so its length may change, and makeGlb works out all sizes again.
// The binary data stays as it was, so byte offsets in the JSON stay right unless the edit changes
// them.
std::vector<std::byte> editGlb(const std::vector<std::byte>& glb,
                               const std::function<void(nlohmann::json&)>& edit) {
    GlbParts parts = splitGlb(glb);
    edit(parts.json);
    return makeGlb(parts.json.dump(), parts.bin);
}

std::vector<std::byte> tinyPng() {
    const std::uint8_t pixels[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                     0,   0, 255, 255, 255, 255, 255, 255};
    std::vector<std::byte> out;
    // stb takes a plain C callback, so the lambda captures nothing and gets the vector through the
    // context pointer. It appends, so the data may come in several calls. The 8 is the row length
    // in bytes, 2 pixels x 4 channels.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<std::byte>*>(context);
            const auto* p = static_cast<const std::byte*>(data);
            bytes->insert(bytes->end(), p, p + size);
        },
        &out, 2, 2, 4, pixels, 8);
    return out;
}

// Gives the first 33 bytes of a PNG and no pixels, so an image can claim a huge size at no cost.
// Width and height are both side, written high byte first as PNG requires: 1000 becomes 0, 0, 3,
// 232.
std::vector<std::byte> pngHead(std::uint32_t side) {
    std::vector<std::uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                      0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (int i = 0; i < 2; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            head.push_back(static_cast<std::uint8_t>(side >> shift));
        }
    }
    for (std::uint8_t b : {8, 0, 0, 0, 0, 0, 0, 0, 0}) { // 8 bits, grey, CRC left out
        head.push_back(b);
    }
    const auto* bytes = reinterpret_cast<const std::byte*>(head.data());
    return {bytes, bytes + head.size()};
}

} // namespace flowlens::gltf::testing
