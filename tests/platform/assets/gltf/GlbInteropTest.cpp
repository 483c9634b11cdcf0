// Our bundles in other glTF tools: tinygltf loads them with the same content, and the Khronos
// glTF validator finds no errors. Also embedded images, which only these tests write.
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "platform/assets/gltf/ImageDecoder.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"
#include "tests/platform/assets/gltf/GltfValidator.h"

#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <unistd.h>

namespace flowlens::gltf {
namespace {

using namespace testing;

// The legend's indices follow from the push order. The dataset brings one material, so the legend
// becomes material 1, while its image and texture are both number 0. EmbeddedPngDecodes relies on
// these numbers.
GltfDocument datasetWithTexture() {
    GltfDocument doc = makeDataset({.steps = 3, .pointsPerStep = 7});
    doc.images.push_back(
        {"Legend", "image/png", ByteView{copyBytes(tinyPng()), 0, tinyPng().size()}});
    doc.textures.push_back({"LegendTexture", 0});
    // A texture needs texture coordinates, which points do not have: it goes on a material of
    // its own, as a legend image would.
    Material legend;
    legend.name = "LegendMaterial";
    legend.baseColorTexture = 0;
    doc.materials.push_back(legend);
    return doc;
}

TEST(GlbInterop, EmbeddedPngDecodes) {
    auto read = GlbReader::read(copyBytes(writeGlb(datasetWithTexture())));
    ASSERT_TRUE(read) << read.error();
    const GltfDocument& doc = read.value();
    ASSERT_EQ(doc.images.size(), 1u);
    EXPECT_EQ(doc.materials[1].baseColorTexture, std::optional<std::size_t>(0));
    EXPECT_EQ(doc.textures[0].image, std::optional<std::size_t>(0));
    auto image = decodeImage(doc.images[0]);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image.value().width, 2);
    EXPECT_EQ(image.value().height, 2);
    // Four bytes a pixel: 4 * 1 + 1 is the green byte of pixel 1, and 4 * 2 + 2 the blue byte of
    // pixel 2. Swapped channels or rows would miss one of them.
    EXPECT_EQ(image.value().rgba[4 * 1 + 1], 255); // green second pixel
    EXPECT_EQ(image.value().rgba[4 * 2 + 2], 255); // blue third

    // Forty bytes of value 7 lack the PNG signature, so decoding has to fail despite the declared
    // type. The error must carry the image's name, so that a user can tell which image is bad.
    Image broken{"Broken", "image/png",
                 ByteView{copyBytes(std::vector<std::byte>(40, std::byte{7})), 0, 40}};
    auto error = decodeImage(broken);
    ASSERT_FALSE(error);
    EXPECT_NE(error.error().find("Broken"), std::string::npos);
}

TEST(GlbInterop, AJpegWhoseHuffmanTableOverflowsIsRefusedBeforeItIsRead) {
    // stb_image took a table's code counts as they were: 300 codes were written into tables of
    // 256, already while it read the picture's size (found by fuzz_bundle_assets).
    const auto jpeg = [](std::size_t codes, bool afterTheScan) {
        std::vector<std::uint8_t> b = {0xFF, 0xD8};
        if (afterTheScan) {
            // A scan header and entropy-coded data first (0xFF00 a stuffed byte, 0xFFD0 a
            // restart marker), as in a progressive picture.
            b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56});
        }
        const std::size_t length = 2 + 17 + codes;
        b.insert(b.end(), {0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length & 0xFF), 0x00});
        for (int k = 0; k < 16; ++k) {
            b.push_back(static_cast<std::uint8_t>(k < 15 ? codes / 15 : codes % 15));
        }
        b.insert(b.end(), codes, 0x01);
        b.insert(b.end(), {0xFF, 0xD9});
        const auto* bytes = reinterpret_cast<const std::byte*>(b.data());
        return std::vector<std::byte>(bytes, bytes + b.size());
    };
    for (const bool afterTheScan : {false, true}) {
        const auto bytes = jpeg(300, afterTheScan);
        const Image image{"Hostile", "image/jpeg", ByteView{copyBytes(bytes), 0, bytes.size()}};
        const auto probed = probeImage(image);
        ASSERT_FALSE(probed) << afterTheScan;
        EXPECT_EQ(probed.error(), "image \"Hostile\" has a Huffman table of 300 codes, more than "
                                  "the 256 a JPEG may have");
        EXPECT_FALSE(decodeImage(image));
    }
    // A table of 256 codes is one stb_image takes (the picture is refused for its missing frame).
    const auto full = jpeg(256, false);
    const Image fine{"Fine", "image/jpeg", ByteView{copyBytes(full), 0, full.size()}};
    EXPECT_EQ(probeImage(fine).error().find("Huffman"), std::string::npos)
        << probeImage(fine).error();
}

TEST(GlbInterop, TinyGltfLoadsOurBundle) {
    const GltfDocument doc = datasetWithTexture();
    const auto glb = writeGlb(doc);
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    ASSERT_TRUE(loader.LoadBinaryFromMemory(&model, &error, &warning,
                                            reinterpret_cast<const unsigned char*>(glb.data()),
                                            static_cast<unsigned int>(glb.size())))
        << error;
    EXPECT_EQ(model.nodes.size(), doc.nodes.size());
    EXPECT_EQ(model.nodes[0].name, "Cylinder");
    EXPECT_EQ(model.nodes[1].name, "Data");
    EXPECT_EQ(model.nodes[1].children.size(), 3u);
    ASSERT_EQ(model.meshes.size(), 3u);
    const tinygltf::Primitive& prim = model.meshes[0].primitives[0];
    EXPECT_EQ(prim.mode, TINYGLTF_MODE_POINTS);
    const tinygltf::Accessor& positions = model.accessors[prim.attributes.at("POSITION")];
    EXPECT_EQ(positions.count, 7u);
    // glTF axes in the file: the L's long arm runs to x = -4.
    EXPECT_EQ(positions.minValues[0], -4.0);
    const tinygltf::BufferView& view = model.bufferViews[positions.bufferView];
    // The extra 12 bytes skip point 0, which lies at the origin and would look the same mirrored
    // or not. Point 1 is (1, 0, 0) in engine axes and so must be stored with x = -1.
    float first[3];
    std::memcpy(
        first, model.buffers[view.buffer].data.data() + view.byteOffset + positions.byteOffset + 12,
        12);
    EXPECT_EQ(first[0], -1.0f);
    const tinygltf::Material& material = model.materials[0];
    EXPECT_TRUE(material.extensions.count("KHR_materials_unlit"));
    // The JSON number comes back as a double, and 0.01f widened to double is not 0.01. Narrowing
    // to float first makes the exact comparison valid.
    EXPECT_EQ(
        static_cast<float>(
            material.extras.Get("flowlens").Get("floats").Get("_PointSize").GetNumberAsDouble()),
        0.01f);
    EXPECT_EQ(model.images[0].width, 2);
    EXPECT_EQ(model.animations.size(), 1u);
    EXPECT_EQ(model.nodes[0]
                  .extras.Get("flowlens")
                  .Get("components")
                  .Get(0)
                  .Get("type")
                  .Get<std::string>(),
              "PlaneClipping");
}

TEST(GlbInterop, KhronosValidatorFindsNoErrors) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("flowlens-validate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> files;
    // The path is pushed before writing because the write takes it from files.back(). The
    // assertion returns from the lambda alone, not from the test.
    auto add = [&](const std::string& name, const GltfDocument& doc) {
        files.push_back(dir / name);
        ASSERT_TRUE(GlbWriter::writeFile(doc, files.back()));
    };
    add("dataset.glb", makeDataset({.steps = 4, .pointsPerStep = 9}));
    add("textured.glb", datasetWithTexture());
    // Covers what the other two bundles leave out: a root with a rotation and translation, no
    // animation, and an explicit asset list.
    GltfDocument turned = makeDataset({.steps = 1, .withAnimation = false});
    turned.nodes[0].rotation =
        glm::angleAxis(glm::radians(30.0f), glm::normalize(glm::vec3(1, 2, 3)));
    turned.nodes[0].translation = {1, 2, 3};
    turned.assetListSource = AssetListSource::Explicit;
    turned.assets = {{AssetType::Material, 0}, {AssetType::Node, 0}};
    add("turned.glb", turned);

    // The validator needs the files on disk, so they are removed after it has run, but before the
    // skip below, which returns from the test.
    const ValidatorRun run = runGltfValidator(files);
    std::filesystem::remove_all(dir);
    if (run.outcome == ValidatorRun::Outcome::Unavailable) {
        GTEST_SKIP() << "glTF validator not available: " << run.output;
    }
    EXPECT_EQ(run.outcome, ValidatorRun::Outcome::Passed) << run.output;
    std::cout << run.output;
}

} // namespace
} // namespace flowlens::gltf
