/*
 * Starts fetches through the page and returns either a finished response or a request to poll. The
 * blocking calls go through start and wait, which releases the fetch once its outcome is copied.
 * The others wrap the fetch's id in a WebHttpRequest and pass it to keep, so that the destructor
 * can cancel what still runs. Timeouts are held in seconds and handed to the page in milliseconds.
 */
#include "platform/backends/web/WebHttp.h"

#include "platform/backends/web/WebHttpRequest.h"
#include "platform/backends/web/WebJs.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace flowlens::web {
namespace {

// A page's memory is a few GiB at most: an automatic cap of 1 GiB per body.
constexpr std::uint64_t kAutomaticMemoryCap = std::uint64_t(1) << 30;

} // namespace

WebHttp::WebHttp(HttpSettings settings, const WebStore* store)
    : m_settings(std::move(settings)), m_store(store) {
    // From here on the cap is never 0, which start and getRangeAsync rely on when they fall back
    // to it.
    if (m_settings.maxMemoryBodyBytes == 0) {
        m_settings.maxMemoryBodyBytes = kAutomaticMemoryCap;
    }
}

WebHttp::~WebHttp() {
    // The list holds weak pointers, so it keeps no request alive; those the callers have dropped
    // are skipped.
    for (const auto& weak : m_running) {
        if (auto request = weak.lock()) {
            request->cancel();
        }
    }
}

int WebHttp::start(const std::string& url, bool head, const std::string& tempPath,
                   const HttpLimits& limits) const {
    std::uint64_t cap = limits.maxBodyBytes;
    // Under the automatic cap, a body into memory with no limit or one of 5 GiB gets 1 GiB, while
    // a limit of 10 MiB stays. For a file the caller's limit passes unchanged, 0 included.
    if (tempPath.empty() && (cap == 0 || cap > m_settings.maxMemoryBodyBytes)) {
        cap = m_settings.maxMemoryBodyBytes;
    }
    // 0: no total limit (the page's code sets no timer for it).
    const double total = effectiveTotalSeconds(m_settings.totalTimeoutSeconds, limits);
    const std::string capText = bodyOverCapText(cap, limits.bodyName);
    return webJs().httpStart(url.c_str(), head, tempPath.empty() ? nullptr : tempPath.c_str(),
                             m_settings.connectTimeoutSeconds * 1000.0, total * 1000.0,
                             m_settings.stallTimeoutSeconds * 1000.0,
                             m_settings.stallBytesPerSecond, static_cast<double>(cap),
                             capText.c_str());
}

// Everything must be read before httpRelease, which gives up the id. The body buffer gets its full
// size first because httpTakeBody writes straight into it.
HttpResponse WebHttp::wait(int id, bool keepBody) const {
    webJs().httpWait(id);
    HttpResponse response;
    response.result = static_cast<HttpResult>(webJs().httpResult(id));
    response.status = webJs().httpStatus(id);
    response.errorText = webJs().httpError(id);
    response.headers = WebHttpRequest::parseFields(webJs().httpHeaders(id));
    if (keepBody) {
        response.body.resize(static_cast<std::size_t>(webJs().httpBodySize(id)));
        webJs().httpTakeBody(id, response.body.data());
    }
    webJs().httpRelease(id);
    return response;
}

HttpResponse WebHttp::get(const std::string& url, const HttpLimits& limits) {
    return wait(start(url, false, {}, limits), true);
}

HttpResponse WebHttp::head(const std::string& url, const HttpLimits& limits) {
    return wait(start(url, true, {}, limits), false);
}

std::shared_ptr<HttpRequest> WebHttp::keep(std::shared_ptr<WebHttpRequest> request) {
    // Dropping expired entries on each new request keeps the list from growing over a long
    // session.
    std::erase_if(m_running, [](const std::weak_ptr<WebHttpRequest>& r) { return r.expired(); });
    m_running.push_back(request);
    return request;
}

std::shared_ptr<HttpRequest> WebHttp::getAsync(const std::string& url, const HttpLimits& limits) {
    return keep(std::make_shared<WebHttpRequest>(start(url, false, {}, limits), std::nullopt));
}

std::shared_ptr<HttpRequest> WebHttp::getRangeAsync(const std::string& url, const HttpRange& range,
                                                    const HttpLimits& limits) {
    std::uint64_t cap = limits.maxBodyBytes;
    if (cap == 0 || cap > m_settings.maxMemoryBodyBytes) {
        cap = m_settings.maxMemoryBodyBytes;
    }
    // An answer that must be partial has no reason to exceed the range: 1000 bytes asked for cap
    // the body at 1000. When the whole document is acceptable, only the limits above apply.
    if (!range.acceptWhole) {
        cap = std::min(cap, range.length);
    }
    // An HTTP byte range names its first and last byte, so zero bytes cannot be asked for. The
    // request returned is already finished and has no fetch to cancel, so it skips keep.
    if (range.length == 0) {
        return std::make_shared<WebHttpRequest>(HttpResult::ConnectionError,
                                                "Cannot set up the request: an empty range");
    }
    const double total = effectiveTotalSeconds(m_settings.totalTimeoutSeconds, limits);
    const std::string capText = bodyOverCapText(cap, limits.bodyName);
    const int id = webJs().httpStartRange(
        url.c_str(), static_cast<double>(range.offset), static_cast<double>(range.length),
        range.ifRange.c_str(), range.acceptWhole, m_settings.connectTimeoutSeconds * 1000.0,
        total * 1000.0, m_settings.stallTimeoutSeconds * 1000.0, m_settings.stallBytesPerSecond,
        static_cast<double>(cap), capText.c_str());
    return keep(std::make_shared<WebHttpRequest>(id, std::nullopt));
}

std::shared_ptr<HttpRequest> WebHttp::getToFile(const std::string& url,
                                                const std::filesystem::path& target,
                                                const std::filesystem::path& tempDir,
                                                const HttpLimits& limits) {
    std::error_code error;
    std::filesystem::create_directories(tempDir, error);
    if (error) {
        return std::make_shared<WebHttpRequest>(HttpResult::DataProcessingError,
                                                "Cannot create the folder " + tempDir.string() +
                                                    ": " + error.message());
    }
    // "download-XXXXXX.part", the name Http::emptyTempFolder knows as a download's.
    std::filesystem::path temp;
    // Writes the counter as six base-36 digits, lowest first: 1 gives "100000" and 37 gives
    // "110000". Names already present in the folder, such as those left by an earlier run, are
    // passed over.
    do {
        constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string name = "download-";
        std::uint64_t n = ++m_nextTemp;
        for (int i = 0; i < 6; ++i, n /= 36) {
            name += kDigits[n % 36];
        }
        temp = tempDir / (name + ".part");
    } while (std::filesystem::exists(temp, error));
    // The store travels with the request because the file can be persisted only after it has been
    // moved onto the target.
    WebHttpRequest::IntoFile file{target, temp, m_store};
    return keep(std::make_shared<WebHttpRequest>(start(url, false, temp.string(), limits), file));
}

} // namespace flowlens::web
