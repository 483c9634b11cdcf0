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
#include "platform/assets/RangeSource.h"
#include "platform/assets/StepStream.h"
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/services/HttpLimits.h"
#include "platform/services/HttpRequest.h"
#include "platform/services/HttpResult.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace flowlens {

class BundleLoader;
class Http;
class HttpRangeSource;
class SteppedOpenRequest;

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

// Downloading a bundle to view it (BundleLoader::requestBundleByRanges): a large bundle with the
// step index on a server that answers range requests is read a time step at a time (the
// bundle's StepStream goes on reading after the request is done); any other bundle is downloaded
// whole into memory and decoded, as BundleWebRequest does. The first request asks for the file's
// head with a range: its answer tells which it is (a server that ignores ranges sends the whole
// file, which is then simply the download). A file that changes on the server while its head is
// read is read again from the start (at most three times).
class BundleRangeRequest : public AsyncOperation {
public:
    bool isDone() const override;
    // As BundleWebRequest's.
    HttpResult result() const { return m_result; }
    const std::string& errorText() const { return m_error; }
    std::unique_ptr<AssetBundle> takeBundle() { return std::move(m_bundle); }
    // The request under way, for the progress shown while it runs.
    std::shared_ptr<const HttpRequest> httpRequest() const { return m_transfer; }
    // Whether the bundle is read a step at a time (its steps() stream goes on).
    bool byRanges() const { return m_byRanges; }
    // For a request made by reopenByRanges(): the head of the file as it is now, and the
    // source that reads its steps.
    std::shared_ptr<gltf::GlbHead> takeHead() { return std::move(m_head); }
    std::shared_ptr<RangeSource> source() const;

private:
    friend class BundleLoader;
    enum class Stage { First, Whole, Stepped, Done };
    void advance();
    void startFirst();
    void startWhole();
    void decode(const std::vector<std::byte>& body);
    void fail(HttpResult result, std::string error);

    BundleLoader* m_loader = nullptr;
    Http* m_http = nullptr;
    std::string m_url;
    HttpLimits m_limits;
    Stage m_stage = Stage::First;
    int m_attempts = 0;
    std::shared_ptr<HttpRequest> m_transfer;
    std::shared_ptr<HttpRangeSource> m_source;
    std::shared_ptr<SteppedOpenRequest> m_open;
    HttpResult m_result = HttpResult::InProgress;
    std::string m_error;
    std::unique_ptr<AssetBundle> m_bundle;
    bool m_byRanges = false;
    bool m_headOnly = false;
    std::shared_ptr<gltf::GlbHead> m_head;
};

// Work run on the loader's worker (or, without one, on the frame thread when first polled).
class WorkerJob : public AsyncOperation {
public:
    bool isDone() const override;

private:
    friend class BundleLoader;
    std::function<void()> m_work; // frame-thread builds: still to run
    std::atomic<bool> m_done{false};
};

// Opening a bundle to read it a time step at a time (BundleLoader::openStepped): done when the
// bundle is made from the head (takeBundle()), when it is to be read whole instead (readWhole():
// a file below BundleLimits::readByStepsFromBytes, one without the index, or one whose head
// cannot be read, whose error the whole read then gives), or with an error (errorText()).
// The reads run as the request is polled, on the frame thread.
class SteppedOpenRequest : public AsyncOperation {
public:
    bool isDone() const override;
    bool readWhole() const { return m_whole; }
    std::unique_ptr<AssetBundle> takeBundle() { return std::move(m_bundle); }
    // The head alone, for a request that makes no bundle (a stream starting over).
    std::shared_ptr<gltf::GlbHead> takeHead() { return std::move(m_decodedHead); }
    const std::string& errorText() const { return m_error; }
    // Whether the error is bytes that could not be read (rather than a bundle that is wrong).
    bool readFailed() const { return m_readFailed; }
    const RangeSource& source() const { return *m_source; }

private:
    friend class BundleLoader;
    enum class Stage { Start, Head, RestOfHead, Common, Done };
    void advance();
    void finishWhole();
    // The pieces of the read under way; a failed read ends the open with its reason (nullopt).
    std::optional<std::vector<gltf::FilePiece>> takeRead();

    BundleLoader* m_loader = nullptr;
    std::shared_ptr<RangeSource> m_source;
    Stage m_stage = Stage::Start;
    std::shared_ptr<RangeRead> m_read;
    gltf::SharedBytes m_head;
    std::uint64_t m_headLength = 0;
    bool m_whole = false;
    bool m_readFailed = false;
    bool m_headOnly = false;
    std::shared_ptr<gltf::GlbHead> m_decodedHead;
    std::unique_ptr<AssetBundle> m_bundle;
    std::string m_error;
    friend class BundleRangeRequest;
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
    // Opens the bundle behind `source` to read it a time step at a time, when it is large
    // enough and has the index (see SteppedOpenRequest). The loader must outlive the request.
    std::shared_ptr<SteppedOpenRequest> openStepped(std::shared_ptr<RangeSource> source);
    // Checks a bundle file that was read a step at a time while it arrived, once it is whole:
    // its head and every time step must decode, one step at a time on the worker (so that the
    // check holds one step in memory, not the file). The job is done once the check has run;
    // `error` then holds what is wrong, or "".
    std::shared_ptr<WorkerJob> checkSteppedFile(const std::string& path,
                                                std::shared_ptr<std::string> error);
    // Runs `work` on the worker. The work must not refer to anything the frame thread may
    // destroy meanwhile (share what it needs).
    std::shared_ptr<WorkerJob> post(std::function<void()> work);
    // post() as the StepStream of a bundle read by steps takes it.
    PostJob poster();
    // `limits` caps the body the server may send (see HttpLimits).
    std::shared_ptr<BundleWebRequest> requestBundle(Http& http, const std::string& url,
                                                    const HttpLimits& limits = {});
    // The same, reading a large bundle a step at a time where it can (see BundleRangeRequest).
    // `http` and the loader must outlive the request.
    std::shared_ptr<BundleRangeRequest> requestBundleByRanges(Http& http, const std::string& url,
                                                              const HttpLimits& limits = {});
    // The head of a bundle read a step at a time, read again (its file changed on the server):
    // done with takeHead() and source(), or failed; no bundle is made.
    std::shared_ptr<BundleRangeRequest> reopenByRanges(Http& http, const std::string& url,
                                                       const HttpLimits& limits = {});
    // Decodes a bundle held in memory at once; a failure says why it is not one.
    Result<std::unique_ptr<AssetBundle>> decode(gltf::SharedBytes bytes) const;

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
