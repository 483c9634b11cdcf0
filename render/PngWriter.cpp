#include "render/PngWriter.h"

#include "platform/assets/gltf/AtomicFile.h"

// The implementation is compiled here with internal linkage, so it cannot clash with another
// copy of stb_image_write elsewhere in the program (a glTF library brings one, Debian's libstb
// another).
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace flowlens::render {
namespace {

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

Status writePng(const std::filesystem::path& path, const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return failure("cannot write " + path.string() + ": the image is " +
                       std::to_string(image.width) + " x " + std::to_string(image.height) +
                       " pixels with " + std::to_string(image.rgba.size()) + " bytes of RGBA data");
    }
    std::vector<unsigned char> encoded;
    if (stbi_write_png_to_func(appendBytes, &encoded, image.width, image.height, 4,
                               image.rgba.data(), image.width * 4) == 0) {
        return failure("cannot write " + path.string() + ": PNG encoding failed");
    }
    // A file made afresh under an unpredictable name: a link planted beside the frame (in a
    // shared frames folder) is never written through or moved into its place.
    const gltf::TemporaryFile made = gltf::createTemporaryBeside(path, O_WRONLY, 0644);
    const std::filesystem::path& temporary = made.path;
    std::FILE* file = made.fd >= 0 ? ::fdopen(made.fd, "wb") : nullptr;
    if (file == nullptr) {
        const int cause = errno;
        if (made.fd >= 0) {
            ::close(made.fd);
            ::unlink(temporary.c_str());
        }
        return failure("cannot write " + path.string() + ": " + std::strerror(cause));
    }
    const bool written = std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return failure("cannot write " + path.string() + ": " +
                       std::strerror(written ? errno : writeErrno));
    }
    std::error_code renameError;
    std::filesystem::rename(temporary, path, renameError);
    if (renameError) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return failure("cannot write " + path.string() + ": " + renameError.message());
    }
    return Done{};
}

} // namespace flowlens::render
