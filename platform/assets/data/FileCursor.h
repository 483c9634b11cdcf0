#pragma once
// FileCursor: reading a file (or bytes in memory) forward a byte at a time through a small
// buffer, with skips and reads at any offset beside it; for the checks that look over a file's
// structure before a library reads it (VtkXmlCheck, VtkLegacyCheck) without holding the file.
//
// Failure: open() fails with a text naming the file; a read error later reads as the end of the
// file. Thread: one owner.
#include "platform/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace flowlens::data {

class FileCursor {
public:
    // A regular file (a folder, a device or a FIFO is refused; it is opened without blocking).
    static Result<std::unique_ptr<FileCursor>> open(const std::filesystem::path& path);
    // Bytes that outlive the cursor.
    explicit FileCursor(std::span<const std::byte> bytes);
    ~FileCursor();
    FileCursor(const FileCursor&) = delete;
    FileCursor& operator=(const FileCursor&) = delete;

    std::uint64_t size() const { return m_size; }
    // The offset of the next byte get() gives.
    std::uint64_t offset() const { return m_bufferStart + m_at; }
    bool atEnd() { return peek() < 0; }

    // The next byte (0..255), or -1 at the end.
    int get() {
        if (m_at == m_end && !refill()) {
            return -1;
        }
        return static_cast<int>(m_buffer[m_at++]);
    }
    int peek() {
        if (m_at == m_end && !refill()) {
            return -1;
        }
        return static_cast<int>(m_buffer[m_at]);
    }
    // Moves on by `count` bytes (to the end at most).
    void skip(std::uint64_t count);
    // Up to out.size() bytes at `offset`, whatever the cursor's place; the number read.
    std::size_t readAt(std::uint64_t offset, std::span<std::byte> out) const;

private:
    FileCursor(int fd, std::uint64_t size);
    bool refill();

    int m_fd = -1;
    std::span<const std::byte> m_bytes; // when reading from memory
    std::uint64_t m_size = 0;
    std::vector<std::byte> m_buffer;
    std::uint64_t m_bufferStart = 0;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
};

} // namespace flowlens::data
