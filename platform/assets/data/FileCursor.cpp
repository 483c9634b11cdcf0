/*
 * Serves bytes from a file descriptor or from a span in memory through one window, the bytes m_at
 * up to m_end of m_buffer, whose first byte lies at offset m_bufferStart. get() and peek() take
 * from the window and call refill() when it is used up; skip() moves within it or empties it at a
 * new start. Refills from a file go through readAt(), which leaves window and place alone, so
 * reads at other offsets can be mixed in freely.
 */
#include "platform/assets/data/FileCursor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowlens::data {

namespace {
constexpr std::size_t kBufferSize = std::size_t(64) << 10;
}

Result<std::unique_ptr<FileCursor>> FileCursor::open(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return failure("cannot open \"" + path.string() + "\": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Appended piece by piece: GCC 12's -Wrestrict misreads "\"" + std::string&& in Release.
        std::string text = "\"";
        text += path.string();
        text += "\" is not a regular file";
        return failure(text);
    }
    return std::unique_ptr<FileCursor>(
        new FileCursor(fd, static_cast<std::uint64_t>(info.st_size)));
}

FileCursor::FileCursor(int fd, std::uint64_t size)
    : m_fd(fd), m_size(size), m_buffer(kBufferSize) {}

FileCursor::FileCursor(std::span<const std::byte> bytes) : m_bytes(bytes), m_size(bytes.size()) {}

FileCursor::~FileCursor() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::size_t FileCursor::readAt(std::uint64_t offset, std::span<std::byte> out) const {
    if (offset >= m_size) {
        return 0;
    }
    // The check above keeps the subtraction from wrapping; at size 100, offset 90 with room for 64
    // gives 10.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
    if (m_fd < 0) {
        std::memcpy(out.data(), m_bytes.data() + offset, wanted);
        return wanted;
    }
    std::size_t done = 0;
    // pread may deliver less than asked, so it is repeated until the clamped amount is there.
    while (done < wanted) {
        const ssize_t got =
            ::pread(m_fd, out.data() + done, wanted - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file has shrunk since it was opened; this and an error both end in a
        // short count.
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool FileCursor::refill() {
    // Callers come here only with the window used up, so its end is the next unread offset.
    const std::uint64_t next = m_bufferStart + m_end;
    if (next >= m_size) {
        m_bufferStart = next;
        m_at = m_end = 0;
        return false;
    }
    if (m_fd < 0) {
        // From memory: the "buffer" is the rest of the bytes.
        m_buffer.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(next),
                        m_bytes.begin() + static_cast<std::ptrdiff_t>(
                                              std::min<std::uint64_t>(m_size, next + kBufferSize)));
        m_bufferStart = next;
        m_at = 0;
        m_end = m_buffer.size();
        return m_end > 0;
    }
    m_bufferStart = next;
    m_at = 0;
    m_end = readAt(next, m_buffer);
    return m_end > 0;
}

void FileCursor::skip(std::uint64_t count) {
    const std::size_t inBuffer = m_end - m_at;
    if (count <= inBuffer) {
        m_at += static_cast<std::size_t>(count);
        return;
    }
    const std::uint64_t target = std::min(m_size, offset() + count);
    // An empty buffer that starts at the target: the next get() reads from there.
    m_bufferStart = target;
    m_at = m_end = 0;
}

} // namespace flowlens::data
