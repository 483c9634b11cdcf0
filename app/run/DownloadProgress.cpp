#include "app/run/DownloadProgress.h"

#include <algorithm>

namespace flowlens {

namespace {
double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}
} // namespace

std::shared_ptr<HttpRequest> DownloadProgress::remember(const std::string& url,
                                                        std::shared_ptr<HttpRequest> request) {
    if (request) {
        m_requests.push_back({url, request, std::chrono::steady_clock::now()});
    }
    return request;
}

void DownloadProgress::report() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_requests, [&](Tracked& t) {
        const auto request = t.request.lock();
        if (!request) {
            return true;
        }
        if (request->isDone()) {
            if (request->result() == HttpResult::Success) {
                std::fprintf(m_out, "downloaded %s (%.1f MB)\n", t.url.c_str(),
                             megabytes(request->bytesReceived()));
            } else {
                std::fprintf(m_out, "download of %s failed: %s\n", t.url.c_str(),
                             request->errorText().c_str());
            }
            std::fflush(m_out);
            return true;
        }
        if (now - t.lastPrint >= std::chrono::milliseconds(500)) {
            t.lastPrint = now;
            const std::uint64_t expected = request->bytesExpected();
            if (expected > 0) {
                std::fprintf(m_out, "downloading %s: %d%% of %.1f MB\n", t.url.c_str(),
                             static_cast<int>(request->progress() * 100.0), megabytes(expected));
            } else {
                std::fprintf(m_out, "downloading %s: %.1f MB\n", t.url.c_str(),
                             megabytes(request->bytesReceived()));
            }
            std::fflush(m_out);
        }
        return false;
    });
}

} // namespace flowlens
