#pragma once
// Writing a file so that it is either complete or absent: the bytes go to a temporary file in the
// same folder, which is flushed and then renamed over the target. A failure removes the
// temporary file and leaves an existing target as it was.
//
// Temporary names are unpredictable ("<target>.tmp-" and 16 random hex digits) and made with
// O_CREAT | O_EXCL | O_NOFOLLOW: whatever another user planted in the folder (a link to one of
// the user's files, a file) is never opened, written through or moved into the target's place.
//
// Thread: safe for different targets; two writers of the same target leave one complete file.
#include "platform/core/Result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace flowlens::gltf {

Status writeFileAtomically(const std::filesystem::path& path, std::span<const std::byte> bytes);
Status writeFileAtomically(const std::filesystem::path& path, std::string_view text);
// The parts one after the other, as one file (no joined copy in memory).
Status writeFileAtomically(const std::filesystem::path& path,
                           std::span<const std::span<const std::byte>> parts);
// Whatever `fill` writes to the open temporary file `fd` (its error text, which should name the
// target `name` as given, quoted, fails the write and removes the temporary file).
using FileFiller = std::function<Status(int fd, const std::string& name)>;
Status writeFileAtomically(const std::filesystem::path& path, const FileFiller& fill);

// A new file beside `target` under an unpredictable name, made as above with `access`
// (O_WRONLY or O_RDWR) and `mode`; fd -1 with errno set when none could be made. The caller
// owns the descriptor and the name.
struct TemporaryFile {
    int fd = -1;
    std::filesystem::path path;
};
TemporaryFile createTemporaryBeside(const std::filesystem::path& target, int access, unsigned mode);

// A finished file, flushed to disk, waiting beside its target under a temporary name until
// commit() gives it the target's name. Destroyed (or moved from) uncommitted, it is removed: the
// target stays as it was. writeFileAtomically() is stage() and commit() in one; two staged files
// go into place together with commitTogether().
//
// Thread: one owner.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // What `fill` writes, in a new temporary file beside `target`.
    static Result<StagedFile> stage(const std::filesystem::path& target, const FileFiller& fill);
    // The open, flushed file `fd` that has no name yet (O_TMPFILE), given a temporary one beside
    // `target`; fails where the system cannot name it (no /proc).
    static Result<StagedFile> name(int fd, const std::filesystem::path& target);

    const std::filesystem::path& target() const { return m_target; }
    // The temporary name; empty once committed or for a StagedFile that holds none.
    const std::filesystem::path& temporary() const { return m_temporary; }

    // Moves the file to its target's name, replacing whatever is there (atomically).
    Status commit();

private:
    friend Status commitTogether(StagedFile& first, StagedFile& last);
    StagedFile(std::filesystem::path target, std::filesystem::path temporary)
        : m_target(std::move(target)), m_temporary(std::move(temporary)) {}
    void discard();

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
};

// Moves `first` and then `last` into place as one change: when `last` cannot take its place,
// `first`'s target gets back what it held before (or is removed when it held nothing), and both
// stay as they were. For a bundle and its description: the description goes first, so that a
// bundle is never seen without the description that belongs to it.
Status commitTogether(StagedFile& first, StagedFile& last);

} // namespace flowlens::gltf
