/*
 * Delivers a file's bytes by one of two ways chosen in start(): a browser read that is polled by
 * number, or a read of the local file that is complete before start() returns. Either way the
 * outcome ends in m_result, which takeBytes() hands out. Wait for isDone() before taking the
 * bytes, and take them once.
 */
#include "platform/backends/web/WebStoreRead.h"

#include "platform/backends/web/WebJs.h"

#include <new>
#include <utility>

namespace flowlens::web {

WebStoreRead::WebStoreRead(std::string path) : m_path(std::move(path)) {}

std::shared_ptr<FileBytesRequest> WebStoreRead::start(const std::string& path) {
    std::shared_ptr<WebStoreRead> read(new WebStoreRead(path));
    if (flowlens_store_is_lazy(path.c_str()) != 0) {
        read->m_id = flowlens_store_read_start(path.c_str());
    } else {
        read->m_result = gltf::readWholeFile(path);
    }
    return read;
}

WebStoreRead::~WebStoreRead() {
    if (m_id != 0) {
        flowlens_store_read_release(m_id);
    }
}

bool WebStoreRead::isDone() const {
    return m_result.has_value() || flowlens_store_read_state(m_id) != 0;
}

gltf::AssetResult<gltf::SharedBytes> WebStoreRead::takeBytes() {
    if (!m_result && m_id != 0) {
        const int state = flowlens_store_read_state(m_id);
        if (state > 0) {
            // The buffer is as large as the whole file, so running out of memory is reported as a
            // failed asset instead of an exception to the loader.
            try {
                auto buffer = std::make_shared<gltf::ByteBuffer>(
                    static_cast<std::size_t>(flowlens_store_read_size(m_id)));
                flowlens_store_read_take(m_id, buffer->data());
                m_result = gltf::SharedBytes(std::move(buffer));
            } catch (const std::bad_alloc&) {
                m_result = gltf::assetError("not enough memory to read " + m_path);
            }
        } else if (state < 0) {
            m_result = gltf::assetError(takeJsText(flowlens_store_read_error(m_id)));
        }
        // The browser's read is released whatever its state, so a call made before isDone() gives
        // the read up and returns the error below.
        flowlens_store_read_release(m_id);
        m_id = 0;
    }
    if (!m_result) {
        return gltf::assetError("the read of " + m_path + " has not finished");
    }
    // The result is moved out to spare a copy, so a second call does not get the bytes again.
    return std::move(*m_result);
}

} // namespace flowlens::web
