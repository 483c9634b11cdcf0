// The dataset description's line layout (read back the way the app's line readers read it), the
// extension rule, and colour map presets.
#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/DatasetFiles.h"
#include "platform/assets/data/DescriptionWriter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <sstream>

namespace flowlens::data {
namespace {

// Splits written text into lines and reads it back with small readers that look for a key as a
// substring and take the number lines after it, so the layout is checked along with the values.
// The three key readers all parse through one strict number reader. Other tests cover how a
// dataset name becomes a description name, which names are accepted, and how colour map presets
// are parsed, looked up, rescaled and refused. Text that ends in a newline gives an empty last
// element, and checks that count lines from the end rely on it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        out.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

// std::remove only moves the kept characters forward, and erase then cuts off the leftover tail.
// Commas go wherever they stand, so "1,5," becomes "15".
std::string withoutCommas(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return s;
}

// An invariant number as the app reads it: blanks around, commas deleted, nothing else.
float readNumber(const std::string& text) {
    std::string s = withoutCommas(text);
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
    // This has to come before the substr below, which throws when its start is npos. A blank line
    // is reported as a test failure and read as 0.
    if (first == std::string::npos) {
        ADD_FAILURE() << "no number in \"" << text << "\"";
        return 0;
    }
    s = s.substr(first, last - first + 1);
    float v = 0;
    // from_chars ignores the locale and accepts no leading blanks, hence the trimming above. The
    // end pointer must also reach the end of the text, so "0.5x" fails although 0.5 was parsed
    // from it.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << "\"" << text << "\"";
    return v;
}

// The app's three readers, written from the description format.
float readPlyScale(const std::vector<std::string>& ls) {
    for (const std::string& line : ls) {
        if (line.find("PLYScale") == std::string::npos) {
            continue;
        }
        // Splitting at the colon turns a line such as "PLYScale": 0.5, into the key and the text "
        // 0.5,". The first part that does not hold the key is taken as the number.
        std::stringstream segments(line);
        std::string segment;
        while (std::getline(segments, segment, ':')) {
            if (segment.find("PLYScale") == std::string::npos) {
                return readNumber(segment);
            }
        }
    }
    // Without a line that holds the key the scale is 0.2, the same value a description left at its
    // defaults is expected to read back as.
    return 0.2f;
}

std::array<float, 3> readOrientation(const std::vector<std::string>& ls) {
    // Starting one past the last index marks the key as not found. The loop does not stop at a
    // match, so the last line that holds the key wins.
    std::size_t key = ls.size();
    for (std::size_t i = 0; i < ls.size(); ++i) {
        if (ls[i].find("OverlayOrientation") != std::string::npos) {
            key = i;
        }
    }
    // The three angles must stand one to a line right below the key. A missing key, or an array
    // cut short by the end of the text, fails this check.
    EXPECT_LT(key + 3, ls.size());
    return {readNumber(ls[key + 1]), readNumber(ls[key + 2]), readNumber(ls[key + 3])};
}

std::vector<ColorPoint> readRgbPoints(const std::vector<std::string>& ls) {
    // Without the key this stops at ls.size(), the loop below never runs and the result is empty.
    // That is what a description without colour points is compared with.
    std::size_t key = 0;
    while (key < ls.size() && ls[key].find("RGBPoints") == std::string::npos) {
        ++key;
    }
    std::vector<float> values;
    // Each line after the key is one number, up to the first line with a closing bracket. Arrays
    // that follow, such as the step times, are therefore not taken in.
    for (std::size_t i = key + 1; i < ls.size() && ls[i].find(']') == std::string::npos; ++i) {
        values.push_back(readNumber(ls[i]));
    }
    EXPECT_EQ(values.size() % 4, 0u);
    std::vector<ColorPoint> points;
    // Four values make one point: x, r, g, b. The i + 3 bound keeps the reads inside the vector
    // when the count is not a multiple of 4, which the check above has already reported.
    for (std::size_t i = 0; i + 3 < values.size(); i += 4) {
        points.push_back({values[i], {values[i + 1], values[i + 2], values[i + 3]}});
    }
    return points;
}

TEST(DescriptionWriter, ReproducesTheReferenceLayout) {
    const std::string reference = "{\n"
                                  "    \"PLYScale\": 0.5,\n"
                                  "    \"OverlayOrientation\": [\n"
                                  "        -90,\n"
                                  "        0,\n"
                                  "        0\n"
                                  "    ],\n"
                                  "    \"RGBPoints\": [\n"
                                  "        0.0,\n        0.0,\n        0.0,\n        1.0,\n"
                                  "        0.75,\n        1.0,\n        1.0,\n        1.0,\n"
                                  "        1.5,\n        1.0,\n        0.0,\n        0.0\n"
                                  "    ]\n"
                                  "}\n";
    DatasetDescription d;
    d.plyScale = 0.5f;
    d.overlayOrientation = {-90.0f, 0.0f, 0.0f};
    d.rgbPoints = {{0.0f, {0, 0, 1}}, {0.75f, {1, 1, 1}}, {1.5f, {1, 0, 0}}};
    auto written = DescriptionWriter::write(d);
    ASSERT_TRUE(written) << written.error();
    const auto got = lines(written.value());
    const auto want = lines(reference);
    // Stops here on a different line count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(got.size(), want.size()) << written.value();
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Same line, except that a value may be written as 0 where the reference has 0.0.
        const bool numberLine =
            want[i].find_first_of("\"{}[]") == std::string::npos && !want[i].empty();
        // Lines without quotes, braces or brackets hold a number. The empty element after the
        // final newline is left out above, because readNumber would report it as a failure.
        if (numberLine) {
            EXPECT_EQ(readNumber(got[i]), readNumber(want[i])) << "line " << i;
            EXPECT_EQ(got[i].find_first_not_of(' '), want[i].find_first_not_of(' '))
                << "line " << i;
            // Numbers may be spelled differently, but the indentation and the comma must agree.
            // The last element of an array has no comma, as JSON does not allow one there.
            EXPECT_EQ(got[i].back() == ',', want[i].back() == ',') << "line " << i;
        } else {
            EXPECT_EQ(got[i], want[i]) << "line " << i;
        }
    }
    EXPECT_EQ(readPlyScale(got), 0.5f);
    EXPECT_EQ(readOrientation(got), (std::array<float, 3>{-90, 0, 0}));
    EXPECT_EQ(readRgbPoints(got), d.rgbPoints);
    EXPECT_TRUE(nlohmann::json::accept(written.value()));
}

TEST(DescriptionWriter, AwkwardNumbersReadBackExactly) {
    DatasetDescription d;
    // The values cover a tiny scale, a long negative number, the largest finite float and thirds
    // that have no exact decimal form. They are compared for equality below, so the writer must
    // put out enough digits for each float to come back unchanged.
    d.plyScale = 1e-7f;
    d.overlayOrientation = {0.1f, -123456.789f, 3.4028235e38f};
    d.rgbPoints = {{-0.000123f, {0.1f, 0.2f, 0.3f}},
                   {1.0f / 3.0f, {2.0f / 3.0f, 1, 0}},
                   {12345678.0f, {1, 1, 1}}};
    auto written = DescriptionWriter::write(d);
    ASSERT_TRUE(written) << written.error();
    const auto ls = lines(written.value());
    for (const std::string& line : ls) {
        if (line.find_first_of("\"{}[]") == std::string::npos) {
            // Value lines hold a plain invariant number and nothing else.
            EXPECT_EQ(line.find_first_not_of(" 0123456789.-+e,"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(readPlyScale(ls), d.plyScale);
    EXPECT_EQ(readOrientation(ls), d.overlayOrientation);
    EXPECT_EQ(readRgbPoints(ls), d.rgbPoints);

    // JSON has no form for NaN, so the writer has to return an error instead of text.
    d.plyScale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(DescriptionWriter::write(d));
}

TEST(DescriptionWriter, WithoutColourPointsHasNoRgbBlock) {
    DatasetDescription d;
    auto written = DescriptionWriter::write(d);
    ASSERT_TRUE(written);
    // Without points the whole block is left out, not written as an empty array. The JSON check
    // below also catches a comma left behind after the member that is then last.
    EXPECT_EQ(written.value().find("RGBPoints"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(written.value()));
    EXPECT_EQ(readPlyScale(lines(written.value())), 0.2f);
}

TEST(DatasetFiles, ExtensionRule) {
    // Only a dot after the last slash starts an extension, so "a.b/c" keeps its folder name and
    // gains ".json". Just the last extension is replaced: "x.tar.gz" gives "x.tar.json". In
    // ".hidden" the leading dot counts too, which leaves nothing before ".json".
    const std::vector<std::pair<std::string, std::string>> table = {
        {"cavity", "cavity.json"},
        {"flow.old", "flow.json"},
        {"a.b/c", "a.b/c.json"},
        {"a.b/c.d", "a.b/c.json"},
        {"flow_past_cylinder", "flow_past_cylinder.json"},
        {"x.tar.gz", "x.tar.json"},
        {".hidden", ".json"},
        {"https://host/3d-tests/cavity", "https://host/3d-tests/cavity.json"},
    };
    for (const auto& [name, expected] : table) {
        EXPECT_EQ(descriptionNameFor(name), expected) << name;
    }
}

TEST(DatasetFiles, DatasetNamesMustBePlainFileNames) {
    EXPECT_TRUE(checkDatasetName("flow_past_cylinder"));
    EXPECT_TRUE(checkDatasetName("flow.old"));
    EXPECT_TRUE(checkDatasetName("Run-2_v1.3.glb"));
    // Refused are empty and dot-only names, path separators, blanks, characters with a meaning in
    // web addresses, and bytes outside ASCII. A name with ".json" in it is refused even when
    // another extension follows, while other dots are fine, as in "flow.old".
    for (const char* bad : {"", ".", "..", "a/b", "../x", "data.json", "x.json.old", "a b", "a%20b",
                            "a?b", "a#b", "caf\xc3\xa9", "a\\b"}) {
        EXPECT_FALSE(checkDatasetName(bad)) << bad;
    }
    const auto space = checkDatasetName("my flow");
    ASSERT_FALSE(space);
    EXPECT_NE(space.error().find("holds a space: it becomes part of web addresses, so it may hold "
                                 "only letters, digits, \"-\", \"_\" and \".\""),
              std::string::npos)
        << space.error();
}

TEST(ColorMap, PresetByNameOrFirstAndInterpolation) {
    const std::string json = R"([
        {"Name": "Two", "ColorSpace": "RGB", "RGBPoints": [0, 0, 0, 0, 1, 1, 1, 1]},
        {"Name": "Three", "ColorSpace": "RGB", "RGBPoints": [-1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0]},
        {"Name": "Four", "ColorSpace": "Diverging", "RGBPoints": [-1, 0, 0, 1, 1, 1, 0, 0]}
    ])";
    // An empty preset name selects the first preset in the array.
    auto first = ColorMap::parsePreset(json, "", "maps.json");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value().name(), "Two");
    auto three = ColorMap::parsePreset(json, "Three", "maps.json");
    ASSERT_TRUE(three) << three.error();
    const ColorMap& map = three.value();
    EXPECT_EQ(map.colorSpace(), "RGB");
    auto four = ColorMap::parsePreset(json, "Four", "maps.json");
    ASSERT_TRUE(four) << four.error();
    EXPECT_EQ(four.value().space(), ColorSpace::Diverging);
    // Below the first point the colour stays that of the first point, and above the last point, as
    // with 7 further down, that of the last.
    EXPECT_EQ(map.map(-5.0f), glm::vec3(0, 0, 1));
    EXPECT_EQ(map.map(-0.5f), glm::vec3(0.5f, 0.5f, 1.0f));
    EXPECT_EQ(map.map(0.0f), glm::vec3(1, 1, 1));
    // A quarter of the way from white at 0 to red at 1, green and blue fall from 1 to 0.75.
    EXPECT_EQ(map.map(0.25f), glm::vec3(1.0f, 0.75f, 0.75f));
    EXPECT_EQ(map.map(7.0f), glm::vec3(1, 0, 0));

    // Points keep their relative places: 0 is the middle of -1..1 and moves to 15. A value of 12.5
    // lies a quarter into the new range, as -0.5 does in the old one, so both give the same
    // colour.
    const ColorMap onRange = map.rescaled(10.0f, 20.0f);
    EXPECT_EQ(onRange.points()[0].value, 10.0f);
    EXPECT_EQ(onRange.points()[1].value, 15.0f);
    EXPECT_EQ(onRange.points()[2].value, 20.0f);
    EXPECT_EQ(onRange.map(12.5f), map.map(-0.5f));
    // On a range of zero width, the lookup at its only value must give the last point's colour,
    // red, not the first point's blue.
    const ColorMap flat = map.rescaled(3.0f, 3.0f);
    EXPECT_EQ(flat.map(3.0f), glm::vec3(1, 0, 0));

    auto single =
        ColorMap::parsePreset(R"({"Name": "Solo", "RGBPoints": [0, 1, 0, 0]})", "", "solo.json");
    // A lone object is accepted in place of an array, and the colour space may be left out. One
    // point colours every value alike.
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single.value().map(100.0f), glm::vec3(1, 0, 0));
}

TEST(ColorMap, BadPresetsGiveClearErrors) {
    // Each pair holds a preset text and a fragment its error must contain, so rewording a message
    // means changing it here too. The 1e300 case is a valid JSON number that does not fit a 32-bit
    // float.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"[{\"Name\": \"A\"", "not valid JSON"},
        {"[]", "array of colour map presets"},
        {"[3]", "JSON object"},
        {R"([{"Name": "A", "RGBPoints": [0, 0, 0]}])", "not a multiple of 4"},
        {R"([{"Name": "A", "RGBPoints": []}])", "is empty"},
        {R"([{"Name": "A"}])", "no \"RGBPoints\" array"},
        {R"([{"Name": "A", "RGBPoints": [0, 0, "red", 0]}])", "\"red\""},
        {R"([{"Name": "A", "RGBPoints": [1, 0, 0, 0, 0, 1, 1, 1]}])", "decrease"},
        {R"([{"Name": "A", "RGBPoints": [0, 0, 2, 0]}])", "outside 0..1"},
        {R"([{"Name": "A", "RGBPoints": [1e300, 0, 0, 0]}])", "finite 32-bit"},
    };
    for (const auto& [text, expected] : cases) {
        auto map = ColorMap::parsePreset(text, "", "bad.json");
        ASSERT_FALSE(map) << text;
        EXPECT_NE(map.error().find(expected), std::string::npos) << text << ": " << map.error();
        // The source name passed in must appear in each message, so that a user can tell which
        // file is at fault.
        EXPECT_NE(map.error().find("bad.json"), std::string::npos) << map.error();
    }
    auto unknown = ColorMap::parsePreset(
        R"([{"Name": "A", "RGBPoints": [0,0,0,0]}, {"Name": "B", "RGBPoints": [0,0,0,0]}])", "C",
        "two.json");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("no preset named \"C\" (it has \"A\", \"B\")"),
              std::string::npos)
        << unknown.error();
    EXPECT_FALSE(ColorMap::readPreset("/nonexistent/maps.json", ""));
}

TEST(ColorMap, ShippedPresetFileMatchesTheBuiltInPresets) {
    std::ifstream file("examples/colormaps/flowlens-presets.json");
    ASSERT_TRUE(file) << "run from the repository root";
    std::stringstream text;
    text << file.rdbuf();
    // Both sides are compared as parsed JSON, so spacing and the order of members within an object
    // may differ, but values and the order of presets may not.
    EXPECT_EQ(nlohmann::json::parse(text.str()), nlohmann::json::parse(builtinColorMapPresets()));
    for (std::string_view name : {kCoolToWarmPreset, kBlueGreenYellowPreset}) {
        auto map = ColorMap::parsePreset(builtinColorMapPresets(), std::string(name), "built-in");
        ASSERT_TRUE(map) << map.error();
        EXPECT_EQ(map.value().points().size(), 5u);
    }
}

TEST(DescriptionWriter, TheUnitIsTheLastMemberAndLeavesTheOtherReadersAlone) {
    DatasetDescription d;
    d.plyScale = 0.5f;
    d.overlayOrientation = {-90.0f, 0.0f, 0.0f};
    d.rgbPoints = {{0.0f, {0, 0, 1}}, {1.5f, {1, 0, 0}}};
    for (const bool withColors : {true, false}) {
        SCOPED_TRACE(withColors ? "with colour points" : "without colour points");
        DatasetDescription u = d;
        if (!withColors) {
            u.rgbPoints.clear();
        }
        u.unit = "m\u00b2/s";
        // Step times stand between the colours and the unit, and no reader takes them in.
        u.stepTimes = {0.0, 0.5, 1e-7};
        auto written = DescriptionWriter::write(u);
        ASSERT_TRUE(written) << written.error();
        EXPECT_TRUE(nlohmann::json::accept(written.value())) << written.value();
        const auto ls = lines(written.value());
        ASSERT_GE(ls.size(), 3u);
        // Counted from the end: the empty element, the closing brace, then the unit. Before it
        // come the bracket that ends the step times, their three values and the "StepTimes" line,
        // which makes that line the eighth from the end.
        EXPECT_EQ(ls[ls.size() - 3], "    \"Unit\": \"m\u00b2/s\"") << written.value();
        EXPECT_EQ(ls[ls.size() - 8], "    \"StepTimes\": [") << written.value();
        EXPECT_EQ(ls[ls.size() - 5], "        1e-07") << written.value();
        EXPECT_EQ(readPlyScale(ls), 0.5f);
        EXPECT_EQ(readOrientation(ls), (std::array<float, 3>{-90, 0, 0}));
        EXPECT_EQ(readRgbPoints(ls), u.rgbPoints);
    }
    // A quote, a backslash or a line break would need escaping in a JSON string, and the last text
    // is 33 characters long. Each must make the write fail, not be escaped or shortened.
    for (const char* bad :
         {"a\"b", "back\\slash", "line\nbreak", "123456789012345678901234567890123"}) {
        SCOPED_TRACE(bad);
        DatasetDescription u = d;
        u.unit = bad;
        EXPECT_FALSE(DescriptionWriter::write(u));
    }
}

} // namespace
} // namespace flowlens::data
