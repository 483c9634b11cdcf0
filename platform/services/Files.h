#pragma once
// The file system as the app sees it: its persistent data folder and whole-file operations.
//
// Paths are plain std::string values, absolute or relative to the working directory, that
// components build by concatenation ("<data folder>/assetbundles/<name>"). Nothing here
// interprets or rewrites them; a caller that puts outside text into a path checks that text
// first (see the catalogue's name checks).
//
// Thread: an implementation may be called from any thread; calls do not share state beyond the
// file system itself. Failure: every operation returns a result with a clear text naming the path
// and the cause; nothing throws.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

// The outcome of an operation that gives nothing back but success.
struct FileStatus {
    std::string error;
    bool ok() const { return error.empty(); }
};

struct FileText {
    std::string text;
    std::string error;
    bool ok() const { return error.empty(); }
};

enum class FolderState { Listed, Missing, Failed };

struct FolderListing {
    // Full paths of the folder's regular files (links to regular files count), in the order the
    // file system lists them.
    std::vector<std::string> paths;
    // Missing: no such folder (paths empty, no error text). Failed: it could not be read (`error`).
    FolderState state = FolderState::Listed;
    std::string error;
    bool ok() const { return state == FolderState::Listed; }
};

class Files {
public:
    virtual ~Files() = default;

    // The app's own folder for data that outlives a run, without a trailing "/".
    virtual const std::string& persistentDataPath() const = 0;
    virtual FolderListing listFiles(const std::string& folder) const = 0;
    // True when the path names a regular file (or a link to one); false for a folder.
    virtual bool exists(const std::string& path) const = 0;
    // Deletes a file. A missing file is no error; a folder, or a file that cannot be removed, is.
    virtual FileStatus deleteFile(const std::string& path) = 0;
    // The whole content as bytes.
    virtual FileText readText(const std::string& path) const = 0;
    // The whole content, or an error when it holds more than `maxBytes` (then nothing is read
    // beyond the cap, and the text is empty); 0 is no cap.
    virtual FileText readTextAtMost(const std::string& path, std::uint64_t maxBytes) const = 0;
    // Creates the folder and its missing parents; an existing folder is no error.
    virtual FileStatus createFolder(const std::string& path) = 0;
    // Writes `content` to a new file in `tempFolder` (created if missing), flushes it to the disk
    // and renames it over `path`, so that `path` holds either its old content or all of the new
    // one, never a part. The temp folder must be on the file system of `path`. On failure the
    // temp file is removed and `path` is unchanged.
    virtual FileStatus writeAtomically(const std::string& path, std::string_view content,
                                       const std::string& tempFolder) = 0;
    // Renames a finished file into place (atomic on one file system), replacing `to`.
    virtual FileStatus moveFile(const std::string& from, const std::string& to) = 0;
    // Whether the app may save into and delete from `folder`, a folder of its data folder: an
    // error text when another flowlens uses the data folder (this one then only reads it), or
    // when `folder` is a symbolic link (what is written or deleted there would be somewhere
    // else), or when it cannot be written (its permissions, a read-only file system). A missing
    // folder is fine where the folder above it can take it: the app makes it.
    virtual FileStatus checkWritableFolder(const std::string& folder) const = 0;
    // Whether the app may list and read `folder`, a folder of its data folder: an error text when
    // it is a symbolic link (what it lists or loads there would come from somewhere else). A
    // missing folder is fine.
    virtual FileStatus checkOwnFolder(const std::string& folder) const = 0;
};

} // namespace flowlens
