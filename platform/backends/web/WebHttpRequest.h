#pragma once
// One asynchronous request of WebHttp: a fetch() in the page, polled from the frame thread.
//
// The outcome is read from the page the first time isDone() sees the fetch settled; a request
// into a file then moves its temporary file onto the target (or removes it) before it reports
// done, so that a finished request and its file are never seen apart.
//
// Thread: the page's one thread.
#include "platform/backends/web/WebStore.h"
#include "platform/services/HttpRequest.h"

#include <filesystem>
#include <optional>

namespace flowlens::web {

class WebHttpRequest final : public HttpRequest {
public:
    struct IntoFile {
        std::filesystem::path target;
        std::filesystem::path temp;
        const WebStore* store = nullptr;
    };

    // `id` is the page's number of a started fetch; the request owns it from now on.
    WebHttpRequest(int id, std::optional<IntoFile> file);
    // A request that failed before it started.
    WebHttpRequest(HttpResult result, std::string errorText);
    ~WebHttpRequest() override;

    bool isDone() const override;
    HttpResult result() const override;
    long status() const override;
    const std::string& errorText() const override;
    const std::string& text() const override;
    std::shared_ptr<const std::vector<std::byte>> bytes() const override;
    std::uint64_t bytesReceived() const override;
    std::uint64_t bytesExpected() const override;
    // The answer's fields, once it is done.
    std::optional<std::string> header(std::string_view name) const override;
    void cancel() override;

    // "Name: value" lines as the page gives them, as fields.
    static std::vector<std::pair<std::string, std::string>> parseFields(const std::string& lines);

private:
    void collect() const;
    void finishFile() const;

    int m_id = 0;
    std::optional<IntoFile> m_file;
    mutable bool m_done = false;
    mutable HttpResult m_result = HttpResult::InProgress;
    mutable long m_status = 0;
    mutable std::string m_error;
    mutable std::shared_ptr<std::vector<std::byte>> m_bytes;
    mutable std::optional<std::string> m_text;
    mutable std::uint64_t m_received = 0;
    mutable std::uint64_t m_expected = 0;
    mutable std::vector<std::pair<std::string, std::string>> m_fields;
};

} // namespace flowlens::web
