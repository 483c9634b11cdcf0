/*
 * Checks the functions that pick single members out of a description by searching its lines
 * instead of parsing it as JSON. Most of the tests are tables of small texts, each with the value,
 * the absence or the exception it must lead to. Many rows fix how odd input is treated, such as
 * deleted commas or a key found inside a longer key, so a stricter reader would fail them. The
 * point scale and the unit are decided by the first fitting line, the orientation by the last.
 */
#include "description/DescriptionReaders.h"
#include "platform/core/Errors.h"
#include "tests/description/DescriptionSamples.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace flowlens;
using flowlens::test::kExampleDescription;
using flowlens::test::withCrLf;

namespace {

enum class Outcome { Value, NoValue, FormatError, IndexError };

// Rows that expect no value or an error leave out value and segment, which are compared only for
// Outcome::Value.
struct PlyCase {
    const char* what;
    std::string text;
    Outcome outcome;
    float value = 0.0f;
    std::string segment = {};
};

// What the point scale reader makes of `text`: the value and isolated segment, or the error.
Outcome readPly(const std::string& text, std::optional<PlyScaleReading>& reading) {
    // When the read throws, reading keeps what the caller put in, here an empty optional.
    // IndexError is not caught, because no point scale text is expected to raise it.
    try {
        reading = readPlyScale(text);
        return reading ? Outcome::Value : Outcome::NoValue;
    } catch (const FormatError&) {
        return Outcome::FormatError;
    }
}

} // namespace

TEST(DescriptionLines, CutAtLineFeedOnlyKeepingEmptyLinesAndCarriageReturns) {
    using Lines = std::vector<std::string_view>;
    // The number of lines is one more than the number of line feeds, so an empty text still gives
    // one empty line. The extra parentheses below keep the commas inside the braces from splitting
    // the macro's arguments.
    EXPECT_EQ(splitDescriptionLines(""), Lines{""});
    EXPECT_EQ(splitDescriptionLines("a\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitDescriptionLines("a\r\n\nb"), (Lines{"a\r", "", "b"}));
    EXPECT_EQ(splitDescriptionLines("a\rb"), Lines{"a\rb"});
}

TEST(PlyScaleReader, Cases) {
    // The reader takes the first line that has both the key and a colon, deletes its commas, cuts
    // it at the colons and reads the first segment without the key. So "1,5" becomes 15, and in
    // "note": "PLYScale": 5 the segment "note" is chosen and fails. Blanks and a carriage return
    // stay in the segment but do not disturb the number.
    const PlyCase cases[] = {
        {"empty description", "", Outcome::NoValue},
        {"member with trailing comma", "{\n    \"PLYScale\": 2,\n}", Outcome::Value, 2.0f, " 2"},
        {"no blank, no comma", "\"PLYScale\":2", Outcome::Value, 2.0f, "2"},
        {"exponent", "\"PLYScale\": 1.5e-1,", Outcome::Value, 0.15f, " 1.5e-1"},
        {"line without a colon is passed over", "{\n\"PLYScale\" 2\n}", Outcome::NoValue},
        {"a line without a colon before the real one", "\"PLYScale\" 7\n\"PLYScale\": 3",
         Outcome::Value, 3.0f, " 3"},
        {"comma inside the number is deleted", "\"PLYScale\": 1,5", Outcome::Value, 15.0f, " 15"},
        {"first line with a colon decides", "\"PLYScale\": 3,\n\"PLYScale\": 4,", Outcome::Value,
         3.0f, " 3"},
        {"first line decides even when it is not a number",
         "\"PLYScale\": \"x\",\n\"PLYScale\": 4,", Outcome::FormatError},
        {"key inside a longer key", "\"MyPLYScaleFactor\": 0.7,", Outcome::Value, 0.7f, " 0.7"},
        {"CR LF line ends", withCrLf("{\n    \"PLYScale\": 0.5,\n}\n"), Outcome::Value, 0.5f,
         " 0.5\r"},
        {"the whole example", kExampleDescription, Outcome::Value, 0.5f, " 0.5"},
        {"value in quotes", "\"PLYScale\": \"0.5\",", Outcome::FormatError},
        {"unit after the number", "\"PLYScale\": 0.5 mm,", Outcome::FormatError},
        {"empty value", "\"PLYScale\":,", Outcome::FormatError},
        {"one-line description runs on to the next member",
         "{\"PLYScale\": 0.5, \"RGBPoints\": [0, 0, 0, 1]}", Outcome::FormatError},
        {"the empty segment between two colons is chosen", "\"PLYScale\":: 4",
         Outcome::FormatError},
        // The first segment without the key, wherever the key stands on the line.
        {"a segment before the key is chosen", "\"note\": \"PLYScale\": 5", Outcome::FormatError},
        {"later colons end the value", "\"PLYScale\": 2: 3", Outcome::Value, 2.0f, " 2"},
        {"segments holding the key are passed over", "\"PLYScale\":\"PLYScale\": 7", Outcome::Value,
         7.0f, " 7"},
    };
    for (const PlyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PlyScaleReading> reading;
        const Outcome outcome = readPly(c.text, reading);
        // Has to stop on a mismatch: the checks below dereference reading, which is empty unless a
        // value was read.
        ASSERT_EQ(outcome, c.outcome);
        if (outcome == Outcome::Value) {
            EXPECT_EQ(reading->value, c.value);
            EXPECT_EQ(reading->segment, c.segment);
            // Finding the segment alone and reading with a default must agree with the full read.
            EXPECT_EQ(findPlyScaleSegment(c.text), std::optional<std::string>(c.segment));
            EXPECT_EQ(readPlyScaleOrDefault(c.text), c.value);
        }
        if (outcome == Outcome::NoValue) {
            EXPECT_EQ(findPlyScaleSegment(c.text), std::nullopt);
            // The default stands in for a missing key only; a value that is present but unreadable
            // still throws, as the next test shows.
            EXPECT_EQ(readPlyScaleOrDefault(c.text), kDefaultPlyScale);
        }
    }
}

TEST(PlyScaleReader, SegmentOfAFailingValueIsAvailableBeforeTheRead) {
    // The marker visualizer logs the isolated text before reading it, also when it then fails.
    const std::string text = "\"PLYScale\": 0.5 mm,\n\"PLYScale\": 2,";
    // The good value on the second line is not tried: the first line has decided, so both reads
    // below fail instead of giving 2.
    EXPECT_EQ(findPlyScaleSegment(text), std::optional<std::string>(" 0.5 mm"));
    EXPECT_THROW(parsePlyScaleSegment(" 0.5 mm"), FormatError);
    EXPECT_THROW(readPlyScaleOrDefault(text), FormatError);
}

namespace {

struct OrientationCase {
    const char* what;
    std::string text;
    Outcome outcome;
    Vec3 angles = {};
};

// Writes angles only when a value was read and leaves it alone in every other outcome.
Outcome readOrientation(const std::string& text, const NumberFormat& device, Vec3& angles) {
    try {
        const std::optional<Vec3> result = readOverlayOrientation(text, device);
        if (!result) {
            return Outcome::NoValue;
        }
        angles = *result;
        return Outcome::Value;
    } catch (const FormatError&) {
        return Outcome::FormatError;
    } catch (const IndexError&) {
        return Outcome::IndexError;
    }
}

void checkOrientation(const OrientationCase& c, const NumberFormat& device) {
    SCOPED_TRACE(c.what);
    Vec3 angles{};
    // A failed assertion leaves only this helper, so the remaining rows of the caller's table are
    // still checked.
    ASSERT_EQ(readOrientation(c.text, device, angles), c.outcome);
    if (c.outcome == Outcome::Value) {
        EXPECT_EQ(angles, c.angles);
    }
}

} // namespace

TEST(OverlayOrientationReader, CasesUnderTheInvariantFormat) {
    // The reader takes the three lines after the key's line, whatever they hold, and deletes their
    // commas. An array written on the key's line is therefore ignored, and the members that follow
    // are read as numbers and fail. Whether three lines exist is checked before any is read, so a
    // text that is both too short and not numeric gives IndexError.
    const OrientationCase cases[] = {
        {"empty description", "", Outcome::NoValue},
        {"no key", "{\n  \"PLYScale\": 1\n}", Outcome::NoValue},
        {"the example", kExampleDescription, Outcome::Value, {-90, 0, 0}},
        {"CR LF line ends", withCrLf(kExampleDescription), Outcome::Value, {-90, 0, 0}},
        {"two keys: the later one wins",
         "\"OverlayOrientation\": [\n1,\n2,\n3\n],\n\"OverlayOrientation\": [\n4,\n5,\n6\n]",
         Outcome::Value,
         {4, 5, 6}},
        {"comma inside a value is deleted",
         "\"OverlayOrientation\": [\n1,5,\n0,\n0\n]",
         Outcome::Value,
         {15, 0, 0}},
        {"array on one line takes the next lines",
         "{\n\"OverlayOrientation\": [90, 0, 0],\n\"PLYScale\": 1,\n\"x\": 2,\n\"y\": 3\n}",
         Outcome::FormatError},
        {"bracket among the three", "\"OverlayOrientation\": [\n1,\n2\n]\n}", Outcome::FormatError},
        {"key on the last line", "{\n\"OverlayOrientation\": [", Outcome::IndexError},
        {"only two lines after the key", "\"OverlayOrientation\": [\n1,\n2", Outcome::IndexError},
        {"single-line description", "{\"OverlayOrientation\": [90, 0, 0]}", Outcome::IndexError},
        // Too few lines decide before the first value is read.
        {"two lines after the key, the first no number", "\"OverlayOrientation\": [\n]\n}",
         Outcome::IndexError},
    };
    for (const OrientationCase& c : cases) {
        checkOrientation(c, NumberFormat::invariant());
    }
}

TEST(OverlayOrientationReader, ReadsInTheDeviceFormatWhileThePointScaleStaysInvariant) {
    const NumberFormat device = NumberFormat::custom(",");
    // The expected 125 depends on this: with "." as the group separator, "12.5" is read as 125 on
    // the comma device and as 12.5 on the invariant one.
    ASSERT_EQ(device.groupSeparator(), ".");
    const std::string text = "{\n  \"PLYScale\": 12.5,\n  \"OverlayOrientation\": [\n    12.5,\n   "
                             " -90,\n    0,5\n  ]\n}";
    // The commas go first, so "0,5" reads as 05 even where "," is the decimal separator.
    checkOrientation({"decimal comma device", text, Outcome::Value, {125, -90, 5}}, device);
    checkOrientation({"invariant device", text, Outcome::Value, {12.5f, -90, 5}},
                     NumberFormat::invariant());
    // The same digits give 12.5 here whatever the device, since this reader is given no format.
    EXPECT_EQ(readPlyScaleOrDefault(text), 12.5f);
}

TEST(UnitReader, Cases) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> unit;
    };
    // The text must be quoted and be the last thing on its line, apart from a comma and a carriage
    // return. An empty string is a result of its own and differs from nullopt, so a dataset can
    // say that it has no unit. A first line with a bad value is not made up for by a good second
    // one.
    const Case cases[] = {
        {"no unit", kExampleDescription, std::nullopt},
        {"last member", "{\n    \"PLYScale\": 1,\n    \"Unit\": \"Pa\"\n}\n", "Pa"},
        {"trailing comma and CR", "    \"Unit\": \"m/s\",\r\n", "m/s"},
        {"not UTF-8 checked, shown as given", "\"Unit\": \"m\u00b2/s\"", "m\u00b2/s"},
        {"a number is no unit", "\"Unit\": 5", std::nullopt},
        {"empty text: no unit", "\"Unit\": \"\",", ""},
        {"quote inside", "\"Unit\": \"a\"b\"", std::nullopt},
        {"another member after it on the line", "\"Unit\": \"Pa\", \"x\": 1", std::nullopt},
        {"the key needs its quotes", "\"MyUnit\": \"Pa\"", std::nullopt},
        {"the first line decides", "\"Unit\": 1,\n\"Unit\": \"Pa\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readUnit(c.text), c.unit);
    }
}
