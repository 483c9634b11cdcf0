#pragma once
// An RGBA8 picture in memory: rows from the top row down, 4 bytes a pixel, no padding.
//
// Thread: plain data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flowlens::render {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    // The pixel in column x of row y, counted from the top-left corner. No range check: callers
    // stay inside [0, width) × [0, height).
    std::array<std::uint8_t, 4> pixel(int x, int y) const {
        const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }
};

} // namespace flowlens::render
