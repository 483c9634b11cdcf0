// Other tools' compressed bundles: every mode and filter of EXT_meshopt_compression and the
// integer vertex types of KHR_mesh_quantization, read value by value from a bundle put together
// with meshoptimizer's encoders (MeshoptFixtures), the malformed uses of them refused with a
// clear error, and the files npm's gltfpack writes from our bundles read back to the same points.
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"
#include "tests/platform/assets/gltf/Gltfpack.h"
#include "tests/platform/assets/gltf/MeshoptFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace flowlens::gltf {
namespace {

using testing::MeshoptModesBundle;
using json = nlohmann::json;

template <class T, std::size_t N> std::array<T, N> raw(const AccessorView& view, std::size_t i) {
    std::array<T, N> out;
    std::memcpy(out.data(), view.elementData(i), sizeof(out));
    return out;
}

TEST(GlbMeshopt, EveryModeAndFilterDecodesToTheValuesEncoded) {
    const MeshoptModesBundle fixture = testing::meshoptModesBundle();
    auto read = GlbReader::read(copyBytes(fixture.glb));
    ASSERT_TRUE(read) << read.error();
    // Decoded a view at a time, as the web build does, it is the same.
    GlbStepReader stepper(copyBytes(fixture.glb));
    while (!stepper.step()) {
    }
    auto stepped = stepper.take();
    ASSERT_TRUE(stepped) << stepped.error();
    for (const GltfDocument* doc : {&read.value(), &stepped.value()}) {
        const auto& a = doc->accessors;
        ASSERT_EQ(a.size(), 11u);
        for (std::size_t i = 0; i < fixture.positions.size(); ++i) {
            EXPECT_EQ((raw<std::uint16_t, 3>(a[0], i)), fixture.positions[i]) << i;
            EXPECT_EQ((raw<std::uint16_t, 4>(a[1], i)), fixture.colors[i]) << i;
            // OCTAHEDRAL at 8 bits: within a degree or so of the unit vector encoded.
            const glm::vec3 normal = glm::normalize(a[2].vec3(i));
            EXPECT_GT(glm::dot(normal, fixture.normals[i]), 0.9995f) << i;
            EXPECT_EQ((raw<std::int8_t, 3>(a[3], i)), fixture.bytePositions[i]) << i;
        }
        for (std::size_t i = 0; i < fixture.surface.size(); ++i) {
            EXPECT_EQ(a[5].vec3(i), fixture.surface[i]) << i;
        }
        // TRIANGLES: the same triangles, each maybe turned (the encoder starts a triangle at
        // another corner, keeping its winding); INDICES: the same sequence.
        const auto turned = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            const std::uint32_t first = std::min({x, y, z});
            return first == x   ? std::array{x, y, z}
                   : first == y ? std::array{y, z, x}
                                : std::array{z, x, y};
        };
        for (std::size_t i = 0; i < fixture.triangles.size(); i += 3) {
            EXPECT_EQ(
                turned(a[6].unsignedValue(i), a[6].unsignedValue(i + 1), a[6].unsignedValue(i + 2)),
                turned(fixture.triangles[i], fixture.triangles[i + 1], fixture.triangles[i + 2]))
                << i;
        }
        for (std::size_t i = 0; i < fixture.sequence.size(); ++i) {
            EXPECT_EQ(a[7].unsignedValue(i), fixture.sequence[i]) << i;
        }
        ASSERT_EQ(doc->animations.size(), 1u);
        const auto& channels = doc->animations[0].channels;
        ASSERT_EQ(channels.size(), 2u);
        for (std::size_t k = 0; k < fixture.times.size(); ++k) {
            // QUATERNION at 12 bits, EXPONENTIAL with the whole 24-bit mantissa.
            const glm::quat expected = gltfToEngineRotation(fixture.rotations[k]);
            const glm::vec4 q = channels[0].values[k];
            EXPECT_GT(std::abs(glm::dot(glm::quat(q.w, q.x, q.y, q.z), expected)), 0.9999f) << k;
            const glm::vec3 t = glm::vec3(channels[1].values[k]);
            const glm::vec3 wanted = gltfToEnginePosition(fixture.translations[k]);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(t[c], wanted[c], std::abs(wanted[c]) * 1e-6f) << k;
            }
        }
    }
}

TEST(GlbMeshopt, MalformedUsesOfTheModesAndFiltersAreRefused) {
    const std::vector<std::byte> glb = testing::meshoptModesBundle().glb;
    const auto ext = [](json& j, int view) -> json& {
        return j["bufferViews"][view]["extensions"]["EXT_meshopt_compression"];
    };
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* expected;
    };
    // Views: 0 positions, 2 normals (OCTAHEDRAL), 6 triangles, 9 rotations (QUATERNION),
    // 10 translations (EXPONENTIAL).
    const std::vector<Case> cases = {
        {"unknown filter", [&](json& j) { ext(j, 2)["filter"] = "COLOR"; },
         "bufferViews[2].extensions.EXT_meshopt_compression.filter \"COLOR\" is not NONE, "
         "OCTAHEDRAL, QUATERNION or EXPONENTIAL"},
        {"a filter on indices", [&](json& j) { ext(j, 6)["filter"] = "EXPONENTIAL"; },
         "filter EXPONENTIAL needs the mode ATTRIBUTES"},
        {"octahedral of 12 bytes", [&](json& j) { ext(j, 10)["filter"] = "OCTAHEDRAL"; },
         "byteStride 12 does not suit the filter OCTAHEDRAL (4 or 8)"},
        {"quaternion of 4 bytes", [&](json& j) { ext(j, 2)["filter"] = "QUATERNION"; },
         "byteStride 4 does not suit the filter QUATERNION (8)"},
        {"a filtered view off a 4-byte boundary",
         [&](json& j) {
             // The fallback views after the normals move by 2 bytes.
             j["bufferViews"][2]["byteOffset"] = j["bufferViews"][2]["byteOffset"].get<int>() + 2;
             j["buffers"][1]["byteLength"] = j["buffers"][1]["byteLength"].get<int>() + 4;
         },
         "a filtered view must start at a multiple of 4 bytes"},
        {"a uri on a buffer that is no fallback",
         [](json& j) {
             j["buffers"][1]["extensions"]["EXT_meshopt_compression"].erase("fallback");
         },
         "buffers[1] has a uri"},
    };
    for (const Case& c : cases) {
        auto read = GlbReader::read(copyBytes(testing::editGlb(glb, c.edit)));
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.error().find(c.expected), std::string::npos)
            << c.name << ": got \"" << read.error() << "\"";
    }
}

TEST(GlbMeshopt, ACompressedViewOverDataOfItsOwnDecodesToABufferOfItsOwn) {
    // A writer may keep the uncompressed data in the view's buffer for readers without the
    // extension: a reader that decodes takes the decoded data and leaves that alone.
    const MeshoptModesBundle fixture = testing::meshoptModesBundle();
    const std::vector<std::byte> glb = testing::editGlb(fixture.glb, [](json& j) {
        json& view = j["bufferViews"][5]; // the surface's float positions
        view["buffer"] = 0;
        view["byteOffset"] = 0; // whatever lies there: the streams
    });
    auto read = GlbReader::read(copyBytes(glb));
    ASSERT_TRUE(read) << read.error();
    for (std::size_t i = 0; i < fixture.surface.size(); ++i) {
        EXPECT_EQ(read.value().accessors[5].vec3(i), fixture.surface[i]) << i;
    }
}

TEST(GlbMeshopt, AConsumedFileGivesBackItsStreamsPagesAndKeepsWhatViewsRead) {
    // A compact dataset with streams of many pages and a plain animation: read from bytes the
    // reader may consume, it decodes the same; the pages that held only streams read as zeros
    // afterwards, everything a plain view reads is kept.
    const GltfDocument doc = testing::makeDataset({.steps = 3, .pointsPerStep = 20'000});
    GlbWriteOptions compact;
    compact.meshopt = true;
    auto written = GlbWriter::write(doc, compact);
    ASSERT_TRUE(written) << written.error();
    const std::vector<std::byte> glb = std::move(written).value();
    auto kept = GlbReader::read(copyBytes(glb));
    ASSERT_TRUE(kept) << kept.error();
    // The same file with a plain view over the first stream's bytes (read as raw bytes by an
    // accessor of its own): those pages must stay.
    const testing::GlbParts parts = testing::splitGlb(glb);
    const json& first = parts.json["bufferViews"][0]["extensions"]["EXT_meshopt_compression"];
    const std::size_t streamOffset = first["byteOffset"].get<std::size_t>();
    const std::size_t streamLength = first["byteLength"].get<std::size_t>();
    const std::vector<std::byte> overlapped = testing::editGlb(glb, [&](json& j) {
        j["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", streamOffset}, {"byteLength", streamLength / 4 * 4}});
        j["accessors"].push_back({{"bufferView", j["bufferViews"].size() - 1},
                                  {"componentType", 5121},
                                  {"count", streamLength / 4 * 4},
                                  {"type", "SCALAR"}});
    });
    for (const std::vector<std::byte>* file : {&glb, &overlapped}) {
        const SharedBytes bytes = copyBytes(*file);
        auto consumed = GlbReader::read(bytes, FileBytes::Consumed);
        ASSERT_TRUE(consumed) << consumed.error();
        for (std::size_t a = 0; a < kept.value().accessors.size(); ++a) {
            const AccessorView& x = consumed.value().accessors[a];
            const AccessorView& y = kept.value().accessors[a];
            ASSERT_EQ(x.count(), y.count());
            for (std::size_t i = 0; i < x.count(); ++i) {
                ASSERT_EQ(x.vec4(i), y.vec4(i)) << "accessor " << a << " element " << i;
            }
        }
        // Where the first stream lies in the file: the JSON chunk, then the binary chunk's
        // header, then its data.
        const std::size_t at = 20 + testing::getU32(*file, 12) + 8 + streamOffset;
        std::size_t zeroPages = 0;
        for (std::size_t page = (at + 4095) / 4096 * 4096; page + 4096 <= at + streamLength;
             page += 4096) {
            const std::byte* from = bytes->data() + page;
            zeroPages +=
                std::all_of(from, from + 4096, [](std::byte b) { return b == std::byte{0}; }) ? 1
                                                                                              : 0;
        }
        if (file == &glb) {
            EXPECT_GT(zeroPages, 2u) << "the stream's pages are given back";
        } else {
            EXPECT_EQ(zeroPages, 0u) << "a view reads them: they stay";
            const AccessorView& raw = consumed.value().accessors.back();
            for (std::size_t i = 0; i < raw.count(); ++i) {
                ASSERT_EQ(raw.unsignedValue(i), static_cast<std::uint32_t>((*file)[at + i]))
                    << "byte " << i;
            }
        }
    }
}

// ---- Files written by gltfpack -------------------------------------------------------------

class Gltfpack : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("flowlens-gltfpack-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // `doc` written plain, packed by gltfpack with `options`, and read back; skips the test
    // when gltfpack is not installed.
    std::optional<GltfDocument> packed(const GltfDocument& doc,
                                       const std::vector<std::string>& options, json* written) {
        const auto in = m_dir / "in.glb";
        const auto out = m_dir / "out.glb";
        EXPECT_TRUE(GlbWriter::writeFile(doc, in));
        const testing::NodeRun run = testing::runGltfpack(in, out, options);
        if (run.outcome == testing::NodeRun::Outcome::Unavailable) {
            return std::nullopt;
        }
        EXPECT_EQ(run.outcome, testing::NodeRun::Outcome::Passed) << run.output;
        std::ifstream file(out, std::ios::binary);
        std::vector<std::byte> bytes;
        char c;
        while (file.get(c)) {
            bytes.push_back(static_cast<std::byte>(c));
        }
        *written = testing::splitGlb(bytes).json;
        auto read = GlbReader::read(copyBytes(bytes));
        EXPECT_TRUE(read) << read.error();
        if (!read) {
            return std::nullopt;
        }
        return std::move(read).value();
    }

    std::filesystem::path m_dir;
};

// The modes and filters a file names, for the test to say what it covered.
std::set<std::string> meshoptUses(const json& j) {
    std::set<std::string> uses;
    for (const json& view : j["bufferViews"]) {
        if (view.contains("extensions")) {
            const json& e = view["extensions"]["EXT_meshopt_compression"];
            uses.insert(e.value("mode", std::string()));
            uses.insert(e.value("filter", std::string("NONE")));
        }
    }
    return uses;
}

// Node `node`'s transform from the root, in engine axes.
glm::mat4 worldOf(const GltfDocument& doc, std::size_t node) {
    std::vector<std::size_t> parent(doc.nodes.size(), doc.nodes.size());
    for (std::size_t n = 0; n < doc.nodes.size(); ++n) {
        for (std::size_t child : doc.nodes[n].children) {
            parent[child] = n;
        }
    }
    glm::mat4 m(1.0f);
    for (std::size_t n = node; n < doc.nodes.size(); n = parent[n]) {
        const Node& x = doc.nodes[n];
        m = glm::translate(glm::mat4(1.0f), x.translation) * glm::toMat4(x.rotation) *
            glm::scale(glm::mat4(1.0f), x.scale) * m;
    }
    return m;
}

// Every point of a POINTS mesh with its colour, in engine axes, as the tree places them.
struct Point {
    glm::vec3 at;
    glm::vec4 color;
};
std::vector<Point> pointsOf(const GltfDocument& doc) {
    std::vector<Point> out;
    for (std::size_t n = 0; n < doc.nodes.size(); ++n) {
        if (!doc.nodes[n].mesh) {
            continue;
        }
        const glm::mat4 world = worldOf(doc, n);
        for (const Primitive& p : doc.meshes[*doc.nodes[n].mesh].primitives) {
            const AccessorView& positions = doc.accessors[*p.attribute("POSITION")];
            const AccessorView& colors = doc.accessors[*p.attribute("COLOR_0")];
            for (std::size_t i = 0; i < positions.count(); ++i) {
                const glm::vec3 local = gltfToEnginePosition(positions.vec3(i));
                out.push_back({glm::vec3(world * glm::vec4(local, 1.0f)), colors.vec4(i, 1.0f)});
            }
        }
    }
    return out;
}

TEST_F(Gltfpack, ItsCompressedPointsReadBackToOurs) {
    const GltfDocument doc = testing::makeDataset({.steps = 3, .pointsPerStep = 300});
    json written;
    const auto read = packed(doc, {"-cc", "-kn", "-ke", "-vp", "16"}, &written);
    if (!read) {
        GTEST_SKIP() << "gltfpack is not installed (scripts/install-test-tools.sh)";
    }
    const std::set<std::string> uses = meshoptUses(written);
    EXPECT_TRUE(uses.count("ATTRIBUTES")) << written.dump();
    // gltfpack resamples the time steps' animation with filtered keys.
    EXPECT_TRUE(uses.count("EXPONENTIAL")) << written.dump();
    // The same points and colours, placed by the nodes gltfpack adds for the dequantisation,
    // each within the 16-bit quantisation step of the box.
    auto plain = GlbReader::read(copyBytes(testing::writeGlb(doc)));
    ASSERT_TRUE(plain) << plain.error();
    const std::vector<Point> ours = pointsOf(plain.value());
    const std::vector<Point> theirs = pointsOf(*read);
    ASSERT_EQ(theirs.size(), ours.size());
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const Point& p : ours) {
        lo = glm::min(lo, p.at);
        hi = glm::max(hi, p.at);
    }
    const float tolerance = glm::length(hi - lo) / 65535.0f * 2.0f;
    std::vector<bool> taken(theirs.size(), false);
    for (const Point& p : ours) {
        std::size_t best = theirs.size();
        for (std::size_t j = 0; j < theirs.size(); ++j) {
            if (!taken[j] && glm::length(theirs[j].at - p.at) <= tolerance &&
                glm::length(theirs[j].color - p.color) < 1e-3f) {
                best = j;
                break;
            }
        }
        ASSERT_LT(best, theirs.size())
            << "no point of gltfpack's file at " << p.at.x << " " << p.at.y << " " << p.at.z;
        taken[best] = true;
    }
}

TEST_F(Gltfpack, ItsCompressedSurfacesWithNormalsAndIndicesRead) {
    // A surface of triangles with normals: gltfpack encodes the indices as TRIANGLES and the
    // normals with the octahedral filter, and quantises the positions.
    GltfDocument doc;
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const float h = 0.1f * static_cast<float>(x * y);
            positions.insert(positions.end(), {static_cast<float>(x), h, static_cast<float>(y)});
            const glm::vec3 n = glm::normalize(glm::vec3(-0.1f * y, 1.0f, -0.1f * x));
            normals.insert(normals.end(), {n.x, n.y, n.z});
        }
    }
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const std::uint32_t v = static_cast<std::uint32_t>(y * 8 + x);
            indices.insert(indices.end(), {v, v + 8, v + 1, v + 1, v + 8, v + 9});
        }
    }
    doc.accessors.push_back(AccessorView::fromFloats(positions, ElementType::Vec3));
    doc.accessors.push_back(AccessorView::fromFloats(normals, ElementType::Vec3));
    auto indexBytes = std::make_shared<ByteBuffer>(indices.size() * 4);
    std::memcpy(indexBytes->data(), indices.data(), indices.size() * 4);
    doc.accessors.push_back(AccessorView::create(indexBytes, 0, indices.size(), 4,
                                                 ComponentType::UnsignedInt, ElementType::Scalar,
                                                 Normalization::Raw)
                                .value());
    Primitive triangles;
    triangles.mode = PrimitiveMode::Triangles;
    triangles.attributes = {{"POSITION", 0}, {"NORMAL", 1}};
    triangles.indices = 2;
    Material material;
    material.name = "Surface";
    doc.materials.push_back(material);
    triangles.material = 0;
    doc.meshes.push_back({"Surface", {triangles}});
    Node node;
    node.name = "Surface";
    node.mesh = 0;
    doc.nodes.push_back(node);
    doc.sceneRoots = {0};

    json written;
    const auto read = packed(doc, {"-cc", "-kn"}, &written);
    if (!read) {
        GTEST_SKIP() << "gltfpack is not installed (scripts/install-test-tools.sh)";
    }
    const std::set<std::string> uses = meshoptUses(written);
    EXPECT_TRUE(uses.count("TRIANGLES")) << written.dump();
    EXPECT_TRUE(uses.count("OCTAHEDRAL")) << written.dump();
    // Its triangles are ours: the same corners (within the quantisation), each once.
    std::size_t primitives = 0;
    for (std::size_t n = 0; n < read->nodes.size(); ++n) {
        if (!read->nodes[n].mesh) {
            continue;
        }
        const glm::mat4 world = worldOf(*read, n);
        for (const Primitive& p : read->meshes[*read->nodes[n].mesh].primitives) {
            ++primitives;
            ASSERT_TRUE(p.indices);
            const AccessorView& at = read->accessors[*p.attribute("POSITION")];
            const AccessorView& normal = read->accessors[*p.attribute("NORMAL")];
            const AccessorView& index = read->accessors[*p.indices];
            EXPECT_EQ(index.count(), indices.size());
            std::multiset<std::tuple<int, int, int>> corners, wanted;
            for (std::size_t i = 0; i < index.count(); ++i) {
                const std::uint32_t v = index.unsignedValue(i);
                ASSERT_LT(v, at.count());
                const glm::vec3 q = gltfToEnginePosition(at.vec3(v));
                const glm::vec3 p3 = glm::vec3(world * glm::vec4(q, 1.0f));
                corners.insert({int(std::lround(-p3.x * 10)), int(std::lround(p3.y * 10)),
                                int(std::lround(p3.z * 10))});
                const std::uint32_t w = indices[i];
                wanted.insert({int(std::lround(positions[w * 3] * 10)),
                               int(std::lround(positions[w * 3 + 1] * 10)),
                               int(std::lround(positions[w * 3 + 2] * 10))});
                EXPECT_NEAR(glm::length(normal.vec3(v)), 1.0f, 0.02f);
            }
            EXPECT_EQ(corners, wanted);
        }
    }
    EXPECT_EQ(primitives, 1u);
}

} // namespace
} // namespace flowlens::gltf
