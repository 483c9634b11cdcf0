#pragma once
// Files on the machine's own file system (POSIX calls and std::filesystem).
//
// The persistent data folder is a setting given at construction; empty means the default,
// "$XDG_DATA_HOME/flowlens" or, without an absolute XDG_DATA_HOME, "$HOME/.local/share/flowlens".
// The constructor creates that folder if it can; when it cannot, the operations on paths inside
// it report the failure.
//
// Two flowlens on one data folder: the constructor takes an advisory lock (flock) on the data
// folder and holds it for the object's life. When another process holds it, this one uses the
// folder read-only: deleteFile, writeAtomically and moveFile refuse, and checkWritableFolder says
// why, so that the first one's downloads and saves are never disturbed.
//
// Thread: any thread; the object holds the data folder path and the lock's descriptor.
#include "platform/services/Files.h"

namespace flowlens {

class SystemFiles final : public Files {
public:
    explicit SystemFiles(std::string dataFolder = {});
    ~SystemFiles() override;
    SystemFiles(const SystemFiles&) = delete;
    SystemFiles& operator=(const SystemFiles&) = delete;

    // False when another process holds the data folder's lock: this one only reads it.
    bool ownsDataFolder() const { return m_readOnlyReason.empty(); }

    // The default data folder for these environment values (either may be null).
    static std::string defaultDataFolder(const char* xdgDataHome, const char* home);

    const std::string& persistentDataPath() const override { return m_dataFolder; }
    FolderListing listFiles(const std::string& folder) const override;
    bool exists(const std::string& path) const override;
    FileStatus deleteFile(const std::string& path) override;
    FileText readText(const std::string& path) const override;
    FileText readTextAtMost(const std::string& path, std::uint64_t maxBytes) const override;
    FileStatus createFolder(const std::string& path) override;
    FileStatus writeAtomically(const std::string& path, std::string_view content,
                               const std::string& tempFolder) override;
    FileStatus moveFile(const std::string& from, const std::string& to) override;
    FileStatus checkWritableFolder(const std::string& folder) const override;
    FileStatus checkOwnFolder(const std::string& folder) const override;

private:
    std::string m_dataFolder;
    int m_lockFd = -1;
    std::string m_readOnlyReason;
};

} // namespace flowlens
