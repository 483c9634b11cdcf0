#include "platform/backends/system/SystemFiles.h"

#include "platform/services/ByteSize.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowlens {

namespace fs = std::filesystem;

namespace {

std::string systemError(int error) {
    return std::generic_category().message(error);
}

std::string failure(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + systemError(error);
}

// "/data//" becomes "/data". The root "/" becomes an empty string, so that appending "/name" still
// gives an absolute path.
std::string withoutTrailingSlash(std::string path) {
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string homeFolder(const char* home) {
    if (home && *home) {
        return home;
    }
    // No HOME (a service environment): the account's home from the user database.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return entry->pw_dir;
    }
    // With neither source the path is relative to the working folder: defaultDataFolder then gives
    // "./.local/share/flowlens".
    return ".";
}

// Closes a descriptor once, on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    // A copy would close the same number a second time, when it may already belong to another
    // file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    // Closes now and reports the error of close(), which for some file systems is where a failed
    // write shows.
    int close() {
        int rc = ::close(m_fd);
        // Cleared even when close() failed, because Linux has released the number by then; the
        // destructor must not close it again.
        m_fd = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Returns 0 or the errno of the failed write. One write() may take fewer bytes than asked: if it
// takes 4096 of 10000, the next round starts at byte 4096 with 5904 left. A call interrupted by a
// signal before it wrote anything is repeated.
int writeAll(int fd, std::string_view content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

std::string parentOf(const std::string& path) {
    std::string parent = fs::path(path).parent_path().string();
    // A bare file name has no parent part, and open() fails on an empty path, so the working
    // folder stands in.
    return parent.empty() ? "." : parent;
}

// Makes a rename durable: the new directory entry reaches the disk with the folder's metadata.
void syncFolder(const std::string& folder) {
    // Best effort: the rename has already taken effect, so a folder that cannot be opened or
    // synced is not reported as a failed write or move.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// "<folder> is a symbolic link to <target>" when the folder itself is a link, else empty.
std::string linkedFolder(const std::string& folder) {
    // With a trailing slash lstat would follow the link and describe its target.
    const std::string path = withoutTrailingSlash(folder);
    struct stat info {};
    // A folder that does not exist yet counts as not linked. The test concerns the last part of
    // the path; links among its parents are followed.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return {};
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return path + " is a symbolic link" + (ec ? "" : " to " + target.string());
}

// Why this process cannot make or remove files in `folder` (or, while it is missing, in the
// nearest folder above it, where it would be made): its permissions, or a file system mounted
// read-only. Empty when it can.
std::string unwritableFolder(const std::string& folder) {
    fs::path path = withoutTrailingSlash(folder);
    std::error_code ec;
    while (!path.empty() && !fs::exists(path, ec) && path != path.parent_path()) {
        path = path.parent_path();
    }
    if (path.empty() || ::access(path.c_str(), W_OK | X_OK) == 0) {
        return {};
    }
    return path.string() + " cannot be written (" + systemError(errno) +
           "); flowlens saves and deletes nothing there";
}

} // namespace

SystemFiles::SystemFiles(std::string dataFolder) {
    if (dataFolder.empty()) {
        dataFolder = defaultDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    }
    m_dataFolder = withoutTrailingSlash(std::move(dataFolder));
    std::error_code ignored;
    if (!m_dataFolder.empty()) {
        fs::create_directories(m_dataFolder, ignored);
    }
    // The lock goes with the descriptor: it ends when this object closes it or the process ends,
    // however it ends.
    m_lockFd = ::open(m_dataFolder.empty() ? "." : m_dataFolder.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // LOCK_NB makes a held lock show at once as EWOULDBLOCK instead of waiting. Other failures of
    // open or flock do not make this object read-only. A flock lock belongs to the open
    // descriptor, so a second SystemFiles on the same folder in this process is refused as well.
    if (m_lockFd >= 0 && ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        m_readOnlyReason = "Another flowlens is using the data folder " + m_dataFolder +
                           ": this one saves and deletes nothing there";
    }
}

SystemFiles::~SystemFiles() {
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

FileStatus SystemFiles::checkWritableFolder(const std::string& folder) const {
    if (!m_readOnlyReason.empty()) {
        return {m_readOnlyReason};
    }
    if (const std::string link = linkedFolder(folder); !link.empty()) {
        return {link + "; flowlens saves and deletes datasets only in a folder of its own"};
    }
    // Found out before a save begins: a download that could not be stored would have replaced
    // what is shown for nothing.
    if (std::string denied = unwritableFolder(folder); !denied.empty()) {
        return {std::move(denied)};
    }
    return {};
}

// Listing and loading are allowed without the lock, so m_readOnlyReason plays no part here.
FileStatus SystemFiles::checkOwnFolder(const std::string& folder) const {
    if (const std::string link = linkedFolder(folder); !link.empty()) {
        return {link + "; flowlens lists and loads datasets only from a folder of its own"};
    }
    return {};
}

// For example, "/srv/data/" as xdgDataHome gives "/srv/data/flowlens"; with null, "" or "srv/data"
// and the home "/home/user" the result is "/home/user/.local/share/flowlens".
std::string SystemFiles::defaultDataFolder(const char* xdgDataHome, const char* home) {
    // A relative XDG_DATA_HOME is invalid and is to be ignored.
    if (xdgDataHome && xdgDataHome[0] == '/') {
        return withoutTrailingSlash(xdgDataHome) + "/flowlens";
    }
    return withoutTrailingSlash(homeFolder(home)) + "/.local/share/flowlens";
}

FolderListing SystemFiles::listFiles(const std::string& folder) const {
    FolderListing listing;
    const auto failed = [&](int error) {
        listing.state = FolderState::Failed;
        listing.error =
            "Could not list the folder " + folder + ": " + std::system_category().message(error);
    };
    // readdir itself: the entry's type comes with its name, and a path is made only for the
    // regular files (a store of half a million files listed in half the time of
    // std::filesystem's iterator).
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) {
            listing.state = FolderState::Missing;
        } else {
            failed(errno);
        }
        return listing;
    }
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                failed(errno);
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path;
        path.reserve(prefix.size() + name.size());
        path.append(prefix).append(name);
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // A link counts as what it leads to, as std::filesystem::is_regular_file says.
            struct stat info {};
            regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        }
        if (regular) {
            listing.paths.push_back(std::move(path));
        }
    }
    ::closedir(dir);
    return listing;
}

bool SystemFiles::exists(const std::string& path) const {
    struct stat info {};
    // stat follows links: a link to a regular file counts as existing, a folder or a dangling link
    // does not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileStatus SystemFiles::deleteFile(const std::string& path) {
    if (!m_readOnlyReason.empty()) {
        return {m_readOnlyReason};
    }
    struct stat info {};
    // lstat looks at the link itself, so a link to a folder is not taken for a folder and unlink
    // removes the link, not its target. A file that is already gone counts as deleted.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return {failure("Could not delete", path, errno)};
    }
    if (S_ISDIR(info.st_mode)) {
        return {"Could not delete " + path + ": it is a folder"};
    }
    // ENOENT here means that someone else removed the file after the lstat above, which is the
    // wanted result too.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return {failure("Could not delete", path, errno)};
    }
    return {};
}

FileText SystemFiles::readText(const std::string& path) const {
    // A cap of 0 means no limit.
    return readTextAtMost(path, 0);
}

FileText SystemFiles::readTextAtMost(const std::string& path, std::uint64_t maxBytes) const {
    FileText result;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.error = failure("Could not read", path, errno);
        return result;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the answer concerns the file being read even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        result.error = failure("Could not read", path, errno);
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.error = "Could not read " + path + ": it is a folder";
        return result;
    }
    const std::string overCap =
        "Could not read " + path + ": it holds more than " + capSizeText(maxBytes);
    if (S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        // Refuses a large file before reading any of it. The cap is inclusive: with a cap of 100,
        // 100 bytes pass and 101 do not.
        if (maxBytes != 0 && size > maxBytes) {
            result.error = overCap;
            return result;
        }
        result.text.reserve(static_cast<std::size_t>(size));
    }
    // The cap is tested before a chunk is appended: with a cap of 100000, a first chunk of 65536
    // bytes is kept, and a second of 40000 would make 105536 and ends the read with an error and
    // no text.
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = failure("Could not read", path, errno);
            result.text.clear();
            return result;
        }
        if (got == 0) {
            break;
        }
        // A file that grows while it is read, or one without a size (a pipe), stops at the cap.
        if (maxBytes != 0 && result.text.size() + static_cast<std::size_t>(got) > maxBytes) {
            result.error = overCap;
            result.text.clear();
            result.text.shrink_to_fit();
            return result;
        }
        result.text.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

// An existing folder is a success, and missing parents are created too. The read-only reason is
// not consulted here; writeAtomically does that before it calls this.
FileStatus SystemFiles::createFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        return {"Could not create the folder " + path + ": " + ec.message()};
    }
    if (!fs::is_directory(path, ec)) {
        return {"Could not create the folder " + path + ": a file of that name exists"};
    }
    return {};
}

// Whoever opens the path meanwhile finds the old content or the complete new one, since rename
// swaps them in one step. That needs tempFolder on the same file system as the path; across file
// systems rename fails and the old file stays.
FileStatus SystemFiles::writeAtomically(const std::string& path, std::string_view content,
                                        const std::string& tempFolder) {
    if (!m_readOnlyReason.empty()) {
        return {m_readOnlyReason};
    }
    if (FileStatus folder = createFolder(tempFolder); !folder.ok()) {
        return folder;
    }
    std::string tempPath = withoutTrailingSlash(tempFolder) + "/.flowlens-write-XXXXXX";
    // mkostemp replaces the X's inside tempPath, so from here on the string holds the real name
    // that fail() and rename() need.
    FileDescriptor fd(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return {failure("Could not create a temporary file in", tempFolder, errno)};
    }

    // The message is built as the argument, so errno is read before unlink can change it.
    auto fail = [&](std::string text) {
        ::unlink(tempPath.c_str());
        return FileStatus{std::move(text)};
    };
    // mkstemp makes the file private to the owner; a stored file gets the usual permissions of a
    // data file. (Reading the umask would mean setting it, which races with other threads.)
    ::fchmod(fd.get(), 0644);
    if (int error = writeAll(fd.get(), content)) {
        return fail(failure("Could not write", tempPath, error));
    }
    // Has to come before the rename; otherwise a crash could leave the final name on a file whose
    // data had not reached the disk.
    if (::fsync(fd.get()) != 0) {
        return fail(failure("Could not write", tempPath, errno));
    }
    if (int error = fd.close()) {
        return fail(failure("Could not write", tempPath, error));
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        return fail(failure("Could not store", path, errno));
    }
    syncFolder(parentOf(path));
    return {};
}

// An existing file at the destination is replaced. Both paths must be on one file system, as
// rename does not copy.
FileStatus SystemFiles::moveFile(const std::string& from, const std::string& to) {
    if (!m_readOnlyReason.empty()) {
        return {m_readOnlyReason};
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return {"Could not move " + from + " to " + to + ": " + systemError(errno)};
    }
    syncFolder(parentOf(to));
    return {};
}

} // namespace flowlens
