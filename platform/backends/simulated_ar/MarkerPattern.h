#pragma once
// Generated marker pictures: a square of black and white cells with a thick black border on
// white paper, as a printed tracking marker looks. The same seed always gives the same picture.
//
// Layout, in cells across: 1 white margin, 2 black border, kInnerCells pattern cells, 2 black
// border, 1 white margin. The pattern's corners are fixed (top-left black, the other three
// white) so that the picture has a visible orientation whatever the seed.
#include <cstdint>
#include <vector>

namespace flowlens {

// An RGBA8 picture, rows from top to bottom (as an image file stores them).
struct MarkerPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

class MarkerPattern {
public:
    static constexpr int kInnerCells = 6;
    static constexpr int kCells = kInnerCells + 6;

    // `cellPixels` pixels per cell (at least 1); the picture is kCells × cellPixels square.
    static MarkerPicture generate(std::uint64_t seed, int cellPixels = 16);
    // Whether cell (column, row) of the whole layout is black (row 0 at the top).
    static bool cellIsBlack(std::uint64_t seed, int column, int row);
};

} // namespace flowlens
