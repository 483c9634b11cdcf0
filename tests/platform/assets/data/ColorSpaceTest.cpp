// Colour maps in every colour space against VTK's own vtkColorTransferFunction, the reference
// post-processing tools use for the same presets.
#include "platform/assets/data/ColorMap.h"

#include <vtkColorTransferFunction.h>
#include <vtkNew.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowlens::data {
namespace {

struct Preset {
    const char* space;
    int vtkSpace;
    std::vector<float> rgbPoints; // x, r, g, b, ...
};

TEST(ColorSpaces, MatchVtkColorTransferFunctionAt256Samples) {
    const std::vector<Preset> presets = {
        // The usual two-ended diverging map: white is put in between the saturated ends.
        {"Diverging", VTK_CTF_DIVERGING, {0, 0.23f, 0.299f, 0.754f, 1, 0.706f, 0.016f, 0.15f}},
        // An unsaturated end: its hue is turned, and a middle point with three intervals.
        {"Diverging", VTK_CTF_DIVERGING, {-2, 0, 0, 0, 0.5f, 0.9f, 0.1f, 0.1f, 3, 1, 1, 0.6f}},
        {"Diverging", VTK_CTF_DIVERGING, {0, 0.8f, 0.8f, 0.8f, 1, 0.1f, 0.2f, 0.9f}},
        // HSV the short way round the hue circle (red to magenta) and the long way in steps.
        {"HSV", VTK_CTF_HSV, {0, 1, 0, 0, 1, 1, 0, 1}},
        {"HSV", VTK_CTF_HSV, {0, 0, 0, 1, 0.3f, 0, 1, 0, 0.6f, 1, 1, 0, 1, 1, 0, 0}},
        {"HSV", VTK_CTF_HSV, {0, 0.5f, 0.5f, 0.5f, 10, 0.2f, 0.9f, 0.4f}},
        {"Lab",
         VTK_CTF_LAB,
         {0, 0.23f, 0.299f, 0.754f, 0.5f, 0.865f, 0.865f, 0.865f, 1, 0.706f, 0.016f, 0.15f}},
        {"CIELAB", VTK_CTF_LAB, {0, 0, 0, 1, 1, 1, 1, 0}},
        {"RGB", VTK_CTF_RGB, {0, 0, 0, 1, 0.25f, 0, 1, 1, 1, 1, 0, 0}},
    };
    for (const Preset& preset : presets) {
        std::vector<ColorPoint> points;
        vtkNew<vtkColorTransferFunction> vtk;
        vtk->SetColorSpace(preset.vtkSpace);
        for (std::size_t i = 0; i < preset.rgbPoints.size(); i += 4) {
            const float* p = &preset.rgbPoints[i];
            points.push_back({p[0], {p[1], p[2], p[3]}});
            vtk->AddRGBPoint(p[0], p[1], p[2], p[3]);
        }
        auto map = ColorMap::create("test", preset.space, points);
        ASSERT_TRUE(map) << map.error();
        const double low = points.front().value, high = points.back().value;
        double worst = 0.0;
        for (int i = 0; i < 256; ++i) {
            const double x = low + (high - low) * i / 255.0;
            double expected[3];
            vtk->GetColor(x, expected);
            const glm::vec3 got = map.value().map(static_cast<float>(x));
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::fabs(got[c] - expected[c]));
            }
        }
        EXPECT_LE(worst, 1.0 / 255.0) << preset.space << " map starting at " << low;
    }
}

TEST(ColorSpaces, NamesAndLegendPoints) {
    for (const char* name : {"RGB", "rgb", "HSV", "Lab", "CIELAB", "Diverging", "diverging"}) {
        EXPECT_TRUE(parseColorSpace(name)) << name;
    }
    auto unknown = ColorMap::create("odd", "Step", {{0, {0, 0, 0}}});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("\"Step\"; the known spaces are"), std::string::npos)
        << unknown.error();

    // An evenly spaced RGB map goes into the description as it is; a diverging one as samples
    // that the legend's even RGB spreading shows as the map itself.
    auto rgb = ColorMap::create("r", "RGB", {{0, {0, 0, 1}}, {5, {1, 1, 1}}, {10, {1, 0, 0}}});
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb.value().legendPoints(), rgb.value().points());
    auto uneven = ColorMap::create("u", "RGB", {{0, {0, 0, 1}}, {1, {1, 1, 1}}, {10, {1, 0, 0}}});
    ASSERT_TRUE(uneven);
    auto div = ColorMap::create("d", "Diverging",
                                {{-1, {0.23f, 0.299f, 0.754f}}, {1, {0.706f, 0.016f, 0.15f}}});
    ASSERT_TRUE(div);
    for (const ColorMap* map : {&uneven.value(), &div.value()}) {
        const auto legend = map->legendPoints();
        ASSERT_EQ(legend.size(), ColorMap::kLegendSamples);
        EXPECT_EQ(legend.front().value, map->minValue());
        EXPECT_EQ(legend.back().value, map->maxValue());
        for (const ColorPoint& p : legend) {
            EXPECT_EQ(p.color, map->map(p.value));
        }
    }
}

} // namespace
} // namespace flowlens::data
