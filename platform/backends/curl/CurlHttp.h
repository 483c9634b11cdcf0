#pragma once
// The Http service on libcurl.
//
// Blocking calls run on the calling thread with their own easy handle; they share one
// connection and DNS cache, so the directory listing and the size queries to one host reuse a
// connection. Asynchronous requests run on a CurlWorker (one background thread, one multi
// handle). See Http for the contract.
//
// Ownership: owns the worker; the requests it hands out may outlive it (they complete as
// cancelled when the service is destroyed).
// Thread: frame thread, as Http says; not safe for calls from two threads at once.
#include "platform/backends/curl/CurlWorker.h"
#include "platform/services/Http.h"
#include "platform/services/HttpSettings.h"

#include <curl/curl.h>

#include <memory>

namespace flowlens {

class CurlHttp final : public Http {
public:
    explicit CurlHttp(HttpSettings settings = {});
    ~CurlHttp() override;
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;

    HttpResponse get(const std::string& url, const HttpLimits& limits = {}) override;
    HttpResponse head(const std::string& url, const HttpLimits& limits = {}) override;
    std::shared_ptr<HttpRequest> getAsync(const std::string& url,
                                          const HttpLimits& limits = {}) override;
    std::shared_ptr<HttpRequest> getToFile(const std::string& url,
                                           const std::filesystem::path& target,
                                           const std::filesystem::path& tempDir,
                                           const HttpLimits& limits = {}) override;
    std::shared_ptr<HttpRequest> getRangeAsync(const std::string& url, const HttpRange& range,
                                               const HttpLimits& limits = {}) override;

    // The settings in force: an automatic maxMemoryBodyBytes is resolved here.
    const HttpSettings& settings() const { return m_settings; }

    // Half of `availableBytes`, within 64 MiB and 2 GiB (2 GiB when nothing is known).
    static std::uint64_t automaticMemoryCap(std::uint64_t availableBytes);
    // The memory the system could give without swapping (MemAvailable); 0 when unknown.
    static std::uint64_t availableMemoryBytes();

private:
    HttpResponse perform(const std::string& url, CurlTransfer::Method method,
                         const HttpLimits& limits);
    std::shared_ptr<HttpRequest> submit(std::unique_ptr<CurlTransfer> transfer);

    HttpSettings m_settings;
    CURLSH* m_share = nullptr;
    std::unique_ptr<CurlWorker> m_worker;
};

} // namespace flowlens
