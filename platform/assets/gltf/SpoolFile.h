#pragma once
// SpoolFile: an unnamed temporary file that a writer appends to while it works and that becomes
// its finished file at the end, so that data bigger than memory passes through the page cache
// instead of the heap (GlbStreamWriter's binary chunk).
//
// The file lives in a given folder (the finished file's) and has no name there until
// stageAs() gives it one: it disappears when the SpoolFile is destroyed unfinished, and a crash
// leaves nothing behind. Where the file system cannot make unnamed files, a named one (of an
// unpredictable name, see AtomicFile.h) is made and removed at once (stageAs() then copies it).
//
// Failures (no such folder, disk full, a write error) are results with a text naming the folder
// or the target and the system's reason. Thread: one owner.
#include "platform/assets/gltf/AtomicFile.h"
#include "platform/core/Result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace flowlens::gltf {

class SpoolFile {
public:
    static Result<std::unique_ptr<SpoolFile>> create(const std::filesystem::path& folder);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // A head given to stageAs() is a multiple of this long.
    static constexpr std::size_t kHeadAlignment = 4096;

    // Appends `bytes`; every few MiB, the kernel is asked to start writing the new data to disk,
    // so that the final flush has little left to wait for.
    Status append(std::span<const std::byte> bytes);
    std::size_t size() const { return m_size; }

    // Every byte appended so far, written to the open file `fd` at its current position.
    Status copyTo(int fd, const std::string& targetName) const;

    // Makes `head` (a multiple of kHeadAlignment long) followed by the appended bytes a file
    // staged beside `path`, which its commit() moves into place (an existing file stays as it
    // was until then, and on failure). Where the file system can, the head is inserted in front
    // of the data in this very file, which is flushed and given a temporary name: nothing is
    // copied. Otherwise a new file is written beside `path`. The spool is used up either way.
    Result<StagedFile> stageAs(std::span<const std::byte> head, const std::filesystem::path& path);

private:
    SpoolFile(int fd, std::filesystem::path folder, bool unnamed)
        : m_fd(fd), m_folder(std::move(folder)), m_unnamed(unnamed) {}

    int m_fd = -1;
    std::filesystem::path m_folder;
    bool m_unnamed = false; // an O_TMPFILE file, which can be given a name
    std::size_t m_size = 0;
    std::size_t m_writtenBack = 0; // bytes the kernel was asked to write to disk
};

// Writes all of `bytes` to `fd`, retrying short writes; `name` (quoted) goes into the error.
Status writeAllTo(int fd, std::span<const std::byte> bytes, const std::string& name);

} // namespace flowlens::gltf
