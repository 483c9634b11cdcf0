#pragma once
// GradientFactory: turns an ordered list of colours, the colour points, into a colour ramp of a
// given width, with the points at evenly spaced pixels and linear blends between them. The
// colour legend fills its one-pixel-high bar with such a ramp.
//
// Only the colours and their order count: the spacing depends on the number of points and the
// width alone. The step between two points is width ÷ (points − 1), computed in 32-bit float and
// rounded to the nearest integer with halves going to the even one (37.5 → 38, 12.5 → 12). As a
// consequence the last pixel shows the last point only when the rounding makes the tail long
// enough; otherwise it is a blend just short of it (for 2 points and width 600 the factor at
// pixel 599 is 599 ÷ 600).
//
// Ownership: the factory owns its list of colour points through a shared_ptr so that the
// `Colorpoints` property can hand out and take in the list object itself, without a copy. It
// writes two log lines per createTexture() into the Log given to the constructor, which must
// outlive the factory.
// Thread: frame thread only; a factory is made for one legend update and not shared.
// Failure: createTexture() throws IndexError when the ramp does not fit the width (see there).
#include "platform/core/Math.h"
#include "platform/engine/Log.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace flowlens {

class GradientFactory {
public:
    using ColorList = std::vector<Color>;

    // Starts with an empty list of colour points. `log` receives the lines of createTexture().
    explicit GradientFactory(Log& log);

    // The list object itself (never null); changes through it are the factory's.
    const std::shared_ptr<ColorList>& Colorpoints() const { return colorPoints; }
    // Replaces the list object by `points` (kept, not copied). A null pointer is replaced by a
    // new empty list, so that the factory always has a list.
    void setColorpoints(std::shared_ptr<ColorList> points);

    // Appends `color` to the colour points. Repeats are fine; nothing is checked.
    void addColorPoint(Color color);

    // The colour ramp: exactly `width` colours (width ≥ 1). Logs "<N> Colorspoints found" and,
    // with at least two points, "<M> COlors to be placed in the middle" (M = N − 2).
    // With fewer than two points: the pixel colours of a fresh width × 1 texture
    // (Texture::kInitialFill). Throws IndexError, naming the index, as soon as a write would
    // reach `width` (too many points for the width: for 600 pixels, 42 points is the first count
    // that fails); nothing is written outside the ramp and no ramp is returned. Throws
    // PlatformError for a width the platform cannot make a texture of when N < 2.
    std::vector<Color> createTexture(int width);

private:
    friend struct GradientFactoryTestAccess;

    // The pixel positions s, 2s, …, (N − 2)s of the middle colour points (s the rounded step).
    std::vector<std::int32_t> setColorPoints(int width) const;
    // left + (rigth − left) × t per channel, t = percentile clamped to [0, 1], in 32-bit float.
    static Color getMixedColor(Color left, Color rigth, float percentile);

    std::shared_ptr<ColorList> colorPoints;
    Log* m_log;
};

} // namespace flowlens
