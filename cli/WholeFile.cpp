/*
 * Fills a temporary file beside the destination, syncs and closes it, then renames it over the
 * destination, removing it again when a step fails.
 */
#include "cli/WholeFile.h"

#include "platform/assets/gltf/AtomicFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace flowlens::cli {

Status writeWholeFile(const std::filesystem::path& path, const char* data, std::size_t size) {
    // A cause of 0 leaves the system's reason out of the text.
    const auto failed = [&](int cause) {
        return failure("cannot write " + path.string() +
                       (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()));
    };
    // An unpredictable name made afresh: a link planted beside the file is never written through
    // or moved into its place.
    const gltf::TemporaryFile temporary = gltf::createTemporaryBeside(path, O_WRONLY, 0644);
    if (temporary.fd < 0) {
        return failed(errno);
    }
    // `cause` is a copy of errno taken before close and unlink can overwrite it.
    const auto abandon = [&](int cause) {
        ::close(temporary.fd);
        ::unlink(temporary.path.c_str());
        return failed(cause);
    };
    std::size_t done = 0;
    // write() may take fewer bytes than asked, so each round goes on from `done`; a size of 0
    // skips the loop and gives an empty file.
    while (done < size) {
        const ssize_t put = ::write(temporary.fd, data + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return abandon(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    // Synced before the rename, so the name never points at data still unwritten.
    if (::fsync(temporary.fd) != 0) {
        return abandon(errno);
    }
    // The descriptor isn't closed a second time on failure, so abandon() doesn't fit here.
    if (::close(temporary.fd) != 0) {
        const int cause = errno;
        ::unlink(temporary.path.c_str());
        return failed(cause);
    }
    if (::rename(temporary.path.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporary.path.c_str());
        return failed(cause);
    }
    return Done{};
}

} // namespace flowlens::cli
