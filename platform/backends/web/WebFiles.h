#pragma once
// Files for the web build: the operations of SystemFiles on the page's in-memory file system,
// with every finished change mirrored into the browser's persistent store (WebStore).
//
// Thread: the page's one thread.
#include "platform/backends/system/SystemFiles.h"
#include "platform/backends/web/WebStore.h"
#include "platform/services/Files.h"

namespace flowlens::web {

class WebFiles final : public Files {
public:
    WebFiles(std::string dataFolder, const WebStore& store);

    const std::string& persistentDataPath() const override { return m_files.persistentDataPath(); }
    FolderListing listFiles(const std::string& folder) const override;
    bool exists(const std::string& path) const override;
    FileStatus deleteFile(const std::string& path) override;
    FileText readText(const std::string& path) const override;
    FileStatus createFolder(const std::string& path) override;
    FileStatus writeAtomically(const std::string& path, std::string_view content,
                               const std::string& tempFolder) override;
    FileStatus moveFile(const std::string& from, const std::string& to) override;
    FileStatus checkWritableFolder(const std::string& folder) const override;

private:
    SystemFiles m_files;
    const WebStore& m_store;
};

} // namespace flowlens::web
