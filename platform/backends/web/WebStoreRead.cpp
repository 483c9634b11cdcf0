/*
 * Reads one stored file, either at once from the in-memory file system or through a read in the
 * browser. start() picks the way, isDone() polls it, and takeBytes() copies the bytes into one
 * buffer and gives the browser's id back.
 */
#include "platform/backends/web/WebStoreRead.h"

#include "platform/backends/web/WebJs.h"

#include <new>
#include <utility>

namespace flowlens::web {

WebStoreRead::WebStoreRead(std::string path) : m_path(std::move(path)) {}

std::shared_ptr<FileBytesRequest> WebStoreRead::start(const std::string& path) {
    // The constructor is private, which std::make_shared could not call.
    std::shared_ptr<WebStoreRead> read(new WebStoreRead(path));
    if (webJs().storeIsLazy(path.c_str())) {
        read->m_id = webJs().storeReadStart(path.c_str());
    } else {
        read->m_result = gltf::readWholeFile(path);
    }
    return read;
}

WebStoreRead::~WebStoreRead() {
    if (m_id != 0) {
        webJs().storeReadRelease(m_id);
    }
}

bool WebStoreRead::isDone() const {
    return m_result.has_value() || webJs().storeReadState(m_id) != 0;
}

Result<gltf::SharedBytes> WebStoreRead::takeBytes() {
    // Call this after isDone(): the id is released whatever the state, so an early call ends the
    // read with a failure. The result is moved out, so take it once.
    if (!m_result && m_id != 0) {
        const int state = webJs().storeReadState(m_id);
        if (state > 0) {
            try {
                auto buffer = std::make_shared<gltf::ByteBuffer>(
                    static_cast<std::size_t>(webJs().storeReadSize(m_id)));
                webJs().storeReadTake(m_id, buffer->data());
                m_result = gltf::SharedBytes(std::move(buffer));
            } catch (const std::bad_alloc&) {
                m_result = failure("not enough memory to read " + m_path);
            }
        } else if (state < 0) {
            m_result = failure(webJs().storeReadError(m_id));
        }
        webJs().storeReadRelease(m_id);
        m_id = 0;
    }
    if (!m_result) {
        return failure("the read of " + m_path + " has not finished");
    }
    return std::move(*m_result);
}

} // namespace flowlens::web
