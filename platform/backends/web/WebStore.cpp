/*
 * Passes store operations on to the page for paths below the data folder and silently ignores
 * others; without OPFS no path counts as mirrored.
 */
#include "platform/backends/web/WebStore.h"

#include "platform/backends/web/WebJs.h"

#include <utility>

namespace flowlens::web {

WebStore::WebStore(std::string dataFolder)
    : m_dataFolder(std::move(dataFolder)), m_available(webJs().storeAvailable()) {}

// With the folder "/data", "/data/a" passes, while "/data/" and "/database/a" do not.
bool WebStore::mirrored(const std::string& path) const {
    return m_available && path.size() > m_dataFolder.size() + 1 &&
           path.compare(0, m_dataFolder.size(), m_dataFolder) == 0 &&
           path[m_dataFolder.size()] == '/';
}

void WebStore::persist(const std::string& path) const {
    if (mirrored(path)) {
        webJs().storePersist(path.c_str());
    }
}

bool WebStore::inStoreOnly(const std::string& path) const {
    return mirrored(path) && webJs().storeIsLazy(path.c_str());
}

void WebStore::remove(const std::string& path) const {
    if (mirrored(path)) {
        webJs().storeRemove(path.c_str());
    }
}

} // namespace flowlens::web
