/*
 * Bytes collect in a temporary file and later become a finished file behind a head that is known
 * only at the end. create() opens the file, append() extends it at its own file position, and
 * stageAs() comes last, since it may shift the contents. stageAs() first tries to insert the head
 * in place and name the same file; failing that, it writes a second file through copyTo(). m_size
 * is the count both routes rely on, so it has to match what the file holds.
 */
#include "platform/assets/gltf/SpoolFile.h"

#include "platform/assets/gltf/AtomicFile.h"
#include "platform/core/QuotedPath.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#include <sys/types.h>
#include <unistd.h>

namespace flowlens::gltf {

namespace {

// Reads errno, so it belongs directly after the failed call, before another call can change it.
std::string reason() {
    return std::strerror(errno);
}

// Shifts the file's bytes up by `size` in place, where the file system can (Linux); else false
// and the caller copies.
bool insertRangeAtStart(int fd, std::size_t size) {
#if defined(FALLOC_FL_INSERT_RANGE)
    // The kernel takes only lengths that are whole file system blocks and an offset inside the
    // file. A refusal changes nothing, so the caller can still copy.
    return ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(size)) == 0;
#else
    (void)fd;
    (void)size;
    return false;
#endif
}

} // namespace

// A short write advances `done` and the loop goes on from there; a signal before any byte was
// written (EINTR) just repeats the call. Empty `bytes` succeed without a write.
Status writeAllTo(int fd, std::span<const std::byte> bytes, const std::string& name) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure("cannot write " + name + ": " + reason());
        }
        done += static_cast<std::size_t>(put);
    }
    return Done{};
}

Result<std::unique_ptr<SpoolFile>> SpoolFile::create(const std::filesystem::path& folder) {
    // An empty folder is what a bare file name has as its parent; it means the current directory.
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    // 0644 like the files writeFileAtomically makes, since this one may become the bundle.
    int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
    const bool unnamed = fd >= 0;
    // These three errors concern the folder itself, so a named file would fail there too and the
    // first error is reported. Other errors lead to the named attempt.
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
        // The file system has no unnamed files: a named one, removed at once.
        const TemporaryFile named = createTemporaryBeside(dir / ".spool", O_RDWR, 0600);
        fd = named.fd;
        if (fd >= 0) {
            ::unlink(named.path.c_str());
        }
    }
    if (fd < 0) {
        return failure("cannot create a temporary file in " + quotedPath(dir) + ": " + reason());
    }
    // The object owns the descriptor from here on and closes it in its destructor.
    return std::unique_ptr<SpoolFile>(new SpoolFile(fd, dir, unnamed));
}

SpoolFile::~SpoolFile() {
    ::close(m_fd);
}

Status SpoolFile::append(std::span<const std::byte> bytes) {
    if (auto written = writeAllTo(m_fd, bytes, "a temporary file in " + quotedPath(m_folder));
        !written) {
        return written;
    }
    // Counted only once all bytes are written, as copyTo() reads exactly m_size bytes back.
    m_size += bytes.size();
    constexpr std::size_t kWriteBackStep = std::size_t(8) << 20;
    // Appending 3 MiB at a time, the third call reaches 9 MiB, asks for bytes 0 to 9 MiB and moves
    // the mark to 9 MiB; the next request comes at 18 MiB.
    if (m_size - m_writtenBack >= kWriteBackStep) {
        // A hint only: a failure shows in the final flush, if it matters.
        (void)::sync_file_range(m_fd, static_cast<off_t>(m_writtenBack),
                                static_cast<off_t>(m_size - m_writtenBack), SYNC_FILE_RANGE_WRITE);
        m_writtenBack = m_size;
    }
    return Done{};
}

Result<StagedFile> SpoolFile::stageAs(std::span<const std::byte> head,
                                      const std::filesystem::path& path) {
    const std::string name = quotedPath(path);
    bool inserted = false;
    // In-place insertion needs a file that can still be given a name, data to shift, and a head of
    // whole alignment units. A file system with larger blocks than kHeadAlignment may still
    // refuse, which leads to the copy.
    if (m_unnamed && m_size > 0 && head.size() % kHeadAlignment == 0 && !head.empty() &&
        insertRangeAtStart(m_fd, head.size())) {
        inserted = true;
        std::size_t done = 0;
        while (done < head.size()) {
            // pwrite fills the gap at explicit offsets, because the descriptor's own position is
            // behind the appended data.
            const ssize_t put =
                ::pwrite(m_fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                return failure("cannot write " + name + ": " + reason());
            }
            done += static_cast<std::size_t>(put);
        }
        // The head is now part of the file, so a copyTo() after failed naming has to cover it as
        // well.
        m_size += head.size();
        if (::fsync(m_fd) != 0) {
            return failure("cannot flush " + name + ": " + reason());
        }
        // The file gets a name beside the target, which it takes at commit.
        if (auto named = StagedFile::name(m_fd, path)) {
            return named;
        }
        // No way to name it (no /proc): copied below, head and all.
    }
    // After an insertion copyTo() already delivers the head; writing it here too would put it in
    // the file twice.
    const std::span<const std::byte> first = inserted ? std::span<const std::byte>() : head;
    return StagedFile::stage(path, [&](int fd, const std::string& target) -> Status {
        if (auto written = writeAllTo(fd, first, target); !written) {
            return written;
        }
        return copyTo(fd, target);
    });
}

// Reads through the offset `from`, not the descriptor's position, so the spool's append position
// stays put. The target's position advances with each copy.
Status SpoolFile::copyTo(int fd, const std::string& targetName) const {
    // In the kernel where the file systems allow it; otherwise through a buffer.
    loff_t from = 0;
    while (static_cast<std::size_t>(from) < m_size) {
        const ssize_t copied =
            ::copy_file_range(m_fd, &from, fd, nullptr, m_size - static_cast<std::size_t>(from), 0);
        if (copied > 0) {
            continue;
        }
        // Zero means end of file before m_size bytes were read; going on would loop forever.
        if (copied == 0) {
            return failure("cannot write " + targetName + ": its temporary data ended early");
        }
        if (errno == EINTR) {
            continue;
        }
        // These errors say that the kernel cannot copy between these two files, not that the disk
        // failed. The buffered loop takes over at `from`, so what was already copied is not
        // repeated, and it ends with `from` at m_size, which ends the outer loop too.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return failure("cannot write " + targetName + ": " + reason());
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
                return failure("cannot read back the temporary data of " + targetName + ": " +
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
