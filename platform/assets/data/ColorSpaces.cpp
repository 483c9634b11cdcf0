/*
 * Blends two RGB colours in a chosen colour space. interpolateColor() picks the route: the non-RGB
 * ones convert both ends, blend the coordinates linearly and convert back, and the diverging one
 * goes on from Lab to a polar form first. The functions work in doubles, expect RGB components in
 * 0..1 and share no state.
 */
#include "platform/assets/data/ColorSpaces.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

namespace flowlens::data {

namespace {

constexpr double kPi = std::numbers::pi;
// The D65 reference white in XYZ.
constexpr glm::dvec3 kWhite{0.9505, 1.000, 1.089};

// The sRGB curve, with its inverse below: the straight piece near black meets the power piece at c
// = 0.04045, which is 0.0031308 in linear terms.
double toLinear(double c) {
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}
double fromLinear(double c) {
    return c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
}

double labForward(double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}
double labInverse(double t) {
    // The piece is chosen by the cube, which undoes labForward()'s cube root: 0.5 gives 0.125 and
    // returns it, while 0.2 gives 0.008 and takes the straight piece.
    const double cube = t * t * t;
    return cube > 0.008856 ? cube : (t - 16.0 / 116.0) / 7.787;
}

// Polar form of Lab: length m, angle s away from the grey axis and hue angle h, in radians. Black
// has no direction and grey no hue, so the thresholds avoid a division by zero and set the
// undefined angles to 0.
glm::dvec3 labToMsh(const glm::dvec3& lab) {
    const double m = glm::length(lab);
    const double s = m > 0.001 ? std::acos(lab.x / m) : 0.0;
    const double h = s > 0.001 ? std::atan2(lab.z, lab.y) : 0.0;
    return {m, s, h};
}

glm::dvec3 mshToLab(const glm::dvec3& msh) {
    return {msh.x * std::cos(msh.y), msh.x * std::sin(msh.y) * std::cos(msh.z),
            msh.x * std::sin(msh.y) * std::sin(msh.z)};
}

// Shortest way round the circle: 3 and -3 differ by 6, which becomes 2 pi - 6, about 0.28.
double angleDifference(double a, double b) {
    double d = std::fabs(a - b);
    while (d >= 2.0 * kPi) {
        d -= 2.0 * kPi;
    }
    return d > kPi ? 2.0 * kPi - d : d;
}

// The hue for an unsaturated end of lightness `unsaturatedM` next to the saturated `msh`.
double adjustHue(const glm::dvec3& msh, double unsaturatedM) {
    if (msh.x >= unsaturatedM - 0.1) {
        return msh.z;
    }
    // The square root is real because msh.x is below unsaturatedM here, and the divisor is not
    // zero because diverging() passes a `msh` whose s is above 0.05.
    const double spin =
        msh.y * std::sqrt(unsaturatedM * unsaturatedM - msh.x * msh.x) / (msh.x * std::sin(msh.y));
    // Turn away from red, except in the purple hues.
    return msh.z > -0.3 * kPi ? msh.z + spin : msh.z - spin;
}

glm::dvec3 diverging(const glm::dvec3& a, const glm::dvec3& b, double t) {
    glm::dvec3 m1 = labToMsh(rgbToLab(a));
    glm::dvec3 m2 = labToMsh(rgbToLab(b));
    if (m1.y > 0.05 && m2.y > 0.05 && angleDifference(m1.z, m2.z) > 0.33 * kPi) {
        // Two distinct saturated ends: white in the middle, each half interpolated on its own.
        const double mid = std::max({m1.x, m2.x, 88.0});
        // The middle replaces the far end of the half that t falls in, and t is stretched to 0..1
        // over that half: 0.25 becomes 0.5 between a and the middle, 0.75 becomes 0.5 between the
        // middle and b.
        if (t < 0.5) {
            m2 = {mid, 0.0, 0.0};
            t = 2.0 * t;
        } else {
            m1 = {mid, 0.0, 0.0};
            t = 2.0 * t - 1.0;
        }
    }
    // An unsaturated end has no meaningful hue, so it takes one derived from the saturated end;
    // otherwise the blend would sweep through unrelated hues. This must follow the split above,
    // whose inserted middle has s = 0 and needs it too.
    if (m1.y < 0.05 && m2.y > 0.05) {
        m1.z = adjustHue(m2, m1.x);
    } else if (m2.y < 0.05 && m1.y > 0.05) {
        m2.z = adjustHue(m1, m2.x);
    }
    return labToRgb(mshToLab(m1 + (m2 - m1) * t));
}

glm::dvec3 hsvBlend(const glm::dvec3& a, const glm::dvec3& b, double t) {
    glm::dvec3 h1 = rgbToHsv(a);
    glm::dvec3 h2 = rgbToHsv(b);
    // Hue is a circle, so the blend takes the shorter arc: for 0.9 and 0.1 the 0.9 becomes -0.1,
    // and a quarter of the way from it gives -0.05, wrapped to 0.95 below.
    if (std::fabs(h1.x - h2.x) > 0.5) {
        (h1.x > h2.x ? h1.x : h2.x) -= 1.0;
    }
    glm::dvec3 h = h1 + (h2 - h1) * t;
    if (h.x < 0.0) {
        h.x += 1.0;
    }
    return hsvToRgb(h);
}

} // namespace

std::optional<ColorSpace> parseColorSpace(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "rgb") {
        return ColorSpace::RGB;
    }
    if (lower == "hsv") {
        return ColorSpace::HSV;
    }
    if (lower == "lab" || lower == "cielab") {
        return ColorSpace::Lab;
    }
    if (lower == "diverging") {
        return ColorSpace::Diverging;
    }
    return std::nullopt;
}

std::string_view colorSpaceName(ColorSpace space) {
    switch (space) {
    case ColorSpace::RGB:
        return "RGB";
    case ColorSpace::HSV:
        return "HSV";
    case ColorSpace::Lab:
        return "Lab";
    case ColorSpace::Diverging:
        return "Diverging";
    }
    return "RGB";
}

glm::dvec3 interpolateColor(ColorSpace space, const glm::dvec3& a, const glm::dvec3& b, double t) {
    switch (space) {
    case ColorSpace::HSV:
        return hsvBlend(a, b, t);
    case ColorSpace::Lab: {
        const glm::dvec3 la = rgbToLab(a);
        return labToRgb(la + (rgbToLab(b) - la) * t);
    }
    case ColorSpace::Diverging:
        return diverging(a, b, t);
    case ColorSpace::RGB:
        break;
    }
    return a + (b - a) * t;
}

glm::dvec3 rgbToLab(const glm::dvec3& rgb) {
    const double r = toLinear(rgb.r), g = toLinear(rgb.g), b = toLinear(rgb.b);
    const glm::dvec3 xyz{r * 0.4124 + g * 0.3576 + b * 0.1805, r * 0.2126 + g * 0.7152 + b * 0.0722,
                         r * 0.0193 + g * 0.1192 + b * 0.9505};
    const double fx = labForward(xyz.x / kWhite.x);
    const double fy = labForward(xyz.y / kWhite.y);
    const double fz = labForward(xyz.z / kWhite.z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

glm::dvec3 labToRgb(const glm::dvec3& lab) {
    const double fy = (lab.x + 16.0) / 116.0;
    const double fx = lab.y / 500.0 + fy;
    const double fz = fy - lab.z / 200.0;
    const glm::dvec3 xyz{kWhite.x * labInverse(fx), kWhite.y * labInverse(fy),
                         kWhite.z * labInverse(fz)};
    glm::dvec3 rgb{fromLinear(xyz.x * 3.2406 + xyz.y * -1.5372 + xyz.z * -0.4986),
                   fromLinear(xyz.x * -0.9689 + xyz.y * 1.8758 + xyz.z * 0.0415),
                   fromLinear(xyz.x * 0.0557 + xyz.y * -0.2040 + xyz.z * 1.0570)};
    // A Lab blend can leave the RGB range. Dividing by the largest component keeps the ratios,
    // (1.25, 0.5, 0.25) becoming (1, 0.4, 0.2); components below 0 are then cut to 0.
    const double top = std::max({rgb.r, rgb.g, rgb.b});
    if (top > 1.0) {
        rgb /= top;
    }
    return glm::max(rgb, glm::dvec3(0.0));
}

glm::dvec3 rgbToHsv(const glm::dvec3& rgb) {
    const double top = std::max({rgb.r, rgb.g, rgb.b});
    const double bottom = std::min({rgb.r, rgb.g, rgb.b});
    const double v = top;
    const double s = top > 0.0 ? (top - bottom) / top : 0.0;
    double h = 0.0;
    // Grey has no span to divide by and keeps hue 0.
    if (s > 0.0) {
        const double span = top - bottom;
        if (rgb.r == top) {
            h = (rgb.g - rgb.b) / span / 6.0;
        } else if (rgb.g == top) {
            h = 1.0 / 3.0 + (rgb.b - rgb.r) / span / 6.0;
        } else {
            h = 2.0 / 3.0 + (rgb.r - rgb.g) / span / 6.0;
        }
        // Happens when red is largest and blue exceeds green: (1, 0, 0.5) gives -1/12, stored as
        // 11/12.
        if (h < 0.0) {
            h += 1.0;
        }
    }
    return {h, s, v};
}

glm::dvec3 hsvToRgb(const glm::dvec3& hsv) {
    const double h = hsv.x;
    const double sixth = 1.0 / 6.0;
    glm::dvec3 rgb;
    if (h > sixth && h <= 2.0 * sixth) {
        rgb = {(2.0 * sixth - h) / sixth, 1.0, 0.0};
    } else if (h > 2.0 * sixth && h <= 0.5) {
        rgb = {0.0, 1.0, (h - 2.0 * sixth) / sixth};
    } else if (h > 0.5 && h <= 4.0 * sixth) {
        rgb = {0.0, (4.0 * sixth - h) / sixth, 1.0};
    } else if (h > 4.0 * sixth && h <= 5.0 * sixth) {
        rgb = {(h - 4.0 * sixth) / sixth, 0.0, 1.0};
    } else if (h > 5.0 * sixth && h <= 1.0) {
        rgb = {1.0, 0.0, (1.0 - h) / sixth};
    } else {
        rgb = {1.0, h / sixth, 0.0};
    }
    // Saturation mixes the pure hue with white and the third component scales the result: red with
    // 0.5 and 0.8 gives (0.8, 0.4, 0.4).
    return (hsv.y * rgb + (1.0 - hsv.y)) * hsv.z;
}

} // namespace flowlens::data
