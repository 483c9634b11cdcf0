#include "platform/assets/gltf/ImageDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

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

namespace {

// Why stb_image must not decode this JPEG ("" when it may): its Huffman table parser takes a
// table's code counts as they are and writes that many codes into tables of 256 (a count over
// 256 writes past them: memory corrupted by a picture in a downloaded bundle). Every DHT
// segment, between the scans of a progressive picture too, is looked at before stb_image is.
std::string jpegTablesProblem(std::span<const std::byte> bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(bytes[i]); };
    if (bytes.size() < 2 || at(0) != 0xFF || at(1) != 0xD8) {
        return ""; // no JPEG: stb_image sees what it is
    }
    std::size_t i = 2;
    while (i + 4 <= bytes.size()) {
        if (at(i) != 0xFF) {
            // Entropy-coded data after a scan header: on to the next marker (0xFF00 is a
            // stuffed byte, 0xFFD0..0xFFD7 a restart marker, both inside the data).
            ++i;
            continue;
        }
        const unsigned marker = at(i + 1);
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) ||
            marker == 0x01) {
            i += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9) {
            break; // the end of the picture
        }
        const std::size_t length = (at(i + 2) << 8) | at(i + 3);
        const std::size_t end = std::min(bytes.size(), i + 2 + length);
        if (marker == 0xC4) {
            for (std::size_t t = i + 4; t + 17 <= end;) {
                std::size_t codes = 0;
                for (std::size_t k = 1; k <= 16; ++k) {
                    codes += at(t + k);
                }
                if (codes > 256) {
                    return "has a Huffman table of " + std::to_string(codes) +
                           " codes, more than the 256 a JPEG may have";
                }
                t += 17 + codes;
            }
        }
        i += 2 + std::max<std::size_t>(length, 2);
    }
    return "";
}

} // namespace

Result<ImageSize> probeImage(const Image& image) {
    const auto bytes = image.data.span();
    const std::string what = "image \"" + image.name + "\"";
    if (bytes.empty()) {
        return failure(what + " has no data");
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return failure(what + " is too large to decode");
    }
    // Before stb_image reads anything: reading the header parses the tables already.
    if (const std::string problem = jpegTablesProblem(bytes); !problem.empty()) {
        return failure(what + " " + problem);
    }
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                               static_cast<int>(bytes.size()), &width, &height, &channels)) {
        return failure(what + " is not a PNG or JPEG image: " + stbi_failure_reason());
    }
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        return failure(what + " is " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels; at most " + std::to_string(kMaxImageSide) + " on a side");
    }
    return ImageSize{width, height};
}

Result<DecodedImage> decodeImage(const Image& image, RowOrder rows) {
    const auto size = TRY(probeImage(image));
    const auto bytes = image.data.span();
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data, length, &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) {
        return failure("image \"" + image.name + "\" cannot be decoded: " + stbi_failure_reason());
    }
    if (width != size.width || height != size.height) {
        return failure("image \"" + image.name + "\" decodes to another size than it states");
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
