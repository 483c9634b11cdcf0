#pragma once
// Reading a file of the browser store (OPFS) into memory, for the bundle loader: the page does
// not copy the store's bundles into its file system when it starts (a phone's store can be
// large), so a stored bundle's bytes are read from OPFS when it is loaded, straight into one
// buffer of the program's memory. A file that is in the page's file system (a download of this
// page) is read from there.
//
// Thread: the page's one thread; the read runs in the browser and is polled by isDone().
#include "platform/assets/BundleLoader.h"

#include <memory>
#include <optional>
#include <string>

namespace flowlens::web {

class WebStoreRead final : public FileBytesRequest {
public:
    // Starts reading `path` (a path in the page's file system, under the mirrored data folder).
    static std::shared_ptr<FileBytesRequest> start(const std::string& path);
    ~WebStoreRead() override;

    bool isDone() const override;
    Result<gltf::SharedBytes> takeBytes() override;

private:
    explicit WebStoreRead(std::string path);

    std::string m_path;
    int m_id = 0; // the browser's read, while it runs
    std::optional<Result<gltf::SharedBytes>> m_result;
};

} // namespace flowlens::web
