/*
 * Provides the memory behind decoded bundles and fills it from a file or from a span. ByteBuffer
 * owns one aligned block, readWholeFile() fills such a block in a read loop, and both creators
 * return it as a shared pointer to const, after which nothing here writes to it.
 */
#include "platform/assets/gltf/ByteBuffer.h"

#include "platform/core/QuotedPath.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowlens::gltf {

namespace {

// Allocation and release both pass this value, as aligned new and delete must agree on it.
constexpr std::align_val_t kAlignment{16};

std::string systemReason(int error) {
    return std::strerror(error);
}

// Closes a descriptor on every path out of readWholeFile.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

// An empty buffer still gets one byte, so data() is not null while size() is 0.
ByteBuffer::ByteBuffer(std::size_t size)
    : m_data(static_cast<std::byte*>(::operator new(size == 0 ? 1 : size, kAlignment))),
      m_size(size) {}

void ByteBuffer::AlignedDelete::operator()(std::byte* p) const {
    ::operator delete(p, kAlignment);
}

SharedBytes copyBytes(std::span<const std::byte> bytes) {
    auto buffer = std::make_shared<ByteBuffer>(bytes.size());
    // memcpy must not be given the null pointer an empty span may hold.
    if (!bytes.empty()) {
        std::memcpy(buffer->data(), bytes.data(), bytes.size());
    }
    return buffer;
}

Result<SharedBytes> readWholeFile(const std::filesystem::path& path, std::size_t maxSize) {
    const std::string name = quotedPath(path);
    FileDescriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        return failure("cannot open " + name + ": " + systemReason(errno));
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the size belongs to the file being read.
    if (::fstat(file.fd, &info) != 0) {
        return failure("cannot read the size of " + name + ": " + systemReason(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(name + " is not a regular file");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (info.st_size < 0 || size > maxSize) {
        return failure(name + " is " + std::to_string(info.st_size) +
                       " bytes, more than the limit of " + std::to_string(maxSize));
    }
    std::shared_ptr<ByteBuffer> buffer;
    try {
        buffer = std::make_shared<ByteBuffer>(size);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to read " + name + " (" + std::to_string(size) +
                       " bytes)");
    }
    std::size_t done = 0;
    while (done < size) {
        // read() may return fewer bytes than asked for; the loop continues at done until size is
        // reached.
        const ssize_t got = ::read(file.fd, buffer->data() + done, size - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure("cannot read " + name + ": " + systemReason(errno));
        }
        if (got == 0) {
            return failure(name + " ended after " + std::to_string(done) + " of " +
                           std::to_string(size) + " bytes (changed while being read?)");
        }
        done += static_cast<std::size_t>(got);
    }
    return SharedBytes(std::move(buffer));
}

} // namespace flowlens::gltf
