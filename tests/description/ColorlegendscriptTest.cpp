/*
 * Drives the legend through upadteLegend with whole description texts and checks what is left
 * behind: the two labels, the pixels and version of the one-row bar texture, the log, and whether
 * the legend object is active. The fixture builds a small scene in which the legend reaches its
 * material and labels through handles. An update writes the labels before it reads the colours, so
 * several tests expect new labels beside an unchanged bar after an exception. The bar can be read
 * only after a first update, so many tests begin with the example description.
 */
#include "description/Colorlegendscript.h"
#include "description/DescriptionReaders.h"
#include "platform/core/Errors.h"
#include "platform/engine/Engine.h"
#include "platform/services/NumberFormat.h"
#include "tests/description/DescriptionSamples.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace flowlens {

// Gives the tests a handle to the texture the legend owns. The handle is empty as long as the
// legend has not been updated, which the copy test relies on.
struct ColorlegendscriptTestAccess {
    static Handle<Texture> texture(const Colorlegendscript& legend) {
        return Handle<Texture>(legend.m_ownedTexture.get());
    }
};

} // namespace flowlens

using namespace flowlens;
using flowlens::test::kExampleDescription;
using flowlens::test::LegendPoint;
using flowlens::test::rgbDescription;
using flowlens::test::withCrLf;
using Rgba = std::array<std::uint8_t, 4>;

namespace {

struct LegendFixture : ::testing::Test {
    // Members are built in the order they are declared, and the later ones need the earlier:
    // services stores the address of device, engine takes services, and the scene objects come
    // from engine. Because only the address is stored, a test can assign a new format to device
    // while the engine runs.
    NumberFormat device = NumberFormat::invariant();
    Services services = [this] {
        Services s;
        s.deviceNumberFormat = &device;
        return s;
    }();
    Engine engine{services};
    Scene& scene = engine.createEmptyScene();
    Material& material = scene.addAsset(std::make_unique<Material>("LegendBar"));
    SceneObject& legendObject = scene.createObject("Legend");
    Text& maxLabel = legendObject.createChild("maxnumber").addComponent<Text>();
    Text& minLabel = legendObject.createChild("minnumber").addComponent<Text>();
    // Declared after the material and both labels because the lambda makes handles to them. The
    // reference stays bound to the component that the legend object holds.
    Colorlegendscript& legend = [this]() -> Colorlegendscript& {
        auto& l = legendObject.addComponent<Colorlegendscript>();
        l.mati = Handle<Material>(material);
        l.maxnumber = Handle<Text>(maxLabel);
        l.minnumber = Handle<Text>(minLabel);
        l.unit = "m/s";
        return l;
    }();

    // Needs an earlier upadteLegend in the same test, since the handle is empty before that and
    // must not be dereferenced.
    Texture& bar() const { return *ColorlegendscriptTestAccess::texture(legend); }
    Rgba pixel(int x) const {
        const std::vector<std::uint8_t>& bytes = bar().rgba8();
        // Four bytes per pixel in a single row, so pixel 599 starts at byte 2396. The index is not
        // checked; x must stay below the width of 600.
        const auto i = static_cast<std::size_t>(x) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }
    void setLabels(const std::string& text) {
        maxLabel.text = text;
        minLabel.text = text;
    }
};

// Colour the bar shows when a block holds fewer than two points and there is nothing to blend
// between.
const Rgba kFreshFill{204, 204, 204, 255};

// n points of increasing value 0, 1, 2, ... with distinct colours.
std::vector<LegendPoint> manyPoints(int n) {
    std::vector<LegendPoint> points;
    for (int i = 0; i < n; ++i) {
        // Red and blue swap from point to point: even ones are (0, 0.5, 1), odd ones (1, 0.5, 0).
        // Neighbours therefore always differ, and the last of n points has the value n - 1.
        points.push_back(
            {std::to_string(i), std::to_string(i % 2), "0.5", std::to_string(1 - i % 2)});
    }
    return points;
}

// The example with the closing bracket moved onto the last value's line.
std::string closingOnLastValueLine() {
    std::string text = kExampleDescription;
    // Must match the sample's indentation exactly. If the sample's layout changes, find returns
    // npos and replace throws std::out_of_range, so the test cannot go on with an unmodified text.
    const std::string from = "        0.0\n    ]\n}";
    text.replace(text.find(from), from.size(), "        0.0]\n}");
    return text;
}

// The example with the opening bracket of "RGBPoints" on a line of its own.
std::string bracketAloneAfterKey() {
    std::string text = kExampleDescription;
    const std::string from = "\"RGBPoints\": [\n";
    text.replace(text.find(from), from.size(), "\"RGBPoints\":\n    [\n");
    return text;
}

} // namespace

TEST_F(LegendFixture, ExampleDescriptionGivesLabelsAndABlueWhiteRedBar) {
    // The example's "OverlayOrientation" closes with "]," before the "RGBPoints" key: that
    // bracket must not end the colour block.
    legend.upadteLegend(kExampleDescription);

    // The maximum comes from the last point and the minimum from the first. The value 0.0 is
    // written without decimals.
    EXPECT_EQ(maxLabel.text, "1.5 m/s");
    EXPECT_EQ(minLabel.text, "0 m/s");
    // The whole log is compared, spelling included, so rewording a message in the legend breaks
    // this test. Of the three points two are the ends, which leaves one for the middle.
    EXPECT_EQ(engine.log().texts(),
              (std::vector<std::string>{"Valid Legend Json Found", "3 Colorspoints found",
                                        "1 COlors to be placed in the middle"}));
    EXPECT_EQ(material.getTexture("_MainTex"), ColorlegendscriptTestAccess::texture(legend));
    EXPECT_EQ(bar().width(), 600);
    EXPECT_EQ(bar().height(), 1);
    // White sits at 0.75 of 1.5, half of the 600 pixels, so it falls exactly on pixel 300.
    EXPECT_EQ(pixel(0), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(300), (Rgba{255, 255, 255, 255}));
    // 299/300 of the way from white to red.
    EXPECT_EQ(pixel(599), (Rgba{255, 1, 1, 255}));
    EXPECT_TRUE(legendObject.activeSelf());
}

TEST_F(LegendFixture, CrLfLineEndsReadLikeLineFeeds) {
    legend.upadteLegend(withCrLf(kExampleDescription));
    EXPECT_EQ(maxLabel.text, "1.5 m/s");
    EXPECT_EQ(minLabel.text, "0 m/s");
    EXPECT_EQ(pixel(300), (Rgba{255, 255, 255, 255}));
}

TEST_F(LegendFixture, LabelForms) {
    struct Case {
        const char* what;
        std::string first, last;
        NumberFormat format;
        std::string unit;
        std::string minText, maxText;
    };
    const NumberFormat comma = NumberFormat::custom(",");
    // Only the minimum is rounded, to one decimal; the maximum keeps its digits, as 1234.5678
    // shows. In the first row the last value is smaller than the first, so the labels follow the
    // order of the points and not their size.
    const Case cases[] = {
        {"minimum rounded, halves to even", "0.25", "1e-5", NumberFormat::invariant(), "m/s",
         "0.2 m/s", "1E-05 m/s"},
        {"0.75 rounds up to the even 8", "0.75", "2", NumberFormat::invariant(), "K", "0.8 K",
         "2 K"},
        {"negative half", "-1.25", "1234.5678", NumberFormat::invariant(), "Pa", "-1.2 Pa",
         "1234.5678 Pa"},
        {"device decimal comma", "0.0", "1.5", comma, "m/s", "0 m/s", "1,5 m/s"},
        {"empty unit leaves the blank", "0.04", "3", NumberFormat::invariant(), "", "0 ", "3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes effect at once, because the engine's services point at this object. The values are
        // still read with a decimal point: under the comma format "1.5" comes out as "1,5".
        device = c.format;
        legend.unit = c.unit;
        legend.upadteLegend(rgbDescription({{c.first, "0", "0", "1"}, {c.last, "1", "0", "0"}}));
        EXPECT_EQ(minLabel.text, c.minText);
        EXPECT_EQ(maxLabel.text, c.maxText);
    }
}

TEST_F(LegendFixture, TextWithoutABlockHidesTheLegend) {
    const std::string cases[] = {
        "",
        "{\"RGBPoints\": [0, 0, 0, 1]}",                // no line feed at all
        "{\n  \"PLYScale\": 1\n}\n",                    // no key
        "{\n  \"PLYScale\": 1,\n  \"RGBPoints\": [0]}", // key only on the last line
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // An earlier round has hidden the object and may have left log lines, so each text starts
        // from a visible legend, known labels and an empty log.
        legendObject.setActive(true);
        setLabels("before");
        engine.log().clear();
        legend.upadteLegend(text);
        EXPECT_FALSE(legendObject.activeSelf());
        EXPECT_EQ(maxLabel.text, "before");
        EXPECT_TRUE(engine.log().texts().empty());
        // The texture exists from the first update on, also when nothing else was done.
        EXPECT_EQ(material.getTexture("_MainTex"), ColorlegendscriptTestAccess::texture(legend));
    }
}

TEST_F(LegendFixture, MisalignedBlocksEndWithAnIndexErrorAndKeepTheBar) {
    legend.upadteLegend(kExampleDescription);
    // A copy of the bytes, not a reference, since the next updates work on the same texture. The
    // version is kept as well, to show that the texture was not even rewritten with equal bytes.
    const std::vector<std::uint8_t> before = bar().rgba8();
    const auto version = bar().version();

    // Closing on the last value's line drops that line: the groups read from the end are
    // shifted by one, so the labels pick up colour components.
    setLabels("old");
    // Eleven value lines remain. The last four are 1, 1.5, 1, 0 and the four before them 1, 0.75,
    // 1, 1, so both labels read 1. Three lines are left over, one short of a group, and that
    // raises the error.
    EXPECT_THROW(legend.upadteLegend(closingOnLastValueLine()), IndexError);
    EXPECT_EQ(maxLabel.text, "1 m/s");
    EXPECT_EQ(minLabel.text, "1 m/s");
    EXPECT_EQ(bar().rgba8(), before);
    EXPECT_EQ(bar().version(), version);

    // A bracket alone on the line after the key is one value line too many: the aligned groups
    // give the right labels, then the extra one fails.
    setLabels("old");
    // Thirteen lines this time: counted from the end, the three groups start at 1.5, 0.75 and 0.0
    // as they should, and the lone bracket is left over at the front.
    EXPECT_THROW(legend.upadteLegend(bracketAloneAfterKey()), IndexError);
    EXPECT_EQ(maxLabel.text, "1.5 m/s");
    EXPECT_EQ(minLabel.text, "0 m/s");
    EXPECT_EQ(bar().rgba8(), before);
    EXPECT_EQ(bar().version(), version);
}

TEST_F(LegendFixture, SuccessiveUpdatesReuseTheTexture) {
    legend.upadteLegend(kExampleDescription);
    Texture* first = &bar();
    const auto version = first->version();
    legend.upadteLegend(rgbDescription({{"0", "1", "0", "0"}, {"1", "0", "1", "0"}}));
    // Compares addresses, so a new texture with the right pixels would fail. The higher version is
    // what tells that the content of the same texture has changed.
    EXPECT_EQ(&bar(), first);
    EXPECT_EQ(material.getTexture("_MainTex").get(), first);
    EXPECT_GT(first->version(), version);
    EXPECT_EQ(pixel(0), (Rgba{255, 0, 0, 255}));
}

TEST_F(LegendFixture, EmptyBlockAndSinglePointGiveTheFreshFill) {
    // Paints the example's colours first, so that a bar left as it was could not pass for one that
    // was refilled.
    legend.upadteLegend(kExampleDescription);
    // The closing bracket may stand on the key's own line or on the next one; both count as a
    // block with no points, which differs from a missing block: the legend is not hidden.
    const std::string emptyBlocks[] = {
        "{\n  \"RGBPoints\": [],\n  \"PLYScale\": 1\n}\n",
        "{\n  \"RGBPoints\": [\n  ],\n  \"PLYScale\": 1\n}\n",
    };
    for (const std::string& text : emptyBlocks) {
        SCOPED_TRACE(text);
        setLabels("kept");
        engine.log().clear();
        legend.upadteLegend(text);
        EXPECT_EQ(engine.log().texts(),
                  (std::vector<std::string>{"Valid Legend Json Found", "0 Colorspoints found"}));
        EXPECT_EQ(maxLabel.text, "kept");
        EXPECT_EQ(minLabel.text, "kept");
        EXPECT_EQ(pixel(0), kFreshFill);
        EXPECT_EQ(pixel(599), kFreshFill);
    }

    // Brings the colours back for the same reason as above, because the empty blocks have left the
    // bar with the plain fill.
    legend.upadteLegend(kExampleDescription);
    // One point is both first and last, so both labels show 0.25, the maximum in full and the
    // minimum rounded to 0.2.
    legend.upadteLegend(rgbDescription({{"0.25", "1", "0", "0"}}));
    EXPECT_EQ(maxLabel.text, "0.25 m/s");
    EXPECT_EQ(minLabel.text, "0.2 m/s");
    EXPECT_EQ(pixel(300), kFreshFill);
}

TEST_F(LegendFixture, TooManyPointsUpdateTheLabelsButNotTheBar) {
    legend.upadteLegend(kExampleDescription);
    const std::vector<std::uint8_t> before = bar().rgba8();
    // 42 points make 168 value lines, which divide evenly into groups of four. The error therefore
    // comes from the number of points and not from a shifted block.
    EXPECT_THROW(legend.upadteLegend(rgbDescription(manyPoints(42))), IndexError);
    EXPECT_EQ(minLabel.text, "0 m/s");
    EXPECT_EQ(maxLabel.text, "41 m/s");
    EXPECT_EQ(bar().rgba8(), before);

    // One point fewer is accepted, which pins the limit between 41 and 42.
    legend.upadteLegend(rgbDescription(manyPoints(41)));
    EXPECT_EQ(maxLabel.text, "40 m/s");
    EXPECT_NE(bar().rgba8(), before);
}

TEST_F(LegendFixture, CopyDoesNotShareTheBarAndTheBarDiesWithItsLegend) {
    legend.upadteLegend(kExampleDescription);
    // The copy must not take over the texture, or two legends would paint and release the same
    // bar. Its first own update creates one.
    SceneObject& copyObject = scene.instantiate(legendObject, nullptr);
    auto* copy = copyObject.getComponent<Colorlegendscript>();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(ColorlegendscriptTestAccess::texture(*copy));
    // Labels inside the copied tree are the copies'.
    EXPECT_EQ(copy->maxnumber.get(), copyObject.child(0).getComponent<Text>());
    EXPECT_EQ(copy->unit, "m/s");

    copy->upadteLegend(rgbDescription({{"0", "1", "0", "0"}, {"5", "0", "1", "0"}}));
    EXPECT_NE(ColorlegendscriptTestAccess::texture(*copy),
              ColorlegendscriptTestAccess::texture(legend));
    EXPECT_EQ(maxLabel.text, "1.5 m/s");
    // The shared material now draws the bar of the legend updated last.
    EXPECT_EQ(material.getTexture("_MainTex"), ColorlegendscriptTestAccess::texture(*copy));

    // Held by value so that it outlives the copy: once the object is gone, the handle has to read
    // as empty. The material's handle is empty too and does not fall back to the original's bar.
    const Handle<Texture> copyBar = ColorlegendscriptTestAccess::texture(*copy);
    scene.destroy(copyObject);
    scene.flushDestroyed();
    EXPECT_FALSE(copyBar);
    EXPECT_FALSE(material.getTexture("_MainTex"));
    // The original legend's bar is untouched.
    EXPECT_EQ(pixel(0), (Rgba{0, 0, 255, 255}));
}

TEST_F(LegendFixture, NonNumericValuesFailWithAFormatErrorAndKeepTheBar) {
    legend.upadteLegend(kExampleDescription);
    const std::vector<std::uint8_t> before = bar().rgba8();

    // A quoted colour component fails in the colour pass, after both labels were written.
    setLabels("old");
    EXPECT_THROW(
        legend.upadteLegend(rgbDescription({{"0", "0", "0", "1"}, {"2", "\"1\"", "0", "0"}})),
        FormatError);
    EXPECT_EQ(maxLabel.text, "2 m/s");
    EXPECT_EQ(minLabel.text, "0 m/s");
    EXPECT_EQ(bar().rgba8(), before);

    // A quoted last data value fails before any label is written.
    setLabels("old");
    // The first value, 0, is a good number, yet the minimum label stays old as well: the last
    // value is read before either label is written.
    EXPECT_THROW(
        legend.upadteLegend(rgbDescription({{"0", "0", "0", "1"}, {"\"2\"", "1", "0", "0"}})),
        FormatError);
    EXPECT_EQ(maxLabel.text, "old");
    EXPECT_EQ(minLabel.text, "old");
    EXPECT_EQ(bar().rgba8(), before);
}

namespace {

// Shared by all three readers: NoValue is for a description without the key, Hidden only for a
// legend that switched its object off.
enum class Outcome { Value, NoValue, Hidden, FormatError, IndexError };

// Runs f, which returns an Outcome itself, and turns the two expected exceptions into outcomes.
// Any other exception passes through and fails the test.
template <class F> Outcome outcomeOf(F&& f) {
    try {
        return f();
    } catch (const FormatError&) {
        return Outcome::FormatError;
    } catch (const IndexError&) {
        return Outcome::IndexError;
    }
}

} // namespace

TEST_F(LegendFixture, BadDescriptionsGiveClearOutcomesInEveryReader) {
    struct Case {
        const char* what;
        std::string text;
        Outcome scale, orientation, legend;
    };
    // Each row gives one text to all three readers, which may disagree. On one line, the scale's
    // segment runs on into the next key and is no number, the orientation finds no lines after its
    // key, and the legend finds no block.
    const Case cases[] = {
        {"CR LF line ends", withCrLf(kExampleDescription), Outcome::Value, Outcome::Value,
         Outcome::Value},
        {"no keys", "{\n  \"name\": \"flow\"\n}\n", Outcome::NoValue, Outcome::NoValue,
         Outcome::Hidden},
        {"values in quotes",
         "{\n\"PLYScale\": \"0.5\",\n\"OverlayOrientation\": [\n\"1\",\n0,\n0\n],\n"
         "\"RGBPoints\": [\n\"0\",\n0,\n0,\n1\n]\n}\n",
         Outcome::FormatError, Outcome::FormatError, Outcome::FormatError},
        {"written on one line",
         "{\"PLYScale\": 0.5, \"OverlayOrientation\": [1, 2, 3], \"RGBPoints\": [0, 0, 0, 1]}",
         Outcome::FormatError, Outcome::IndexError, Outcome::Hidden},
        {"RGBPoints closing on its last value's line", closingOnLastValueLine(), Outcome::Value,
         Outcome::Value, Outcome::IndexError},
        {"42 colour points", rgbDescription(manyPoints(42)), Outcome::Value, Outcome::NoValue,
         Outcome::IndexError},
    };
    legend.upadteLegend(kExampleDescription);
    const std::vector<std::uint8_t> exampleBar = bar().rgba8();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            outcomeOf([&] { return readPlyScale(c.text) ? Outcome::Value : Outcome::NoValue; }),
            c.scale);
        EXPECT_EQ(outcomeOf([&] {
                      return readOverlayOrientation(c.text, device) ? Outcome::Value
                                                                    : Outcome::NoValue;
                  }),
                  c.orientation);

        // Restores the example's bar and a visible object before each case, since the previous one
        // may have repainted the bar or hidden the legend.
        legend.upadteLegend(kExampleDescription);
        legendObject.setActive(true);
        EXPECT_EQ(outcomeOf([&] {
                      legend.upadteLegend(c.text);
                      return legendObject.activeSelf() ? Outcome::Value : Outcome::Hidden;
                  }),
                  c.legend);
        // Hidden, FormatError and IndexError all have to leave the example's pixels in place.
        if (c.legend != Outcome::Value) {
            EXPECT_EQ(bar().rgba8(), exampleBar);
        }
    }
}

TEST_F(LegendFixture, ADatasetsOwnUnitReplacesTheScenes) {
    std::string withUnit = kExampleDescription;
    // Swaps the closing lines for ones that add a member after the colour block. The length comes
    // from the same literal as the search, so the two must be changed together.
    withUnit.replace(withUnit.rfind("    ]\n}"), std::string("    ]\n}").size(),
                     "    ],\n    \"Unit\": \"Pa\"\n}");
    legend.upadteLegend(withUnit);
    EXPECT_EQ(maxLabel.text, "1.5 Pa");
    EXPECT_EQ(minLabel.text, "0 Pa");
    // The next dataset without one is labelled with the scene's unit again.
    legend.upadteLegend(kExampleDescription);
    EXPECT_EQ(maxLabel.text, "1.5 m/s");
    // One that says it has none is labelled without the scene's (the blank stays).
    std::string without = kExampleDescription;
    without.replace(without.rfind("    ]\n}"), std::string("    ]\n}").size(),
                    "    ],\n    \"Unit\": \"\"\n}");
    legend.upadteLegend(without);
    EXPECT_EQ(maxLabel.text, "1.5 ");
    EXPECT_EQ(minLabel.text, "0 ");
    // The steps' times after the colour block, as pack writes them, stay out of the block.
    std::string timed = kExampleDescription;
    // If 0 and 7 were read as part of the block, the groups counted from the end would shift and
    // the maximum would no longer be 1.5.
    timed.replace(timed.rfind("    ]\n}"), std::string("    ]\n}").size(),
                  "    ],\n    \"StepTimes\": [\n        0,\n        7\n    ],\n    \"Unit\": "
                  "\"Pa\"\n}");
    legend.upadteLegend(timed);
    EXPECT_EQ(maxLabel.text, "1.5 Pa");
    EXPECT_EQ(minLabel.text, "0 Pa");
}
