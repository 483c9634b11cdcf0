/*
 * Follows one fetch by its id and copies its outcome out of the page once. The getters of the
 * outcome call isDone, which polls the page and runs collect at the first sign of completion; from
 * then on they answer from the members. For a download, collect also moves the temporary file onto
 * the target, so that happens during a poll or a cancel. An id of 0 stands for no fetch.
 */
#include "platform/backends/web/WebHttpRequest.h"

#include "platform/backends/web/WebJs.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace flowlens::web {
namespace {

const std::shared_ptr<const std::vector<std::byte>> kNoBytes =
    std::make_shared<const std::vector<std::byte>>();
const std::string kNoText;

} // namespace

WebHttpRequest::WebHttpRequest(int id, std::optional<IntoFile> file)
    : m_id(id), m_file(std::move(file)) {}

WebHttpRequest::WebHttpRequest(HttpResult result, std::string errorText)
    : m_done(true), m_result(result), m_error(std::move(errorText)) {}

WebHttpRequest::~WebHttpRequest() {
    if (m_id == 0) {
        return;
    }
    // A finished download has already moved or removed its temporary file in finishFile; only one
    // dropped midway still has it to remove.
    const bool running = !m_done;
    webJs().httpRelease(m_id);
    if (running && m_file) {
        std::error_code ignored;
        std::filesystem::remove(m_file->temp, ignored);
    }
}

bool WebHttpRequest::isDone() const {
    if (!m_done && m_id != 0 && webJs().httpDone(m_id)) {
        collect();
    }
    return m_done;
}

void WebHttpRequest::collect() const {
    m_result = static_cast<HttpResult>(webJs().httpResult(m_id));
    m_status = webJs().httpStatus(m_id);
    m_error = webJs().httpError(m_id);
    m_fields = parseFields(webJs().httpHeaders(m_id));
    m_received = static_cast<std::uint64_t>(webJs().httpReceived(m_id));
    m_expected = static_cast<std::uint64_t>(webJs().httpExpected(m_id));
    // The result and error text must be in place by now: finishFile decides by the result and
    // replaces both if the move fails.
    if (m_file) {
        finishFile();
    } else {
        auto bytes = std::make_shared<std::vector<std::byte>>(
            static_cast<std::size_t>(webJs().httpBodySize(m_id)));
        webJs().httpTakeBody(m_id, bytes->data());
        m_bytes = std::move(bytes);
    }
    m_done = true;
}

void WebHttpRequest::finishFile() const {
    std::error_code error;
    if (m_result != HttpResult::Success) {
        std::filesystem::remove(m_file->temp, error);
        return;
    }
    const std::filesystem::path& target = m_file->target;
    if (target.has_parent_path()) {
        // If this fails, the rename is skipped and both failures share the handling below.
        std::filesystem::create_directories(target.parent_path(), error);
    }
    if (!error) {
        std::filesystem::rename(m_file->temp, target, error);
    }
    if (error) {
        // A second error code, so that the clean-up does not overwrite the cause reported in the
        // text.
        std::error_code ignored;
        std::filesystem::remove(m_file->temp, ignored);
        m_result = HttpResult::DataProcessingError;
        m_error = "Cannot move the download into " + target.string() + ": " + error.message();
        return;
    }
    if (m_file->store) {
        m_file->store->persist(target.string());
    }
}

HttpResult WebHttpRequest::result() const {
    return isDone() ? m_result : HttpResult::InProgress;
}

long WebHttpRequest::status() const {
    return isDone() ? m_status : 0;
}

const std::string& WebHttpRequest::errorText() const {
    return isDone() ? m_error : kNoText;
}

const std::string& WebHttpRequest::text() const {
    if (!isDone() || !m_bytes) {
        return kNoText;
    }
    // Built on the first call and kept, since callers get a reference to it.
    if (!m_text) {
        m_text.emplace(reinterpret_cast<const char*>(m_bytes->data()), m_bytes->size());
    }
    return *m_text;
}

std::shared_ptr<const std::vector<std::byte>> WebHttpRequest::bytes() const {
    if (!isDone() || !m_bytes) {
        return kNoBytes;
    }
    return m_bytes;
}

std::uint64_t WebHttpRequest::bytesReceived() const {
    // While the fetch runs the page is asked for the live count; afterwards the value saved by
    // collect serves.
    if (m_done || m_id == 0) {
        return m_received;
    }
    return static_cast<std::uint64_t>(webJs().httpReceived(m_id));
}

std::uint64_t WebHttpRequest::bytesExpected() const {
    if (m_done || m_id == 0) {
        return m_expected;
    }
    return static_cast<std::uint64_t>(webJs().httpExpected(m_id));
}

std::vector<std::pair<std::string, std::string>>
WebHttpRequest::parseFields(const std::string& lines) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t at = 0;
    while (at < lines.size()) {
        std::size_t end = lines.find('\n', at);
        if (end == std::string::npos) {
            end = lines.size();
        }
        const std::string line = lines.substr(at, end - at);
        // Splits at the first ": " only, so "Link: a: b" gives the value "a: b". Lines without
        // that separator are skipped, and the last line needs no newline.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        at = end + 1;
    }
    return fields;
}

std::optional<std::string> WebHttpRequest::header(std::string_view name) const {
    if (!isDone()) {
        return std::nullopt;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (const auto& [field, value] : m_fields) {
        // Field names ignore case in HTTP. Passing both ends makes names of different length
        // unequal, and the first of several equal fields wins.
        if (std::equal(field.begin(), field.end(), name.begin(), name.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            return value;
        }
    }
    return std::nullopt;
}

void WebHttpRequest::cancel() {
    if (!m_done && m_id != 0) {
        webJs().httpCancel(m_id);
        // Collecting at once makes the request done when this returns and removes a download's
        // temporary file unless it had succeeded. A request already done keeps its result.
        collect();
    }
}

} // namespace flowlens::web
