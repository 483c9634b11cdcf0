// The phone marker's picture: the frame the outline search needs, and a texture without the
// flat patches, repeats and symmetries that image tracking refuses or confuses.
#include "platform/backends/simulated_ar/PhoneMarker.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace flowlens;

namespace {

int greyAt(const MarkerPicture& p, int x, int y) {
    return p.rgba[(static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 4];
}

// The normalised correlation of the texture with itself moved by `map` (a turn or a mirror).
double selfCorrelation(const MarkerPicture& p, const std::function<void(int&, int&)>& map) {
    const int start = PhoneMarker::kTextureStart;
    const int last = PhoneMarker::kTextureSide - 1;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    double n = 0;
    for (int y = 0; y <= last; ++y) {
        for (int x = 0; x <= last; ++x) {
            int u = x;
            int v = y;
            map(u, v);
            const double a = greyAt(p, start + x, start + y);
            const double b = greyAt(p, start + u, start + v);
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
            n += 1;
        }
    }
    const double cov = sab / n - sa / n * sb / n;
    return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

} // namespace

TEST(PhoneMarkerTest, PaperFrameAndTextureWhateverTheSeed) {
    for (const std::uint64_t seed : {0ull, 1ull, 42ull}) {
        SCOPED_TRACE(seed);
        const MarkerPicture p = PhoneMarker::generate(seed);
        ASSERT_EQ(p.width, PhoneMarker::kSide);
        ASSERT_EQ(p.height, PhoneMarker::kSide);
        ASSERT_EQ(p.rgba.size(), static_cast<std::size_t>(p.width) * p.height * 4);
        // Along the middle of each side, from the edge in: paper, frame, paper, texture.
        for (int along = 0; along < p.width; along += 7) {
            for (int in = 0; in < PhoneMarker::kTextureStart; ++in) {
                const bool frame =
                    in >= PhoneMarker::kMargin && in < PhoneMarker::kMargin + PhoneMarker::kFrame;
                const int expected = frame ? 16 : 240;
                const int far = p.width - 1 - in;
                if (along < in || along > far) {
                    continue; // a corner, where another side's ring lies
                }
                EXPECT_EQ(greyAt(p, along, in), expected);
                EXPECT_EQ(greyAt(p, along, far), expected);
                EXPECT_EQ(greyAt(p, in, along), expected);
                EXPECT_EQ(greyAt(p, far, along), expected);
            }
        }
        EXPECT_EQ(PhoneMarker::generate(seed).rgba, p.rgba);
    }
    EXPECT_NE(PhoneMarker::generate(0).rgba, PhoneMarker::generate(1).rgba);
}

TEST(PhoneMarkerTest, TheTextureHasNoFlatPatchAndLooksLikeNoneOfItsTurnsOrMirrors) {
    const int start = PhoneMarker::kTextureStart;
    const int side = PhoneMarker::kTextureSide;
    const int last = side - 1;
    for (const std::uint64_t seed : {0ull, 1ull}) {
        SCOPED_TRACE(seed);
        const MarkerPicture p = PhoneMarker::generate(seed);
        // Every patch of 16 × 16 pixels (4 % of the texture's width) holds an edge of some
        // contrast: a flat one gives the trackers nothing to hold on to there.
        int flattest = 255;
        for (int y = 0; y + 16 <= side; y += 8) {
            for (int x = 0; x + 16 <= side; x += 8) {
                int low = 255;
                int high = 0;
                for (int v = y; v < y + 16; ++v) {
                    for (int u = x; u < x + 16; ++u) {
                        low = std::min(low, greyAt(p, start + u, start + v));
                        high = std::max(high, greyAt(p, start + u, start + v));
                    }
                }
                flattest = std::min(flattest, high - low);
            }
        }
        EXPECT_GE(flattest, 20);
        // Turned or mirrored, the picture must not pass for itself (the trackers tell the
        // marker's orientation by it).
        const std::pair<const char*, std::function<void(int&, int&)>> maps[] = {
            {"a quarter turn", [&](int& x, int& y) { std::swap(x, y), x = last - x; }},
            {"a half turn", [&](int& x, int& y) { x = last - x, y = last - y; }},
            {"three quarters", [&](int& x, int& y) { std::swap(x, y), y = last - y; }},
            {"mirrored across", [&](int& x, int&) { x = last - x; }},
            {"mirrored down", [&](int&, int& y) { y = last - y; }},
            {"mirrored diagonally", [&](int& x, int& y) { std::swap(x, y); }},
        };
        for (const auto& [what, map] : maps) {
            EXPECT_LT(std::abs(selfCorrelation(p, map)), 0.2) << what;
        }
        // Both ends of the greys are well present: the contrast is high across the texture.
        int dark = 0;
        int light = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int g = greyAt(p, start + x, start + y);
                dark += g < 70 ? 1 : 0;
                light += g > 186 ? 1 : 0;
            }
        }
        EXPECT_GT(dark, side * side / 10);
        EXPECT_GT(light, side * side / 10);
    }
}

TEST(PhoneMarkerTest, TheMarkerSetReplacesPicturesAndKeepsEverythingElse) {
    const SimulatedEnvironment room = defaultEnvironment();
    SimulatedEnvironment phone = room;
    useMarkerSet(phone, MarkerSet::Phone);
    ASSERT_EQ(phone.markers.size(), room.markers.size());
    for (std::size_t i = 0; i < room.markers.size(); ++i) {
        EXPECT_EQ(
            phone.markers[i].picture.rgba,
            PhoneMarker::generate(static_cast<std::uint64_t>(room.markers[i].databaseIndex)).rgba);
        EXPECT_EQ(phone.markers[i].databaseIndex, room.markers[i].databaseIndex);
        EXPECT_EQ(phone.markers[i].width, room.markers[i].width);
        EXPECT_EQ(phone.markers[i].name, room.markers[i].name);
    }
    SimulatedEnvironment same = room;
    useMarkerSet(same, MarkerSet::Room);
    EXPECT_EQ(same.markers[0].picture.rgba, room.markers[0].picture.rgba);
    EXPECT_EQ(markerSetNamed("phone"), MarkerSet::Phone);
    EXPECT_EQ(markerSetNamed("room"), MarkerSet::Room);
    EXPECT_EQ(markerSetNamed("Phone"), std::nullopt);
    EXPECT_EQ(markerSetNamed(""), std::nullopt);
}
