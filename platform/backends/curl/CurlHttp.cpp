/*
 * Offers HTTP requests in two ways: blocking ones run on the calling thread and return the whole
 * response, while asynchronous ones are handed to a worker and return a request object at once.
 * Both are built as a CurlTransfer with the same settings, differing in method, sink and state.
 * Blocking transfers also use a common share; asynchronous ones get none, which keeps the share on
 * one thread. The constructor settles the memory limit before any transfer sees the settings.
 */
#include "platform/backends/curl/CurlHttp.h"

#include "platform/backends/curl/CurlHttpRequest.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace flowlens {

std::uint64_t CurlHttp::availableMemoryBytes() {
    // MemAvailable counts what can be had without swapping (free memory plus caches that can be
    // dropped); "free" alone would understate it on a machine with a warm page cache.
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) == 0) {
            // 13 is the length of "MemAvailable:"; the stream skips the blanks before the number,
            // which the kernel gives in KiB.
            std::istringstream fields(line.substr(13));
            std::uint64_t kib = 0;
            if (fields >> kib) {
                return kib * 1024;
            }
        }
    }
    // Reached when the file or its line cannot be read. This counts free pages only, so it tends
    // to be lower; 0 stands for not known.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

// Half of what is available, kept between 64 MiB and 2 GiB: 16 GiB available gives 2 GiB, 1 GiB
// gives 512 MiB, and 100 MiB gives 64 MiB rather than 50.
std::uint64_t CurlHttp::automaticMemoryCap(std::uint64_t availableBytes) {
    constexpr std::uint64_t kCeiling = std::uint64_t(2) << 30;
    constexpr std::uint64_t kFloor = std::uint64_t(64) << 20;
    if (availableBytes == 0) {
        return kCeiling; // not known: the ceiling still bounds it
    }
    return std::clamp(availableBytes / 2, kFloor, kCeiling);
}

CurlHttp::CurlHttp(HttpSettings settings) : m_settings(std::move(settings)) {
    // Zero asks for an automatic limit. It is measured once here, so later changes in available
    // memory do not move it.
    if (m_settings.maxMemoryBodyBytes == 0) {
        m_settings.maxMemoryBodyBytes = automaticMemoryCap(availableMemoryBytes());
    }
    CurlTransfer::initializeLibrary();
    // Used by the blocking calls only, all on one thread, so the share needs no lock callbacks.
    m_share = curl_share_init();
    // Each blocking call has a transfer of its own, so open connections and looked-up names carry
    // over to the next call through the share. Without a share the calls pass null, as the
    // asynchronous ones do.
    if (m_share != nullptr) {
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    m_worker = std::make_unique<CurlWorker>();
}

CurlHttp::~CurlHttp() {
    // The worker goes first, while the settings its transfers were built with still exist. The
    // share can be freed after it, since the transfers that use it are locals of perform() and are
    // gone by now.
    m_worker.reset();
    if (m_share != nullptr) {
        curl_share_cleanup(m_share);
    }
}

HttpResponse CurlHttp::get(const std::string& url, const HttpLimits& limits) {
    return perform(url, CurlTransfer::Method::Get, limits);
}

HttpResponse CurlHttp::head(const std::string& url, const HttpLimits& limits) {
    return perform(url, CurlTransfer::Method::Head, limits);
}

HttpResponse CurlHttp::perform(const std::string& url, CurlTransfer::Method method,
                               const HttpLimits& limits) {
    CurlTransfer transfer(url, method, CurlTransfer::Sink::Text, m_settings, m_share, nullptr,
                          limits);
    // A failure in prepare() is already a complete outcome, so curl is not run; otherwise finish()
    // turns curl's result code into one. Either way the response is filled from the same fields.
    std::optional<CurlOutcome> failure = transfer.prepare();
    CurlOutcome outcome =
        failure ? std::move(*failure) : transfer.finish(curl_easy_perform(transfer.easy()));
    HttpResponse response;
    response.result = outcome.result;
    response.status = outcome.status;
    response.errorText = std::move(outcome.errorText);
    response.body = std::move(outcome.text);
    response.headers = std::move(outcome.headers);
    return response;
}

std::shared_ptr<HttpRequest> CurlHttp::getAsync(const std::string& url, const HttpLimits& limits) {
    auto state = std::make_shared<CurlRequestState>();
    return submit(std::make_unique<CurlTransfer>(url, CurlTransfer::Method::Get,
                                                 CurlTransfer::Sink::Bytes, m_settings, nullptr,
                                                 std::move(state), limits));
}

std::shared_ptr<HttpRequest> CurlHttp::getToFile(const std::string& url,
                                                 const std::filesystem::path& target,
                                                 const std::filesystem::path& tempDir,
                                                 const HttpLimits& limits) {
    auto state = std::make_shared<CurlRequestState>();
    auto transfer =
        std::make_unique<CurlTransfer>(url, CurlTransfer::Method::Get, CurlTransfer::Sink::File,
                                       m_settings, nullptr, std::move(state), limits);
    // The target has to be set before submit(), which gives the transfer away to the worker.
    transfer->setFileTarget(target, tempDir);
    return submit(std::move(transfer));
}

std::shared_ptr<HttpRequest> CurlHttp::getRangeAsync(const std::string& url, const HttpRange& range,
                                                     const HttpLimits& limits) {
    auto state = std::make_shared<CurlRequestState>();
    auto transfer =
        std::make_unique<CurlTransfer>(url, CurlTransfer::Method::Get, CurlTransfer::Sink::Bytes,
                                       m_settings, nullptr, std::move(state), limits);
    transfer->setRange(range);
    return submit(std::move(transfer));
}

// The request shares its state with the transfer, and also gets the worker's wakeup. It must be
// made before the transfer is moved into the worker, because `transfer` is null afterwards.
std::shared_ptr<HttpRequest> CurlHttp::submit(std::unique_ptr<CurlTransfer> transfer) {
    auto request = std::make_shared<CurlHttpRequest>(transfer->state(), m_worker->wakeup());
    m_worker->submit(std::move(transfer));
    return request;
}

} // namespace flowlens
