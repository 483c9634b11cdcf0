#include "platform/assets/BundleLoader.h"

#include "platform/assets/gltf/GlbReader.h"
#include "platform/services/Http.h"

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
    return AssetBundle::create(std::move(document).value(), m_factories, error);
}

std::shared_ptr<BundleFileRequest> BundleLoader::openFileAsync(const std::string& path) {
    auto request = std::make_shared<BundleFileRequest>();
    auto job = [this, request, path] {
        auto document = gltf::GlbReader::readFile(path);
        if (document) {
            request->m_bundle =
                AssetBundle::create(std::move(document).value(), m_factories, request->m_error);
        } else {
            request->m_error = document.error();
        }
        request->m_done.store(true, std::memory_order_release);
    };
#ifdef FLOWLENS_LOADS_ON_FRAME_THREAD
    job();
#else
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
    auto document = gltf::GlbReader::read(gltf::copyBytes(*body));
    if (!document) {
        m_result = HttpResult::DataProcessingError;
        m_error = document.error();
        return;
    }
    m_bundle = AssetBundle::create(std::move(document).value(), *m_factories, m_error);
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
