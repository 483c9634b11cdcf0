#pragma once
// The progress of the app's downloads on the terminal: an Http service that hands every call
// to the real one and remembers its asynchronous requests, and prints, at most twice a second
// per request, how far each has come ("downloading <address>: 3.2 of 13.2 MB, 4.1 MB/s", the
// words of the app's status area), then a line
// when it ends.
//
// Thread: frame thread (report() after every frame); the requests complete on the HTTP worker.
#include "platform/services/Http.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace flowlens {

class DownloadProgress final : public Http {
public:
    DownloadProgress(Http& inner, std::FILE* out) : m_inner(&inner), m_out(out) {}

    HttpResponse get(const std::string& url, const HttpLimits& limits = {}) override {
        return m_inner->get(url, limits);
    }
    HttpResponse head(const std::string& url, const HttpLimits& limits = {}) override {
        return m_inner->head(url, limits);
    }
    std::shared_ptr<HttpRequest> getAsync(const std::string& url,
                                          const HttpLimits& limits = {}) override {
        return remember(url, m_inner->getAsync(url, limits));
    }
    std::shared_ptr<HttpRequest> getToFile(const std::string& url,
                                           const std::filesystem::path& target,
                                           const std::filesystem::path& tempDir,
                                           const HttpLimits& limits = {}) override {
        return remember(url, m_inner->getToFile(url, target, tempDir, limits));
    }
    // The ranges of a dataset read a step at a time: many short requests, not printed one by
    // one.
    std::shared_ptr<HttpRequest> getRangeAsync(const std::string& url, const HttpRange& range,
                                               const HttpLimits& limits = {}) override {
        return m_inner->getRangeAsync(url, range, limits);
    }

    // Prints the lines that are due; drops requests that ended or that nobody holds any more.
    void report();

private:
    struct Tracked {
        std::string url;
        std::weak_ptr<HttpRequest> request;
        std::chrono::steady_clock::time_point lastPrint;
        std::chrono::steady_clock::time_point started;
    };
    std::shared_ptr<HttpRequest> remember(const std::string& url,
                                          std::shared_ptr<HttpRequest> request);

    Http* m_inner;
    std::FILE* m_out;
    std::vector<Tracked> m_requests;
};

} // namespace flowlens
