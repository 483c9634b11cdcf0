/*
 * Keeps a texture's pixels in memory as four bytes each, in r, g, b, a order and row by row, and
 * converts them to and from float colours. The pixel buffer can be shared with other holders, so
 * both setters go through ownPixels(), which copies it first when it is not this texture's alone.
 * Readers use the shared buffer directly. Sizes, buffer lengths and coordinates are checked before
 * any pixel is touched, and a mismatch throws.
 */
#include "platform/assets/Texture.h"

#include <atomic>

#include "platform/core/Errors.h"

#include <algorithm>
#include <cmath>

namespace flowlens {

namespace {
// NaN becomes 0 first, because clamp would let it through and lround has no defined result for it.
// Rounds to the nearest byte: 0.5 gives 127.5, stored as 128.
std::uint8_t toByte(float channel) {
    const float c = std::clamp(std::isnan(channel) ? 0.0f : channel, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}
} // namespace

namespace {
// The upper limit keeps a buffer to at most 16384 × 16384 × 4 bytes, which is 1 GiB.
void checkSize(int width, int height) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        throw PlatformError("A texture of " + std::to_string(width) + " × " +
                            std::to_string(height) + " pixels cannot be created");
    }
}
// Atomic, so textures made on different threads get different ids. An id is taken before the size
// is checked, so a refused texture leaves a gap.
std::atomic<std::uint64_t> g_nextTextureId{1};

} // namespace

Texture::Texture(std::string name, int width, int height)
    : Asset(std::move(name)), m_id(g_nextTextureId.fetch_add(1)), m_width(width), m_height(height) {
    // Must come before the allocation: a negative size cast to size_t would ask for a huge buffer.
    checkSize(width, height);
    auto pixels =
        std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
        (*pixels)[i] = toByte(kInitialFill.r);
        (*pixels)[i + 1] = toByte(kInitialFill.g);
        (*pixels)[i + 2] = toByte(kInitialFill.b);
        (*pixels)[i + 3] = toByte(kInitialFill.a);
    }
    // Taken before the move, since m_pixels gives only const access to the same vector.
    m_writable = pixels.get();
    m_pixels = std::move(pixels);
}

Texture::Texture(std::string name, int width, int height,
                 std::shared_ptr<const std::vector<std::uint8_t>> rgba8)
    : Asset(std::move(name)), m_id(g_nextTextureId.fetch_add(1)), m_width(width), m_height(height),
      m_pixels(std::move(rgba8)) {
    checkSize(width, height);
    // A null buffer counts as 0 bytes and is refused; a 2 × 2 texture needs exactly 16.
    if (!m_pixels || m_pixels->size() != static_cast<std::size_t>(width) * height * 4) {
        throw IndexError("Texture: " + std::to_string(m_pixels ? m_pixels->size() : 0) +
                         " bytes of pixels for a " + std::to_string(width) + " × " +
                         std::to_string(height) + " texture");
    }
}

std::vector<std::uint8_t>& Texture::ownPixels() {
    // A buffer handed in by the caller has no writable pointer, so the first write copies it even
    // when nobody else holds it.
    if (!m_writable || m_pixels.use_count() > 1) {
        auto copy = std::make_shared<std::vector<std::uint8_t>>(*m_pixels);
        m_writable = copy.get();
        // Other holders keep the old bytes unchanged.
        m_pixels = std::move(copy);
    }
    return *m_writable;
}

std::vector<Color> Texture::getPixels() const {
    std::vector<Color> out(static_cast<std::size_t>(m_width) * m_height);
    const std::vector<std::uint8_t>& pixels = *m_pixels;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = Color{static_cast<float>(pixels[i * 4]) / 255.0f,
                       static_cast<float>(pixels[i * 4 + 1]) / 255.0f,
                       static_cast<float>(pixels[i * 4 + 2]) / 255.0f,
                       static_cast<float>(pixels[i * 4 + 3]) / 255.0f};
    }
    return out;
}

void Texture::setPixels(std::span<const Color> colors) {
    const std::size_t expected = static_cast<std::size_t>(m_width) * m_height;
    if (colors.size() != expected) {
        throw IndexError("setPixels: " + std::to_string(colors.size()) + " colours for a " +
                         std::to_string(m_width) + " × " + std::to_string(m_height) + " texture");
    }
    // Fetched after the size check, so a refused call copies nothing.
    std::vector<std::uint8_t>& pixels = ownPixels();
    for (std::size_t i = 0; i < expected; ++i) {
        pixels[i * 4] = toByte(colors[i].r);
        pixels[i * 4 + 1] = toByte(colors[i].g);
        pixels[i * 4 + 2] = toByte(colors[i].b);
        pixels[i * 4 + 3] = toByte(colors[i].a);
    }
}

void Texture::setPixel(int x, int y, Color color) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        throw IndexError("setPixel: (" + std::to_string(x) + ", " + std::to_string(y) +
                         ") is outside the texture");
    }
    // With a width of 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
    const std::size_t i = (static_cast<std::size_t>(y) * m_width + x) * 4;
    std::vector<std::uint8_t>& pixels = ownPixels();
    pixels[i] = toByte(color.r);
    pixels[i + 1] = toByte(color.g);
    pixels[i + 2] = toByte(color.b);
    pixels[i + 3] = toByte(color.a);
}

Color Texture::getPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        throw IndexError("getPixel: (" + std::to_string(x) + ", " + std::to_string(y) +
                         ") is outside the texture");
    }
    const std::size_t i = (static_cast<std::size_t>(y) * m_width + x) * 4;
    const std::vector<std::uint8_t>& pixels = *m_pixels;
    return Color{static_cast<float>(pixels[i]) / 255.0f, static_cast<float>(pixels[i + 1]) / 255.0f,
                 static_cast<float>(pixels[i + 2]) / 255.0f,
                 static_cast<float>(pixels[i + 3]) / 255.0f};
}

} // namespace flowlens
