#pragma once
// The colour spaces in which a colour map blends between its points, as post-processing tools
// define them for their presets ("ColorSpace" of the preset layout):
//
//   RGB        each channel linearly;
//   HSV        hue, saturation and value linearly, the hue taking the short way round the circle;
//   Lab        CIELAB (sRGB, D65 white) linearly;
//   Diverging  Moreland's diverging interpolation: polar Lab ("Msh"), with a white midpoint put
//              between two distinct saturated ends, and the hue of an unsaturated end turned so
//              that the lightness changes evenly.
//
// The conversions follow the usual sRGB/CIELAB arithmetic in double precision; a colour that
// leaves the RGB cube on the way back is scaled down by its largest channel and clipped at 0.
//
// Thread: stateless; safe from any thread.
#include <glm/glm.hpp>

#include <optional>
#include <string_view>

namespace flowlens::data {

enum class ColorSpace { RGB, HSV, Lab, Diverging };

// "RGB", "HSV", "Lab" or "CIELAB", "Diverging" (any letter case); nullopt for anything else.
std::optional<ColorSpace> parseColorSpace(std::string_view name);
std::string_view colorSpaceName(ColorSpace space);

// The blend of `a` and `b` at `t` (0: a, 1: b) in `space`; channels from 0 to 1.
glm::dvec3 interpolateColor(ColorSpace space, const glm::dvec3& a, const glm::dvec3& b, double t);

glm::dvec3 rgbToLab(const glm::dvec3& rgb);
glm::dvec3 labToRgb(const glm::dvec3& lab);
glm::dvec3 rgbToHsv(const glm::dvec3& rgb);
glm::dvec3 hsvToRgb(const glm::dvec3& hsv);

} // namespace flowlens::data
