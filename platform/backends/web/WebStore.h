#pragma once
// The persistent store of the web build: the data folder lives in the page's in-memory file
// system while the page runs and is mirrored into the Origin Private File System, so that it
// survives a reload. The page restores the mirror before the program starts, all but the bytes
// of the stored bundles: an empty file stands in for each, and the bundle loader reads it from
// OPFS (WebStoreRead) when it is loaded.
//
// Only finished files are mirrored: a file reaches OPFS whole or not at all (it is written
// under ".incoming/" and moved into place), and temporary download files never go there.
//
// Thread: the page's one thread. Failure: a mirror operation that fails is logged to the
// browser's console; the file stays usable in this page.
#include <string>

namespace flowlens::web {

class WebStore {
public:
    // `dataFolder` is the folder that is mirrored; paths outside it are left alone.
    explicit WebStore(std::string dataFolder);

    // Mirrors the finished file at `path` (called once it is complete and in place).
    void persist(const std::string& path) const;
    // Removes `path` from the mirror.
    void remove(const std::string& path) const;
    // False when the browser has no OPFS: the store then lasts as long as the page.
    bool available() const { return m_available; }
    // True for a stored file whose bytes are in OPFS only (an empty file stands in its place).
    bool inStoreOnly(const std::string& path) const;

private:
    bool mirrored(const std::string& path) const;

    std::string m_dataFolder;
    bool m_available = false;
};

} // namespace flowlens::web
