#pragma once
// HTTP in the browser, with fetch(): the Http service of the web build.
//
// Limits as natively: the caller's HttpLimits and the service's body cap (a body kept in memory
// is capped at HttpSettings::maxMemoryBodyBytes, automatically 1 GiB: a page has at most a few),
// a declared Content-Length over the cap failing before the body is read.
//
// As the curl backend: GET as text, HEAD for the header fields, GET into memory and GET into a
// file (streamed chunk by chunk into a temporary file that is moved onto the target only when
// the response is complete and its status below 400), the connect, total and stall timeouts of
// HttpSettings, cancellation, and curl's error texts where the case is the same ("The request
// was cancelled", "HTTP/1.1 404 Not Found", "Operation timed out after ..."). The browser adds
// two failures of its own, each with a text that says what to change: a server on another origin
// that does not allow this page to read its answers (CORS), and an http address asked for from
// an https page (mixed content). The browser follows redirects itself (up to 20); TLS is the
// browser's and always verified.
//
// Blocking calls (get, head) let the page run while they wait: the program sleeps through
// Asyncify until the fetch settles.
//
// Thread: the page's one thread. Destroying the service cancels the requests still running.
#include "platform/backends/web/WebStore.h"
#include "platform/services/Http.h"
#include "platform/services/HttpSettings.h"

#include <memory>
#include <vector>

namespace flowlens::web {

class WebHttpRequest;

class WebHttp final : public Http {
public:
    WebHttp(HttpSettings settings, const WebStore* store);
    ~WebHttp() override;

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

private:
    // A body into memory is capped by the service too; one into a file only by the caller.
    int start(const std::string& url, bool head, const std::string& tempPath,
              const HttpLimits& limits) const;
    HttpResponse wait(int id, bool keepBody) const;
    std::shared_ptr<HttpRequest> keep(std::shared_ptr<WebHttpRequest> request);

    HttpSettings m_settings;
    const WebStore* m_store;
    std::vector<std::weak_ptr<WebHttpRequest>> m_running;
    std::uint64_t m_nextTemp = 0;
};

} // namespace flowlens::web
