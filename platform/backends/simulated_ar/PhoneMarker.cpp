#include "platform/backends/simulated_ar/PhoneMarker.h"

#include "platform/backends/simulated_ar/DeterministicRandom.h"

#include <algorithm>
#include <array>
#include <vector>

namespace flowlens {

namespace {

constexpr int kBlack = 16;
constexpr int kWhite = 240;

// One size of shapes: their size in texture pixels, and how far they move the grey (up or
// down, at random, shape by shape). Each layer covers the texture about twice over, so that
// every pixel has a shape of every size; the larger ones move it most, so that a marker seen
// from afar, where the small ones blur to their mean, still shows the large ones' corners.
struct Layer {
    int size;
    int amplitude;
};

// From a marker seen from afar (a 48-pixel view shows the 96-pixel shapes as 11 pixels) to
// one filling the camera's picture (the smallest shapes, 10 pixels, become 16 or more).
constexpr std::array<Layer, 5> kLayers{{
    {96, 60},
    {56, 40},
    {32, 28},
    {18, 20},
    {10, 14},
}};
constexpr int kCoverage = 220; // in hundredths of the texture's area, per layer

struct Point {
    std::int64_t x;
    std::int64_t y;
};

class Texture {
public:
    explicit Texture(int value)
        : m_value(static_cast<std::size_t>(PhoneMarker::kTextureSide) * PhoneMarker::kTextureSide,
                  value) {}

    int at(int x, int y) const {
        return m_value[static_cast<std::size_t>(y) * PhoneMarker::kTextureSide +
                       static_cast<std::size_t>(x)];
    }

    // Fills the polygon (corners in half pixels, in order) with `value`: every pixel whose
    // centre lies inside it, by the even-odd rule, in exact integer arithmetic.
    void fill(const std::vector<Point>& corners, int value) {
        std::int64_t x0 = corners[0].x;
        std::int64_t x1 = x0;
        std::int64_t y0 = corners[0].y;
        std::int64_t y1 = y0;
        for (const Point& p : corners) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        const int side = PhoneMarker::kTextureSide;
        const int px0 = std::max<int>(0, static_cast<int>(x0 / 2) - 1);
        const int px1 = std::min<int>(side - 1, static_cast<int>(x1 / 2) + 1);
        const int py0 = std::max<int>(0, static_cast<int>(y0 / 2) - 1);
        const int py1 = std::min<int>(side - 1, static_cast<int>(y1 / 2) + 1);
        for (int py = py0; py <= py1; ++py) {
            for (int px = px0; px <= px1; ++px) {
                if (inside(corners, 2 * px + 1, 2 * py + 1)) {
                    m_value[static_cast<std::size_t>(py) * side + static_cast<std::size_t>(px)] =
                        value;
                }
            }
        }
    }

private:
    static bool inside(const std::vector<Point>& corners, std::int64_t x, std::int64_t y) {
        bool in = false;
        for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
            const Point& a = corners[i];
            const Point& b = corners[j];
            if ((a.y > y) != (b.y > y)) {
                // x < the edge's x at height y, with the division multiplied out (b.y − a.y
                // may be negative: the comparison turns with its sign).
                const std::int64_t lhs = (x - a.x) * (b.y - a.y);
                const std::int64_t rhs = (b.x - a.x) * (y - a.y);
                if ((b.y > a.y) ? lhs < rhs : lhs > rhs) {
                    in = !in;
                }
            }
        }
        return in;
    }

    std::vector<int> m_value;
};

// The grey of a pixel the layers moved by `move` from mid-grey. Where the large layers agree
// they would reach beyond black or white; clipped there, the small ones' edges would vanish
// in flat patches, so moves beyond 80 count half.
int greyOf(int move) {
    constexpr int kKnee = 80;
    const int size = move < 0 ? -move : move;
    const int kept = size <= kKnee ? size : kKnee + (size - kKnee) / 2;
    return std::clamp(128 + (move < 0 ? -kept : kept), kBlack, kWhite);
}

int uniform(DeterministicRandom& random, int low, int high) {
    return low + static_cast<int>(random.nextBits() % static_cast<std::uint64_t>(high - low + 1));
}

// A shape of about `size` texture pixels around (cx, cy), corners in half pixels.
std::vector<Point> shape(DeterministicRandom& random, int size, int cx, int cy) {
    const auto at = [&](int dx, int dy) {
        return Point{2 * static_cast<std::int64_t>(cx + dx),
                     2 * static_cast<std::int64_t>(cy + dy)};
    };
    const int half = size / 2;
    switch (uniform(random, 0, 3)) {
    case 0: { // an oblong or a square, upright
        const int w = uniform(random, half / 2 + 1, half);
        const int h = uniform(random, half / 2 + 1, half);
        return {at(-w, -h), at(w, -h), at(w, h), at(-w, h)};
    }
    case 1: { // a triangle: three corners around the centre, at least a quarter turn apart
        const int r = half;
        return {at(uniform(random, -r, 0), uniform(random, -r, -r / 3)),
                at(uniform(random, r / 3, r), uniform(random, -r / 2, r / 2)),
                at(uniform(random, -r, r / 3), uniform(random, r / 3, r))};
    }
    default: { // four corners, one in each quarter: turned, slanted, sometimes not convex
        const int lo = std::max(1, half / 3);
        return {at(-uniform(random, lo, half), -uniform(random, lo, half)),
                at(uniform(random, lo, half), -uniform(random, lo, half)),
                at(uniform(random, lo, half), uniform(random, lo, half)),
                at(-uniform(random, lo, half), uniform(random, lo, half))};
    }
    }
}

} // namespace

MarkerPicture PhoneMarker::generate(std::uint64_t seed) {
    DeterministicRandom random(seed * 0x2545F4914F6CDD1Dull + 0x7A3C91ull);
    const int side = kTextureSide;
    // The grey is mid-grey moved by every layer (the sum of their moves; see grey()).
    std::vector<int> sum(static_cast<std::size_t>(side) * side, 0);
    for (const Layer& layer : kLayers) {
        Texture texture(random.nextBool() ? layer.amplitude : -layer.amplitude);
        // A shape takes about half the square of its size.
        const int count = kCoverage * side * side * 2 / (100 * layer.size * layer.size);
        for (int n = 0; n < count; ++n) {
            const int cx = uniform(random, -layer.size / 4, side - 1 + layer.size / 4);
            const int cy = uniform(random, -layer.size / 4, side - 1 + layer.size / 4);
            const std::vector<Point> corners = shape(random, layer.size, cx, cy);
            texture.fill(corners, random.nextBool() ? layer.amplitude : -layer.amplitude);
        }
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                sum[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)] +=
                    texture.at(x, y);
            }
        }
    }

    MarkerPicture picture;
    picture.width = kSide;
    picture.height = kSide;
    picture.rgba.resize(static_cast<std::size_t>(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const int ring = std::min(std::min(x, y), std::min(kSide - 1 - x, kSide - 1 - y));
            int grey = kWhite;
            if (ring >= kTextureStart) {
                grey = greyOf(sum[static_cast<std::size_t>(y - kTextureStart) * side +
                                  static_cast<std::size_t>(x - kTextureStart)]);
            } else if (ring >= kMargin && ring < kMargin + kFrame) {
                grey = kBlack;
            }
            const std::size_t i =
                (static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)) * 4;
            picture.rgba[i] = static_cast<unsigned char>(grey);
            picture.rgba[i + 1] = static_cast<unsigned char>(grey);
            picture.rgba[i + 2] = static_cast<unsigned char>(grey);
            picture.rgba[i + 3] = 255;
        }
    }
    return picture;
}

} // namespace flowlens
