/*
 * Runs an operation on the page's local files first and changes the store only after it succeeded,
 * so that the mirror gets no change the local files refused. Reads, listings and folder checks go
 * to the local files alone. The caller gets the local status; a failing mirror step does not show
 * in it.
 */
#include "platform/backends/web/WebFiles.h"

#include <utility>

namespace flowlens::web {

WebFiles::WebFiles(std::string dataFolder, const WebStore& store)
    : m_files(std::move(dataFolder)), m_store(store) {}

FolderListing WebFiles::listFiles(const std::string& folder) const {
    return m_files.listFiles(folder);
}

bool WebFiles::exists(const std::string& path) const {
    return m_files.exists(path);
}

FileStatus WebFiles::deleteFile(const std::string& path) {
    FileStatus status = m_files.deleteFile(path);
    if (status.ok()) {
        m_store.remove(path);
    }
    return status;
}

FileText WebFiles::readText(const std::string& path) const {
    return m_files.readText(path);
}

FileText WebFiles::readTextAtMost(const std::string& path, std::uint64_t maxBytes) const {
    return m_files.readTextAtMost(path, maxBytes);
}

FileStatus WebFiles::createFolder(const std::string& path) {
    // Folders reach the mirror with the first file in them.
    return m_files.createFolder(path);
}

// Only the finished file at `path` is handed to the store; `tempFolder` serves the local write and
// is not mentioned to it.
FileStatus WebFiles::writeAtomically(const std::string& path, std::string_view content,
                                     const std::string& tempFolder) {
    FileStatus status = m_files.writeAtomically(path, content, tempFolder);
    if (status.ok()) {
        m_store.persist(path);
    }
    return status;
}

FileStatus WebFiles::moveFile(const std::string& from, const std::string& to) {
    if (m_store.inStoreOnly(from)) {
        // Its stand-in is empty: moving it would store an empty file at `to`.
        return FileStatus{"Cannot move " + from + ": its bytes are in the browser store only"};
    }
    FileStatus status = m_files.moveFile(from, to);
    if (status.ok()) {
        // The store's interface has no move, so the old entry is removed and the file is mirrored
        // again from its new place. With `from` outside the data folder, the removal does nothing
        // and the new copy is still stored.
        m_store.remove(from);
        m_store.persist(to);
    }
    return status;
}

FileStatus WebFiles::checkWritableFolder(const std::string& folder) const {
    return m_files.checkWritableFolder(folder);
}

FileStatus WebFiles::checkOwnFolder(const std::string& folder) const {
    return m_files.checkOwnFolder(folder);
}

} // namespace flowlens::web
