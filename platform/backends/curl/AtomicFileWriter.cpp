/*
 * Streams bytes into a temporary file and turns it into the target with a single rename. One round
 * is open(), optionally reserve(), a number of write() calls and then commit() or discard();
 * open() itself starts with discard(), so an object can serve several rounds. A failure text stays
 * in m_error, which blocks further writes and makes commit() drop the file, until the next open()
 * clears it. Every 16 MiB or so, write() also checks the free disk space and tells the write-back
 * helper how far the data reaches.
 */
#include "platform/backends/curl/AtomicFileWriter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace flowlens {

namespace {

constexpr const char* kTempPrefix = "download-";
constexpr const char* kTempSuffix = ".part";
// While the body arrives, the file is flushed to disk on a helper thread each time this much
// more has been written, so that the final flush before the rename has little left to do.
constexpr std::size_t kWriteBackStep = std::size_t(16) << 20;
// A body of unknown length (or longer than announced) is not allowed to fill the disk: the
// download fails once less than this would be left for everything else on it.
constexpr std::uint64_t kDiskReserveBytes = std::uint64_t(64) << 20;

std::string systemError(const std::string& what, const std::filesystem::path& path, int code) {
    return what + " " + path.string() + ": " + std::strerror(code);
}

// Returns nothing when the folder exists or could be made. An empty path counts as success:
// parent_path() gives one for a bare name such as model.bin, which means the current folder.
std::optional<std::string> makeFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return "Cannot create folder " + folder.string() + ": " + error.message();
    }
    // The overload with an error code keeps a failed lookup from throwing; it then counts as "not
    // a folder".
    if (!std::filesystem::is_directory(folder, error)) {
        return "Cannot create folder " + folder.string() + ": it is not a folder";
    }
    return std::nullopt;
}

void syncFolder(const std::filesystem::path& folder) {
    // Makes the rename itself durable. A failure here leaves a complete file in place, so it is
    // not reported.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

std::optional<std::string> AtomicFileWriter::open(const std::filesystem::path& target,
                                                  const std::filesystem::path& tempDir) {
    // Runs before the members are reset, while m_tempPath still names the file of an earlier
    // round.
    discard();
    m_error.clear();
    m_written = 0;
    m_writeBackMark = 0;
    m_target = target;
    // has_filename() is false for a path that ends in a slash, such as out/, which names a folder
    // and cannot be the destination of the rename.
    if (target.empty() || !target.has_filename()) {
        m_error = "Cannot write to \"" + target.string() + "\": not a file path";
        return m_error;
    }
    if (auto error = makeFolder(tempDir)) {
        m_error = *error;
        return m_error;
    }
    if (auto error = makeFolder(target.parent_path())) {
        m_error = *error;
        return m_error;
    }
    std::string pattern = (tempDir / (std::string(kTempPrefix) + "XXXXXX" + kTempSuffix)).string();
    // mkostemps() writes the characters it picks over the six X's, so it needs a writable,
    // zero-terminated copy. The suffix length (5 for ".part") tells it where the X's end.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemps(name.data(), int(std::strlen(kTempSuffix)), O_CLOEXEC);
    if (fd < 0) {
        m_error = systemError("Cannot create a temporary file in", tempDir, errno);
        return m_error;
    }
    m_fd = fd;
    m_tempPath = name.data();
    return std::nullopt;
}

bool AtomicFileWriter::write(const void* data, std::size_t size) {
    // An earlier error keeps its own text; the "no file is open" text is set only when there is
    // none.
    if (m_fd < 0 || !m_error.empty()) {
        if (m_error.empty()) {
            m_error = "Cannot write to " + m_target.string() + ": no file is open";
        }
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // The system may take fewer bytes than offered, so the loop goes on with the rest. Bytes taken
    // before a failure stay counted in m_written.
    while (size > 0) {
        ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_error = systemError("Cannot write", m_tempPath, errno);
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
        m_written += std::size_t(written);
    }
    // Both values are totals since open(). With pieces of 5 MiB this runs at 20 MiB and next at 40
    // MiB, the first totals at least 16 MiB past the mark.
    if (m_written - m_writeBackMark >= kWriteBackStep) {
        m_writeBackMark = m_written;
        struct statvfs disk {};
        // f_bavail counts blocks of f_frsize bytes that an unprivileged process may use. If the
        // query itself fails, the check is skipped and writing goes on.
        if (::fstatvfs(m_fd, &disk) == 0 &&
            std::uint64_t(disk.f_bavail) * disk.f_frsize < kDiskReserveBytes) {
            m_error = "Cannot write " + m_target.string() +
                      ": the disk is nearly full (less than 64 MB would be left)";
            return false;
        }
        // Made at the first step, so a file shorter than 16 MiB gets no helper.
        if (!m_writeBack) {
            try {
                m_writeBack = std::make_unique<FileWriteBack>(m_fd);
            } catch (const std::exception&) {
                // Without a helper thread the final fsync simply has more to do.
                return true;
            }
        }
        m_writeBack->advance(m_written);
    }
    return true;
}

std::optional<std::string> AtomicFileWriter::reserve(std::size_t size) {
    if (m_fd < 0 || size == 0) {
        return std::nullopt;
    }
    // KEEP_SIZE sets blocks aside without changing the file's length, so a body shorter than
    // announced does not end in a run of zeros.
    if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0) {
        int code = errno;
        // Other codes, such as the one from a file system that cannot preallocate, are passed
        // over: the blocks are then allocated as the data is written.
        if (code == ENOSPC || code == EFBIG) {
            m_error = systemError("Cannot make room for the download in", m_tempPath, code);
            return m_error;
        }
    }
    return std::nullopt;
}

void AtomicFileWriter::closeFile() {
    // The helper thread uses the descriptor, so it ends first.
    m_writeBack.reset();
    ::close(m_fd);
    m_fd = -1;
}

std::optional<std::string> AtomicFileWriter::commit() {
    if (m_fd < 0) {
        return m_error.empty() ? "Cannot write to " + m_target.string() + ": no file is open"
                               : m_error;
    }
    if (!m_error.empty()) {
        std::string error = m_error;
        discard();
        m_error = error;
        return m_error;
    }
    // The helper must be gone before the descriptor is closed below.
    m_writeBack.reset();
    // The data has to be on disk before the rename; otherwise a crash could leave the target's
    // name on a file with missing contents.
    if (::fsync(m_fd) != 0) {
        m_error = systemError("Cannot flush", m_tempPath, errno);
    }
    // The descriptor is closed even after a failed flush, and the earlier error text is the one
    // kept.
    if (::close(m_fd) != 0 && m_error.empty()) {
        m_error = systemError("Cannot close", m_tempPath, errno);
    }
    m_fd = -1;
    if (m_error.empty() && ::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        m_error = "Cannot move the download to " + m_target.string() + ": " + std::strerror(errno);
    }
    if (!m_error.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return m_error;
    }
    // The name no longer belongs to this object, so a later discard() must not unlink it.
    m_tempPath.clear();
    syncFolder(m_target.parent_path());
    return std::nullopt;
}

// Works in any state and may be repeated, since each half tests and clears its own member. After a
// commit() both are empty and the destructor has nothing to do. m_error is left alone, so the
// reason stays readable.
void AtomicFileWriter::discard() {
    if (m_fd >= 0) {
        closeFile();
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

} // namespace flowlens
