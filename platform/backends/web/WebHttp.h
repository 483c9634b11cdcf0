#pragma once
// HTTP in the browser, with fetch(): the Http service of the web build.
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

    HttpResponse get(const std::string& url) override;
    HttpResponse head(const std::string& url) override;
    std::shared_ptr<HttpRequest> getAsync(const std::string& url) override;
    std::shared_ptr<HttpRequest> getToFile(const std::string& url,
                                           const std::filesystem::path& target,
                                           const std::filesystem::path& tempDir) override;

private:
    int start(const std::string& url, bool head, const std::string& tempPath) const;
    HttpResponse wait(int id, bool keepBody) const;
    std::shared_ptr<HttpRequest> keep(std::shared_ptr<WebHttpRequest> request);

    HttpSettings m_settings;
    const WebStore* m_store;
    std::vector<std::weak_ptr<WebHttpRequest>> m_running;
    unsigned long m_nextTemp = 0;
};

} // namespace flowlens::web
