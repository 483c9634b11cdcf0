/*
 * Replaces files whole: the content goes to a temporary file beside the target, and a rename then
 * puts it in place, so that a reader opens either the old file or the new one. A StagedFile owns
 * the temporary name from stage() or name() until commit(); if it is dropped before that, its
 * destructor removes the name. The writeFileAtomically() overloads all end in stage() followed by
 * commit(). commitTogether() commits two staged files and undoes the first when the second cannot
 * be placed.
 */
#include "platform/assets/gltf/AtomicFile.h"

#include "platform/assets/gltf/SpoolFile.h"
#include "platform/core/QuotedPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace flowlens::gltf {

namespace {

// Must be called before anything else that may set errno, close() included.
std::string reason() {
    return std::strerror(errno);
}

// A name beside `target` that nobody can guess: "<target>.tmp-" and 64 random bits.
std::filesystem::path unpredictableNameBeside(const std::filesystem::path& target) {
    // One per name, not one per thread: the web build has no thread-local storage.
    std::random_device source;
    // Widened to 64 bits before the shift; shifting a 32-bit value by 32 would be undefined.
    const std::uint64_t bits = (std::uint64_t{source()} << 32) ^ source();
    // 16 hex digits and the terminating zero; the format pads with zeros, so every name has the
    // same length.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    std::filesystem::path name = target;
    name += std::string(".tmp-") + hex;
    return name;
}

// Another try with a new name when the name was taken; a planted file is left alone.
constexpr int kNameAttempts = 16;

// The rest of the open file `from`, written to `to` (`name`, quoted, goes into the error).
Status copyContent(int from, int to, const std::string& name) {
    std::vector<std::byte> buffer(std::size_t(1) << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        // A signal arrived before any byte was read; that is no error of the file, so the read is
        // repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return failure("cannot read " + name + ": " + reason());
        }
        // A read of 0 bytes is the end of the file.
        if (got == 0) {
            return Done{};
        }
        if (auto put =
                writeAllTo(to, std::span(buffer.data(), static_cast<std::size_t>(got)), name);
            !put) {
            return put;
        }
    }
}

} // namespace

// The file lies in the target's directory so that the later rename stays within one file system.
// O_EXCL makes the open fail on any existing name, a symbolic link included. On failure fd is
// negative and errno is that of the last open, which the caller reports.
TemporaryFile createTemporaryBeside(const std::filesystem::path& target, int access,
                                    unsigned mode) {
    TemporaryFile out;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        out.path = unpredictableNameBeside(target);
        out.fd = ::open(out.path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        // Only a taken name is worth another try; a missing directory, say, would fail the same
        // way under each name.
        if (out.fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    return out;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::move(other.m_temporary)) {
    // A moved-from path need not be empty, and a name left in it would make the other object's
    // destructor delete the file this one now owns.
    other.m_temporary.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file staged here so far is given up before the new one is taken over. Without the
        // test for self-assignment this would delete the object's own file.
        discard();
        m_target = std::move(other.m_target);
        m_temporary = std::move(other.m_temporary);
        other.m_temporary.clear();
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() {
    // An empty name means that nothing is owned: the object was never staged, was moved from, or
    // has been committed.
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

Result<StagedFile> StagedFile::stage(const std::filesystem::path& target, const FileFiller& fill) {
    const std::string name = quotedPath(target);
    // The mode is 0644 less the process's umask, whatever mode the file to be replaced has.
    const TemporaryFile file = createTemporaryBeside(target, O_WRONLY, 0644);
    const int fd = file.fd;
    if (fd < 0) {
        return failure("cannot create a temporary file beside " + name + ": " + reason());
    }
    StagedFile staged(target, file.path); // removes the file on every failure below
    if (auto filled = fill(fd, name); !filled) {
        ::close(fd);
        return failure(filled.error());
    }
    // Flushed before commit() can rename it; otherwise a power cut after the rename could leave
    // the target's name on content that never reached the disk.
    if (::fsync(fd) != 0) {
        // The text is built before close(), which may change errno.
        const std::string text = "cannot flush " + name + ": " + reason();
        ::close(fd);
        return failure(text);
    }
    // Some file systems report a failed write only at close, so the result counts. The descriptor
    // is not closed a second time.
    if (::close(fd) != 0) {
        return failure("cannot close " + name + ": " + reason());
    }
    return staged;
}

// Gives a directory entry to an open file that has none, by linking its entry under /proc/self/fd.
// AT_SYMLINK_FOLLOW makes the link go to the file itself instead of to the /proc entry. The file
// must be on the target's file system, as hard links do not cross. The descriptor is neither
// flushed nor closed here.
Result<StagedFile> StagedFile::name(int fd, const std::filesystem::path& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path temporary = unpredictableNameBeside(target);
        // The new name is never followed: a link planted there fails the call (EEXIST).
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return StagedFile(target, std::move(temporary));
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return failure("cannot name the temporary file beside " + quotedPath(target) + ": " + reason());
}

// On failure the temporary name is kept, so the caller may try again, or the destructor removes
// the file.
Status StagedFile::commit() {
    if (m_temporary.empty()) {
        return failure("cannot move a file to " + quotedPath(m_target) + ": it was not staged");
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        return failure("cannot move the finished file to " + quotedPath(m_target) + ": " +
                       reason());
    }
    m_temporary.clear();
    return Done{};
}

// The pair is not placed in one step: between the two renames a reader can find the new `first`
// beside the old `last`. On success the kept old version is removed when `kept` goes out of scope.
Status commitTogether(StagedFile& first, StagedFile& last) {
    // What `first` replaces is kept under a name of its own until `last` is in place: a second
    // name for the same file where the file system has them (nothing is copied, and nothing can
    // fail for want of space), else a copy.
    StagedFile kept;
    bool hadFile = true;
    {
        std::filesystem::path temporary;
        bool linked = false;
        for (int attempt = 0; attempt < kNameAttempts && !linked; ++attempt) {
            temporary = unpredictableNameBeside(first.target());
            // With flags of 0 a symbolic link at the target is itself given the second name, not
            // the file it points to.
            linked =
                ::linkat(AT_FDCWD, first.target().c_str(), AT_FDCWD, temporary.c_str(), 0) == 0;
            if (!linked && errno != EEXIST) {
                break;
            }
        }
        if (linked) {
            kept = StagedFile(first.target(), std::move(temporary));
        } else if (errno == ENOENT) {
            // There was no file to keep, so undoing the first commit means removing what it
            // placed.
            hadFile = false;
        } else {
            // The way for file systems that refuse hard links. O_NOFOLLOW makes a symbolic link
            // fail here instead of having its target copied.
            const int fd = ::open(first.target().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                return failure("cannot keep " + quotedPath(first.target()) +
                               " until its new version is in place: " + reason());
            }
            auto copy = StagedFile::stage(first.target(), [&](int out, const std::string& name) {
                return copyContent(fd, out, name);
            });
            ::close(fd);
            if (!copy) {
                return failure(copy.error());
            }
            kept = std::move(copy).value();
        }
    }
    // If this fails the old file is still in place, and `kept` removes only its spare name.
    if (auto placed = first.commit(); !placed) {
        return placed;
    }
    if (auto placed = last.commit(); !placed) {
        // `first` goes back to what it was.
        const bool restored =
            hadFile ? static_cast<bool>(kept.commit()) : ::unlink(first.target().c_str()) == 0;
        if (!restored) {
            const std::string text =
                placed.error() + "; and " + quotedPath(first.target()) +
                " could not be put back as it was" +
                (hadFile ? ": it is kept as " + quotedPath(kept.temporary()) : "");
            kept.m_temporary.clear(); // stays on disk, as the text says
            return failure(text);
        }
        return placed;
    }
    return Done{};
}

Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    return writeFileAtomically(path, std::span<const std::span<const std::byte>>(&bytes, 1));
}

Status writeFileAtomically(const std::filesystem::path& path,
                           std::span<const std::span<const std::byte>> parts) {
    // The parts are written in order, one straight after the other, with nothing between them.
    return writeFileAtomically(path, [&](int fd, const std::string& name) -> Status {
        for (const std::span<const std::byte> bytes : parts) {
            if (auto written = writeAllTo(fd, bytes, name); !written) {
                return written;
            }
        }
        return Done{};
    });
}

Status writeFileAtomically(const std::filesystem::path& path, const FileFiller& fill) {
    // If commit() fails, the StagedFile is destroyed with its name still set, and that removes the
    // temporary file.
    return TRY(StagedFile::stage(path, fill)).commit();
}

Status writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    return writeFileAtomically(path,
                               std::as_bytes(std::span<const char>(text.data(), text.size())));
}

} // namespace flowlens::gltf
