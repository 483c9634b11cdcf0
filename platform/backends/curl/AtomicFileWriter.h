#pragma once
// Writes a file so that it appears at its target path complete or not at all.
//
// The bytes go to a new, uniquely named file in a temporary folder; commit() flushes them to
// disk and renames the file onto the target (replacing any file there in one step), discard()
// or the destructor removes it. The temporary folder must be on the target's file system, or
// the rename fails (and commit() reports it).
//
// Thread: one object is used by one thread at a time.
// Failure: every operation reports a text naming the file and the system's reason; after a
// failed write the writer stays failed and commit() refuses.
#include "platform/backends/curl/FileWriteBack.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace flowlens {

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates `tempDir` and the folder of `target` if they are missing and opens a new temporary
    // file in `tempDir`. Returns an error text on failure.
    std::optional<std::string> open(const std::filesystem::path& target,
                                    const std::filesystem::path& tempDir);
    // Allocates disk space for `size` bytes up front (fewer, larger extents; a full disk is
    // reported before the body arrives). Only a lack of space is an error.
    std::optional<std::string> reserve(std::size_t size);
    // Appends `size` bytes. False on failure; error() then tells why.
    bool write(const void* data, std::size_t size);
    // Flushes the file to disk, closes it and renames it onto the target. On failure the
    // temporary file is removed and the target left as it was.
    std::optional<std::string> commit();
    // Closes and removes the temporary file, if one is open.
    void discard();

    bool isOpen() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }
    const std::filesystem::path& tempPath() const { return m_tempPath; }
    std::size_t bytesWritten() const { return m_written; }

private:
    void closeFile();

    int m_fd = -1;
    std::filesystem::path m_target;
    std::filesystem::path m_tempPath;
    std::string m_error;
    std::size_t m_written = 0;
    std::size_t m_writeBackMark = 0;
    std::unique_ptr<FileWriteBack> m_writeBack;
};

} // namespace flowlens
