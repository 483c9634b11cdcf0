/*
 * Turns bundle bytes from disk, memory or HTTP into an AssetBundle, or into an error text held by
 * the request. Where a worker exists, file loads and posted jobs go through one mutex-guarded
 * queue that run() empties; without it, the same work is done inside isDone(). Stepped opens and
 * ranged downloads are state machines on the polling thread: isDone() calls advance(), which
 * passes through stages until it must wait for a transfer. A ranged download puts a stepped open
 * on top of its HTTP source and falls back to a whole download when the file does not suit steps.
 * Results are to be taken after isDone() is true.
 */
#include "platform/assets/BundleLoader.h"

#include "platform/assets/HttpRangeSource.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/services/Http.h"

#include <chrono>
#include <cstring>

namespace flowlens {

namespace {

// Keeps the bundle made, or no bundle and the reason it could not be made, in a request's
// members.
void keepBundle(Result<std::unique_ptr<AssetBundle>> made, std::unique_ptr<AssetBundle>& bundle,
                std::string& error) {
    // Success leaves `error` as it was, so callers start with an empty text. They then tell the
    // outcome from whether `bundle` is null.
    if (made) {
        bundle = std::move(made).value();
    } else {
        bundle.reset();
        error = made.error();
    }
}

} // namespace

BundleLoader::BundleLoader(BundleComponentFactories factories) : m_factories(std::move(factories)) {
#ifndef FLOWLENS_LOADS_ON_FRAME_THREAD
    // The thread starts in the body, when the mutex, the queue and the stop flag are already
    // constructed, because run() uses them at once.
    m_worker = std::thread([this] { run(); });
#endif
}

// Jobs use the loader through `this`, so the worker must be joined before the members go. Jobs
// already queued are still run first, which can make destruction wait for several loads.
BundleLoader::~BundleLoader() {
    {
        // The flag changes under the mutex so that the worker cannot test it, find it false and
        // then go to sleep after the notification has passed.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void BundleLoader::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // The wait ends with an empty queue only when the loader is stopping. With three jobs
            // left at that moment, the loop runs all three and returns on the fourth pass.
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The job runs without the lock, so the frame thread can queue more work during a long
        // decode. The job is destroyed at the end of this pass, along with its share in the
        // request.
        job();
    }
}

// Works on the calling thread and bypasses the queue. A read failure is returned before any bundle
// is made.
Result<std::unique_ptr<AssetBundle>> BundleLoader::decode(gltf::SharedBytes bytes) const {
    return AssetBundle::create(TRY(gltf::GlbReader::read(std::move(bytes))), m_factories, m_limits);
}

// The part of a load on the frame thread that is still to do: the file's bytes, while they are
// read, then their decoding in steps.
struct BundleFileRequest::Slices {
    std::string path;
    // Points at the loader's own map, so the loader must outlive the load, and a factory set
    // meanwhile is used when the bundle is made. The limits below are a copy from the start of the
    // load.
    const BundleComponentFactories* factories = nullptr;
    BundleLimits limits;
    std::shared_ptr<FileBytesRequest> reading;
    // Null while `reading` is set; runSlice() makes it from the bytes once they have arrived.
    std::unique_ptr<gltf::GlbStepReader> reader;
};

// Defined here because destroying m_slices needs the complete Slices type, which the header only
// declares.
BundleFileRequest::~BundleFileRequest() = default;

bool BundleFileRequest::isDone() const {
    // With a worker, m_slices stays null and a poll only reads the flag. The acquire load pairs
    // with the release store that ends the load, so a caller who sees true also sees the finished
    // bundle and error text.
    if (!m_done.load(std::memory_order_acquire) && m_slices) {
        // Polling is what moves a load on the frame thread on (see the class); the request
        // itself is never const.
        const_cast<BundleFileRequest*>(this)->runSlice();
    }
    return m_done.load(std::memory_order_acquire);
}

// One poll's share of the load. The deadline is tested after a step, never within one, so each
// poll that reaches the decoding makes progress but can overrun: with 8 ms and steps of 3 ms, it
// returns after the third step, at 9 ms.
void BundleFileRequest::runSlice() {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration<double, std::milli>(kSliceMilliseconds);
    Slices& work = *m_slices;
    if (work.reading) {
        if (!work.reading->isDone()) {
            return;
        }
        auto bytes = work.reading->takeBytes();
        // Clearing `reading` marks the read as over, so later polls go straight to the reader.
        // Decoding begins in this same poll with the time that is left.
        work.reading.reset();
        if (!bytes) {
            // finish() frees m_slices, which `work` refers to, so nothing may touch `work` after
            // it.
            finish(failure(bytes.error()), *work.factories, work.limits);
            return;
        }
        work.reader = std::make_unique<gltf::GlbStepReader>(std::move(bytes).value());
    }
    while (!work.reader->step()) {
        if (Clock::now() >= deadline) {
            return;
        }
    }
    // step() returning true means only that there are no more steps; take() tells whether they
    // gave a document or an error.
    auto document = work.reader->take();
    if (!document) {
        // As GlbReader::readFile() says it.
        document = failure("bundle \"" + work.path + "\": " + document.error());
    }
    finish(std::move(document), *work.factories, work.limits);
}

void BundleFileRequest::finish(Result<gltf::GltfDocument> document,
                               const BundleComponentFactories& factories,
                               const BundleLimits& limits) {
    if (document) {
        keepBundle(AssetBundle::create(std::move(document).value(), factories, limits), m_bundle,
                   m_error);
    } else {
        m_error = document.error();
    }
    // Freed only now because `limits` may refer into the slices and is needed by create() above.
    m_slices.reset();
    // Stored last: the release makes the bundle and the error text visible to whoever reads the
    // flag as true.
    m_done.store(true, std::memory_order_release);
}

std::shared_ptr<BundleFileRequest> BundleLoader::openFileAsync(const std::string& path) {
    auto request = std::make_shared<BundleFileRequest>();
#ifdef FLOWLENS_LOADS_ON_FRAME_THREAD
    // Read and decoded by the request's polls, a slice at a time (see BundleFileRequest).
    request->m_slices = std::make_unique<BundleFileRequest::Slices>();
    BundleFileRequest::Slices& work = *request->m_slices;
    work.path = path;
    work.factories = &m_factories;
    work.limits = m_limits;
    // A file source only starts the read here and the polls wait for it. Without one, the whole
    // file is read within this call and only the decoding is sliced.
    if (m_fileSource) {
        work.reading = m_fileSource(path);
    } else {
        auto bytes = gltf::readWholeFile(path);
        if (!bytes) {
            // An unreadable file still gives a request, already done and holding the error, so
            // callers need no null check. `work` is gone after this call.
            request->finish(failure(bytes.error()), m_factories, m_limits);
            return request;
        }
        work.reader = std::make_unique<gltf::GlbStepReader>(std::move(bytes).value());
    }
#else
    // The job shares the request, which keeps it alive if the caller drops it. The limits are
    // copied so that a later setLimits() does not affect a load already queued.
    auto job = [this, request, path, limits = m_limits] {
        auto document = gltf::GlbReader::readFile(path);
        if (document) {
            keepBundle(AssetBundle::create(std::move(document).value(), m_factories, limits),
                       request->m_bundle, request->m_error);
        } else {
            request->m_error = document.error();
        }
        request->m_done.store(true, std::memory_order_release);
    };
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    m_wake.notify_one();
#endif
    return request;
}

bool WorkerJob::isDone() const {
    if (m_work) {
        // No worker: the job runs when it is first asked about, on the frame thread.
        auto* self = const_cast<WorkerJob*>(this);
        // The work is moved out and the member cleared before the call, so a poll made from within
        // the work returns false instead of running it again. A moved-from std::function has no
        // specified content, hence the explicit nullptr.
        std::function<void()> work = std::move(self->m_work);
        self->m_work = nullptr;
        work();
        self->m_done.store(true, std::memory_order_release);
    }
    return m_done.load(std::memory_order_acquire);
}

// The returned job is shared with the queue, so dropping it does not cancel the work. Without a
// worker, a job that is never polled never runs.
std::shared_ptr<WorkerJob> BundleLoader::post(std::function<void()> work) {
    auto job = std::make_shared<WorkerJob>();
#ifdef FLOWLENS_LOADS_ON_FRAME_THREAD
    job->m_work = std::move(work);
#else
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back([job, work = std::move(work)] {
            work();
            // Set after the work returns, so whatever the work wrote, such as the text of
            // checkSteppedFile(), can be read once isDone() is true.
            job->m_done.store(true, std::memory_order_release);
        });
    }
    m_wake.notify_one();
#endif
    return job;
}

std::shared_ptr<WorkerJob> BundleLoader::checkSteppedFile(const std::string& path,
                                                          std::shared_ptr<std::string> error) {
    // `*error` is written only on failure and never cleared, so the caller passes an empty string
    // and reads it after the job is done.
    return post([path, error] {
        const auto fail = [&](const std::string& text) { *error = "\"" + path + "\": " + text; };
        auto source = FileRangeSource::open(path);
        if (!source) {
            *error = source.error();
            return;
        }
        const FileRangeSource& file = *source.value();
        const std::uint64_t size = file.size();
        // Only the first bytes are needed to learn how long the head is. The minimum keeps the
        // range inside a shorter file: a file of 7 bytes is asked for 7.
        RangePieces start = *file.readNow({{0, std::min<std::uint64_t>(size, 20)}});
        if (!start) {
            fail(start.error());
            return;
        }
        auto length = gltf::GlbHead::headLength(start.value().at(0).bytes->span(), size);
        if (!length) {
            fail(length.error());
            return;
        }
        RangePieces head = *file.readNow({{0, length.value()}});
        if (!head) {
            fail(head.error());
            return;
        }
        auto index = gltf::GlbHead::readIndex(head.value().at(0).bytes, size);
        if (!index) {
            fail(index.error());
            return;
        }
        // GlbHead::read() takes the head and the common data together, so the common pieces are
        // appended when the index names any.
        std::vector<gltf::FilePiece> pieces = head.value();
        if (!index.value().common.empty()) {
            RangePieces common =
                *file.readNow(gltf::GlbHead::toFileRanges(index.value().common, length.value()));
            if (!common) {
                fail(common.error());
                return;
            }
            pieces.insert(pieces.end(), common.value().begin(), common.value().end());
        }
        auto decoded = gltf::GlbHead::read(std::move(pieces), size);
        if (!decoded) {
            fail(decoded.error());
            return;
        }
        // Each step's bytes are released before the next are read. The check stops at the first
        // bad step: if step 2 of 5 fails, steps 3 and 4 are not read.
        for (std::size_t k = 0; k < decoded.value().stepCount(); ++k) {
            RangePieces step = *file.readNow(decoded.value().stepFileRanges(k));
            if (!step) {
                fail(step.error());
                return;
            }
            if (auto sound = decoded.value().decodeStep(k, step.value()); !sound) {
                fail(sound.error());
                return;
            }
        }
    });
}

PostJob BundleLoader::poster() {
    // Captures the loader by plain pointer, so the function must not be called after the loader is
    // destroyed.
    return [this](std::function<void()> work) -> std::shared_ptr<AsyncOperation> {
        return post(std::move(work));
    };
}

std::shared_ptr<SteppedOpenRequest> BundleLoader::openStepped(std::shared_ptr<RangeSource> source) {
    auto request = std::make_shared<SteppedOpenRequest>();
    request->m_loader = this;
    request->m_source = std::move(source);
    // Advancing once here starts the first read before any poll. A file too small for steps is
    // already done when the request is returned.
    request->advance();
    return request;
}

bool SteppedOpenRequest::isDone() const {
    if (m_stage != Stage::Done) {
        // Polling moves the reads on (the request is never const).
        const_cast<SteppedOpenRequest*>(this)->advance();
    }
    return m_stage == Stage::Done;
}

// Ends the open without an error text: the caller sees readWhole() and loads the file another way.
void SteppedOpenRequest::finishWhole() {
    m_whole = true;
    m_read.reset();
    m_stage = Stage::Done;
}

// Call only when m_read is done. It clears m_read, which matters because later stages take a set
// m_read to mean that a read was made for them.
std::optional<std::vector<gltf::FilePiece>> SteppedOpenRequest::takeRead() {
    RangePieces pieces = m_read->take();
    m_read.reset();
    if (!pieces) {
        m_error = pieces.error();
        m_readFailed = true;
        m_stage = Stage::Done;
        return std::nullopt;
    }
    return std::move(pieces).value();
}

void SteppedOpenRequest::advance() {
    // The first bytes taken: the GLB header and, for most bundles, the whole head.
    constexpr std::uint64_t kFirstRead = std::uint64_t(64) << 10;
    const BundleLimits& limits = m_loader->limits();
    const std::uint64_t size = m_source->size();
    // Each stage handles the bytes that the previous one asked for. A pass waits for the read
    // under way, if there is one, and otherwise goes straight on, so one poll can cross several
    // stages when the bytes are already there.
    for (;;) {
        if (m_read) {
            m_source->pump();
            if (!m_read->isDone()) {
                return;
            }
        }
        switch (m_stage) {
        case Stage::Start:
            if (size < limits.readByStepsFromBytes || size < 20) {
                finishWhole();
                return;
            }
            m_read = m_source->read({{0, std::min(size, kFirstRead)}});
            m_stage = Stage::Head;
            break;
        case Stage::Head: {
            std::optional<std::vector<gltf::FilePiece>> pieces = takeRead();
            if (!pieces) {
                return;
            }
            m_head = pieces->at(0).bytes;
            auto length = gltf::GlbHead::headLength(m_head->span(), size);
            if (!length) {
                finishWhole(); // not a bundle read by steps: the whole read says what it is
                return;
            }
            m_headLength = length.value();
            // A head longer than the first read needs a second one for the remainder. For a head
            // of 100000 bytes, the first read brings 65536 and this one asks for 34464 from offset
            // 65536.
            if (m_headLength > m_head->size()) {
                m_read = m_source->read({{m_head->size(), m_headLength - m_head->size()}});
                m_stage = Stage::RestOfHead;
                break;
            }
            if (m_head->size() > m_headLength) {
                // The head alone: what follows it is read with the steps it belongs to.
                m_head =
                    gltf::copyBytes(m_head->span().first(static_cast<std::size_t>(m_headLength)));
            }
            m_stage = Stage::RestOfHead;
            break;
        }
        case Stage::RestOfHead: {
            // No read here means that the first one already held the whole head.
            if (m_read) {
                std::optional<std::vector<gltf::FilePiece>> pieces = takeRead();
                if (!pieces) {
                    return;
                }
                const gltf::SharedBytes& rest = pieces->at(0).bytes;
                // The two parts are joined in one buffer because readIndex() takes the head as a
                // single block.
                auto joined = std::make_shared<gltf::ByteBuffer>(m_head->size() + rest->size());
                std::memcpy(joined->data(), m_head->data(), m_head->size());
                std::memcpy(joined->data() + m_head->size(), rest->data(), rest->size());
                m_head = std::move(joined);
            }
            auto index = gltf::GlbHead::readIndex(m_head, size);
            if (!index) {
                finishWhole();
                return;
            }
            std::vector<gltf::ByteRange> common =
                gltf::GlbHead::toFileRanges(index.value().common, m_headLength);
            m_stage = Stage::Common;
            // With no common data no read is started, and the next pass makes the head from m_head
            // alone.
            if (!common.empty()) {
                m_read = m_source->read(std::move(common));
            }
            break;
        }
        case Stage::Common: {
            std::vector<gltf::FilePiece> pieces{{0, m_head}};
            if (m_read) {
                std::optional<std::vector<gltf::FilePiece>> common = takeRead();
                if (!common) {
                    return;
                }
                for (gltf::FilePiece& piece : *common) {
                    pieces.push_back(std::move(piece));
                }
            }
            auto head = gltf::GlbHead::read(std::move(pieces), size);
            if (!head) {
                finishWhole();
                return;
            }
            m_decodedHead = std::make_shared<gltf::GlbHead>(std::move(head).value());
            // A failure to make the bundle is kept as an error and does not set readWhole(),
            // unlike the failures to read the head above.
            if (!m_headOnly) {
                keepBundle(AssetBundle::createStepped(m_decodedHead, m_source, m_loader->poster(),
                                                      m_loader->factories(), limits),
                           m_bundle, m_error);
            }
            m_stage = Stage::Done;
            return;
        }
        case Stage::Done:
            return;
        }
    }
}

std::shared_ptr<BundleRangeRequest>
BundleLoader::requestBundleByRanges(Http& http, const std::string& url, const HttpLimits& limits) {
    auto request = std::make_shared<BundleRangeRequest>();
    request->m_loader = this;
    request->m_http = &http;
    request->m_url = url;
    request->m_limits = limits;
    // Called last, since it sends the request from the members set above.
    request->startFirst();
    return request;
}

namespace {
// The first request's range: the head of most bundles.
constexpr std::uint64_t kHeadProbeBytes = std::uint64_t(64) << 10;
// Reading the head again after the file changed on the server, at most this often.
constexpr int kMostAttempts = 3;
} // namespace

std::shared_ptr<BundleRangeRequest> BundleLoader::reopenByRanges(Http& http, const std::string& url,
                                                                 const HttpLimits& limits) {
    auto request = requestBundleByRanges(http, url, limits);
    // Set in time although the request has been sent, because the answer is first looked at in
    // advance(), which runs only when polled.
    request->m_headOnly = true;
    return request;
}

bool BundleRangeRequest::isDone() const {
    if (m_stage != Stage::Done) {
        // Polling moves the request on (it is never const).
        const_cast<BundleRangeRequest*>(this)->advance();
    }
    return m_stage == Stage::Done;
}

// Defined here because the conversion to RangeSource needs the complete HttpRangeSource, which the
// header only declares.
std::shared_ptr<RangeSource> BundleRangeRequest::source() const {
    return m_source;
}

void BundleRangeRequest::startFirst() {
    ++m_attempts;
    m_stage = Stage::First;
    m_transfer = m_http->getRangeAsync(m_url, {0, kHeadProbeBytes, "", true}, m_limits);
}

// Replaces the ranged transfer, so httpRequest() then shows the progress of the new one, which
// starts from the first byte.
void BundleRangeRequest::startWhole() {
    m_stage = Stage::Whole;
    m_transfer = m_http->getAsync(m_url, m_limits);
}

void BundleRangeRequest::fail(HttpResult result, std::string error) {
    m_result = result;
    m_error = std::move(error);
    m_stage = Stage::Done;
}

void BundleRangeRequest::decode(const std::vector<std::byte>& body) {
    auto document = gltf::GlbReader::read(gltf::copyBytes(body));
    if (!document) {
        fail(HttpResult::DataProcessingError, document.error());
        return;
    }
    keepBundle(
        AssetBundle::create(std::move(document).value(), m_loader->factories(), m_loader->limits()),
        m_bundle, m_error);
    // keepBundle() reports only through the bundle and the text, so the result code is derived
    // from whether there is a bundle.
    m_result = m_bundle ? HttpResult::Success : HttpResult::DataProcessingError;
    m_stage = Stage::Done;
}

// In this loop `break` looks at the new stage at once, while `return` either waits for the next
// poll or leaves the request done.
void BundleRangeRequest::advance() {
    for (;;) {
        switch (m_stage) {
        case Stage::First: {
            if (!m_transfer->isDone()) {
                return;
            }
            // Refers to the transfer that startWhole() replaces, so it must not be used after that
            // call.
            const HttpRequest& first = *m_transfer;
            if (first.result() == HttpResult::DataProcessingError && first.status() == 206 &&
                !m_headOnly) {
                // A range answered wrongly (a Content-Range that is not the range asked for):
                // the file is read whole, without ranges, as from any server before.
                startWhole();
                break;
            }
#ifdef __EMSCRIPTEN__
            if (first.result() == HttpResult::ConnectionError && !m_headOnly) {
                // A browser refuses a range asked of a server on another origin that does not
                // allow the field (CORS): asked without it, the whole file may still come.
                startWhole();
                break;
            }
#endif
            if (first.result() != HttpResult::Success) {
                fail(first.result(), first.errorText());
                return;
            }
            const auto body = first.bytes();
            const auto total = totalSizeOf(first);
            // A reopen needs a source that can read single steps, so a whole file in the answer is
            // no use to it and it fails instead of falling back.
            if (m_headOnly && (first.status() != 206 || !total)) {
                fail(HttpResult::DataProcessingError,
                     "the server no longer sends parts of the file");
                return;
            }
            // A partial answer can hold everything: for a file of 40000 bytes, the 65536 asked for
            // cover it, and it is decoded without a second request.
            if (first.status() != 206 || !total || *total <= body->size()) {
                // The whole file came (a server that ignores ranges, or a small file).
                decode(*body);
                return;
            }
            // The file is larger than the first answer but too small for steps, so it is
            // downloaded again from the start and the bytes already here are not used.
            if (*total < m_loader->limits().readByStepsFromBytes && !m_headOnly) {
                startWhole();
                break;
            }
            // The source gets its own copy of the first bytes, along with the file's size and
            // version, and outlives this transfer when a bundle keeps reading its steps.
            m_source = std::make_shared<HttpRangeSource>(*m_http, m_url, *total, versionOf(first),
                                                         gltf::FilePiece{0, gltf::copyBytes(*body)},
                                                         m_limits);
            m_open = m_loader->openStepped(m_source);
            m_open->m_headOnly = m_headOnly;
            m_stage = Stage::Stepped;
            break;
        }
        case Stage::Stepped: {
            if (!m_open->isDone()) {
                return;
            }
            // Tested before the outcome of the open, since bytes from two versions can look like a
            // broken head. m_attempts is 1 after the first request, so at most two restarts
            // follow; after that the outcome is taken as it is.
            if (m_source->changed() && m_attempts < kMostAttempts) {
                m_open.reset();
                m_source.reset();
                startFirst(); // another version: its head from the start
                break;
            }
            if (m_open->readWhole()) {
                m_open.reset();
                if (m_headOnly) {
                    fail(HttpResult::DataProcessingError,
                         "the file on the server can no longer be read a step at a time");
                    return;
                }
                startWhole();
                break;
            }
            if (m_headOnly) {
                m_head = m_open->takeHead();
                m_result = m_head ? HttpResult::Success : HttpResult::DataProcessingError;
                m_error = m_open->errorText();
                m_stage = Stage::Done;
                return;
            }
            m_bundle = m_open->takeBundle();
            // True only with a bundle made from steps; bundles from decode() leave it false.
            m_byRanges = m_bundle != nullptr;
            if (m_bundle) {
                m_result = HttpResult::Success;
                m_stage = Stage::Done;
            } else {
                // Bytes that did not arrive (a range cut short) fail as a cut download does.
                fail(m_open->readFailed() ? HttpResult::ConnectionError
                                          : HttpResult::DataProcessingError,
                     m_open->errorText());
            }
            return;
        }
        case Stage::Whole: {
            if (!m_transfer->isDone()) {
                return;
            }
            if (m_transfer->result() != HttpResult::Success) {
                fail(m_transfer->result(), m_transfer->errorText());
                return;
            }
            decode(*m_transfer->bytes());
            return;
        }
        case Stage::Done:
            return;
        }
    }
}

std::shared_ptr<BundleWebRequest> BundleLoader::requestBundle(Http& http, const std::string& url,
                                                              const HttpLimits& limits) {
    auto request = std::make_shared<BundleWebRequest>();
    request->m_http = http.getAsync(url, limits);
    // A pointer into the loader, which must therefore live until the body is decoded. The bundle
    // limits are copied, so later changes do not reach this request.
    request->m_factories = &m_factories;
    request->m_limits = m_limits;
    return request;
}

bool BundleWebRequest::isDone() const {
    // Tells only that the transfer is over. The decoding is left to the first call of result(),
    // errorText() or takeBundle() after that, and runs on the caller's thread.
    return m_http && m_http->isDone();
}

void BundleWebRequest::decodeOnce() {
    // Before the transfer is done this changes nothing, so asking early is harmless: result()
    // gives InProgress and takeBundle() gives null, and a later call still decodes.
    if (m_decoded || !isDone()) {
        return;
    }
    // Set before the work so that a failed body is not decoded again, and a bundle already taken
    // is not made a second time.
    m_decoded = true;
    m_result = m_http->result();
    m_error = m_http->errorText();
    if (m_result != HttpResult::Success) {
        return;
    }
    const auto body = m_http->bytes();
    if (!body) {
        m_result = HttpResult::DataProcessingError;
        m_error = "The response has no body";
        return;
    }
    // The copy is the reader's alone: it gives back the streams' pages as it decodes them.
    auto document = gltf::GlbReader::read(gltf::copyBytes(*body), gltf::FileBytes::Consumed);
    if (!document) {
        m_result = HttpResult::DataProcessingError;
        m_error = document.error();
        return;
    }
    keepBundle(AssetBundle::create(std::move(document).value(), *m_factories, m_limits), m_bundle,
               m_error);
    // m_result still holds the transfer's Success here, so a bundle that could not be made has to
    // turn it into an error.
    if (!m_bundle) {
        m_result = HttpResult::DataProcessingError;
    }
}

HttpResult BundleWebRequest::result() {
    decodeOnce();
    return m_decoded ? m_result : HttpResult::InProgress;
}

const std::string& BundleWebRequest::errorText() {
    decodeOnce();
    return m_error;
}

std::unique_ptr<AssetBundle> BundleWebRequest::takeBundle() {
    decodeOnce();
    // Hands the bundle over once; a second call returns null, while result() goes on saying
    // Success.
    return std::move(m_bundle);
}

} // namespace flowlens
