/*
 * Writes a file under a temporary name and renames it over the target once its contents are
 * complete. The overloads for bytes, text and parts all end in the one that takes a FileFiller,
 * which owns the descriptor and the clean-up. The order is fill, flush, close, rename, and a
 * failure at one of these steps removes the temporary file.
 */
#include "platform/assets/gltf/AtomicFile.h"

#include "platform/assets/gltf/SpoolFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace flowlens::gltf {

namespace {

std::string reason() {
    return std::strerror(errno);
}

} // namespace

AssetStatus writeFileAtomically(const std::filesystem::path& path,
                                std::span<const std::byte> bytes) {
    return writeFileAtomically(path, std::span<const std::span<const std::byte>>(&bytes, 1));
}

AssetStatus writeFileAtomically(const std::filesystem::path& path,
                                std::span<const std::span<const std::byte>> parts) {
    return writeFileAtomically(path, [&](int fd, const std::string& name) -> AssetStatus {
        for (const std::span<const std::byte> bytes : parts) {
            if (auto written = writeAllTo(fd, bytes, name); !written) {
                return written;
            }
        }
        return Done{};
    });
}

AssetStatus writeFileAtomically(const std::filesystem::path& path, const FileFiller& fill) {
    static std::atomic<unsigned> counter{0};
    // Built step by step: GCC 12 at -O3 warns wrongly (-Wrestrict) about "\"" + string.
    std::string name = path.string();
    name.insert(name.begin(), '"');
    name.push_back('"');
    std::filesystem::path temp = path;
    // The process id and the counter keep two writers from sharing a temporary file, even for the
    // same target.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return assetError("cannot create a temporary file beside " + name + ": " + reason());
    }
    // The text is built before close and unlink run, so it still describes the errno of the call
    // that failed. The filler must leave fd open, because it is closed here or below.
    auto abandon = [&](const std::string& text) {
        ::close(fd);
        ::unlink(temp.c_str());
        return assetError(text);
    };
    if (auto filled = fill(fd, name); !filled) {
        return abandon(filled.error());
    }
    // Flushed before the rename, so that the target's name does not come to stand for data that
    // has not reached the disk.
    if (::fsync(fd) != 0) {
        return abandon("cannot flush " + name + ": " + reason());
    }
    // This path avoids abandon(), which would close fd a second time.
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return assetError("cannot close " + name + ": " + reason());
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Built before unlink, which may change errno.
        const std::string text = "cannot move the finished file to " + name + ": " + reason();
        ::unlink(temp.c_str());
        return assetError(text);
    }
    return Done{};
}

AssetStatus writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    return writeFileAtomically(path,
                               std::as_bytes(std::span<const char>(text.data(), text.size())));
}

} // namespace flowlens::gltf
