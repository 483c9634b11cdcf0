/*
 * Checks how a list of colour points becomes a row of pixels. The expected layout follows from one
 * step, s = width / (points - 1) rounded half to even: in a ramp wider than one pixel, pixel 0
 * takes the first point, middle point i stands on pixel i * s, and the pixels between are linear
 * blends. Rounding error gathers behind the last middle point, so depending on the count the ramp
 * stops short of the last colour, reaches it, or runs out of pixels and throws. An access struct
 * lets positions and blending be tested alone.
 */
#include "description/GradientFactory.h"
#include "platform/assets/Texture.h"
#include "platform/core/Errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowlens {

// Lets the tests call two members directly. setColorPoints needs a factory because its result
// depends on the points added so far, while getMixedColor takes all its input as arguments.
struct GradientFactoryTestAccess {
    static std::vector<std::int32_t> setColorPoints(const GradientFactory& f, int width) {
        return f.setColorPoints(width);
    }
    static Color getMixedColor(Color left, Color rigth, float percentile) {
        return GradientFactory::getMixedColor(left, rigth, percentile);
    }
};

} // namespace flowlens

using namespace flowlens;
using Access = flowlens::GradientFactoryTestAccess;

namespace {

// The blend as the ramp defines it, written out independently: per channel, in 32-bit float.
Color blend(Color a, Color b, float t) {
    // No clamping here, so callers must pass a factor from 0 to 1 to match the factory's result.
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                 a.a + (b.a - a.a) * t};
}

// Distinct colours, so that a point standing at the wrong pixel shows.
Color pointColor(int i) {
    // Red alone tells the points apart, since blue repeats every three. Point 16 gives (0.25,
    // 0.75, 0.5, 1). Channels stay within 0 to 1 up to i = 64, above the largest index used here.
    return Color{static_cast<float>(i) / 64.0f, 1.0f - static_cast<float>(i) / 64.0f,
                 static_cast<float>(i % 3) / 2.0f, 1.0f};
}

struct FactoryFixture : ::testing::Test {
    // Must be declared before the factory, whose initializer takes it.
    Log log;
    GradientFactory factory{log};

    void addPoints(int count) {
        for (int i = 0; i < count; ++i) {
            factory.addColorPoint(pointColor(i));
        }
    }
};

} // namespace

TEST_F(FactoryFixture, FewerThanTwoPointsGiveAFreshTexturesColours) {
    const std::vector<Color> fresh = Texture("", 600, 1).getPixels();
    for (int count : {0, 1}) {
        SCOPED_TRACE(count);
        log.clear();
        // A new factory per count, because points added to the fixture's own would carry over into
        // the next round.
        GradientFactory f(log);
        for (int i = 0; i < count; ++i) {
            f.addColorPoint(pointColor(i));
        }
        EXPECT_EQ(f.createTexture(600), fresh);
        // The line about middle colours is missing here: below two points only the count is
        // logged.
        EXPECT_EQ(log.texts(),
                  std::vector<std::string>{std::to_string(count) + " Colorspoints found"});
    }
}

TEST_F(FactoryFixture, TwoPointsBlendOverTheWholeWidthStoppingShortOfTheLast) {
    const Color a{0, 0, 1, 1}, b{1, 0.5f, 0, 0.5f};
    factory.addColorPoint(a);
    factory.addColorPoint(b);
    const std::vector<Color> ramp = factory.createTexture(600);
    ASSERT_EQ(ramp.size(), 600u);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"2 Colorspoints found",
                                                     "0 COlors to be placed in the middle"}));
    EXPECT_EQ(ramp[0], a);
    for (int p = 1; p < 600; ++p) {
        ASSERT_EQ(ramp[p], blend(a, b, static_cast<float>(p) / 600.0f)) << "pixel " << p;
    }
    // The last factor is 599 / 600, so even the final pixel keeps a trace of the first colour.
    EXPECT_NE(ramp[599], b);
}

TEST_F(FactoryFixture, ThreePointsMeetAtTheMiddlePixel) {
    addPoints(3);
    const Color p0 = pointColor(0), p1 = pointColor(1), p2 = pointColor(2);
    const std::vector<Color> ramp = factory.createTexture(600);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"3 Colorspoints found",
                                                     "1 COlors to be placed in the middle"}));
    EXPECT_EQ(ramp[0], p0);
    for (int k = 1; k < 300; ++k) {
        ASSERT_EQ(ramp[k], blend(p0, p1, static_cast<float>(k) / 300.0f)) << "pixel " << k;
    }
    EXPECT_EQ(ramp[300], p1);
    for (int p = 301; p < 600; ++p) {
        ASSERT_EQ(ramp[p], blend(p1, p2, static_cast<float>(p - 300) / 300.0f)) << "pixel " << p;
    }
    EXPECT_EQ(ramp[599], blend(p1, p2, 299.0f / 300.0f));
}

TEST_F(FactoryFixture, SeventeenPointsUseTheEvenRoundedStep) {
    // 600 / 16 = 37.5, which rounds to the even 38: point 15 lands on pixel 570.
    addPoints(17);
    const std::vector<Color> ramp = factory.createTexture(600);
    EXPECT_EQ(log.texts()[1], "15 COlors to be placed in the middle");
    for (int i = 0; i <= 15; ++i) {
        // Middle point i stands on i * 38, up to 15 * 38 = 570; i = 0 is the first point on pixel
        // 0.
        EXPECT_EQ(ramp[i * 38], pointColor(i)) << "point " << i;
    }
    for (int i = 0; i < 15; ++i) {
        for (int k = 1; k < 38; ++k) {
            ASSERT_EQ(ramp[i * 38 + k],
                      blend(pointColor(i), pointColor(i + 1), static_cast<float>(k) / 38.0f));
        }
    }
    // The tail still divides by the step of 38, not by the 30 pixels that are left, so its factor
    // ends at 29 / 38 and the last colour is not reached.
    for (int p = 571; p < 600; ++p) {
        ASSERT_EQ(ramp[p],
                  blend(pointColor(15), pointColor(16), static_cast<float>(p - 570) / 38.0f));
    }
    EXPECT_EQ(ramp[599], blend(pointColor(15), pointColor(16), 29.0f / 38.0f));
    EXPECT_NE(ramp[599], pointColor(16));
}

TEST_F(FactoryFixture, LastPixelShowsTheLastPointOnlyWhenTheTailFactorReachesOne) {
    // 14 points: s = 46, tail factor at pixel 599 is 47/46, clamped to 1.
    addPoints(14);
    // The twelfth and last middle point stands on 12 * 46 = 552, and 599 - 552 = 47. Without the
    // clamp the blend would overshoot the last colour.
    EXPECT_EQ(factory.createTexture(600)[599], pointColor(13));
}

TEST_F(FactoryFixture, WidthOneWithTwoPointsIsTheLastPoint) {
    addPoints(2);
    // The only pixel is both first and last, and here the last point wins, unlike pixel 0 of a
    // wider ramp.
    EXPECT_EQ(factory.createTexture(1), std::vector<Color>{pointColor(1)});
}

TEST(GradientFactory, RampFitsOnlyWhileTheMiddlePointsStayInsideTheWidth) {
    // For 600 pixels every count up to 41 fits; 42 is the first that does not (s = 15 puts the
    // last middle point on pixel 600), and among larger counts some fit and some fail.
    std::vector<int> fitting = {43, 44};
    for (int count = 0; count <= 41; ++count) {
        fitting.push_back(count);
    }
    // Whether a count fits depends on the rounding: 45 points give s = 14 and a last middle point
    // on 43 * 14 = 602, outside the ramp, while 43 points also give s = 14 but end on 41 * 14 =
    // 574.
    const int failing[] = {42, 45, 52, 53, 57, 58};
    // The log comes from the caller because the returned factory still writes to it in
    // createTexture.
    const auto factoryWith = [](Log& log, int count) {
        GradientFactory f(log);
        for (int i = 0; i < count; ++i) {
            f.addColorPoint(pointColor(i));
        }
        return f;
    };
    for (int count : fitting) {
        Log log;
        EXPECT_EQ(factoryWith(log, count).createTexture(600).size(), 600u) << count;
    }
    for (int count : failing) {
        Log log;
        GradientFactory f = factoryWith(log, count);
        EXPECT_THROW(f.createTexture(600), IndexError) << count;
        // Both log lines were written before the ramp ran out of pixels.
        EXPECT_EQ(log.texts().size(), 2u) << count;
    }
}

TEST(GradientFactory, MiddlePointPositions) {
    struct Case {
        int points;
        int width;
        std::vector<std::int32_t> positions;
    };
    // Only middle points are listed; the first and last have no entry, so two points give an empty
    // list.
    const Case cases[] = {
        {0, 600, {}},         {2, 600, {}},          {3, 600, {300}},
        {4, 600, {200, 400}}, {5, 50, {12, 24, 36}}, // 12.5 rounds to the even 12
    };
    for (const Case& c : cases) {
        Log log;
        GradientFactory f(log);
        for (int i = 0; i < c.points; ++i) {
            f.addColorPoint(pointColor(i));
        }
        EXPECT_EQ(Access::setColorPoints(f, c.width), c.positions) << c.points << " points";
    }
    Log log;
    GradientFactory f(log);
    for (int i = 0; i < 17; ++i) {
        f.addColorPoint(pointColor(i));
    }
    const std::vector<std::int32_t> positions = Access::setColorPoints(f, 600);
    ASSERT_EQ(positions.size(), 15u);
    EXPECT_EQ(positions.front(), 38);
    EXPECT_EQ(positions.back(), 570);
}

TEST(GradientFactory, BlendClampsItsFactor) {
    const Color a{0, 0.25f, 1, 1}, b{1, 0.75f, 0, 0};
    EXPECT_EQ(Access::getMixedColor(a, b, -0.5f), a);
    EXPECT_EQ(Access::getMixedColor(a, b, 1.5f), b);
    // Inside the range the factor is used as it is: green becomes 0.25 + 0.5 * 0.25 = 0.375.
    EXPECT_EQ(Access::getMixedColor(a, b, 0.25f), blend(a, b, 0.25f));
}

TEST(GradientFactory, ColorpointsIsTheListObjectItself) {
    Log log;
    GradientFactory f(log);
    // Fetched before the point is added, so a copy would still be empty at the size check.
    const std::shared_ptr<std::vector<Color>> list = f.Colorpoints();
    f.addColorPoint(pointColor(0));
    EXPECT_EQ(list->size(), 1u);

    auto replacement = std::make_shared<std::vector<Color>>();
    f.setColorpoints(replacement);
    EXPECT_EQ(f.Colorpoints(), replacement);
    // The factory works on the new object: changes made through it after the set count.
    replacement->push_back(pointColor(1));
    replacement->push_back(pointColor(2));
    EXPECT_EQ(f.createTexture(4)[0], pointColor(1));
    // The old list keeps its single point, which shows that the factory let go of it when the new
    // one was set.
    EXPECT_EQ(list->size(), 1u);
}
