/*
 * Lets a caller poll, read and cancel a request that another thread runs, through state both sides
 * share. The outcome getters answer with placeholders until isDone() reports true, while header()
 * and partialFile() open earlier, once the response fields are published. The progress counters
 * can be read at any moment. Destroying the handle cancels a request that is still running.
 */
#include "platform/backends/curl/CurlHttpRequest.h"

#include <algorithm>

namespace flowlens {

namespace {

const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

const std::shared_ptr<const std::vector<std::byte>>& emptyBytes() {
    static const std::shared_ptr<const std::vector<std::byte>> empty =
        std::make_shared<const std::vector<std::byte>>();
    return empty;
}

} // namespace

CurlHttpRequest::CurlHttpRequest(std::shared_ptr<CurlRequestState> state,
                                 std::shared_ptr<CurlWakeup> wakeup)
    : m_state(std::move(state)), m_wakeup(std::move(wakeup)) {}

CurlHttpRequest::~CurlHttpRequest() {
    cancel();
}

bool CurlHttpRequest::isDone() const {
    return m_state->done.load(std::memory_order_acquire);
}

HttpResult CurlHttpRequest::result() const {
    // The stored result is not read before `done` is seen, since the worker may still be writing
    // it.
    return isDone() ? m_state->result : HttpResult::InProgress;
}

long CurlHttpRequest::status() const {
    return isDone() ? m_state->status : 0;
}

const std::string& CurlHttpRequest::errorText() const {
    return isDone() ? m_state->errorText : emptyText();
}

const std::string& CurlHttpRequest::text() const {
    if (!isDone() || !m_state->body) {
        return emptyText();
    }
    // The copy is made once and kept, so the returned reference stays valid while the handle
    // lives.
    if (!m_text) {
        const auto& body = *m_state->body;
        m_text.emplace(reinterpret_cast<const char*>(body.data()), body.size());
    }
    return *m_text;
}

std::shared_ptr<const std::vector<std::byte>> CurlHttpRequest::bytes() const {
    if (!isDone() || !m_state->body) {
        return emptyBytes();
    }
    return m_state->body;
}

std::uint64_t CurlHttpRequest::bytesReceived() const {
    return m_state->received.load(std::memory_order_relaxed);
}

std::uint64_t CurlHttpRequest::bytesExpected() const {
    return m_state->expected.load(std::memory_order_relaxed);
}

std::optional<std::string> CurlHttpRequest::header(std::string_view name) const {
    if (!m_state->fieldsReady.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    // The first of several equal names wins; "ETag" matches "etag", as ASCII letters are folded.
    for (const auto& [field, value] : m_state->fields) {
        if (std::equal(field.begin(), field.end(), name.begin(), name.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            return value;
        }
    }
    return std::nullopt;
}

std::string CurlHttpRequest::partialFile() const {
    // Once an outcome exists the temporary file has been committed or discarded, so its path is
    // withheld.
    if (isDone() || !m_state->fieldsReady.load(std::memory_order_acquire)) {
        return {};
    }
    return m_state->partialPath;
}

std::uint64_t CurlHttpRequest::bytesWritten() const {
    return m_state->written.load(std::memory_order_acquire);
}

void CurlHttpRequest::cancel() {
    // exchange() returns the earlier value, so only the first cancel wakes the worker.
    if (isDone() || m_state->cancelRequested.exchange(true)) {
        return;
    }
    m_wakeup->wake();
}

} // namespace flowlens
