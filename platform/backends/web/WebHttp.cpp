#include "platform/backends/web/WebHttp.h"

#include "platform/backends/web/WebHttpRequest.h"
#include "platform/backends/web/WebJs.h"

#include <algorithm>
#include <sstream>
#include <system_error>
#include <utility>

namespace flowlens::web {
namespace {

std::vector<std::pair<std::string, std::string>> parseHeaders(const std::string& lines) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return headers;
}

} // namespace

WebHttp::WebHttp(HttpSettings settings, const WebStore* store)
    : m_settings(std::move(settings)), m_store(store) {}

WebHttp::~WebHttp() {
    for (const auto& weak : m_running) {
        if (auto request = weak.lock()) {
            request->cancel();
        }
    }
}

int WebHttp::start(const std::string& url, bool head, const std::string& tempPath) const {
    return flowlens_http_start(
        url.c_str(), head ? 1 : 0, tempPath.empty() ? nullptr : tempPath.c_str(),
        m_settings.connectTimeoutSeconds * 1000.0, m_settings.totalTimeoutSeconds * 1000.0,
        m_settings.stallTimeoutSeconds * 1000.0);
}

HttpResponse WebHttp::wait(int id, bool keepBody) const {
    flowlens_http_wait(id);
    HttpResponse response;
    response.result = static_cast<HttpResult>(flowlens_http_result(id));
    response.status = flowlens_http_status(id);
    response.errorText = takeJsText(flowlens_http_error(id));
    response.headers = parseHeaders(takeJsText(flowlens_http_headers(id)));
    if (keepBody) {
        response.body.resize(static_cast<std::size_t>(flowlens_http_body_size(id)));
        flowlens_http_take_body(id, response.body.data());
    }
    flowlens_http_release(id);
    return response;
}

HttpResponse WebHttp::get(const std::string& url) {
    return wait(start(url, false, {}), true);
}

HttpResponse WebHttp::head(const std::string& url) {
    return wait(start(url, true, {}), false);
}

std::shared_ptr<HttpRequest> WebHttp::keep(std::shared_ptr<WebHttpRequest> request) {
    std::erase_if(m_running, [](const std::weak_ptr<WebHttpRequest>& r) { return r.expired(); });
    m_running.push_back(request);
    return request;
}

std::shared_ptr<HttpRequest> WebHttp::getAsync(const std::string& url) {
    return keep(std::make_shared<WebHttpRequest>(start(url, false, {}), std::nullopt));
}

std::shared_ptr<HttpRequest> WebHttp::getToFile(const std::string& url,
                                                const std::filesystem::path& target,
                                                const std::filesystem::path& tempDir) {
    std::error_code error;
    std::filesystem::create_directories(tempDir, error);
    if (error) {
        return std::make_shared<WebHttpRequest>(HttpResult::DataProcessingError,
                                                "Cannot create the folder " + tempDir.string() +
                                                    ": " + error.message());
    }
    std::filesystem::path temp;
    do {
        temp = tempDir / (target.filename().string() + ".part" + std::to_string(++m_nextTemp));
    } while (std::filesystem::exists(temp, error));
    WebHttpRequest::IntoFile file{target, temp, m_store};
    return keep(std::make_shared<WebHttpRequest>(start(url, false, temp.string()), file));
}

} // namespace flowlens::web
