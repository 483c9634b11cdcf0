#pragma once
// ByteBuffer: one block of bytes read from a file (or built by a tool), shared by everything
// that refers into it.
//
// A decoded bundle keeps the whole file in ONE ByteBuffer; meshes, images and accessors refer to
// ranges of it (AccessorView, ByteView) and hold a SharedBytes, so the bytes live as long as the
// last view and are never copied. The storage is allocated uninitialised and aligned to 16
// bytes, so that 4-byte-aligned offsets inside it are aligned for floats.
//
// Thread: immutable once shared; reading from several threads is safe.
#include "platform/core/Result.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace flowlens::gltf {

class ByteBuffer {
public:
    // A buffer of `size` bytes with undefined contents, to be filled through data() before it
    // is shared. Throws std::bad_alloc when the memory cannot be had.
    explicit ByteBuffer(std::size_t size);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::byte* data() { return m_data.get(); }
    const std::byte* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    std::span<const std::byte> span() const { return {m_data.get(), m_size}; }

private:
    struct AlignedDelete {
        void operator()(std::byte* p) const;
    };
    std::unique_ptr<std::byte, AlignedDelete> m_data;
    std::size_t m_size = 0;
};

using SharedBytes = std::shared_ptr<const ByteBuffer>;

// A copy of `bytes` in a new shared buffer (for tests and tools that build data in memory).
SharedBytes copyBytes(std::span<const std::byte> bytes);

// 4 GiB, or what a 32-bit size can count (WebAssembly).
inline constexpr std::size_t kMaxWholeFileSize =
    static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(1) << 32, SIZE_MAX));

// Reads the whole file at `path` into a new buffer with one read loop (no second copy).
// Fails with a text naming the path and the system's reason (missing, not a regular file,
// unreadable, shorter than its size, larger than `maxSize`).
Result<SharedBytes> readWholeFile(const std::filesystem::path& path,
                                  std::size_t maxSize = kMaxWholeFileSize);

// A contiguous range of a shared buffer (an embedded image, for instance).
struct ByteView {
    SharedBytes bytes;
    std::size_t offset = 0;
    std::size_t size = 0;

    std::span<const std::byte> span() const {
        return bytes ? std::span<const std::byte>(bytes->data() + offset, size)
                     : std::span<const std::byte>();
    }
};

} // namespace flowlens::gltf
