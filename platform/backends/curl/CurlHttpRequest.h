#pragma once
// The owner's handle of an asynchronous request run by a CurlWorker.
//
// Ownership: shares the request's state with the worker and the worker's wake-up; it may
// outlive the service (it then reads the outcome the service published when it shut down).
// Thread: frame thread (see HttpRequest).
#include "platform/backends/curl/CurlRequestState.h"
#include "platform/backends/curl/CurlWakeup.h"
#include "platform/services/HttpRequest.h"

#include <memory>
#include <optional>
#include <string>

namespace flowlens {

class CurlHttpRequest final : public HttpRequest {
public:
    CurlHttpRequest(std::shared_ptr<CurlRequestState> state, std::shared_ptr<CurlWakeup> wakeup);
    ~CurlHttpRequest() override;

    bool isDone() const override;
    HttpResult result() const override;
    long status() const override;
    const std::string& errorText() const override;
    const std::string& text() const override;
    std::shared_ptr<const std::vector<std::byte>> bytes() const override;
    std::uint64_t bytesReceived() const override;
    std::uint64_t bytesExpected() const override;
    std::optional<std::string> header(std::string_view name) const override;
    std::string partialFile() const override;
    std::uint64_t bytesWritten() const override;
    void cancel() override;

private:
    std::shared_ptr<CurlRequestState> m_state;
    std::shared_ptr<CurlWakeup> m_wakeup;
    mutable std::optional<std::string> m_text;
};

} // namespace flowlens
