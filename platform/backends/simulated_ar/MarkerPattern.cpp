/*
 * Decides the colour of each cell from the seed and its position, then paints the cells as square
 * blocks of pixels. cellIsBlack holds the whole layout and keeps no state, so generate can ask for
 * cells in its own order and other callers get the same answers.
 */
#include "platform/backends/simulated_ar/MarkerPattern.h"

#include "platform/backends/simulated_ar/DeterministicRandom.h"

#include <algorithm>

namespace flowlens {

bool MarkerPattern::cellIsBlack(std::uint64_t seed, int column, int row) {
    // Counts the cells to the nearest outer edge: column 4, row 1 gives min(4, 1, 7, 10) = 1,
    // which is border.
    const int ring =
        std::min(std::min(column, row), std::min(kCells - 1 - column, kCells - 1 - row));
    if (ring == 0) {
        return false; // the white paper margin
    }
    if (ring <= 2) {
        return true; // the thick border
    }
    const int x = column - 3;
    const int y = row - 3;
    const int last = kInnerCells - 1;
    // The fixed corners are settled before the random draw, so no seed can change them.
    if (x == 0 && y == 0) {
        return true;
    }
    if ((x == last && y == 0) || (x == 0 && y == last) || (x == last && y == last)) {
        return false;
    }
    // Each cell draws from its own stream so that the answer does not depend on the order in
    // which cells are asked for.
    DeterministicRandom random(seed * 1000003ull + static_cast<std::uint64_t>(y * kInnerCells + x));
    return random.nextBool();
}

MarkerPicture MarkerPattern::generate(std::uint64_t seed, int cellPixels) {
    // A zero or negative size would give an empty picture, so it is raised to 1. At 16 pixels per
    // cell the picture is 192 pixels square.
    cellPixels = std::max(1, cellPixels);
    MarkerPicture picture;
    picture.width = kCells * cellPixels;
    picture.height = picture.width;
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    for (int row = 0; row < kCells; ++row) {
        for (int column = 0; column < kCells; ++column) {
            const unsigned char v = cellIsBlack(seed, column, row) ? 16 : 240;
            for (int py = 0; py < cellPixels; ++py) {
                for (int px = 0; px < cellPixels; ++px) {
                    const std::size_t i =
                        (static_cast<std::size_t>(row * cellPixels + py) * picture.width +
                         static_cast<std::size_t>(column * cellPixels + px)) *
                        4;
                    picture.rgba[i] = v;
                    picture.rgba[i + 1] = v;
                    picture.rgba[i + 2] = v;
                    picture.rgba[i + 3] = 255;
                }
            }
        }
    }
    return picture;
}

} // namespace flowlens
