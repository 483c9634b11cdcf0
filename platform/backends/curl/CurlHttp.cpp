#include "platform/backends/curl/CurlHttp.h"

#include "platform/backends/curl/CurlHttpRequest.h"

namespace flowlens {

CurlHttp::CurlHttp(HttpSettings settings) : m_settings(std::move(settings)) {
    CurlTransfer::initializeLibrary();
    // Used by the blocking calls only, all on one thread, so the share needs no lock callbacks.
    m_share = curl_share_init();
    if (m_share != nullptr) {
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    m_worker = std::make_unique<CurlWorker>();
}

CurlHttp::~CurlHttp() {
    m_worker.reset();
    if (m_share != nullptr) {
        curl_share_cleanup(m_share);
    }
}

HttpResponse CurlHttp::get(const std::string& url) {
    return perform(url, CurlTransfer::Method::Get);
}

HttpResponse CurlHttp::head(const std::string& url) {
    return perform(url, CurlTransfer::Method::Head);
}

HttpResponse CurlHttp::perform(const std::string& url, CurlTransfer::Method method) {
    CurlTransfer transfer(url, method, CurlTransfer::Sink::Text, m_settings, m_share, nullptr);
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

std::shared_ptr<HttpRequest> CurlHttp::getAsync(const std::string& url) {
    auto state = std::make_shared<CurlRequestState>();
    return submit(std::make_unique<CurlTransfer>(url, CurlTransfer::Method::Get,
                                                 CurlTransfer::Sink::Bytes, m_settings, nullptr,
                                                 std::move(state)));
}

std::shared_ptr<HttpRequest> CurlHttp::getToFile(const std::string& url,
                                                 const std::filesystem::path& target,
                                                 const std::filesystem::path& tempDir) {
    auto state = std::make_shared<CurlRequestState>();
    auto transfer =
        std::make_unique<CurlTransfer>(url, CurlTransfer::Method::Get, CurlTransfer::Sink::File,
                                       m_settings, nullptr, std::move(state));
    transfer->setFileTarget(target, tempDir);
    return submit(std::move(transfer));
}

std::shared_ptr<HttpRequest> CurlHttp::submit(std::unique_ptr<CurlTransfer> transfer) {
    auto request = std::make_shared<CurlHttpRequest>(transfer->state(), m_worker->wakeup());
    m_worker->submit(std::move(transfer));
    return request;
}

} // namespace flowlens
