#pragma once
// Decoding an embedded bundle image (PNG or JPEG) into 8-bit RGBA pixels.
//
// Images larger than kMaxImageSide on a side are refused before any pixel memory is allocated.
// Thread: safe from any thread.
#include "platform/assets/gltf/AssetResult.h"
#include "platform/assets/gltf/GltfDocument.h"

#include <cstdint>
#include <vector>

namespace flowlens::gltf {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // width x height x 4 bytes, rows from the top
};

inline constexpr int kMaxImageSide = 8192;

AssetResult<DecodedImage> decodeImage(const Image& image);

} // namespace flowlens::gltf
