#include "platform/assets/gltf/SpoolFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace flowlens::gltf {

namespace {

std::string reason() {
    return std::strerror(errno);
}

std::string quoted(const std::filesystem::path& path) {
    std::string name = path.string();
    name.insert(name.begin(), '"');
    name.push_back('"');
    return name;
}

} // namespace

AssetStatus writeAllTo(int fd, std::span<const std::byte> bytes, const std::string& name) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return assetError("cannot write " + name + ": " + reason());
        }
        done += static_cast<std::size_t>(put);
    }
    return Done{};
}

AssetResult<std::unique_ptr<SpoolFile>> SpoolFile::create(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
        // The file system has no unnamed files: a named one, removed at once.
        static std::atomic<unsigned> counter{0};
        const std::filesystem::path name =
            dir / (".spool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(name.c_str());
        }
    }
    if (fd < 0) {
        return assetError("cannot create a temporary file in " + quoted(dir) + ": " + reason());
    }
    return std::unique_ptr<SpoolFile>(new SpoolFile(fd, dir));
}

SpoolFile::~SpoolFile() {
    ::close(m_fd);
}

AssetStatus SpoolFile::append(std::span<const std::byte> bytes) {
    if (auto written = writeAllTo(m_fd, bytes, "a temporary file in " + quoted(m_folder));
        !written) {
        return written;
    }
    m_size += bytes.size();
    return Done{};
}

AssetStatus SpoolFile::copyTo(int fd, const std::string& targetName) const {
    // In the kernel where the file systems allow it; otherwise through a buffer.
    loff_t from = 0;
    while (static_cast<std::size_t>(from) < m_size) {
        const ssize_t copied =
            ::copy_file_range(m_fd, &from, fd, nullptr, m_size - static_cast<std::size_t>(from), 0);
        if (copied > 0) {
            continue;
        }
        if (copied == 0) {
            return assetError("cannot write " + targetName + ": its temporary data ended early");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return assetError("cannot write " + targetName + ": " + reason());
        }
        std::vector<std::byte> buffer(std::size_t(1) << 20);
        while (static_cast<std::size_t>(from) < m_size) {
            const ssize_t got =
                ::pread(m_fd, buffer.data(),
                        std::min(buffer.size(), m_size - static_cast<std::size_t>(from)), from);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return assetError("cannot read back the temporary data of " + targetName + ": " +
                                  (got < 0 ? reason() : std::string("it ended early")));
            }
            if (auto put = writeAllTo(fd, std::span(buffer.data(), static_cast<std::size_t>(got)),
                                      targetName);
                !put) {
                return put;
            }
            from += got;
        }
    }
    return Done{};
}

} // namespace flowlens::gltf
