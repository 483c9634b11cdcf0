/*
 * Reads byte ranges from a local file or from a block of memory, with the whole work done before
 * the call returns. Both sources put it in readNow(), which checks the ranges and then fills one
 * new buffer for each; read() wraps that result in an already finished read, so callers can treat
 * them like a source that answers later. A failure of one range fails the whole list.
 */
#include "platform/assets/RangeSource.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowlens {

namespace {

// The ranges checked against a source of `size` bytes: each inside it and not empty.
std::optional<std::string> checkRanges(const std::vector<gltf::ByteRange>& ranges,
                                       std::uint64_t size, const std::string& name) {
    for (const gltf::ByteRange& r : ranges) {
        // The offset is tested first, so size - offset cannot wrap, and no sum is formed that
        // could overflow: for 100 bytes, offset 90 with length 10 passes and with length 11 fails.
        if (r.length == 0 || r.offset > size || r.length > size - r.offset) {
            return "bytes " + std::to_string(r.offset) + " + " + std::to_string(r.length) +
                   " do not lie inside " + name + " (" + std::to_string(size) + " bytes)";
        }
    }
    return std::nullopt;
}

} // namespace

// The default for sources that cannot answer at once. An empty optional means "use read()", which
// differs from an optional that holds a failure.
std::optional<RangePieces> RangeSource::readNow(const std::vector<gltf::ByteRange>&) const {
    return std::nullopt;
}

Result<std::shared_ptr<FileRangeSource>> FileRangeSource::open(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failure("cannot open \"" + path + "\": " + std::strerror(errno));
    }
    struct stat info {};
    // Directories, pipes and devices are refused because the range checks rely on a fixed size.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        const int error = errno;
        ::close(fd);
        return failure("\"" + path + "\" is not a regular file that can be read" +
                       (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
    // The descriptor now belongs to the source, whose destructor closes it.
    return std::shared_ptr<FileRangeSource>(
        new FileRangeSource(path, fd, static_cast<std::uint64_t>(info.st_size)));
}

FileRangeSource::FileRangeSource(std::string path, int fd, std::uint64_t size)
    : m_path(std::move(path)), m_fd(fd), m_size(size) {}

FileRangeSource::~FileRangeSource() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::optional<RangePieces>
FileRangeSource::readNow(const std::vector<gltf::ByteRange>& ranges) const {
    if (auto error = checkRanges(ranges, m_size, "\"" + m_path + "\"")) {
        return RangePieces(failure(*error));
    }
    std::vector<gltf::FilePiece> pieces;
    for (const gltf::ByteRange& r : ranges) {
        std::shared_ptr<gltf::ByteBuffer> buffer;
        // The length can be as large as the file, so running out of memory is reported as a failed
        // read.
        try {
            buffer = std::make_shared<gltf::ByteBuffer>(static_cast<std::size_t>(r.length));
        } catch (const std::bad_alloc&) {
            return RangePieces(failure("not enough memory to read " + std::to_string(r.length) +
                                       " bytes of \"" + m_path + "\""));
        }
        std::uint64_t done = 0;
        // pread may return fewer bytes than asked: if 4 of 10 bytes at offset 100 arrive, the next
        // round asks for 6 at 104. It does not move the descriptor's file position, so reads do
        // not disturb each other.
        while (done < r.length) {
            const ssize_t got =
                ::pread(m_fd, buffer->data() + done, static_cast<std::size_t>(r.length - done),
                        static_cast<off_t>(r.offset + done));
            // A signal interrupted the call before any byte was read; the same request is made
            // again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return RangePieces(
                    failure("cannot read \"" + m_path + "\": " + std::strerror(errno)));
            }
            // The range fitted the size found at opening, so an end of file here means the file
            // has become shorter since. Without this test the loop would never finish.
            if (got == 0) {
                return RangePieces(failure("\"" + m_path + "\" ended at byte " +
                                           std::to_string(r.offset + done) + ", before the " +
                                           std::to_string(m_size) + " bytes it had when opened"));
            }
            done += static_cast<std::uint64_t>(got);
        }
        pieces.push_back({r.offset, std::move(buffer)});
    }
    return RangePieces(std::move(pieces));
}

std::shared_ptr<RangeRead> FileRangeSource::read(std::vector<gltf::ByteRange> ranges) {
    // The optional can be dereferenced without a test, as every path through this class's
    // readNow() returns a value. The caller waits here for the disk.
    return std::make_shared<FinishedRangeRead>(*readNow(ranges));
}

MemoryRangeSource::MemoryRangeSource(gltf::SharedBytes bytes, std::string name)
    : m_bytes(std::move(bytes)), m_name(std::move(name)) {}

// Needs m_bytes to be set. The pieces are copies, so they stay valid after the source and its
// block are gone.
std::optional<RangePieces>
MemoryRangeSource::readNow(const std::vector<gltf::ByteRange>& ranges) const {
    if (auto error = checkRanges(ranges, m_bytes->size(), m_name)) {
        return RangePieces(failure(*error));
    }
    std::vector<gltf::FilePiece> pieces;
    pieces.reserve(ranges.size());
    for (const gltf::ByteRange& r : ranges) {
        pieces.push_back({r.offset, gltf::copyBytes(m_bytes->span().subspan(
                                        static_cast<std::size_t>(r.offset),
                                        static_cast<std::size_t>(r.length)))});
    }
    return RangePieces(std::move(pieces));
}

// As with the file source, readNow() gives a value on every path, be it pieces or a failure.
std::shared_ptr<RangeRead> MemoryRangeSource::read(std::vector<gltf::ByteRange> ranges) {
    return std::make_shared<FinishedRangeRead>(*readNow(ranges));
}

} // namespace flowlens
