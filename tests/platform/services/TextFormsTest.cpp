/*
 * Tests turning numbers into text and pins the exact characters. Doubles go through formatGeneral,
 * which rounds to 15 significant digits, while floats go through formatFloatShort, whose text must
 * read back to the same float; parseFloat serves as the inverse in that check. The number format
 * changes the decimal separator but not the digits or the exponent form. Fixed wording for
 * materials, shaders and progress lines is checked at the end.
 */
#include "platform/services/TextForms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace flowlens {
namespace {

const NumberFormat kInvariant = NumberFormat::invariant();
const NumberFormat kComma = NumberFormat::custom(",");

struct GeneralCase {
    double value;
    const char* invariant;
    const char* comma;
};

TEST(TextFormsGeneral, SixtyFourBitTable) {
    // Trailing zeros are dropped, and exponents have a sign and at least two digits. The exponent
    // form starts below 0.0001 and at 1E+15, decided after rounding. Fifteen digits hide the error
    // in 0.1 + 0.2 but show that of 0.2f widened to double. Negative zero loses its sign.
    const std::vector<GeneralCase> cases = {
        {1.5, "1.5", "1,5"},
        {0.25, "0.25", "0,25"},
        {1e-5, "1E-05", "1E-05"},
        {0.0001, "0.0001", "0,0001"},
        {0.00012345, "0.00012345", "0,00012345"},
        {1.5e-5, "1.5E-05", "1,5E-05"},
        {1e15, "1E+15", "1E+15"},
        {123456789012345.0, "123456789012345", "123456789012345"},
        {1234567890123456.0, "1.23456789012346E+15", "1,23456789012346E+15"},
        {999999999999999.9, "1E+15", "1E+15"}, // rounding to 15 digits moves the exponent
        {0.1 + 0.2, "0.3", "0,3"},
        {1.0 / 3.0, "0.333333333333333", "0,333333333333333"},
        {100.0, "100", "100"},
        {-1.25, "-1.25", "-1,25"},
        {-1e-5, "-1E-05", "-1E-05"},
        {1.5e20, "1.5E+20", "1,5E+20"},
        {1e100, "1E+100", "1E+100"},
        {1e-300, "1E-300", "1E-300"},
        {DBL_MAX, "1.79769313486232E+308", "1,79769313486232E+308"},
        {0.0, "0", "0"},
        {-0.0, "0", "0"},
        {0.2, "0.2", "0,2"},
        {static_cast<double>(0.2f), "0.200000002980232", "0,200000002980232"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity", "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity", "-Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.invariant);
        EXPECT_EQ(formatGeneral(c.value, kInvariant), c.invariant);
        EXPECT_EQ(formatGeneral(c.value, kComma), c.comma);
    }
}

struct ShortCase {
    float value;
    const char* invariant;
};

TEST(TextFormsShort, ThirtyTwoBitTable) {
    // Uses as few digits as still identify the float: a third needs eight, and the smallest
    // denormal, about 1.4E-45, needs one. Unlike the 64-bit form, negative zero keeps its sign.
    const std::vector<ShortCase> cases = {
        {0.2f, "0.2"},
        {1.5f, "1.5"},
        {0.02f, "0.02"},
        {100.0f, "100"},
        {1e-5f, "1E-05"},
        {0.0001f, "0.0001"},
        {-FLT_MAX, "-3.4028235E+38"},
        {16777216.0f, "16777216"},
        {1e15f, "1E+15"},
        {0.1f + 0.2f, "0.3"},
        {1.0f / 3.0f, "0.33333334"},
        {-90.0f, "-90"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {FLT_TRUE_MIN, "1E-45"},
        {std::numeric_limits<float>::infinity(), "Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.invariant);
        EXPECT_EQ(formatFloatShort(c.value, kInvariant), c.invariant);
    }
    EXPECT_EQ(formatFloatShort(1.5f, kComma), "1,5");
    EXPECT_EQ(formatFloatShort(2.5e-7f, kComma), "2,5E-07");
}

TEST(TextFormsShort, EveryTextReadsBackToTheSameFloat) {
    // A spread of bit patterns over the whole finite range, both signs.
    for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x00fedcbau) {
        // The loop visits 129 patterns from the smallest denormal up and stops below 0x7f800000,
        // the bits of infinity. Above that lie NaNs, which would fail any equality check. Setting
        // the top bit adds the negative twin.
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            float value = std::bit_cast<float>(bits | sign);
            std::string text = formatFloatShort(value, kInvariant);
            SCOPED_TRACE(text);
            // Exact equality on purpose: one lost digit could give a neighbouring float.
            EXPECT_EQ(parseFloat(text, kInvariant), value);
            EXPECT_EQ(parseFloat(formatFloatShort(value, kComma), kComma), value);
        }
    }
}

TEST(TextForms, IntegersVectorsAndNames) {
    EXPECT_EQ(formatInteger(0), "0");
    EXPECT_EQ(formatInteger(-1234567), "-1234567");
    // The magnitude of this value does not fit in the type, so negating it before formatting would
    // overflow.
    EXPECT_EQ(formatInteger(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(formatVector3(1.5f, -0.2f, 100.0f, kInvariant), "(1.5, -0.2, 100)");
    // A comma and a space part the components whatever the format, so in "1,5, 0" the first comma
    // is decimal and the second a divider.
    EXPECT_EQ(formatVector3(1.5f, 0.0f, 1e-5f, kComma), "(1,5, 0, 1E-05)");
    EXPECT_EQ(materialText("PointMaterial"), "PointMaterial (material)");
    EXPECT_EQ(shaderText("Custom/Points"), "Custom/Points (shader)");
    EXPECT_EQ(kLoadingTemplatesLine, "Loading the object templates");
    EXPECT_EQ(kFinalizingTemplatesLine, "Finalizing the object templates");
}

} // namespace
} // namespace flowlens
