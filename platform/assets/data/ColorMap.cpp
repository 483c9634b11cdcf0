/*
 * Turns preset JSON into a checked list of colour points, then looks up, samples or rescales
 * colours over that list. Reading a file passes its text to the parser, which cuts the flat number
 * array into points and passes them to the creating function, where the checks on points and
 * colour space are made. The lookups lean on those checks: at least one point, finite values, no
 * decrease. Rescaling copies an existing map and moves its values without checking them again.
 */
#include "platform/assets/data/ColorMap.h"

#include "platform/assets/gltf/ByteBuffer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace flowlens::data {

Result<ColorMap> ColorMap::create(std::string name, std::string colorSpace,
                                  std::vector<ColorPoint> points) {
    const std::string what = "colour map \"" + name + "\"";
    // An empty name blends as RGB, while colorSpace() still returns the empty text as it was
    // given.
    const auto space = parseColorSpace(colorSpace.empty() ? "RGB" : colorSpace);
    if (!space) {
        return failure(what + " has the colour space \"" + colorSpace +
                       "\"; the known spaces are RGB, HSV, Lab (or CIELAB) and Diverging");
    }
    // minValue(), maxValue() and map() read the first and last point without a test, so an empty
    // list has to stop here.
    if (points.empty()) {
        return failure(what + " has no colour points");
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ColorPoint& p = points[i];
        if (!std::isfinite(p.value)) {
            return failure(what + ": point " + std::to_string(i) +
                           " has a value that is not finite");
        }
        for (int c = 0; c < 3; ++c) {
            // Written as a negated range test so that a NaN component, which fails both
            // comparisons, is refused too.
            if (!(p.color[c] >= 0.0f && p.color[c] <= 1.0f)) {
                return failure(what + ": point " + std::to_string(i) +
                               " has a colour component outside 0..1");
            }
        }
        // Equal neighbours pass, since two points at one value make a sharp change of colour. A
        // decrease would break the binary search in map().
        if (i > 0 && p.value < points[i - 1].value) {
            return failure(what + ": the data values decrease at point " + std::to_string(i));
        }
    }
    ColorMap map;
    map.m_name = std::move(name);
    map.m_colorSpace = std::move(colorSpace);
    map.m_space = *space;
    map.m_points = std::move(points);
    return map;
}

Result<ColorMap> ColorMap::parsePreset(std::string_view text, const std::string& presetName,
                                       std::string_view source) {
    using Json = nlohmann::json;
    const std::string where = "colour map file \"" + std::string(source) + "\"";
    // The last argument turns exceptions off: a syntax error comes back as a discarded value,
    // tested next.
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        return failure(where + " is not valid JSON");
    }
    if (json.is_object()) {
        json = Json::array({json});
    }
    if (!json.is_array() || json.empty()) {
        return failure(where + " must hold an array of colour map presets");
    }
    // Points into `json`, which must stay alive and unchanged until the numbers have been read
    // out.
    const Json* chosen = nullptr;
    std::string names;
    for (const Json& preset : json) {
        if (!preset.is_object()) {
            return failure(where + ": every preset must be a JSON object");
        }
        const auto name = preset.find("Name");
        const std::string text =
            name != preset.end() && name->is_string() ? name->get<std::string>() : "";
        names += (names.empty() ? "\"" : ", \"") + text + "\"";
        // The first match wins among presets of the same name. The loop still runs to the end, so
        // a later entry that is not an object fails the whole file.
        if (!chosen && (presetName.empty() || text == presetName)) {
            chosen = &preset;
        }
    }
    if (!chosen) {
        return failure(where + " has no preset named \"" + presetName + "\" (it has " + names +
                       ")");
    }
    const auto nameIt = chosen->find("Name");
    const std::string name =
        nameIt != chosen->end() && nameIt->is_string() ? nameIt->get<std::string>() : "";
    const auto spaceIt = chosen->find("ColorSpace");
    // A missing or non-text entry falls back to RGB here, but a text naming an unknown space is
    // refused by create().
    const std::string space =
        spaceIt != chosen->end() && spaceIt->is_string() ? spaceIt->get<std::string>() : "RGB";
    const std::string what = where + ", preset \"" + name + "\"";
    const auto rgb = chosen->find("RGBPoints");
    if (rgb == chosen->end() || !rgb->is_array()) {
        return failure(what + " has no \"RGBPoints\" array");
    }
    if (rgb->empty()) {
        return failure(what + ": \"RGBPoints\" is empty");
    }
    // Eight numbers make two points; ten would leave the inner loop below reading past the end of
    // the array.
    if (rgb->size() % 4 != 0) {
        return failure(what + ": \"RGBPoints\" has " + std::to_string(rgb->size()) +
                       " numbers, not a multiple of 4 (x, r, g, b per point)");
    }
    std::vector<ColorPoint> points;
    for (std::size_t i = 0; i < rgb->size(); i += 4) {
        float v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const Json& n = (*rgb)[i + k];
            if (!n.is_number()) {
                return failure(what + ": \"RGBPoints\" entry " + std::to_string(i + k) + " (" +
                               n.dump() + ") is not a number");
            }
            const double d = n.get<double>();
            // Tested as a double before narrowing: 1e39 is finite as a double but beyond the
            // largest float, and converting it would be undefined.
            if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
                return failure(what + ": \"RGBPoints\" entry " + std::to_string(i + k) +
                               " is not a finite 32-bit number");
            }
            v[k] = static_cast<float>(d);
        }
        points.push_back({v[0], {v[1], v[2], v[3]}});
    }
    auto map = create(name, space, std::move(points));
    if (!map) {
        return failure(where + ": " + map.error());
    }
    return map;
}

Result<ColorMap> ColorMap::readPreset(const std::filesystem::path& path,
                                      const std::string& presetName) {
    const auto bytes = TRY(gltf::readWholeFile(path, std::size_t(64) << 20));
    const auto span = bytes->span();
    // The view points into `bytes`, which lives until parsePreset() has returned; the map keeps
    // its own strings and points.
    return parsePreset(std::string_view(reinterpret_cast<const char*>(span.data()), span.size()),
                       presetName, path.string());
}

glm::vec3 ColorMap::map(float value) const {
    // Negated so that NaN, which compares false with everything, takes this branch and never
    // reaches the search.
    if (!(value > m_points.front().value)) {
        // Below the range (or NaN): the first colour; for equal first values the last of them.
        std::size_t i = 0;
        // With values 0, 0, 1, a lookup of 0 walks on to the second point, while -1 or NaN fails
        // the last condition and keeps the first.
        while (i + 1 < m_points.size() && m_points[i + 1].value == m_points.front().value &&
               value >= m_points.front().value) {
            ++i;
        }
        return m_points[i].color;
    }
    // Answering the top end here guarantees that the search below finds a point above the value,
    // so `upper` can be dereferenced.
    if (value >= m_points.back().value) {
        return m_points.back().color;
    }
    // The first point above the value; the one before it is at or below.
    const auto upper = std::upper_bound(m_points.begin(), m_points.end(), value,
                                        [](float v, const ColorPoint& p) { return v < p.value; });
    const ColorPoint& b = *upper;
    // The search skips all points equal to the value: with 0, 0.5, 0.5, 1 and a lookup of 0.5,
    // `upper` is the fourth point and this is the third, the later of the pair.
    const ColorPoint& a = *(upper - 1);
    if (value == a.value) {
        return a.color; // exact, without a round trip through another colour space
    }
    // Taken in double because the difference of two floats can overflow a float, as from -3e38 to
    // 3e38. Between 2 and 4, a value of 2.5 gives t = 0.25.
    const double span = static_cast<double>(b.value) - a.value;
    const double t = span > 0.0 ? (static_cast<double>(value) - a.value) / span : 1.0;
    return glm::vec3(interpolateColor(m_space, glm::dvec3(a.color), glm::dvec3(b.color),
                                      std::clamp(t, 0.0, 1.0)));
}

std::vector<ColorPoint> ColorMap::legendPoints() const {
    const float from = minValue(), to = maxValue();
    bool even = m_space == ColorSpace::RGB && m_points.size() <= kLegendSamples;
    // The end points define the range, so just the inner ones are compared: for 0, 5, 10 the
    // middle one is expected at 0 + 10 * 1 / 2 = 5 and the map counts as even, while 0, 2, 10 does
    // not.
    for (std::size_t i = 1; even && i + 1 < m_points.size(); ++i) {
        const float expected =
            from + (to - from) * static_cast<float>(i) / static_cast<float>(m_points.size() - 1);
        even = std::fabs(m_points[i].value - expected) <= 1e-4f * std::max(1.0f, to - from);
    }
    // When all points share one value there is no range to sample, so they are returned as they
    // are, whatever the colour space.
    if (even || !(to > from)) {
        return m_points;
    }
    std::vector<ColorPoint> out;
    out.reserve(kLegendSamples);
    for (std::size_t i = 0; i < kLegendSamples; ++i) {
        // The last sample takes `to` itself, since rounding in the formula could land beside it
        // and miss the end colour. The 31 samples span 30 gaps, so a range of 0 to 30 is sampled
        // at every whole number.
        const float v = i + 1 == kLegendSamples ? to
                                                : from + (to - from) * static_cast<float>(i) /
                                                             static_cast<float>(kLegendSamples - 1);
        out.push_back({v, map(v)});
    }
    return out;
}

// Needs low <= high: a reversed range would make the values decrease, which the search in map()
// cannot handle.
ColorMap ColorMap::rescaled(float low, float high) const {
    ColorMap out = *this;
    const float from = minValue(), to = maxValue();
    for (ColorPoint& p : out.m_points) {
        if (to > from) {
            const float t = (p.value - from) / (to - from);
            // Moving -1..1 onto 0..10 takes the value 0 to t = 0.5 and so to 5. The top point gets
            // `high` itself, because low + (high - low) can round to a neighbouring float.
            p.value = t >= 1.0f ? high : low + (high - low) * t;
        } else {
            p.value = low;
        }
    }
    return out;
}

} // namespace flowlens::data
