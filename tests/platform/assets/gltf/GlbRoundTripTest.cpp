// Bundles written by GlbWriter and read back by GlbReader: the dataset tree, points, colours,
// material properties, components, animations, the asset list, the axis mapping and the glTF
// forms of attribute data that other writers use.
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/DatasetLayout.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace flowlens::gltf {
namespace {

using namespace testing;

Node namedNode(const std::string& name, std::optional<std::size_t> mesh = std::nullopt) {
    Node node;
    node.name = name;
    node.mesh = mesh;
    return node;
}

// Writes the document to bytes and reads them back, so the result has passed through both
// GlbWriter and GlbReader.
GltfDocument roundTrip(const GltfDocument& doc) {
    auto read = GlbReader::read(copyBytes(writeGlb(doc)));
    if (!read) {
        // The ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded by hand and an empty document goes back.
        ADD_FAILURE() << read.error();
        return {};
    }
    return std::move(read).value();
}

TEST(GlbRoundTrip, DatasetTreePointsColoursAndMaterialSurvive) {
    const GltfDocument doc =
        roundTrip(makeDataset({.steps = 3, .pointsPerStep = 9, .times = {0.0, 0.1, 1e9}}));

    ASSERT_EQ(doc.sceneRoots, std::vector<std::size_t>{0});
    auto layout = findDatasetLayout(doc, 0);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(doc.nodes[0].name, "Cylinder");
    EXPECT_EQ(doc.nodes[layout.value().container].name, "Data");
    ASSERT_EQ(layout.value().steps.size(), 3u);
    // Three steps of nine points: 3 * 9 = 27.
    EXPECT_EQ(layout.value().totalPoints, 27u);

    for (std::size_t s = 0; s < 3; ++s) {
        const Node& step = doc.nodes[layout.value().steps[s]];
        // The fixed "Step00" prefix gives the right three-digit name for step numbers below 10,
        // which is enough for the three steps here.
        EXPECT_EQ(step.name, "Step00" + std::to_string(s));
        // A step's physical time comes back as the double it was (0.1 is no float).
        EXPECT_EQ(step.time, (std::vector<double>{0.0, 0.1, 1e9})[s]);
        const Primitive& prim = doc.meshes[*step.mesh].primitives[0];
        EXPECT_EQ(prim.mode, PrimitiveMode::Points);
        EXPECT_EQ(prim.material, std::optional<std::size_t>(0));
        const AccessorView& colors = doc.accessors[*prim.attribute("COLOR_0")];
        ASSERT_EQ(colors.count(), 9u);
        EXPECT_EQ(colors.componentType(), ComponentType::UnsignedByte);
        for (std::size_t i = 0; i < colors.count(); ++i) {
            const auto want = datasetColor(s, i);
            std::array<std::uint8_t, 4> got{};
            // Compares the stored bytes and not the values from vec4(), so a conversion to float
            // and back cannot hide a changed colour.
            std::memcpy(got.data(), colors.elementData(i), 4);
            EXPECT_EQ(got, want) << "step " << s << " point " << i;
        }
        const auto positions = readEnginePositions(doc.accessors[*prim.attribute("POSITION")]);
        // The positions are converted back to engine axes before the comparison. Point 1 of step s
        // is at (1, 0, s), so for step 2 it is (1, 0, 2); a lost mirror would show as x = -1.
        EXPECT_EQ(positions[1], glm::vec3(1.0f, 0.0f, static_cast<float>(s)));
    }

    const Material& material = doc.materials[layout.value().pointMaterial];
    EXPECT_EQ(material.name, "PointMaterial");
    EXPECT_EQ(material.shader, "Points/WorldSize");
    EXPECT_EQ(material.floats.at("_PointSize"), 0.01f);
    EXPECT_EQ(material.colors.at("_Tint"), glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
    EXPECT_EQ(material.lighting, Lighting::Unlit);
}

std::vector<std::byte> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration. A file that cannot be opened gives an empty vector, which then fails
    // the comparison in the caller.
    std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// The stream writer, given the vertex data one accessor at a time, writes the same file as the
// one-shot writer, plain and meshopt-compressed, in memory and to a path.
TEST(GlbRoundTrip, StreamWriterMatchesTheOneShotWriter) {
    const GltfDocument doc = makeDataset({.steps = 3, .pointsPerStep = 20});
    const auto path = std::filesystem::temp_directory_path() / "flowlens-stream-writer.glb";
    for (bool meshopt : {false, true}) {
        GlbWriteOptions options;
        options.meshopt = meshopt;
        auto expected = GlbWriter::write(doc, options);
        ASSERT_TRUE(expected) << expected.error();
        // addVertexAttribute sees one accessor and no mesh, so it cannot tell what the data is
        // for. The test collects the accessors used as POSITION and passes that as a flag.
        std::set<std::size_t> positions;
        for (const Mesh& mesh : doc.meshes) {
            positions.insert(*mesh.primitives[0].attribute("POSITION"));
        }
        GltfDocument withoutData = doc;
        // The meshes keep their accessor indices although the accessors are gone. Those indices
        // must now match the ones the stream writer hands out.
        withoutData.accessors.clear();
        for (bool toFile : {false, true}) {
            GlbStreamWriter stream(options);
            for (std::size_t a = 0; a < doc.accessors.size(); ++a) {
                // The accessors go in by their order in the document, so index a comes back for
                // accessor a. Any other order would leave the meshes of withoutData pointing at
                // the wrong data.
                auto index = stream.addVertexAttribute(doc.accessors[a], positions.count(a) != 0);
                ASSERT_TRUE(index) << index.error();
                EXPECT_EQ(index.value(), a);
            }
            std::vector<std::byte> got;
            if (toFile) {
                auto size = stream.finishFile(withoutData, path);
                ASSERT_TRUE(size) << size.error();
                // The size that finishFile reports has to be the size on disk, not just the number
                // of bytes it meant to write.
                EXPECT_EQ(size.value(), std::filesystem::file_size(path));
                got = readAll(path);
            } else {
                auto bytes = stream.finish(withoutData);
                ASSERT_TRUE(bytes) << bytes.error();
                got = std::move(bytes).value();
            }
            // The two files must be equal byte for byte, which also covers the JSON text, the
            // order of the views and the padding.
            EXPECT_EQ(got, expected.value()) << "meshopt " << meshopt << ", file " << toFile;
        }
        // A document that still holds accessors of its own is refused, not mixed in.
        GlbStreamWriter mixed(options);
        ASSERT_TRUE(mixed.addVertexAttribute(doc.accessors[0], true));
        // doc still has its own accessors while the stream already holds one, so an index in a
        // mesh could mean either of them.
        auto refused = mixed.finish(doc);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("must not hold accessors"), std::string::npos)
            << refused.error();
    }
    std::filesystem::remove(path);
}

TEST(GlbRoundTrip, ComponentsAndTheirAnimationSurvive) {
    const GltfDocument doc = roundTrip(makeDataset({.steps = 4}));
    const auto& components = doc.nodes[0].components;
    ASSERT_EQ(components.size(), 3u);
    // The order of the components is part of what must survive: components are told apart here by
    // their place in the list as well as by kind.
    EXPECT_EQ(components[0].kind, ComponentKind::PlaneClipping);
    EXPECT_EQ(components[1].kind, ComponentKind::Animator);
    EXPECT_EQ(components[1].floats.at("AnimationSpeed"), 1.0f);
    EXPECT_EQ(components[1].animation, std::optional<std::size_t>(0));
    EXPECT_EQ(components[2].kind, ComponentKind::AnimatorManagement);

    ASSERT_EQ(doc.animations.size(), 1u);
    const Animation& animation = doc.animations[0];
    EXPECT_EQ(animation.name, "TimeSteps");
    ASSERT_EQ(animation.channels.size(), 4u);
    // Four steps have their keys at 0, 1, 2 and 3, and the duration is the time of the last key,
    // not the number of steps.
    EXPECT_EQ(animation.duration(), 3.0f);
    const AnimationChannel& second = animation.channels[1];
    // Node 0 is the root and node 1 the container, so the steps start at node 2 and the second
    // channel drives node 3.
    EXPECT_EQ(second.node, 3u);
    EXPECT_EQ(second.path, AnimationPath::Scale);
    EXPECT_EQ(second.interpolation, Interpolation::Step);
    EXPECT_EQ(second.times, (std::vector<float>{0, 1, 2, 3}));
    // A step is shown by scale 1 at its own key and hidden by scale 0 at the others. With Step
    // interpolation each value holds until the next key, so step 1 is visible from time 1 to 2.
    // The fourth component has no meaning for a scale and stays 0.
    EXPECT_EQ(second.values[1], glm::vec4(1, 1, 1, 0));
    EXPECT_EQ(second.values[2], glm::vec4(0, 0, 0, 0));
}

TEST(GlbRoundTrip, WritingToAPathIsAtomicAndReadable) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // directory, which matters because the entries in it are counted below.
    const auto dir =
        std::filesystem::temp_directory_path() / ("flowlens-glb-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The name has no extension, so writing and reading must not depend on one.
    const auto path = dir / "bundle";
    ASSERT_TRUE(GlbWriter::writeFile(makeDataset(), path));
    auto doc = GlbReader::readFile(path);
    ASSERT_TRUE(doc) << doc.error();
    // The default dataset has a root, a container and three steps.
    EXPECT_EQ(doc.value().nodes.size(), 5u);
    // Only the finished file is left: no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    auto missing = GlbReader::readFile(dir / "absent");
    ASSERT_FALSE(missing);
    // The text has to name the file that could not be read, not just say that reading failed.
    EXPECT_NE(missing.error().find("absent"), std::string::npos) << missing.error();
    auto folder = GlbReader::readFile(dir);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("not a regular file"), std::string::npos) << folder.error();

    // A failed write leaves the earlier file whole.
    GltfDocument broken = makeDataset();
    // The document has five nodes, so child 99 does not exist. The writer must notice this before
    // it replaces the file that is already at the path.
    broken.nodes[0].children.push_back(99);
    auto failed = GlbWriter::writeFile(broken, path);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("node 99"), std::string::npos) << failed.error();
    EXPECT_TRUE(GlbReader::readFile(path));
    std::filesystem::remove_all(dir);
}

// ---- Axes -------------------------------------------------------------------------------------

TEST(GlbAxes, LShapeKeepsItsHandednessAndTheFileHoldsTheMirror) {
    GltfDocument doc;
    // The points are given in engine axes and enter the document through makeGltfPositions. They
    // come back through readEnginePositions, so the accessor itself holds glTF axes.
    doc.accessors.push_back(makeGltfPositions(lShapePoints()));
    doc.accessors.push_back(AccessorView::fromFloats(
        std::vector<float>(lShapePoints().size() * 3, 1.0f), ElementType::Vec3));
    doc.meshes.push_back(
        {"L", {{PrimitiveMode::Points, {{"POSITION", 0}, {"COLOR_0", 1}}, {}, {}}}});
    doc.nodes.push_back(namedNode("L", 0));
    doc.sceneRoots = {0};
    const auto glb = writeGlb(doc);

    // In the file: glTF axes, the long arm along -x, and min/max say so.
    const GlbParts parts = splitGlb(glb);
    // Accessor 0 is POSITION. The long arm reaches 4 along x in engine axes, so after the mirror
    // its far end is the minimum, -4, and the corner at 0 is the maximum.
    const auto& accessor = parts.json["accessors"][0];
    EXPECT_EQ(accessor["min"], nlohmann::json({-4.0, 0.0, 0.0}));
    EXPECT_EQ(accessor["max"], nlohmann::json({0.0, 2.0, 0.0}));
    float rawEnd[3];
    // Point 4 is the end of the long arm. A position takes 12 bytes and the positions come first
    // in the binary chunk, so it starts at byte 48. Reading it raw leaves the reader out of the
    // check: an error made by writer and reader alike would cancel out in a round trip.
    std::memcpy(rawEnd, parts.bin.data() + 4 * 12, 12);
    EXPECT_EQ(rawEnd[0], -4.0f);

    auto read = GlbReader::read(copyBytes(glb));
    ASSERT_TRUE(read) << read.error();
    const auto points = readEnginePositions(read.value().accessors[0]);
    // Exact equality is fair here, because the mapping changes the sign of x and rounds nothing.
    EXPECT_EQ(points, lShapePoints());
    // Long arm x short arm points along +z (forward) in engine axes, as before writing.
    const glm::vec3 longArm = points[4] - points[0];
    const glm::vec3 shortArm = points[6] - points[0];
    // An arm of 4 along +x and one of 2 along +y give (4, 0, 0) x (0, 2, 0) = (0, 0, 8). With x
    // still mirrored the product would be (0, 0, -8), so the sign alone shows a lost or doubled
    // mirror.
    EXPECT_GT(glm::cross(longArm, shortArm).z, 0.0f);
}

TEST(GlbAxes, NodeTransformsMapBothWays) {
    GltfDocument doc;
    Node node;
    node.name = "Turned";
    // Three different values, so that axes swapped by mistake would show as well as a wrong sign.
    node.translation = {1.0f, 2.0f, 3.0f};
    node.rotation = glm::angleAxis(glm::radians(30.0f), glm::normalize(glm::vec3(1, 2, 3)));
    node.scale = {2.0f, 3.0f, 4.0f};
    doc.nodes.push_back(node);
    doc.sceneRoots = {0};
    const auto glb = writeGlb(doc);

    const GlbParts parts = splitGlb(glb);
    const auto& json = parts.json["nodes"][0];
    EXPECT_EQ(json["translation"], nlohmann::json({-1.0, 2.0, 3.0}));
    EXPECT_FLOAT_EQ(json["rotation"][0].get<float>(), node.rotation.x);
    // Mirroring x keeps the x component of a rotation and its w, and negates y and z. The JSON
    // holds the quaternion as x, y, z, w.
    EXPECT_FLOAT_EQ(json["rotation"][1].get<float>(), -node.rotation.y);
    EXPECT_FLOAT_EQ(json["rotation"][2].get<float>(), -node.rotation.z);
    EXPECT_FLOAT_EQ(json["rotation"][3].get<float>(), node.rotation.w);
    // The scale is the same in both systems: along x the mirror is applied on the way in and again
    // on the way out, and the two signs cancel.
    EXPECT_EQ(json["scale"], nlohmann::json({2.0, 3.0, 4.0}));

    auto read = GlbReader::read(copyBytes(glb));
    ASSERT_TRUE(read) << read.error();
    const Node& back = read.value().nodes[0];
    EXPECT_EQ(back.translation, node.translation);
    // The dot product of two unit quaternions is 1 when they are equal. No absolute value is
    // taken, so the sign of the quaternion has to survive too.
    EXPECT_NEAR(glm::dot(back.rotation, node.rotation), 1.0f, 1e-6f);
    EXPECT_EQ(back.scale, node.scale);
}

TEST(GlbAxes, MirroredRotationTurnsMirroredPointsTheSameWay) {
    const glm::quat engine =
        glm::angleAxis(glm::radians(50.0f), glm::normalize(glm::vec3(0.3f, -1, 2)));
    const glm::vec3 p(0.5f, -2.0f, 1.5f);
    const glm::vec3 viaEngine = engineToGltfPosition(engine * p);
    const glm::vec3 viaGltf = engineToGltfRotation(engine) * engineToGltfPosition(p);
    // Turning a point and then mirroring it must land where mirroring it and then turning it by
    // the mirrored rotation does. If the rotation mapping had a wrong sign, the two ways would
    // part.
    EXPECT_NEAR(glm::length(viaEngine - viaGltf), 0.0f, 1e-5f);
    // Negating the same components twice restores them exactly, so no tolerance is needed.
    EXPECT_EQ(gltfToEngineRotation(engineToGltfRotation(engine)), engine);
}

TEST(GlbAxes, AnimationValuesMapToEngineAxes) {
    GltfDocument doc;
    doc.nodes.push_back(namedNode("Mover"));
    doc.sceneRoots = {0};
    // Values are stored as four floats whatever the path. A translation uses the first three and
    // leaves the fourth at 0.
    AnimationChannel move{
        0, AnimationPath::Translation, Interpolation::Linear, {0, 1}, {{1, 2, 3, 0}, {4, 5, 6, 0}}};
    const glm::quat turn = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // Rotation values are ordered x, y, z, w, so the components of the quaternion are written out
    // by name.
    AnimationChannel spin{0,
                          AnimationPath::Rotation,
                          Interpolation::Linear,
                          {0, 1},
                          {{0, 0, 0, 1}, {turn.x, turn.y, turn.z, turn.w}}};
    doc.animations.push_back({"Move", {move, spin}});
    const auto glb = writeGlb(doc);

    const GlbParts parts = splitGlb(glb);
    // Accessor 0 holds the key times of the first channel and accessor 1 its output. The x values
    // 1 and 4 become -1 and -4 in the file, so the minimum comes from the second key for x and
    // from the first key for y and z.
    const auto& outMin = parts.json["accessors"][1]["min"];
    EXPECT_EQ(outMin, nlohmann::json({-4.0, 2.0, 3.0})); // x mirrored in the file
    auto read = GlbReader::read(copyBytes(glb));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().animations[0].channels[0].values, move.values);
    const glm::vec4 spun = read.value().animations[0].channels[1].values[1];
    // A quarter turn about y has y = sin(45 degrees), about 0.707. The file holds it negated, and
    // reading has to negate it back.
    EXPECT_NEAR(spun.y, turn.y, 1e-6f);
}

// ---- The asset list ---------------------------------------------------------------------------

TEST(GlbAssets, DerivedOrderIsRootsThenMaterialsThenTextures) {
    GltfDocument doc = makeDataset({.withAnimation = false});
    doc.nodes.push_back(namedNode("Second"));
    // The new node was appended just before, so it has the last index. It is a second scene root
    // and no child of the dataset.
    doc.sceneRoots.push_back(doc.nodes.size() - 1);
    // Nothing refers to this texture, yet it has to appear in the derived list.
    doc.textures.push_back({"Unused", std::nullopt});
    auto read = GlbReader::read(copyBytes(writeGlb(doc)));
    ASSERT_TRUE(read) << read.error();
    // Only the scene roots stand for nodes: the container and the steps of the dataset are left
    // out. Roots come in scene order, with materials and textures by index after them.
    const std::vector<AssetRef> expected = {{AssetType::Node, 0},
                                            {AssetType::Node, doc.nodes.size() - 1},
                                            {AssetType::Material, 0},
                                            {AssetType::Texture, 0}};
    EXPECT_EQ(read.value().assetListSource, AssetListSource::Derived);
    EXPECT_EQ(read.value().assets, expected);
}

TEST(GlbAssets, ExplicitListCanPutAMaterialFirst) {
    GltfDocument doc = makeDataset({.withAnimation = false});
    doc.assetListSource = AssetListSource::Explicit;
    // The material comes before the node, the reverse of the derived order. A reader that ignored
    // the stored list would be caught by this.
    doc.assets = {{AssetType::Material, 0}, {AssetType::Node, 0}};
    const auto glb = writeGlb(doc);
    EXPECT_EQ(splitGlb(glb).json["extras"]["flowlens"]["assets"][0],
              nlohmann::json({{"type", "material"}, {"index", 0}}));
    auto read = GlbReader::read(copyBytes(glb));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().assetListSource, AssetListSource::Explicit);
    EXPECT_EQ(read.value().assets, doc.assets);
}

// ---- glTF forms written by other tools ----------------------------------------------------------

std::vector<std::byte> floatsAsBytes(const std::vector<float>& values) {
    std::vector<std::byte> out(values.size() * 4);
    // Copies the floats as they lie in memory. glTF data is little-endian, so this yields valid
    // bundle data on a little-endian machine.
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

TEST(GlbForms, ColourAttributesInEveryValidForm) {
    struct Case {
        const char* name;
        int componentType;
        const char* type;
        bool normalized;
        std::vector<std::byte> data; // one element
        glm::vec4 expected;
    };
    // std::byte does not convert from int by itself, so this helper lets the cases below be
    // written as plain numbers.
    auto bytes = [](std::initializer_list<int> v) {
        std::vector<std::byte> out;
        for (int b : v) {
            out.push_back(static_cast<std::byte>(b));
        }
        return out;
    };
    // Normalized integers are divided by their largest value: 51 / 255 = 0.2 for a byte, and the
    // bytes ff ff make 65535 / 65535 = 1 for a short. A VEC3 colour has no alpha and reads as 1.
    // The padded case has three components and a fourth byte that must not be taken for alpha.
    const std::vector<Case> cases = {
        {"float vec3",
         5126,
         "VEC3",
         false,
         floatsAsBytes({0.25f, 0.5f, 1.0f}),
         {0.25f, 0.5f, 1.0f, 1.0f}},
        {"float vec4",
         5126,
         "VEC4",
         false,
         floatsAsBytes({0.25f, 0.5f, 1.0f, 0.5f}),
         {0.25f, 0.5f, 1.0f, 0.5f}},
        {"ubyte vec4", 5121, "VEC4", true, bytes({255, 0, 51, 255}), {1.0f, 0.0f, 0.2f, 1.0f}},
        {"ubyte vec3 padded", 5121, "VEC3", true, bytes({0, 255, 0, 0}), {0.0f, 1.0f, 0.0f, 1.0f}},
        {"ushort vec4",
         5123,
         "VEC4",
         true,
         bytes({0xff, 0xff, 0, 0, 0, 0, 0xff, 0xff}),
         {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> bin = floatsAsBytes({1.0f, 2.0f, 3.0f});
        // The one position takes 12 bytes, so the colour starts at 12, which is aligned for each
        // component type used here.
        const std::size_t colorOffset = bin.size();
        bin.insert(bin.end(), c.data.begin(), c.data.end());
        // The present cases have 12, 16, 4, 4 or 8 bytes of colour and need no padding. A new case
        // of 3 bytes, for example, would be filled up to 4.
        while (bin.size() % 4) {
            bin.push_back(std::byte{0});
        }
        nlohmann::json json = {
            {"asset", {{"version", "2.0"}}},
            {"buffers", {{{"byteLength", bin.size()}}}},
            {"bufferViews",
             {{{"buffer", 0}, {"byteLength", 12}},
              {{"buffer", 0},
               {"byteOffset", colorOffset},
               {"byteLength", bin.size() - colorOffset}}}},
            {"accessors",
             {{{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 1}},
              {{"bufferView", 1},
               {"componentType", c.componentType},
               {"type", c.type},
               {"count", 1},
               {"normalized", c.normalized}}}},
            {"meshes",
             {{{"primitives",
                {{{"mode", 0}, {"attributes", {{"POSITION", 0}, {"COLOR_0", 1}}}}}}}}},
            {"nodes", {{{"mesh", 0}}}},
            {"scenes", {{{"nodes", {0}}}}}};
        auto read = GlbReader::read(copyBytes(makeGlb(json.dump(), bin)));
        ASSERT_TRUE(read) << c.name << ": " << read.error();
        const AccessorView& colors = read.value().accessors[1];
        const glm::vec4 got = colors.vec4(0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(got[k], c.expected[k], 1e-6f) << c.name << " component " << k;
        }
        // The position lies right before the colour in the same buffer and must read the same in
        // each case, whatever form the colour takes.
        EXPECT_EQ(read.value().accessors[0].vec3(0), glm::vec3(1, 2, 3)) << c.name;
    }
}

TEST(GlbForms, InterleavedAttributesReadThroughTheirStride) {
    // Two points, each 12 bytes of position then 4 bytes of colour, in one 16-byte-strided view.
    std::vector<std::byte> bin(32);
    const float p0[3] = {1, 2, 3}, p1[3] = {4, 5, 6};
    // Point 0 takes bytes 0 to 11 for its position and 12 to 15 for its colour; point 1 takes 16
    // to 27 and 28 to 31.
    std::memcpy(bin.data(), p0, 12);
    std::memcpy(bin.data() + 16, p1, 12);
    bin[12] = std::byte{255};
    // Byte 29 is the green of point 1, as byte 12 is the red of point 0. The other colour bytes
    // stay 0, alpha included, so the colours read as (1, 0, 0, 0) and (0, 1, 0, 0). A reader that
    // ignored the stride would find neither the second position nor the second colour.
    bin[16 + 13] = std::byte{255};
    nlohmann::json json = {
        {"asset", {{"version", "2.0"}}},
        {"buffers", {{{"byteLength", 32}}}},
        {"bufferViews", {{{"buffer", 0}, {"byteLength", 32}, {"byteStride", 16}}}},
        {"accessors",
         {{{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 2}},
          {{"bufferView", 0},
           {"byteOffset", 12},
           {"componentType", 5121},
           {"type", "VEC4"},
           {"count", 2},
           {"normalized", true}}}},
        {"meshes",
         {{{"primitives", {{{"mode", 0}, {"attributes", {{"POSITION", 0}, {"COLOR_0", 1}}}}}}}}},
        {"nodes", {{{"mesh", 0}, {"name", "Interleaved"}}}}};
    auto read = GlbReader::read(copyBytes(makeGlb(json.dump(), bin)));
    ASSERT_TRUE(read) << read.error();
    const GltfDocument& doc = read.value();
    EXPECT_EQ(doc.accessors[0].stride(), 16u);
    EXPECT_EQ(doc.accessors[0].vec3(1), glm::vec3(4, 5, 6));
    EXPECT_EQ(doc.accessors[1].vec4(0), glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(doc.accessors[1].vec4(1), glm::vec4(0, 1, 0, 0));
    // Views point into the one buffer the file was read into: no copy.
    EXPECT_EQ(doc.accessors[0].bytes(), doc.fileBytes);
    EXPECT_TRUE(doc.sceneRoots.empty()); // no scenes: nothing to show
    // The derived list is made of scene roots, materials and textures, and this bundle has none of
    // them although it has a node and a mesh.
    EXPECT_TRUE(doc.assets.empty());

    // Rewriting packs the attributes tightly, in views of their own.
    const auto rewritten = writeGlb(doc);
    const GlbParts parts = splitGlb(rewritten);
    // One shared view has become two, one for each accessor. Tightly packed data needs no
    // byteStride.
    EXPECT_EQ(parts.json["bufferViews"].size(), 2u);
    EXPECT_FALSE(parts.json["bufferViews"][0].contains("byteStride"));
    auto again = GlbReader::read(copyBytes(rewritten));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value().accessors[1].vec4(1), glm::vec4(0, 1, 0, 0));
}

TEST(GlbForms, NodeMatrixIsDecomposedIntoEngineTransform) {
    // Translation (1, 2, 3), a quarter turn about z, scale 2, column-major as glTF stores it.
    nlohmann::json json = {
        {"asset", {{"version", "2.0"}}},
        {"nodes", {{{"matrix", {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}}}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}}};
    auto read = GlbReader::read(copyBytes(makeGlb(json.dump())));
    ASSERT_TRUE(read) << read.error();
    const Node& node = read.value().nodes[0];
    // The last column of the matrix is the translation (1, 2, 3), and x changes sign on the way to
    // engine axes.
    EXPECT_EQ(node.translation, glm::vec3(-1, 2, 3));
    // The scale is the length of each column: (0, 2, 0), (-2, 0, 0) and (0, 0, 2) all have length
    // 2. Divided by it, they leave the pure quarter turn that takes x to y.
    EXPECT_NEAR(node.scale.x, 2.0f, 1e-6f);
    EXPECT_NEAR(node.scale.y, 2.0f, 1e-6f);
    EXPECT_NEAR(node.scale.z, 2.0f, 1e-6f);
    const glm::quat expected =
        gltfToEngineRotation(glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1)));
    // A quaternion and its negative describe the same rotation, and the decomposition may give
    // either, so the sign of the dot product is dropped.
    EXPECT_NEAR(std::abs(glm::dot(node.rotation, expected)), 1.0f, 1e-6f);
}

} // namespace
} // namespace flowlens::gltf
