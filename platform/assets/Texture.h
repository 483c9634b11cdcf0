#pragma once
// A texture: width × height pixels of four 8-bit channels (red, green, blue, alpha), with
// mipmaps. Pixels are set from colours and take effect on apply(), which bumps version() so the
// renderer uploads them and rebuilds the mipmaps.
//
// A new texture holds a fixed fill: opaque light grey (0.8, 0.8, 0.8, 1).
//
// Pixels can be shared: textures made from the same pixels (one image of a bundle used by
// several textures) hold one copy between them until one of them is changed, which then gets a
// copy of its own.
// Thread: frame thread only (a texture may be made on another thread before it is handed over).
#include "platform/core/Math.h"
#include "platform/engine/Asset.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace flowlens {

class Texture : public Asset {
public:
    static constexpr Color kInitialFill{0.8f, 0.8f, 0.8f, 1.0f};

    // Throws PlatformError for a width or height below 1 or above 16384.
    Texture(std::string name, int width, int height);
    // A texture of the given pixels: width × height × 4 bytes, rows from the bottom row, shared
    // with whoever else holds them (see above). Throws PlatformError as above, and IndexError
    // when `rgba8` does not hold width × height × 4 bytes.
    Texture(std::string name, int width, int height,
            std::shared_ptr<const std::vector<std::uint8_t>> rgba8);

    // Unique for the life of the process; the renderer's cache key.
    std::uint64_t id() const { return m_id; }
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

    const std::vector<std::uint8_t>& rgba8() const { return *m_pixels; }
    // 0 until the first apply; the renderer uploads when it changes.
    unsigned long long version() const { return m_version; }

private:
    // The pixels to change: copied first when they are shared.
    std::vector<std::uint8_t>& ownPixels();

    std::uint64_t m_id;
    int m_width;
    int m_height;
    std::shared_ptr<const std::vector<std::uint8_t>> m_pixels;
    // m_pixels where this texture made them itself and alone holds them; else null.
    std::vector<std::uint8_t>* m_writable = nullptr;
    unsigned long long m_version = 1;
};

} // namespace flowlens
