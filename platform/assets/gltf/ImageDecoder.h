#pragma once
// Decoding an embedded bundle image (PNG or JPEG) into 8-bit RGBA pixels.
//
// Images larger than kMaxImageSide on a side are refused before any pixel memory is allocated.
// Thread: safe from any thread.
#include "platform/assets/gltf/GltfDocument.h"
#include "platform/core/Result.h"

#include <cstdint>
#include <vector>

namespace flowlens::gltf {

enum class RowOrder {
    TopFirst,    // as the file stores them
    BottomFirst, // as a texture holds them
};

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // width x height x 4 bytes, rows in the order asked for
};

struct ImageSize {
    int width = 0;
    int height = 0;
};

inline constexpr int kMaxImageSide = 8192;

// The image's size as its header states it, without decoding a pixel; fails as decodeImage()
// does for an image that is not a PNG or JPEG or is too large.
Result<ImageSize> probeImage(const Image& image);
Result<DecodedImage> decodeImage(const Image& image, RowOrder rows = RowOrder::TopFirst);

} // namespace flowlens::gltf
