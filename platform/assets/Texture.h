#pragma once
// A texture: width × height pixels of four 8-bit channels (red, green, blue, alpha), with
// mipmaps. Pixels are set from colours and take effect on apply(), which bumps version() so the
// renderer uploads them and rebuilds the mipmaps.
//
// A new texture holds a fixed fill: opaque light grey (0.8, 0.8, 0.8, 1).
// Thread: frame thread only.
#include "platform/core/Math.h"
#include "platform/engine/Asset.h"

#include <cstdint>
#include <span>
#include <vector>

namespace flowlens {

class Texture : public Asset {
public:
    static constexpr Color kInitialFill{0.8f, 0.8f, 0.8f, 1.0f};

    // Throws PlatformError for a width or height below 1 or above 16384.
    Texture(std::string name, int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Every pixel, row by row from the bottom row, as colours (channels / 255).
    std::vector<Color> getPixels() const;
    // Sets every pixel; `colors` must hold width × height colours (IndexError otherwise).
    // Channels are clamped to [0, 1] and rounded to 8 bits.
    void setPixels(std::span<const Color> colors);
    void setPixel(int x, int y, Color color);
    Color getPixel(int x, int y) const;
    // Uploads the pixels set since the last apply (and rebuilds the mipmaps).
    void apply() { ++m_version; }

    const std::vector<std::uint8_t>& rgba8() const { return m_pixels; }
    // 0 until the first apply; the renderer uploads when it changes.
    unsigned long long version() const { return m_version; }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
    unsigned long long m_version = 1;
};

} // namespace flowlens
