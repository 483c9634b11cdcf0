#pragma once
// SpoolFile: an unnamed temporary file that a writer appends to while it works and copies into
// its finished file at the end, so that data bigger than memory passes through the page cache
// instead of the heap (GlbStreamWriter's binary chunk).
//
// The file lives in a given folder (the finished file's, so that the copy stays on one file
// system and the kernel can do it) and has no name there: it disappears when the SpoolFile is
// destroyed, and a crash leaves nothing behind. Where the file system cannot make unnamed files,
// a named one is made and removed at once.
//
// Failures (no such folder, disk full, a write error) are results with a text naming the folder
// and the system's reason. Thread: one owner.
#include "platform/assets/gltf/AssetResult.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace flowlens::gltf {

class SpoolFile {
public:
    static AssetResult<std::unique_ptr<SpoolFile>> create(const std::filesystem::path& folder);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    AssetStatus append(std::span<const std::byte> bytes);
    std::size_t size() const { return m_size; }

    // Every byte appended so far, written to the open file `fd` at its current position.
    AssetStatus copyTo(int fd, const std::string& targetName) const;

private:
    SpoolFile(int fd, std::filesystem::path folder) : m_fd(fd), m_folder(std::move(folder)) {}

    int m_fd = -1;
    std::filesystem::path m_folder;
    std::size_t m_size = 0;
};

// Writes all of `bytes` to `fd`, retrying short writes; `name` (quoted) goes into the error.
AssetStatus writeAllTo(int fd, std::span<const std::byte> bytes, const std::string& name);

} // namespace flowlens::gltf
