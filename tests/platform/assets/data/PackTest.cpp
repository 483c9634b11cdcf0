// pack(): PLY time steps and a colour map into the server layout, read back with GlbReader.
#include "platform/assets/data/Pack.h"
#include "platform/assets/data/DescriptionWriter.h"
#include "platform/assets/data/PlyWriter.h"
#include "platform/assets/gltf/AnimationSampling.h"
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/DatasetLayout.h"
#include "platform/assets/gltf/GlbReader.h"
#include "tests/platform/assets/gltf/GltfValidator.h"
#include "tests/platform/assets/gltf/Gltfpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include <unistd.h>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

// The whole file as one string, line breaks included, since the tests look for text that runs over
// several lines.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A step's points as the app places them: the node's transform applied to the stored (and, in
// compressed bundles, quantised) positions, in engine axes.
std::vector<glm::vec3> placedPoints(const gltf::GltfDocument& doc, std::size_t node) {
    const gltf::Node& n = doc.nodes[node];
    const auto& accessor = doc.accessors[*doc.meshes[*n.mesh].primitives[0].attribute("POSITION")];
    std::vector<glm::vec3> out = gltf::readEnginePositions(accessor);
    for (glm::vec3& p : out) {
        // Scale first, then translation, with no rotation applied: a step node that carried one
        // would be placed wrongly here. For plain and compact bundles alike this gives coordinates
        // that can be compared.
        p = n.translation + n.scale * p;
    }
    return out;
}

// The tolerance bounds the length of the difference, not each axis by itself. A miss is reported
// with the point and the test goes on.
void expectNear(const glm::vec3& a, const glm::vec3& b, float tolerance) {
    EXPECT_LE(glm::length(a - b), tolerance) << a.x << " " << a.y << " " << a.z;
}

class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("flowlens-pack-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder that an earlier run left behind could have the same
        // name; its files would upset the tests that count or look for outputs.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "in");
        // Each preset is a flat list of position, red, green, blue. "Ramp" goes from blue at 0
        // through green at 0.5 to red at 1, and stands second so that taking the first preset
        // instead of the named one would show in the colours.
        std::ofstream(m_dir / "in" / "maps.json")
            << R"([{"Name": "Other", "RGBPoints": [0, 1, 1, 1]},
                   {"Name": "Ramp", "ColorSpace": "RGB", "RGBPoints": [0, 0, 0, 1, 0.5, 0, 1, 0, 1, 1, 0, 0]}])";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Step s has points (s, i, 0) for i < 3 + s and speed 10 s + i, so the global range is
    // 0 .. 10 (steps - 1) + steps + 1.
    std::vector<fs::path> writeSteps(std::size_t steps) {
        std::vector<fs::path> files;
        for (std::size_t s = 0; s < steps; ++s) {
            std::vector<glm::vec3> points;
            std::vector<float> speed;
            for (std::size_t i = 0; i < 3 + s; ++i) {
                points.push_back({static_cast<float>(s), static_cast<float>(i), 0.0f});
                speed.push_back(static_cast<float>(10 * s + i));
            }
            // Put together piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
            // "t" + std::string here.
            std::string name = std::to_string(s);
            name.insert(name.begin(), 't');
            name += ".ply";
            files.push_back(m_dir / "in" / name);
            EXPECT_TRUE(writePly(files.back(), points, {{"speed", speed}}));
        }
        return files;
    }

    PackOptions options(std::size_t steps) {
        PackOptions o;
        o.inputs = writeSteps(steps);
        o.colorMapFile = m_dir / "in" / "maps.json";
        o.colorMapName = "Ramp";
        o.scalarProperty = "speed";
        o.pointSize = 0.02f;
        o.plyScale = 0.5f;
        o.overlayOrientation = {-90.0f, 0.0f, 15.0f};
        o.datasetName = "cavity";
        o.rootName = "Cylinder";
        o.outputFolder = m_dir / "out";
        return o;
    }

    // The bundles pack() makes of `files`, compact then plain, each checked by the validator.
    std::vector<gltf::GltfDocument> packBothForms(const std::vector<fs::path>& files,
                                                  std::vector<std::size_t>* sizes = nullptr) {
        std::vector<gltf::GltfDocument> docs;
        for (bool compress : {true, false}) {
            PackOptions o;
            o.inputs = files;
            o.scalarProperty = "speed";
            o.compress = compress;
            o.datasetName = compress ? "compact" : "plain";
            o.outputFolder = m_dir / "out";
            auto result = pack(o);
            EXPECT_TRUE(result) << result.error();
            if (!result) {
                return {};
            }
            if (sizes) {
                sizes->push_back(result.value().bundleBytes);
            }
            auto read = gltf::GlbReader::readFile(result.value().bundlePath);
            EXPECT_TRUE(read) << read.error();
            if (!read) {
                return {};
            }
            docs.push_back(std::move(read).value());
            const auto run = gltf::testing::runGltfValidator({result.value().bundlePath});
            if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
                EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
            }
        }
        return docs;
    }

    fs::path m_dir;
};

// The rounding of a float's arithmetic, relative to its size (two units in the last place).
constexpr float kFloatRounding = 2.0f * std::numeric_limits<float>::epsilon();

// The quantisation step of a compact step node's positions per axis, as its file states it:
// the node's scale spans the 16-bit range.
glm::vec3 storedStep(const gltf::GltfDocument& doc, std::size_t node) {
    // A stored coordinate runs from 0 to 65535 and the node's scale is the length of that whole
    // range, so dividing gives the distance between neighbouring stored values. A scale of 100
    // means a step of about 0.0015.
    return doc.nodes[node].scale / 65535.0f;
}

TEST_F(PackTest, WritesTheBundleAndItsDescriptionInTheServerLayout) {
    std::vector<std::string> progress;
    auto result = pack(options(3), [&](const std::string& line) { progress.push_back(line); });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().bundlePath, m_dir / "out" / "cavity");
    EXPECT_EQ(result.value().descriptionPath, m_dir / "out" / "cavity.json");
    EXPECT_EQ(result.value().points, 3u + 4u + 5u);
    EXPECT_EQ(result.value().scalarMin, 0.0f);
    EXPECT_EQ(result.value().scalarMax, 24.0f);
    EXPECT_GE(progress.size(), 5u);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "out"), {}), 2);

    auto read = gltf::GlbReader::readFile(result.value().bundlePath);
    ASSERT_TRUE(read) << read.error();
    const gltf::GltfDocument& doc = read.value();
    auto layout = gltf::findDatasetLayout(doc, doc.sceneRoots.at(0));
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(doc.nodes[layout.value().root].name, "Cylinder");
    EXPECT_EQ(doc.nodes[layout.value().container].name, "Data");
    ASSERT_EQ(layout.value().steps.size(), 3u);
    EXPECT_EQ(doc.nodes[layout.value().steps[2]].name, "Step002");
    ASSERT_EQ(doc.nodes[0].components.size(), 1u);
    EXPECT_EQ(doc.nodes[0].components[0].kind, gltf::ComponentKind::PlaneClipping);
    const gltf::Material& material = doc.materials[layout.value().pointMaterial];
    EXPECT_EQ(material.shader, "Points/WorldSize");
    EXPECT_EQ(material.floats.at("_PointSize"), 0.02f);

    // Step 2's points: PLY coordinates are glTF coordinates, so the engine sees x mirrored; in
    // the default compact form within the quantisation step of the step's box (4 / 65535).
    expectNear(placedPoints(doc, layout.value().steps[2])[4], glm::vec3(-2, 4, 0), 1e-4f);
    // Colours over the global range 0..24: step 0 point 0 is at the bottom (blue), step 2 point
    // 4 at the top (red), speed 12 in the middle (green).
    auto colorOf = [&](std::size_t step, std::size_t point) {
        const gltf::Primitive& p =
            doc.meshes[*doc.nodes[layout.value().steps[step]].mesh].primitives[0];
        return doc.accessors[*p.attribute("COLOR_0")].vec4(point);
    };
    EXPECT_EQ(colorOf(0, 0), glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(colorOf(2, 4), glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(colorOf(1, 2), glm::vec4(0, 1, 0, 1));

    const std::string description = readText(result.value().descriptionPath);
    EXPECT_NE(description.find("    \"PLYScale\": 0.5,\n"), std::string::npos) << description;
    EXPECT_NE(description.find(
                  "    \"OverlayOrientation\": [\n        -90,\n        0,\n        15\n    ],\n"),
              std::string::npos)
        << description;
    EXPECT_NE(
        description.find("    \"RGBPoints\": [\n        0,\n        0,\n        0,\n        1,\n"
                         "        12,\n        0,\n        1,\n        0,\n"
                         "        24,\n        1,\n        0,\n        0\n    ],\n"),
        std::string::npos)
        << description;
    // A scalar given no unit (and a PLY file states none) is labelled with none, not the app's
    // default, and pack says so.
    EXPECT_NE(description.find("    ],\n    \"Unit\": \"\"\n}"), std::string::npos) << description;
    EXPECT_EQ(result.value().unit, "");
    ASSERT_EQ(result.value().warnings.size(), 1u);
    EXPECT_NE(result.value().warnings[0].find("\"speed\" has no unit"), std::string::npos)
        << result.value().warnings[0];

    // "TimeSteps" shows one step at a time in other glTF tools: 0.1 s each, looping after 0.3 s.
    ASSERT_EQ(doc.animations.size(), 1u);
    EXPECT_EQ(doc.animations[0].name, "TimeSteps");
    EXPECT_FLOAT_EQ(doc.animations[0].duration(), 0.3f);
    for (float t : {0.0f, 0.05f, 0.1f, 0.15f, 0.2f, 0.29f}) {
        const std::size_t shown = static_cast<std::size_t>(t / 0.1f + 1e-4f);
        for (const gltf::AnimationChannel& channel : doc.animations[0].channels) {
            EXPECT_EQ(channel.interpolation, gltf::Interpolation::Step);
            const bool visible =
                glm::vec3(gltf::sampleChannel(channel, t)) == doc.nodes[channel.node].scale;
            EXPECT_EQ(visible, channel.node == layout.value().steps[shown]) << "t " << t;
        }
    }

    const auto run = gltf::testing::runGltfValidator({result.value().bundlePath});
    if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
        EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
    }
}

TEST_F(PackTest, AGivenUnitOrNoneIsWrittenWithoutAWarning) {
    for (const std::string unit : {"Pa", ""}) {
        PackOptions o = options(2);
        o.unit = unit;
        auto result = pack(o);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result.value().warnings.empty());
        EXPECT_NE(readText(result.value().descriptionPath).find("\"Unit\": \"" + unit + "\"\n}"),
                  std::string::npos);
    }
    // Without a scalar there is no quantity, and no unit member.
    PackOptions plain = options(2);
    plain.scalarProperty.clear();
    auto result = pack(plain);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().warnings.empty());
    EXPECT_EQ(readText(result.value().descriptionPath).find("Unit"), std::string::npos);
}

TEST_F(PackTest, BuiltInPresetsByDefaultAndAChosenRangeThatClamps) {
    PackOptions o = options(3); // speeds 0 .. 24
    // Both the file and the name have to go: with the file alone cleared, "Ramp" would be looked
    // for among the built-in presets, which is an error.
    o.colorMapFile.clear();
    o.colorMapName.clear();
    o.range = std::array<float, 2>{5.0f, 15.0f};
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().scalarMin, 0.0f); // the data's own range is still reported
    EXPECT_EQ(result.value().scalarMax, 24.0f);
    auto read = gltf::GlbReader::readFile(result.value().bundlePath);
    ASSERT_TRUE(read) << read.error();
    const gltf::GltfDocument& doc = read.value();
    auto colorOf = [&](std::size_t step, std::size_t point) {
        const std::size_t node = gltf::findDatasetLayout(doc, 0).value().steps[step];
        return glm::vec3(
            doc.accessors[*doc.meshes[*doc.nodes[node].mesh].primitives[0].attribute("COLOR_0")]
                .vec4(point));
    };
    // The first built-in preset, "Cool to Warm (flowlens)": below 5 its first colour, above 15
    // its last, at 10 (step 1, point 0) its middle grey.
    const auto byte = [](float c) { return std::round(c * 255.0f) / 255.0f; };
    // Step 0, point 2 has speed 2, below the range. The expected channels are rounded to 255ths
    // because that is how the bundle holds them: 0.32 becomes 82 / 255.
    EXPECT_EQ(colorOf(0, 2), glm::vec3(byte(0.20f), byte(0.32f), byte(0.78f)));
    // Speed 24 lies above the range and takes the last colour.
    EXPECT_EQ(colorOf(2, 4), glm::vec3(byte(0.72f), byte(0.06f), byte(0.15f)));
    // Speed 10 is halfway, (10 - 5) / (15 - 5) = 0.5.
    EXPECT_EQ(colorOf(1, 0), glm::vec3(byte(0.87f)));
    const std::string description = readText(result.value().descriptionPath);
    // The description holds the preset's colours unrounded, 0.72 and not 184 / 255, and its
    // positions run over the chosen range, not over the data's 0 to 24.
    EXPECT_NE(description.find("\"RGBPoints\": [\n        5,\n        0.2,\n"), std::string::npos)
        << description;
    EXPECT_NE(description.find("        15,\n        0.72,\n        0.06,\n        0.15\n    ]"),
              std::string::npos)
        << description;
}

TEST_F(PackTest, PointsWithoutColoursAndFittingToASize) {
    // x, y, z alone: the default colour; diffuse_* colours are the points' own; --color wins.
    std::ofstream(m_dir / "in" / "bare.ply") << "ply\nformat ascii 1.0\nelement vertex 2\n"
                                                "property float x\nproperty float y\n"
                                                "property float z\nend_header\n1 2 3\n5 4 3\n";
    std::ofstream(m_dir / "in" / "diffuse.ply")
        << "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
           "property float z\nproperty uchar diffuse_red\nproperty uchar diffuse_green\n"
           "property uchar diffuse_blue\nend_header\n1 2 3 255 0 0\n3 2 1 0 0 255\n";
    const auto byte = [](float c) { return std::round(c * 255.0f) / 255.0f; };
    struct Case {
        const char* file;
        std::optional<glm::vec3> color;
        glm::vec3 first, second;
    };
    const glm::vec3 grey(byte(kDefaultPointColor.r), byte(kDefaultPointColor.g),
                         byte(kDefaultPointColor.b));
    const std::vector<Case> cases = {
        {"bare.ply", std::nullopt, grey, grey},
        {"diffuse.ply", std::nullopt, {1, 0, 0}, {0, 0, 1}},
        {"diffuse.ply", glm::vec3(0, 1, 0), {0, 1, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        PackOptions o;
        o.inputs = {m_dir / "in" / c.file};
        o.color = c.color;
        o.datasetName = "plain";
        o.outputFolder = m_dir / "out";
        auto result = pack(o);
        ASSERT_TRUE(result) << result.error();
        auto doc = gltf::GlbReader::readFile(result.value().bundlePath);
        ASSERT_TRUE(doc) << doc.error();
        const auto& colors =
            doc.value().accessors[*doc.value().meshes[0].primitives[0].attribute("COLOR_0")];
        EXPECT_EQ(glm::vec3(colors.vec4(0)), c.first) << c.file;
        EXPECT_EQ(glm::vec3(colors.vec4(1)), c.second) << c.file;
    }

    // Fitting: steps 0..2 span x 0..2, y 0..4; the largest side becomes 0.5 m on the default
    // marker, 0.5 / 0.2 = 2.5 model units (one model unit spans the marker), the centre the
    // origin, through the step nodes' transform (engine axes: x mirrored).
    PackOptions o = options(3);
    o.fitSize = 0.5f;
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().boundsMin, glm::vec3(0, 0, 0));
    EXPECT_EQ(result.value().boundsMax, glm::vec3(2, 4, 0));
    auto read = gltf::GlbReader::readFile(result.value().bundlePath);
    ASSERT_TRUE(read) << read.error();
    const auto layout = gltf::findDatasetLayout(read.value(), 0);
    ASSERT_TRUE(layout) << layout.error();
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (std::size_t step : layout.value().steps) {
        for (const glm::vec3& p : placedPoints(read.value(), step)) {
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
    }
    expectNear(lo, glm::vec3(-0.625f, -1.25f, 0.0f), 1e-5f);
    expectNear(hi, glm::vec3(0.625f, 1.25f, 0.0f), 1e-5f);
}

TEST_F(PackTest, CompactAndPlainBundlesHoldTheSamePoints) {
    // Scattered points; steps 1 and 2 share their points (only the scalar changes).
    std::vector<fs::path> files;
    std::vector<glm::vec3> points;
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 0; i < 500; ++i) {
        points.push_back({next() * 8.0f - 3.0f, next() * 0.5f, next() * 100.0f});
    }
    for (int s = 0; s < 3; ++s) {
        std::vector<glm::vec3> stepPoints = points;
        if (s == 0) {
            for (glm::vec3& p : stepPoints) {
                p.y += 1.0f;
            }
        }
        std::vector<float> speed;
        for (std::size_t i = 0; i < points.size(); ++i) {
            speed.push_back(static_cast<float>(s) + next());
        }
        files.push_back(m_dir / "in" / ("scatter" + std::to_string(s) + ".ply"));
        ASSERT_TRUE(writePly(files.back(), stepPoints, {{"speed", speed}}));
    }
    std::vector<std::size_t> sizes;
    const std::vector<gltf::GltfDocument> docs = packBothForms(files, &sizes);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_LT(sizes[0], sizes[1]) << "compact " << sizes[0] << ", plain " << sizes[1];
    const auto compact = gltf::findDatasetLayout(docs[0], 0).value();
    const auto plain = gltf::findDatasetLayout(docs[1], 0).value();
    for (std::size_t s = 0; s < 3; ++s) {
        const auto a = placedPoints(docs[0], compact.steps[s]);
        const auto b = placedPoints(docs[1], plain.steps[s]);
        ASSERT_EQ(a.size(), b.size());
        // One step on every axis, the largest side's (z, about 100) over 65535, as the file
        // states it in the node's scale; every point within half of it (and the rounding of a
        // float of its size).
        glm::vec3 low(1e9f), high(-1e9f);
        for (const glm::vec3& p : b) {
            low = glm::min(low, p);
            high = glm::max(high, p);
        }
        const glm::vec3 step = storedStep(docs[0], compact.steps[s]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(step[c], (high.z - low.z) / 65535.0f) << s << " " << c;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const glm::vec3 d = glm::abs(a[i] - b[i]);
            for (int c = 0; c < 3; ++c) {
                ASSERT_LE(d[c], 0.5f * step[c] + kFloatRounding * std::abs(b[i][c]))
                    << s << " " << i << " " << c;
            }
        }
        const auto colours = [](const gltf::GltfDocument& doc, std::size_t node) {
            return &doc.accessors[*doc.meshes[*doc.nodes[node].mesh].primitives[0].attribute(
                "COLOR_0")];
        };
        const auto* ca = colours(docs[0], compact.steps[s]);
        const auto* cb = colours(docs[1], plain.steps[s]);
        for (std::size_t i = 0; i < ca->count(); ++i) {
            ASSERT_EQ(ca->vec4(i), cb->vec4(i));
        }
    }
    // Steps 1 and 2 share one POSITION accessor in both forms.
    for (std::size_t f = 0; f < 2; ++f) {
        const auto& layout = f == 0 ? compact : plain;
        const auto position = [&](std::size_t s) {
            return *docs[f].meshes[*docs[f].nodes[layout.steps[s]].mesh].primitives[0].attribute(
                "POSITION");
        };
        EXPECT_EQ(position(1), position(2));
        EXPECT_NE(position(0), position(1));
        // The index for reading by ranges: the steps' data in step order, each step in one
        // range, except that step 2 also needs the range of the positions it takes from step 1.
        ASSERT_TRUE(docs[f].stepRanges);
        const gltf::StepRanges& index = *docs[f].stepRanges;
        ASSERT_EQ(index.steps.size(), 3u);
        EXPECT_EQ(index.steps[0].size(), 1u);
        EXPECT_EQ(index.steps[1].size(), 1u);
        ASSERT_EQ(index.steps[2].size(), 2u);
        // (Apart by no more than the padding that aligns each view.)
        EXPECT_EQ(index.steps[0][0].offset, 0u);
        EXPECT_LT(index.steps[1][0].offset - index.steps[0][0].end(), 4u);
        EXPECT_EQ(index.steps[2][0].offset, index.steps[1][0].offset);
        EXPECT_GE(index.steps[2][1].offset, index.steps[1][0].end());
        EXPECT_GE(index.common.at(0).offset, index.steps[2][1].end());
    }
}

// The values of field `k` of a step as the app reads them: low + (high - low) × q.
std::vector<float> fieldValues(const gltf::GltfDocument& doc, std::size_t node, std::size_t k) {
    const gltf::Primitive& p = doc.meshes[*doc.nodes[node].mesh].primitives[0];
    const auto first = p.attribute(gltf::fieldGroupAttributeName(0));
    if (!first || k >= p.fieldRanges.size()) {
        ADD_FAILURE() << "no field " << k;
        return {};
    }
    const gltf::FieldPlace place = gltf::fieldPlace(k, doc.accessors[*first].componentType());
    const auto index = p.attribute(gltf::fieldGroupAttributeName(place.group));
    if (!index) {
        ADD_FAILURE() << "no group for field " << k;
        return {};
    }
    const gltf::AccessorView& view = doc.accessors[*index];
    std::vector<float> out;
    for (std::size_t i = 0; i < view.count(); ++i) {
        const float q = view.component(i, place.component); // normalised
        out.push_back(p.fieldRanges[k][0] + (p.fieldRanges[k][1] - p.fieldRanges[k][0]) * q);
    }
    return out;
}

TEST_F(PackTest, SeveralFieldsShareThePositionsAndKeepTheFirstFieldsColours) {
    // Three steps, the last one of 5000 scattered points (stored in place order): speed (the
    // first field), pressure = x + 2 y and temperature = 300 + z, each checked at the place of
    // the point it is stored with.
    std::vector<fs::path> files;
    std::uint32_t seed = 99;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (int s = 0; s < 3; ++s) {
        std::vector<glm::vec3> points;
        std::vector<float> speed, pressure, temperature;
        const int n = s == 2 ? 5000 : 40;
        for (int i = 0; i < n; ++i) {
            const glm::vec3 p = s == 2 ? glm::vec3(next() * 4.0f, next() * 2.0f, next())
                                       : glm::vec3(0.1f * static_cast<float>(i), 0.0f, 0.0f);
            points.push_back(p);
            speed.push_back(static_cast<float>(s) + p.x);
            pressure.push_back(p.x + 2.0f * p.y);
            temperature.push_back(300.0f + p.z);
        }
        files.push_back(m_dir / "in" / ("f" + std::to_string(s) + ".ply"));
        ASSERT_TRUE(writePly(files.back(), points,
                             {{"speed", speed}, {"pressure", pressure}, {"T", temperature}}));
    }
    PackOptions one;
    one.inputs = files;
    one.scalarProperty = "speed";
    one.unit = "m/s";
    one.datasetName = "one";
    one.outputFolder = m_dir / "out";
    PackOptions three = one;
    three.datasetName = "three";
    three.moreScalars = {"pressure", "T"};
    three.moreUnits = {"Pa"};
    auto packedOne = pack(one);
    ASSERT_TRUE(packedOne) << packedOne.error();
    auto packedThree = pack(three);
    ASSERT_TRUE(packedThree) << packedThree.error();
    // T was given no unit and PLY states none: the legend will show none, and pack says so.
    ASSERT_EQ(packedThree.value().warnings.size(), 1u);
    EXPECT_NE(packedThree.value().warnings[0].find("\"T\" has no unit"), std::string::npos);
    const auto& fields = packedThree.value().fields;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_TRUE(packedOne.value().fields.empty());
    // The description is the first field's, as for one field.
    EXPECT_EQ(readText(packedThree.value().descriptionPath),
              readText(packedOne.value().descriptionPath));

    auto readOne = gltf::GlbReader::readFile(packedOne.value().bundlePath);
    auto readThree = gltf::GlbReader::readFile(packedThree.value().bundlePath);
    ASSERT_TRUE(readOne && readThree);
    const gltf::GltfDocument& a = readOne.value();
    const gltf::GltfDocument& b = readThree.value();
    const auto layoutA = gltf::findDatasetLayout(a, 0).value();
    const auto layoutB = gltf::findDatasetLayout(b, 0).value();
    EXPECT_TRUE(a.nodes[layoutA.container].fields.empty());
    const std::vector<gltf::FieldInfo>& listed = b.nodes[layoutB.container].fields;
    ASSERT_EQ(listed.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> named = {
        {"speed", "m/s"}, {"pressure", "Pa"}, {"T", ""}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(listed[k].name, named[k].first);
        EXPECT_EQ(listed[k].unit, named[k].second);
        EXPECT_EQ(listed[k].range, fields[k].range);
    }
    EXPECT_EQ(listed[0].range[0], 0.0f);
    EXPECT_NEAR(listed[2].range[1], 301.0f, 1e-3f);
    for (std::size_t s = 0; s < 3; ++s) {
        const gltf::Primitive& pa = a.meshes[*a.nodes[layoutA.steps[s]].mesh].primitives[0];
        const gltf::Primitive& pb = b.meshes[*b.nodes[layoutB.steps[s]].mesh].primitives[0];
        EXPECT_FALSE(pa.attribute(gltf::fieldGroupAttributeName(0))) << "one field stores none";
        // Three 8-bit fields go in one group of four.
        EXPECT_TRUE(pb.attribute(gltf::fieldGroupAttributeName(0)));
        EXPECT_FALSE(pb.attribute(gltf::fieldGroupAttributeName(1)));
        // The same points and colours as the dataset of one field: its look is unchanged.
        EXPECT_EQ(placedPoints(a, layoutA.steps[s]), placedPoints(b, layoutB.steps[s]));
        const auto& colorsA = a.accessors[*pa.attribute("COLOR_0")];
        const auto& colorsB = b.accessors[*pb.attribute("COLOR_0")];
        ASSERT_EQ(colorsA.count(), colorsB.count());
        for (std::size_t i = 0; i < colorsA.count(); ++i) {
            ASSERT_EQ(colorsA.vec4(i), colorsB.vec4(i)) << "step " << s << " point " << i;
        }
        // Each field at its own point, within half a step of its 8 bits over the step's range.
        const std::vector<glm::vec3> points = placedPoints(b, layoutB.steps[s]);
        const std::vector<float> speed = fieldValues(b, layoutB.steps[s], 0);
        const std::vector<float> pressure = fieldValues(b, layoutB.steps[s], 1);
        const std::vector<float> temperature = fieldValues(b, layoutB.steps[s], 2);
        ASSERT_EQ(pressure.size(), points.size());
        const auto tolerance = [&](std::size_t k) {
            return 0.5f * (pb.fieldRanges[k][1] - pb.fieldRanges[k][0]) / 255.0f + 1e-3f;
        };
        for (std::size_t i = 0; i < points.size(); ++i) {
            const glm::vec3 p(-points[i].x, points[i].y, points[i].z); // engine axes: x mirrored
            ASSERT_NEAR(speed[i], static_cast<float>(s) + p.x, tolerance(0)) << s << " " << i;
            ASSERT_NEAR(pressure[i], p.x + 2.0f * p.y, tolerance(1)) << s << " " << i;
            ASSERT_NEAR(temperature[i], 300.0f + p.z, tolerance(2)) << s << " " << i;
        }
    }
    const auto run = gltf::testing::runGltfValidator({packedThree.value().bundlePath});
    if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
        EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
    }

    // 16 bits a value where asked for; every array of the input with allFields (the coordinates
    // are none).
    PackOptions wide = three;
    wide.datasetName = "wide";
    wide.fieldBits = 16;
    auto packedWide = pack(wide);
    ASSERT_TRUE(packedWide) << packedWide.error();
    auto readWide = gltf::GlbReader::readFile(packedWide.value().bundlePath);
    ASSERT_TRUE(readWide);
    const auto layoutW = gltf::findDatasetLayout(readWide.value(), 0).value();
    const gltf::Primitive& pw =
        readWide.value().meshes[*readWide.value().nodes[layoutW.steps[0]].mesh].primitives[0];
    // 16-bit fields two to a group: three take two groups.
    EXPECT_EQ(readWide.value().accessors[*pw.attribute("_FIELDS1")].componentType(),
              gltf::ComponentType::UnsignedShort);
    for (std::size_t k = 0; k < 3; ++k) {
        const std::vector<float> values = fieldValues(readWide.value(), layoutW.steps[0], k);
        ASSERT_EQ(values.size(), 40u);
        const std::vector<float> expected = {0.0f + 0.1f * 39.0f, 0.1f * 39.0f, 300.0f};
        EXPECT_NEAR(values[39], expected[k], 1e-3f) << "field " << k;
    }
    PackOptions every = one;
    every.datasetName = "every";
    every.scalarProperty.clear();
    every.unit.reset();
    every.allFields = true;
    auto packedEvery = pack(every);
    ASSERT_TRUE(packedEvery) << packedEvery.error();
    ASSERT_EQ(packedEvery.value().fields.size(), 3u);
    EXPECT_EQ(packedEvery.value().fields[0].name, "speed");
    EXPECT_EQ(packedEvery.value().fields[2].name, "T");

    // A step stored by levels (the 5000 points) keeps every field at its own point.
    PackOptions levelled = three;
    levelled.datasetName = "levelled";
    levelled.pointLevelsFrom = 1000;
    auto packedLevelled = pack(levelled);
    ASSERT_TRUE(packedLevelled) << packedLevelled.error();
    auto readLevelled = gltf::GlbReader::readFile(packedLevelled.value().bundlePath);
    ASSERT_TRUE(readLevelled);
    const gltf::GltfDocument& l = readLevelled.value();
    const std::size_t big = gltf::findDatasetLayout(l, 0).value().steps[2];
    ASSERT_TRUE(l.meshes[*l.nodes[big].mesh].pointLevels);
    const std::vector<glm::vec3> placed = placedPoints(l, big);
    const std::vector<float> pressure = fieldValues(l, big, 1);
    const std::vector<float> temperature = fieldValues(l, big, 2);
    ASSERT_EQ(pressure.size(), placed.size());
    const auto& ranges = l.meshes[*l.nodes[big].mesh].primitives[0].fieldRanges;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const glm::vec3 p(-placed[i].x, placed[i].y, placed[i].z);
        ASSERT_NEAR(pressure[i], p.x + 2.0f * p.y,
                    0.5f * (ranges[1][1] - ranges[1][0]) / 255.0f + 1e-3f)
            << i;
        ASSERT_NEAR(temperature[i], 300.0f + p.z,
                    0.5f * (ranges[2][1] - ranges[2][0]) / 255.0f + 1e-3f)
            << i;
    }
}

TEST_F(PackTest, PointsOnALatticeComeBackExactly) {
    // A 40 x 30 grid, 0.1 apart in x and 0.25 in z (a ratio that is no power of two), the height
    // y free: the compact form stores the grid's coordinates exactly, each lattice axis in the
    // largest power-of-two part of its spacing that is not finer than the uniform step (the
    // largest side, 7.25, over 65535), and y within half that uniform step.
    std::vector<glm::vec3> points;
    std::vector<float> speed;
    for (int k = 0; k < 30; ++k) {
        for (int i = 0; i < 40; ++i) {
            const auto x = static_cast<float>(i), z = static_cast<float>(k);
            // The sides are 39 * 0.1 = 3.9 in x and 29 * 0.25 = 7.25 in z, with y within 0.3 of
            // zero. The sine puts y on no lattice, so one cloud tests both ways of choosing a
            // step.
            points.push_back({0.1f * x - 1.0f, 0.3f * std::sin(0.3f * x + 0.2f * z), 0.25f * z});
            speed.push_back(points.back().y);
        }
    }
    const fs::path file = m_dir / "in" / "grid.ply";
    ASSERT_TRUE(writePly(file, points, {{"speed", speed}}));
    const std::vector<gltf::GltfDocument> docs = packBothForms({file});
    ASSERT_EQ(docs.size(), 2u);
    const auto a = placedPoints(docs[0], gltf::findDatasetLayout(docs[0], 0).value().steps[0]);
    const auto b = placedPoints(docs[1], gltf::findDatasetLayout(docs[1], 0).value().steps[0]);
    ASSERT_EQ(a.size(), b.size());
    const glm::vec3 step =
        storedStep(docs[0], gltf::findDatasetLayout(docs[0], 0).value().steps[0]);
    // The coarsest side, z, over the 16-bit range: about 0.0001106.
    const float uniform = 7.25f / 65535.0f;
    // 0.1 / 512 is about 0.000195; halving once more gives 0.0000977, finer than the uniform step,
    // so 512 is where it stops. The last column is then stored as 39 * 512 = 19968, well within 16
    // bits.
    EXPECT_NEAR(step.x, 0.1f / 512.0f, 1e-9f);
    // 0.25 / 2048 is about 0.000122, and half of that would be too fine. The last row is stored as
    // 29 * 2048 = 59392, which still fits below 65535.
    EXPECT_NEAR(step.z, 0.25f / 2048.0f, 1e-9f);
    EXPECT_NEAR(step.y, uniform, 1e-9f);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Far tighter than the half step of about 0.000055 that uniform quantisation could be off
        // by, so this fails if x or z falls back to it.
        ASSERT_NEAR(a[i].x, b[i].x, 1e-6f) << i;
        ASSERT_NEAR(a[i].z, b[i].z, 1e-6f) << i;
        // The heights stay below 1 in size, so the rounding allowance needs no scaling by the
        // coordinate.
        ASSERT_LE(std::abs(a[i].y - b[i].y), 0.5f * uniform + kFloatRounding) << i;
    }
}

TEST_F(PackTest, ScatteredPointsAreStoredInPlaceOrderWithTheirOwnColours) {
    // A 20 x 20 x 15 lattice in shuffled order, its scalar the lattice index: the compact form
    // stores the points sorted by place, and each point must keep its own colour; steps 0 and 1
    // share their points and must still share them.
    std::vector<glm::vec3> points;
    std::vector<float> index;
    for (int k = 0; k < 15; ++k) {
        for (int j = 0; j < 20; ++j) {
            for (int i = 0; i < 20; ++i) {
                points.push_back(
                    {static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)});
                index.push_back(static_cast<float>(points.size() - 1));
            }
        }
    }
    std::uint32_t seed = 7;
    for (std::size_t i = points.size() - 1; i > 0; --i) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t j = seed % (i + 1);
        std::swap(points[i], points[j]);
        std::swap(index[i], index[j]);
    }
    std::vector<fs::path> files;
    for (int s = 0; s < 3; ++s) {
        std::vector<glm::vec3> stepPoints = points;
        for (glm::vec3& p : stepPoints) {
            p.z += s == 2 ? 1.0f : 0.0f;
        }
        std::vector<float> speed = index;
        for (float& v : speed) {
            v += static_cast<float>(s) * 100.0f;
        }
        files.push_back(m_dir / "in" / ("lattice" + std::to_string(s) + ".ply"));
        ASSERT_TRUE(writePly(files.back(), stepPoints, {{"speed", speed}}));
    }
    // Each form as lattice place -> colour, per step; and the compact form's stored order.
    using Colours = std::map<std::array<int, 3>, glm::vec4>;
    std::vector<std::vector<Colours>> forms;
    std::vector<glm::vec3> firstStored;
    for (bool compress : {true, false}) {
        PackOptions o;
        o.inputs = files;
        o.scalarProperty = "speed";
        o.compress = compress;
        o.datasetName = compress ? "compact" : "plain";
        o.outputFolder = m_dir / "out";
        auto result = pack(o);
        ASSERT_TRUE(result) << result.error();
        auto read = gltf::GlbReader::readFile(result.value().bundlePath);
        ASSERT_TRUE(read) << read.error();
        const gltf::GltfDocument& doc = read.value();
        const auto run = gltf::testing::runGltfValidator({result.value().bundlePath});
        if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
            EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
        }
        const auto layout = gltf::findDatasetLayout(doc, 0).value();
        const auto primitive = [&](std::size_t s) {
            return doc.meshes[*doc.nodes[layout.steps[s]].mesh].primitives[0];
        };
        EXPECT_EQ(*primitive(0).attribute("POSITION"), *primitive(1).attribute("POSITION"));
        std::vector<Colours> steps;
        for (std::size_t s = 0; s < 3; ++s) {
            const std::vector<glm::vec3> placed = placedPoints(doc, layout.steps[s]);
            const auto& colours = doc.accessors[*primitive(s).attribute("COLOR_0")];
            ASSERT_EQ(placed.size(), points.size());
            Colours map;
            for (std::size_t i = 0; i < placed.size(); ++i) {
                // Engine axes: x mirrored.
                map[{static_cast<int>(std::lround(-placed[i].x)),
                     static_cast<int>(std::lround(placed[i].y)),
                     static_cast<int>(std::lround(placed[i].z))}] = colours.vec4(i);
            }
            ASSERT_EQ(map.size(), points.size()) << "points lost or merged in step " << s;
            steps.push_back(std::move(map));
        }
        if (compress) {
            firstStored = placedPoints(doc, layout.steps[0]);
        }
        forms.push_back(std::move(steps));
    }
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(forms[0][s], forms[1][s]) << "step " << s;
    }
    // The compact form stores its points in another order than the shuffled input's, and
    // neighbours in it are mostly lattice neighbours.
    std::size_t near = 0;
    for (std::size_t i = 1; i < firstStored.size(); ++i) {
        near += glm::length(firstStored[i] - firstStored[i - 1]) < 2.0f ? 1 : 0;
    }
    EXPECT_GT(near, firstStored.size() / 2);
}

// Random points in the unit cube, a smooth scalar over them ("speed"), as a simulation of
// particles writes its steps.
void writeScatteredSteps(const std::vector<fs::path>& files, std::size_t points) {
    std::uint32_t seed = 5;
    const auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (std::size_t s = 0; s < files.size(); ++s) {
        std::vector<glm::vec3> positions(points);
        std::vector<float> speed(points);
        for (std::size_t i = 0; i < points; ++i) {
            positions[i] = {random(), random(), random()};
            const glm::vec3& p = positions[i];
            speed[i] =
                std::sin(6.0f * p.x) * std::cos(5.0f * p.y) * std::sin(4.0f * p.z + float(s));
        }
        ASSERT_TRUE(writePly(files[s], positions, {{"speed", speed}}));
    }
}

TEST_F(PackTest, EachStepOfScatteredPointsIsStoredInItsOwnPlaceOrder) {
    // Two steps of the same count but other points: each is stored along its own curve
    // through its box, not in the order the first step's points took.
    const std::vector<fs::path> files = {m_dir / "in" / "p0.ply", m_dir / "in" / "p1.ply"};
    writeScatteredSteps(files, 20'000);
    PackOptions o;
    o.inputs = files;
    o.scalarProperty = "speed";
    o.datasetName = "particles";
    o.outputFolder = m_dir / "out";
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    auto read = gltf::GlbReader::readFile(result.value().bundlePath);
    ASSERT_TRUE(read) << read.error();
    const auto layout = gltf::findDatasetLayout(read.value(), 0).value();
    for (std::size_t s = 0; s < 2; ++s) {
        const std::vector<glm::vec3> stored = placedPoints(read.value(), layout.steps[s]);
        double step = 0.0;
        for (std::size_t i = 1; i < stored.size(); ++i) {
            step += glm::length(stored[i] - stored[i - 1]);
        }
        // Random points are half a cube's side apart on average; in place order their mean
        // distance is that of neighbours, about 20,000^(-1/3).
        EXPECT_LT(step / double(stored.size() - 1), 0.1) << "step " << s;
    }
}

TEST_F(PackTest, LargeStepsAreStoredByLevelsSoThatEveryPrefixIsAnEvenPart) {
    // Two steps of the same random points (other speeds), packed with and without levels: with
    // them, the first n / 2^k points are exactly every 2^k-th point of the order without them,
    // each with its own colour, and the steps still share their points.
    const std::vector<fs::path> files = {m_dir / "in" / "p0.ply", m_dir / "in" / "p1.ply"};
    writeScatteredSteps({files[0]}, 20'000);
    fs::copy_file(files[0], files[1]);
    struct Packed {
        std::vector<std::vector<glm::vec3>> points; // per step, as placed
        std::vector<std::vector<glm::vec4>> colours;
        bool levels = false;
        bool shared = false;
    };
    const auto packWith = [&](std::size_t levelsFrom, bool compress) {
        PackOptions o;
        o.inputs = files;
        o.scalarProperty = "speed";
        o.compress = compress;
        o.pointLevelsFrom = levelsFrom;
        o.datasetName = "particles" + std::to_string(levelsFrom) + (compress ? "c" : "p");
        o.outputFolder = m_dir / "out";
        auto result = pack(o);
        EXPECT_TRUE(result) << result.error();
        Packed out;
        if (!result) {
            return out;
        }
        const auto run = gltf::testing::runGltfValidator({result.value().bundlePath});
        if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
            EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
        }
        auto read = gltf::GlbReader::readFile(result.value().bundlePath);
        EXPECT_TRUE(read) << read.error();
        if (!read) {
            return out;
        }
        const gltf::GltfDocument& doc = read.value();
        const auto layout = gltf::findDatasetLayout(doc, 0).value();
        for (std::size_t s = 0; s < 2; ++s) {
            const gltf::Mesh& mesh = doc.meshes[*doc.nodes[layout.steps[s]].mesh];
            out.levels = mesh.pointLevels;
            out.points.push_back(placedPoints(doc, layout.steps[s]));
            const auto& colours = doc.accessors[*mesh.primitives[0].attribute("COLOR_0")];
            std::vector<glm::vec4> c(colours.count());
            for (std::size_t i = 0; i < c.size(); ++i) {
                c[i] = colours.vec4(i);
            }
            out.colours.push_back(std::move(c));
        }
        const auto position = [&](std::size_t s) {
            return *doc.meshes[*doc.nodes[layout.steps[s]].mesh].primitives[0].attribute(
                "POSITION");
        };
        out.shared = position(0) == position(1);
        return out;
    };
    for (bool compress : {true, false}) {
        const Packed whole = packWith(kPointLevelsFrom, compress);
        const Packed levels = packWith(1000, compress);
        ASSERT_EQ(whole.points.size(), 2u);
        ASSERT_EQ(levels.points.size(), 2u);
        EXPECT_FALSE(whole.levels);
        EXPECT_TRUE(levels.levels);
        EXPECT_TRUE(levels.shared) << "equal steps share their points by levels too";
        for (std::size_t s = 0; s < 2; ++s) {
            const std::vector<glm::vec3>& order = whole.points[s];
            const std::size_t n = order.size();
            ASSERT_EQ(levels.points[s].size(), n);
            // Points as bit patterns with their colours, to compare as sets.
            using Point = std::array<float, 7>;
            const auto point = [](const Packed& p, std::size_t s, std::size_t i) {
                const glm::vec3 v = p.points[s][i];
                const glm::vec4 c = p.colours[s][i];
                return Point{v.x, v.y, v.z, c.r, c.g, c.b, c.a};
            };
            for (std::size_t stride = 1; stride < n; stride *= 4) {
                const std::size_t prefix = (n + stride - 1) / stride;
                std::vector<Point> expected, got;
                for (std::size_t m = 0; m < prefix; ++m) {
                    expected.push_back(point(whole, s, m * stride));
                    got.push_back(point(levels, s, m));
                }
                std::sort(expected.begin(), expected.end());
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, expected) << (compress ? "compact" : "plain") << ", step " << s
                                         << ", every " << stride << "th point";
            }
        }
    }
}

TEST_F(PackTest, ScatteredSeriesAreNoLargerThanGltfpacksAtTheSamePrecision) {
    // gltfpack -cc (meshopt with filters, its own point order) at 16 bits a coordinate, as the
    // best other packer, from the plain form of the same series.
    std::vector<fs::path> files;
    for (int s = 0; s < 4; ++s) {
        files.push_back(m_dir / "in" / ("p" + std::to_string(s) + ".ply"));
    }
    writeScatteredSteps(files, 30'000);
    std::size_t ours = 0;
    fs::path plain;
    for (bool compress : {true, false}) {
        PackOptions o;
        o.inputs = files;
        o.scalarProperty = "speed";
        o.compress = compress;
        o.datasetName = compress ? "compact.glb" : "plain.glb";
        o.outputFolder = m_dir / "out";
        auto result = pack(o);
        ASSERT_TRUE(result) << result.error();
        if (compress) {
            ours = result.value().bundleBytes;
        } else {
            plain = result.value().bundlePath;
        }
    }
    const fs::path theirs = m_dir / "out" / "gltfpack.glb";
    const auto run = gltf::testing::runGltfpack(plain, theirs, {"-cc", "-kn", "-vp", "16"});
    if (run.outcome == gltf::testing::NodeRun::Outcome::Unavailable) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_EQ(run.outcome, gltf::testing::NodeRun::Outcome::Passed) << run.output;
    EXPECT_LE(ours, fs::file_size(theirs));
}

TEST_F(PackTest, DescriptionNameFollowsTheExtensionRule) {
    PackOptions o = options(1);
    // The bundle keeps the whole name, while the description replaces what follows the dot:
    // "flow.old" goes with "flow.json", not with "flow.old.json".
    o.datasetName = "flow.old";
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(fs::exists(m_dir / "out" / "flow.old"));
    EXPECT_TRUE(fs::exists(m_dir / "out" / "flow.json"));
    // The root's name comes from the options and not from the file name.
    EXPECT_EQ(gltf::GlbReader::readFile(m_dir / "out" / "flow.old").value().nodes[0].name,
              "Cylinder");
}

TEST_F(PackTest, PlyColoursWithoutAColourMap) {
    std::ofstream(m_dir / "in" / "coloured.ply")
        << "ply\nformat ascii 1.0\nelement vertex 2\n"
           "property float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
           "end_header\n0 0 0 255 128 0\n1 1 1 0 0 255\n";
    PackOptions o;
    o.inputs = {m_dir / "in" / "coloured.ply"};
    o.datasetName = "painted";
    o.outputFolder = m_dir / "out";
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    auto doc = gltf::GlbReader::readFile(result.value().bundlePath);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc.value().nodes[0].name, "painted");
    const auto& colors =
        doc.value().accessors[*doc.value().meshes[0].primitives[0].attribute("COLOR_0")];
    EXPECT_EQ(colors.vec4(0), glm::vec4(1, 128.0f / 255.0f, 0, 1));
    EXPECT_EQ(colors.vec4(1), glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(readText(result.value().descriptionPath).find("RGBPoints"), std::string::npos);
}

TEST_F(PackTest, BadInputIsAnErrorAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(PackOptions&)> breakIt;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // Outputs over inputs: the input PLY and the colour map were replaced. (Before the
        // cases below, which break the inputs for good.)
        {"the bundle over an input",
         [&](PackOptions& o) {
             o.outputFolder = o.inputs[0].parent_path();
             o.datasetName = o.inputs[0].filename().string();
         },
         "would replace the input"},
        {"the description over the colour map",
         [&](PackOptions& o) {
             o.outputFolder = o.colorMapFile.parent_path();
             o.datasetName = o.colorMapFile.stem().string() + ".glb";
         },
         "would replace the input"},
        // A folder where the description goes: the bundle was written and left without it.
        {"a folder in the description's place",
         [&](PackOptions& o) { fs::create_directories(o.outputFolder / "cavity.json"); },
         "a folder of that name is there"},
        {"broken PLY",
         [&](PackOptions& o) { std::ofstream(o.inputs[1]) << "ply\nformat ascii 1.0\n"; },
         "t1.ply"},
        {"missing PLY", [&](PackOptions& o) { o.inputs.push_back(m_dir / "in" / "absent.ply"); },
         "absent.ply"},
        {"missing property", [](PackOptions& o) { o.scalarProperty = "pressure"; },
         "no property \"pressure\""},
        {"a colour and a scalar", [](PackOptions& o) { o.color = glm::vec3(1, 0, 0); },
         "exclude each other"},
        {"a colour beyond 0..1",
         [](PackOptions& o) {
             o.scalarProperty.clear();
             o.color = glm::vec3(1, 2, 0);
         },
         "lie in 0..1"},
        {"no size to fit", [](PackOptions& o) { o.fitSize = 0.0f; }, "size to fit"},
        {"a field twice", [](PackOptions& o) { o.moreScalars = {"speed"}; }, "asked for twice"},
        {"a field the files lack", [](PackOptions& o) { o.moreScalars = {"rho"}; },
         "no property \"rho\""},
        {"12 bits", [](PackOptions& o) { o.fieldBits = 12; }, "8 or 16 bits"},
        {"more units than fields", [](PackOptions& o) { o.moreUnits = {"Pa"}; },
         "more units were given than fields"},
        {"a name with a space", [](PackOptions& o) { o.datasetName = "my flow"; }, "holds a space"},
        {"bad colour map",
         [&](PackOptions& o) {
             std::ofstream(o.colorMapFile) << "[{\"Name\": \"Ramp\", \"RGBPoints\": [0, 1]}]";
         },
         "multiple of 4"},
        {"unknown preset", [](PackOptions& o) { o.colorMapName = "Nope"; },
         "no preset named \"Nope\""},
        {"a preset the built-in presets lack", [](PackOptions& o) { o.colorMapFile.clear(); },
         "built-in presets\" has no preset named \"Ramp\""},
        {"reversed range",
         [](PackOptions& o) {
             o.range = std::array<float, 2>{5.0f, 1.0f};
         },
         "the low one first"},
        {"no files", [](PackOptions& o) { o.inputs.clear(); }, "no input files"},
        {"path in the name", [](PackOptions& o) { o.datasetName = "../escape"; },
         "not a plain file name"},
        {"bad point size", [](PackOptions& o) { o.pointSize = -1.0f; }, "point size"},
        // A PLYScale of 0 or below gave the app's points no size, or a negative one.
        {"negative PLYScale", [](PackOptions& o) { o.plyScale = -1.0f; }, "the PLYScale must be"},
        {"zero PLYScale", [](PackOptions& o) { o.plyScale = 0.0f; }, "the PLYScale must be"},
        {"NaN PLYScale", [](PackOptions& o) { o.plyScale = std::nanf(""); },
         "the PLYScale must be"},
        {"NaN orientation",
         [](PackOptions& o) { o.overlayOrientation[1] = std::numeric_limits<float>::infinity(); },
         "the orientation must be three finite angles"},
    };
    for (const Case& c : cases) {
        PackOptions o = options(2);
        c.breakIt(o);
        auto result = pack(o);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.expected), std::string::npos)
            << c.name << ": " << result.error();
        EXPECT_FALSE(fs::exists(m_dir / "out" / "cavity")) << c.name; // no bundle
        if (!fs::is_directory(m_dir / "out" / "cavity.json")) {
            EXPECT_FALSE(fs::exists(m_dir / "out")) << c.name;
        }
        fs::remove_all(m_dir / "out");
        // The inputs are as they were: PLY files and a JSON colour map.
        for (const fs::path& input : o.inputs) {
            if (fs::exists(input)) {
                std::ifstream in(input, std::ios::binary);
                std::string head(3, '\0');
                in.read(head.data(), 3);
                EXPECT_EQ(head, "ply") << c.name << ": " << input;
            }
        }
        if (fs::exists(o.colorMapFile)) {
            std::ifstream in(o.colorMapFile);
            EXPECT_EQ(in.get(), '[') << c.name;
        }
    }
}

} // namespace
} // namespace flowlens::data
