#pragma once
// The printed marker for phones: the generated markers' dark square frame on white paper, with
// a textured picture inside it instead of the 6 × 6 cells. A phone's tracking needs far more
// than the cells give: the app's own tracker matches local corners, at every size the marker
// is seen at, and the browsers' image tracking asks for pictures of 300 pixels or more with
// high local contrast, no large flat areas, no repeats and no symmetry. The cells give a few
// dozen corners that all look alike, and every one of the picture's turns is another marker.
//
// The texture is shapes laid over each other, from large to small (squares, oblongs,
// triangles and four-sided shapes of random corners; a "dead leaves" picture): the large ones
// in black or white, each smaller one shifted in grey against what lies under it, so that the
// large shapes stay what a marker seen from afar shows, and the small ones give corners for one
// seen close. Its sizes span the reference views of the tracker (a marker of 48 to 280 pixels)
// and a marker filling the camera's picture.
//
// Layout across kSide pixels: kMargin white paper, kFrame black frame, kGap white, the texture,
// and the same again on the other side. The same seed gives the same picture everywhere: it is
// drawn with integers only (no floating-point functions a library may round differently), so
// the print, the tracker's reference and the browser's picture are one.
//
// Thread: stateless; any thread.
#include "platform/backends/simulated_ar/MarkerPattern.h"

#include <cstdint>

namespace flowlens {

class PhoneMarker {
public:
    static constexpr int kSide = 400;
    static constexpr int kMargin = 16;
    static constexpr int kFrame = 40;
    static constexpr int kGap = 8;
    // Where the texture starts, and its width.
    static constexpr int kTextureStart = kMargin + kFrame + kGap;
    static constexpr int kTextureSide = kSide - 2 * kTextureStart;

    // The picture of the marker with `seed` (the markers of one database use their index):
    // kSide × kSide, grey in RGBA.
    static MarkerPicture generate(std::uint64_t seed);
};

} // namespace flowlens
