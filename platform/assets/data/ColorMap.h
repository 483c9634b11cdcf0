#pragma once
// ColorMap: a colour map preset in the common preset layout, and the linear mapping of a scalar
// to a colour.
//
// The preset file is JSON: an array of objects, each with "Name" (text), "ColorSpace" (the space
// the colours are blended in, see ColorSpaces.h; "RGB" when absent) and "RGBPoints", a flat
// array x, r, g, b, x, r, g, b, ... with the data values x non-decreasing and r, g, b from 0 to
// 1. A file holding one such object instead of an array is read too.
//
// Thread: immutable values; safe from any thread.
#include "platform/assets/data/ColorSpaces.h"
#include "platform/core/Result.h"

#include <glm/glm.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens::data {

struct ColorPoint {
    float value = 0.0f;
    glm::vec3 color{0.0f};
    bool operator==(const ColorPoint&) const = default;
};

class ColorMap {
public:
    // Fails when there are no points, a colour is outside 0..1, the values decrease or the
    // colour space is not one of ColorSpaces.h.
    static Result<ColorMap> create(std::string name, std::string colorSpace,
                                   std::vector<ColorPoint> points);

    // The preset called `presetName` from a preset file's text, or the first preset when
    // `presetName` is "". `source` names the file in error texts.
    static Result<ColorMap> parsePreset(std::string_view json, const std::string& presetName,
                                        std::string_view source);
    static Result<ColorMap> readPreset(const std::filesystem::path& path,
                                       const std::string& presetName);

    const std::string& name() const { return m_name; }
    const std::string& colorSpace() const { return m_colorSpace; }
    ColorSpace space() const { return m_space; }
    const std::vector<ColorPoint>& points() const { return m_points; }
    float minValue() const { return m_points.front().value; }
    float maxValue() const { return m_points.back().value; }

    // The colour at `value`: blended in the map's colour space between the two points around
    // it, the end colours outside the range. Where two points share a value, the later one
    // holds from there on.
    glm::vec3 map(float value) const;

    // The colour points to write into a description, whose legend spreads the colours evenly
    // and blends them in RGB: the points themselves for an RGB map with evenly spaced values,
    // otherwise `kLegendSamples` samples of map() at evenly spaced values over the same range.
    static constexpr std::size_t kLegendSamples = 31;
    std::vector<ColorPoint> legendPoints() const;

    // The same map with its data values moved linearly onto [low, high] (for a map over
    // 0..1 or -1..1 applied to a dataset's range). A map whose points share one value puts
    // them all at `low`.
    ColorMap rescaled(float low, float high) const;

private:
    ColorMap() = default;

    std::string m_name;
    std::string m_colorSpace;
    ColorSpace m_space = ColorSpace::RGB;
    std::vector<ColorPoint> m_points;
};

} // namespace flowlens::data
