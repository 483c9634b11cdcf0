#include "platform/assets/BundleLoader.h"

#include "platform/assets/gltf/GlbReader.h"
#include "platform/services/Http.h"

#include <chrono>

namespace flowlens {

BundleLoader::BundleLoader(BundleComponentFactories factories) : m_factories(std::move(factories)) {
#ifndef FLOWLENS_LOADS_ON_FRAME_THREAD
    m_worker = std::thread([this] { run(); });
#endif
}

BundleLoader::~BundleLoader() {
    {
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
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

std::unique_ptr<AssetBundle> BundleLoader::decode(gltf::SharedBytes bytes,
                                                  std::string& error) const {
    auto document = gltf::GlbReader::read(std::move(bytes));
    if (!document) {
        error = document.error();
        return nullptr;
    }
    return AssetBundle::create(std::move(document).value(), m_factories, error, m_limits);
}

// The part of a load on the frame thread that is still to do: the file's bytes, while they are
// read, then their decoding in steps.
struct BundleFileRequest::Slices {
    std::string path;
    const BundleComponentFactories* factories = nullptr;
    BundleLimits limits;
    std::shared_ptr<FileBytesRequest> reading;
    std::unique_ptr<gltf::GlbStepReader> reader;
};

BundleFileRequest::~BundleFileRequest() = default;

bool BundleFileRequest::isDone() const {
    if (!m_done.load(std::memory_order_acquire) && m_slices) {
        // Polling is what moves a load on the frame thread on (see the class); the request
        // itself is never const.
        const_cast<BundleFileRequest*>(this)->runSlice();
    }
    return m_done.load(std::memory_order_acquire);
}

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
        work.reading.reset();
        if (!bytes) {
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
        m_bundle = AssetBundle::create(std::move(document).value(), factories, m_error, limits);
    } else {
        m_error = document.error();
    }
    m_slices.reset();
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
    if (m_fileSource) {
        work.reading = m_fileSource(path);
    } else {
        auto bytes = gltf::readWholeFile(path);
        if (!bytes) {
            request->finish(failure(bytes.error()), m_factories, m_limits);
            return request;
        }
        work.reader = std::make_unique<gltf::GlbStepReader>(std::move(bytes).value());
    }
#else
    auto job = [this, request, path, limits = m_limits] {
        auto document = gltf::GlbReader::readFile(path);
        if (document) {
            request->m_bundle = AssetBundle::create(std::move(document).value(), m_factories,
                                                    request->m_error, limits);
        } else {
            request->m_error = document.error();
        }
        request->m_done.store(true, std::memory_order_release);
    };
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
#endif
    return request;
}

std::shared_ptr<BundleWebRequest> BundleLoader::requestBundle(Http& http, const std::string& url,
                                                              const HttpLimits& limits) {
    auto request = std::make_shared<BundleWebRequest>();
    request->m_http = http.getAsync(url, limits);
    request->m_factories = &m_factories;
    request->m_limits = m_limits;
    return request;
}

bool BundleWebRequest::isDone() const {
    return m_http && m_http->isDone();
}

void BundleWebRequest::decodeOnce() {
    if (m_decoded || !isDone()) {
        return;
    }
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
    m_bundle = AssetBundle::create(std::move(document).value(), *m_factories, m_error, m_limits);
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
    return std::move(m_bundle);
}

} // namespace flowlens
