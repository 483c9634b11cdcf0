#include "platform/assets/gltf/ImageDecoder.h"

#include <climits>
#include <cstring>
#include <memory>

// stb_image is compiled into this file only, with internal linkage, so that it cannot clash
// with another copy in the program.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace flowlens::gltf {

AssetResult<ImageSize> probeImage(const Image& image) {
    const auto bytes = image.data.span();
    const std::string what = "image \"" + image.name + "\"";
    if (bytes.empty()) {
        return assetError(what + " has no data");
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return assetError(what + " is too large to decode");
    }
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                               static_cast<int>(bytes.size()), &width, &height, &channels)) {
        return assetError(what + " is not a PNG or JPEG image: " + stbi_failure_reason());
    }
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        return assetError(what + " is " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels; at most " + std::to_string(kMaxImageSide) + " on a side");
    }
    return ImageSize{width, height};
}

AssetResult<DecodedImage> decodeImage(const Image& image, RowOrder rows) {
    const auto size = probeImage(image);
    if (!size) {
        return assetError(size.error());
    }
    const auto bytes = image.data.span();
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data, length, &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) {
        return assetError("image \"" + image.name +
                          "\" cannot be decoded: " + stbi_failure_reason());
    }
    if (width != size.value().width || height != size.value().height) {
        return assetError("image \"" + image.name + "\" decodes to another size than it states");
    }
    DecodedImage out;
    out.width = width;
    out.height = height;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    out.rgba.resize(row * static_cast<std::size_t>(height));
    if (rows == RowOrder::TopFirst) {
        std::memcpy(out.rgba.data(), pixels.get(), out.rgba.size());
    } else {
        for (int y = 0; y < height; ++y) {
            std::memcpy(out.rgba.data() + row * static_cast<std::size_t>(height - 1 - y),
                        pixels.get() + row * static_cast<std::size_t>(y), row);
        }
    }
    return out;
}

} // namespace flowlens::gltf
