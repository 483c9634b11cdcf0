#pragma once
// The asset-bundle service: opens dataset bundle files on a worker thread, decodes bundles held
// in memory, and downloads-and-decodes a bundle in one request.
//
// Requests are AsyncOperations for frame tasks to await. A request dropped by its owner before
// it completes is still finished by the worker, and its result is released there; nothing calls
// back into the owner.
//
// Thread: the public functions run on the frame thread; the work runs on one worker thread that
// the loader owns and joins when it is destroyed. Without threads (FLOWLENS_LOADS_ON_FRAME_THREAD)
// a file is opened on the frame thread in slices, as its request is polled, and a request
// dropped before it completes is simply not finished.
#include "platform/assets/AssetBundle.h"
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/services/HttpLimits.h"
#include "platform/services/HttpRequest.h"
#include "platform/services/HttpResult.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace flowlens {

class Http;

// Reading a file's bytes when that takes frames (the web build reads its browser store so).
class FileBytesRequest : public AsyncOperation {
public:
    // The file's bytes, or why they could not be read (a text naming the path); once, after
    // isDone().
    virtual Result<gltf::SharedBytes> takeBytes() = 0;
};
// Starts reading the file at `path`.
using FileBytesSource = std::function<std::shared_ptr<FileBytesRequest>(const std::string& path)>;

// Opening a bundle file: done when the file has been read and checked.
//
// Without a worker thread (FLOWLENS_LOADS_ON_FRAME_THREAD) the work is done by isDone(), which a
// frame task's wait polls once a frame: each call does at most about kSliceMilliseconds of it
// (reading the file, the checks, then one compressed view after the other), so that a large
// bundle loads over several frames and none of them is held up for long.
class BundleFileRequest : public AsyncOperation {
public:
    static constexpr double kSliceMilliseconds = 8.0;

    ~BundleFileRequest() override;
    bool isDone() const override;
    // The opened bundle, or nullptr (then errorText() says why). Valid once isDone().
    std::unique_ptr<AssetBundle> takeBundle() { return std::move(m_bundle); }
    const std::string& errorText() const { return m_error; }

private:
    friend class BundleLoader;
    struct Slices;
    void runSlice();
    void finish(Result<gltf::GltfDocument> document, const BundleComponentFactories& factories,
                const BundleLimits& limits);

    std::atomic<bool> m_done{false};
    std::unique_ptr<AssetBundle> m_bundle;
    std::string m_error;
    std::unique_ptr<Slices> m_slices; // the work still to do on the frame thread
};

// Downloading a bundle into memory and decoding it.
class BundleWebRequest : public AsyncOperation {
public:
    bool isDone() const override;
    // Success, ConnectionError, ProtocolError, or DataProcessingError when the body is not a
    // bundle this program can load. The body is decoded on the first call after completion.
    HttpResult result();
    const std::string& errorText();
    std::unique_ptr<AssetBundle> takeBundle();
    // The HTTP request underneath, for the progress shown while it runs.
    std::shared_ptr<const HttpRequest> httpRequest() const { return m_http; }

private:
    friend class BundleLoader;
    void decodeOnce();
    std::shared_ptr<HttpRequest> m_http;
    const BundleComponentFactories* m_factories = nullptr;
    BundleLimits m_limits;
    bool m_decoded = false;
    HttpResult m_result = HttpResult::InProgress;
    std::string m_error;
    std::unique_ptr<AssetBundle> m_bundle;
};

class BundleLoader {
public:
    explicit BundleLoader(BundleComponentFactories factories = {});
    ~BundleLoader();
    BundleLoader(const BundleLoader&) = delete;
    BundleLoader& operator=(const BundleLoader&) = delete;

    void setFactory(gltf::ComponentKind kind, BundleComponentFactory factory) {
        m_factories[kind] = std::move(factory);
    }
    const BundleComponentFactories& factories() const { return m_factories; }

    // What a bundle may cost to load (see BundleLimits); for the requests started afterwards.
    void setLimits(const BundleLimits& limits) { m_limits = limits; }
    const BundleLimits& limits() const { return m_limits; }

    // Where openFileAsync() reads files from when that takes frames; unset: at once, from the
    // file system. Only for a build that loads on the frame thread.
    void setFileSource(FileBytesSource source) { m_fileSource = std::move(source); }
    const FileBytesSource& fileSource() const { return m_fileSource; }

    std::shared_ptr<BundleFileRequest> openFileAsync(const std::string& path);
    // `limits` caps the body the server may send (see HttpLimits).
    std::shared_ptr<BundleWebRequest> requestBundle(Http& http, const std::string& url,
                                                    const HttpLimits& limits = {});
    // Decodes a bundle held in memory at once; nullptr with `error` set when it is not one.
    std::unique_ptr<AssetBundle> decode(gltf::SharedBytes bytes, std::string& error) const;

private:
    void run();

    BundleComponentFactories m_factories;
    BundleLimits m_limits;
    FileBytesSource m_fileSource;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace flowlens
