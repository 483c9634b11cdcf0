/*
 * Builds a colour ramp from an ordered list of colours. createTexture sets the two end pixels,
 * then fills each interval up to and including its middle point, then blends the tail from the
 * last middle point to the right edge. setColorPoints and createTexture both get their step from
 * roundedStep with the same number of intervals, so the two agree on where the middle points lie.
 * Writes to the ramp pass through put, which checks the index.
 */
#include "description/GradientFactory.h"

#include "platform/assets/Texture.h"
#include "platform/core/Errors.h"
#include "platform/services/TextForms.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace flowlens {

namespace {

// width ÷ intervals in 32-bit float, to the nearest integer with halves to even. nearbyint under
// the default rounding mode (to nearest, ties to even) is exactly that rule.
std::int64_t roundedStep(int width, std::int64_t intervals) {
    // Both operands become float first, because integer division would drop the fraction before
    // rounding: 600 over 16 intervals would give 37 instead of 37.5, which rounds to 38.
    const float quotient = static_cast<float>(width) / static_cast<float>(intervals);
    return static_cast<std::int64_t>(std::nearbyint(quotient));
}

// The ramp's writes go through here, so that a ramp too long for its width stops with an error
// at the first index outside instead of writing past the array.
void put(std::vector<Color>& ramp, std::int64_t index, Color color) {
    if (index < 0 || index >= static_cast<std::int64_t>(ramp.size())) {
        throw IndexError("createTexture: pixel " + std::to_string(index) +
                         " is outside a colour ramp of width " + std::to_string(ramp.size()));
    }
    ramp[static_cast<std::size_t>(index)] = color;
}

} // namespace

GradientFactory::GradientFactory(Log& log)
    : colorPoints(std::make_shared<ColorList>()), m_log(&log) {}

void GradientFactory::setColorpoints(std::shared_ptr<ColorList> points) {
    colorPoints = points ? std::move(points) : std::make_shared<ColorList>();
}

void GradientFactory::addColorPoint(Color color) {
    colorPoints->push_back(color);
}

std::vector<std::int32_t> GradientFactory::setColorPoints(int width) const {
    const auto count = static_cast<std::int64_t>(colorPoints->size());
    std::vector<std::int32_t> positions;
    // Fewer than three points leave none between the ends; returning here also keeps the divisor
    // count - 1 above zero.
    if (count < 3) {
        return positions;
    }
    const std::int64_t step = roundedStep(width, count - 1);
    positions.reserve(static_cast<std::size_t>(count - 2));
    for (std::int64_t i = 1; i <= count - 2; ++i) {
        positions.push_back(static_cast<std::int32_t>(i * step));
    }
    return positions;
}

Color GradientFactory::getMixedColor(Color left, Color rigth, float percentile) {
    const float t = std::clamp(percentile, 0.0f, 1.0f);
    return Color{left.r + (rigth.r - left.r) * t, left.g + (rigth.g - left.g) * t,
                 left.b + (rigth.b - left.b) * t, left.a + (rigth.a - left.a) * t};
}

std::vector<Color> GradientFactory::createTexture(int width) {
    const ColorList& points = *colorPoints;
    const auto count = static_cast<std::int64_t>(points.size());
    m_log->plain(formatInteger(count) + " Colorspoints found");
    if (count < 2) {
        return Texture("", width, 1).getPixels();
    }

    std::vector<Color> ramp(static_cast<std::size_t>(std::max(width, 0)));
    put(ramp, 0, points.front());
    // The tail loop below writes this pixel again whenever the last middle point lies before it,
    // so this value is not necessarily the final one.
    put(ramp, static_cast<std::int64_t>(width) - 1, points.back());

    const auto middle = static_cast<std::int64_t>(setColorPoints(width).size());
    m_log->plain(formatInteger(middle) + " COlors to be placed in the middle");

    const std::int64_t step = roundedStep(width, middle + 1);
    const auto stepF = static_cast<float>(step);
    for (std::int64_t i = 0; i < middle; ++i) {
        const Color from = points[static_cast<std::size_t>(i)];
        const Color to = points[static_cast<std::size_t>(i + 1)];
        for (std::int64_t k = 1; k < step; ++k) {
            put(ramp, i * step + k, getMixedColor(from, to, static_cast<float>(k) / stepF));
        }
        // The point's own pixel takes its exact colour; the blend loop stops one pixel short of
        // it.
        put(ramp, (i + 1) * step, to);
    }

    const Color beforeLast = points[static_cast<std::size_t>(count - 2)];
    const Color last = points.back();
    const std::int64_t tailStart = middle * step;
    // The tail takes whatever width the rounding left. With 5 points and width 10 the step is 2
    // and the tail starts after pixel 6: pixel 7 is half blended, pixel 8 reaches the last colour,
    // and pixel 9 has factor 1.5, which getMixedColor clamps to 1.
    for (std::int64_t p = tailStart + 1; p < width; ++p) {
        put(ramp, p, getMixedColor(beforeLast, last, static_cast<float>(p - tailStart) / stepF));
    }
    return ramp;
}

} // namespace flowlens
