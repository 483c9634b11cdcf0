/*
 * Turns JSON text or files into simulated rooms and checks the result, from the error texts down
 * to sampled feature points and marker pictures. Parsing takes the text, a name that is put in
 * front of error messages, and a folder for relative picture paths; loading a file supplies these
 * from the file itself. Both return a result that holds either the environment or an error text,
 * so success is asserted before the value is used. Sampling and pattern drawing depend on a seed,
 * and equal seeds have to give equal output.
 */
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/assets/data/Pack.h"
#include "platform/backends/simulated_ar/FeaturePointSampler.h"
#include "platform/backends/simulated_ar/MarkerPattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace flowlens;

// The built-in room and the example file must stay in step: points and the first picture are
// compared with each other, the remaining values with fixed numbers. The path is relative, so the
// test has to run from the folder that holds examples.
TEST(SimulatedEnvironmentTest, BuiltInRoomIsTheExampleFile) {
    const SimulatedEnvironment builtIn = defaultEnvironment();
    const Result<SimulatedEnvironment> file =
        loadEnvironmentFile("examples/environments/default.json");
    ASSERT_TRUE(file.ok()) << file.error();
    const SimulatedEnvironment& env = file.value();
    EXPECT_EQ(builtIn.featurePoints, env.featurePoints);
    ASSERT_EQ(builtIn.markers.size(), 2u);
    EXPECT_EQ(builtIn.markers[0].databaseIndex, 0);
    EXPECT_EQ(builtIn.markers[1].databaseIndex, 1);
    EXPECT_FLOAT_EQ(builtIn.markers[0].width, 0.2f);
    // The marker `flowlens marker` prints by default is the one pack's --fit measures on.
    EXPECT_FLOAT_EQ(builtIn.markers[0].width, data::kDefaultMarkerWidth);
    EXPECT_EQ(builtIn.markers[0].picture.rgba, env.markers[0].picture.rgba);
    EXPECT_EQ(builtIn.planes.size(), 2u);
    EXPECT_FLOAT_EQ(builtIn.tracking.startTime, 0.5f);
    EXPECT_EQ(builtIn.featurePoints.size(), 150u);
}

TEST(SimulatedEnvironmentTest, ErrorsNameTheField) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Lines and columns count from 1: in the first text the stray brace is the 14th character. The
    // repeated index 3 is blamed on the second marker, as the first is valid with nothing but an
    // index. Feature points may also be a single object instead of an array, and the path in the
    // message then has no index.
    const Case cases[] = {
        {"{\"markers\": [}", "room.json: not valid JSON: parse error at line 1, column 14"},
        {"[1, 2]", "room.json: environment: expected an object, found an array"},
        {R"({"markers": [{"index": 0, "width": -1}]})",
         "room.json: markers[0].width: expected a number greater than 0, found -1"},
        {R"({"markers": [{"index": 0, "widht": 0.2}]})",
         "room.json: markers[0].widht: unknown field (known here: index, name, width, pose, "
         "picture)"},
        {R"({"markers": [{"width": 0.2}]})",
         "room.json: markers[0].index: missing (the marker's index in the image database)"},
        {R"({"markers": [{"index": 3}, {"index": 3}]})",
         "room.json: markers[1].index: database index 3 is used by an earlier marker"},
        {R"({"markers": [{"index": 0, "pose": {"position": [1, 2]}}]})",
         "room.json: markers[0].pose.position: expected an array of 3 numbers [x, y, z], found an "
         "array of 2"},
        {R"({"markers": [{"index": 0, "picture": {"png": "no-such.png"}}]})",
         "room.json: markers[0].picture.png: cannot open "},
        {R"({"markers": [{"index": 0, "picture": {}}]})",
         "room.json: markers[0].picture: expected exactly one of \"pattern\" (a seed) or \"png\""},
        {R"({"planes": [{"center": {}}]})",
         "room.json: planes[0].extents: missing (the plane's size [along x, along z] in metres)"},
        {R"({"planes": [{"extents": [1, 1], "look": "marble"}]})",
         "room.json: planes[0].look: expected \"plain\" or \"checker\", found \"marble\""},
        {R"({"planes": [{"extents": [1, 1], "polygon": [[0, 0], [1, 1]]}]})",
         "room.json: planes[0].polygon: expected an array of at least 3 points [x, z]"},
        {R"({"featurePoints": [{"sample": {"planes": [2], "count": 5}}]})",
         "room.json: featurePoints[0].sample.planes[0]: there is no plane 2 (0 planes)"},
        {R"({"featurePoints": {"sample": {"count": 5}}})",
         "room.json: featurePoints.sample: nothing to sample on: give \"planes\" or \"boxes\""},
        {R"({"featurePoints": ["a"]})",
         "room.json: featurePoints[0]: expected a point [x, y, z] or {\"sample\": {...}}, found a "
         "string"},
        {R"({"camera": {"path": [{"time": 2, "position": [0,0,0], "lookAt": [0,0,1]},
                                 {"time": 1, "position": [0,0,0], "lookAt": [0,0,1]}]}})",
         "room.json: camera.path[1].time: keyframe times must not decrease"},
        {R"({"camera": {"path": [{"position": [0,0,0], "lookAt": [0,0,0]}]}})",
         "room.json: camera.path[0].lookAt: must differ from the position"},
        {R"({"tracking": {"start": "soon"}})",
         "room.json: tracking.start: expected a number, found a string"},
        {R"({"boxes": [{"center": [0,0,0], "size": [1,0,1]}]})",
         "room.json: boxes[0].size: expected three sizes greater than 0, found [1,0,1]"},
    };
    for (const Case& c : cases) {
        // The name only labels the messages; no room.json is opened here.
        const Result<SimulatedEnvironment> r = parseEnvironment(c.json, "room.json", ".");
        EXPECT_FALSE(r.ok()) << c.json;
        // Searching backwards from position 0 can match at the start alone, so this tests for a
        // prefix. It lets an expected text stop early, as the one for the missing PNG does, where
        // a file path follows.
        EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << "got: " << r.error();
    }
}

// The message carries the path and no field, since there is no JSON yet to point into.
TEST(SimulatedEnvironmentTest, MissingFileIsAClearError) {
    const Result<SimulatedEnvironment> r = loadEnvironmentFile("/nonexistent/room.json");
    EXPECT_EQ(r.error(), "cannot open the environment file /nonexistent/room.json");
}

TEST(SimulatedEnvironmentTest, PngPictureIsReadRelativeToTheFile) {
    // A 2 × 1 grey PNG: one black, one white pixel.
    const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
        0x00, 0xd1, 0x49, 0x20, 0x56, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
        0xda, 0x63, 0x60, 0xf8, 0x0f, 0x00, 0x01, 0x02, 0x01, 0x00, 0xd1, 0x1a, 0xcb, 0x8f,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("flowlens-env-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the room is loaded. The same holds for the JSON below.
    std::ofstream(dir / "m.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png), sizeof png);
    std::ofstream(dir / "room.json")
        << R"({"markers": [{"index": 4, "width": 0.3, "picture": {"png": "m.png"}}]})";
    const Result<SimulatedEnvironment> r = loadEnvironmentFile(dir / "room.json");
    // Removed before the first fatal check, so a failure leaves no folder behind. It also means
    // that the picture must have been read in full during loading.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(r.ok()) << r.error();
    // Position 0 in the list, whereas the marker's database index is 4: the two are independent.
    const EnvironmentMarker& m = r.value().markers.at(0);
    EXPECT_EQ(m.picture.width, 2);
    EXPECT_EQ(m.picture.height, 1);
    // Grey values are spread over red, green and blue, and the alpha that the file lacks becomes
    // 255.
    EXPECT_EQ(m.picture.rgba, (std::vector<unsigned char>{0, 0, 0, 255, 255, 255, 255, 255}));
    // The height follows from the picture's proportions: 0.3 m × 1 / 2 = 0.15 m.
    EXPECT_FLOAT_EQ(m.height(), 0.15f);

    // Placed beside the folder, which is gone by now, and named by its full path in the JSON. The
    // file opens but does not decode, so the message says "cannot read" where a missing one gives
    // "cannot open".
    std::ofstream(dir.string() + "-bad.png") << "not a picture";
    const Result<SimulatedEnvironment> bad = parseEnvironment(
        R"({"markers": [{"index": 0, "picture": {"png": ")" + dir.string() + R"(-bad.png"}}]})",
        "room.json", ".");
    std::filesystem::remove(dir.string() + "-bad.png");
    EXPECT_NE(bad.error().find("markers[0].picture.png: cannot read "), std::string::npos)
        << bad.error();
    EXPECT_NE(bad.error().find("as a PNG picture"), std::string::npos) << bad.error();
}

TEST(SimulatedEnvironmentTest, SampledPointsAreSeededAndLieOnTheSurfaces) {
    const char* json = R"({
      "planes": [{"center": {"position": [0, 1, 0]}, "extents": [2, 1]}],
      "featurePoints": [[9, 9, 9],
                        {"sample": {"planes": true, "boxes": [{"center": [5, 0, 0], "size": [1, 1, 1]}],
                                    "count": 200, "seed": 7}}]
    })";
    const Result<SimulatedEnvironment> a = parseEnvironment(json, "a", ".");
    const Result<SimulatedEnvironment> b = parseEnvironment(json, "b", ".");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.value().featurePoints, b.value().featurePoints);
    const auto& points = a.value().featurePoints;
    // One listed point plus 200 sampled ones.
    ASSERT_EQ(points.size(), 201u);
    EXPECT_EQ(points[0], Vec3(9, 9, 9)) << "listed points keep their place";
    int onPlane = 0;
    int onBox = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Vec3 p = points[i];
        // The plane is 2 × 1 m around (0, 1, 0), hence |x| up to 1 and |z| up to 0.5. The box
        // starts at x = 4.5, so no point can count for both.
        if (std::abs(p.y - 1.0f) < 1e-6f && std::abs(p.x) <= 1.0f && std::abs(p.z) <= 0.5f) {
            ++onPlane;
            continue;
        }
        // The absolute offset folds opposite faces together: a point on the surface has no
        // component above 0.5 and at least one equal to it, within rounding.
        const Vec3 d = glm::abs(p - Vec3(5, 0, 0));
        const bool inside = d.x <= 0.5f + 1e-5f && d.y <= 0.5f + 1e-5f && d.z <= 0.5f + 1e-5f;
        const bool onFace = std::abs(d.x - 0.5f) < 1e-5f || std::abs(d.y - 0.5f) < 1e-5f ||
                            std::abs(d.z - 0.5f) < 1e-5f;
        EXPECT_TRUE(inside && onFace) << "point " << i;
        EXPECT_GT(p.y, -0.5f + 1e-5f) << "no points on a box's bottom face";
        ++onBox;
    }
    // Area 2 m² of plane against 5 m² of box faces.
    EXPECT_GT(onPlane, 30);
    EXPECT_GT(onBox, 100);

    // The 9 characters replaced are the whole of "seed": 7 with its quotes, so the two texts
    // differ in the seed alone.
    const std::string other =
        std::string(json).replace(std::string(json).find("\"seed\": 7"), 9, "\"seed\": 8");
    EXPECT_NE(parseEnvironment(other, "c", ".").value().featurePoints, points);
}

TEST(MarkerPatternTest, BorderMarginAndOrientationWhateverTheSeed) {
    for (std::uint64_t seed : {0ull, 1ull, 12345ull}) {
        const int n = MarkerPattern::kCells;
        // Index 0 is the white margin. The checks on row 1 and column 2 skip the margin cells at
        // both ends, either by moving index 0 to 1 or by the added conditions, and expect black in
        // between.
        for (int i = 0; i < n; ++i) {
            EXPECT_FALSE(MarkerPattern::cellIsBlack(seed, i, 0));
            EXPECT_FALSE(MarkerPattern::cellIsBlack(seed, 0, i));
            EXPECT_TRUE(MarkerPattern::cellIsBlack(seed, i == 0 ? 1 : i, 1) || i == n - 1);
            EXPECT_TRUE(MarkerPattern::cellIsBlack(seed, 2, i) || i < 1 || i >= n - 1);
        }
        // Of the four corner cells inside the border one is black and three are white. A quarter
        // or half turn puts the black one where a white one belongs, so the pattern's orientation
        // can be told for any seed.
        EXPECT_TRUE(MarkerPattern::cellIsBlack(seed, 3, 3));
        EXPECT_FALSE(MarkerPattern::cellIsBlack(seed, n - 4, 3));
        EXPECT_FALSE(MarkerPattern::cellIsBlack(seed, 3, n - 4));
        EXPECT_FALSE(MarkerPattern::cellIsBlack(seed, n - 4, n - 4));
    }
    // The second argument is the side of a cell in pixels, so the width is the cell count times 4.
    // The same seed must redraw the same picture, and seed 6 a different one.
    const MarkerPicture a = MarkerPattern::generate(5, 4);
    EXPECT_EQ(a.width, MarkerPattern::kCells * 4);
    EXPECT_EQ(a.rgba, MarkerPattern::generate(5, 4).rgba);
    EXPECT_NE(a.rgba, MarkerPattern::generate(6, 4).rgba);
}
