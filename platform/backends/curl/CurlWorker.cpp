/*
 * Runs HTTP transfers on one background thread and publishes an outcome for each. submit() queues
 * a transfer under the mutex and wakes the thread; a round of run() takes the queue, starts its
 * transfers, takes off the cancelled ones, lets curl progress and publishes what finished, then
 * sleeps. The active list needs no lock because only that thread touches it. On shutdown the
 * thread ends its active transfers, and the destructor ends the ones still queued.
 */
#include "platform/backends/curl/CurlWorker.h"

#include <algorithm>

namespace flowlens {

namespace {

// The worker sleeps in curl_multi_poll at most this long; submissions and cancellations wake it
// at once, so this only bounds the delay of curl's own timers.
constexpr int kPollMilliseconds = 1000;
constexpr const char* kShutDownText = "The request was cancelled: the HTTP service was shut down";
constexpr const char* kNoWorkerText = "Cannot start the request: the HTTP worker is not running";

void publish(CurlTransfer& transfer, CurlOutcome&& outcome) {
    transfer.state()->publish(std::move(outcome));
}

} // namespace

CurlWorker::CurlWorker() {
    CurlTransfer::initializeLibrary();
    m_multi = curl_multi_init();
    m_wakeup = std::make_shared<CurlWakeup>(m_multi);
    if (m_multi != nullptr) {
        m_thread = std::thread([this] { run(); });
    }
}

CurlWorker::~CurlWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The flag is set before the wake-up, so the woken thread finds it at the top of its next
    // round instead of sleeping out the poll.
    m_wakeup->wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // After the join, request handles may still try to wake the multi handle, so they are cut off
    // before the cleanup below frees it.
    m_wakeup->detach();
    for (auto& transfer : m_pending) {
        publish(*transfer, transfer->finishWith(HttpResult::ConnectionError, kShutDownText));
    }
    m_pending.clear();
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
    }
}

void CurlWorker::submit(std::unique_ptr<CurlTransfer> transfer) {
    if (m_multi == nullptr) {
        publish(*transfer, transfer->finishWith(HttpResult::ConnectionError, kNoWorkerText));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(transfer));
    }
    m_wakeup->wake();
}

void CurlWorker::start(std::unique_ptr<CurlTransfer> transfer) {
    // A request cancelled while queued ends here, before prepare() creates a temporary file, with
    // the same code as one cancelled while running.
    if (transfer->state()->cancelRequested.load(std::memory_order_relaxed)) {
        publish(*transfer, transfer->finish(CURLE_ABORTED_BY_CALLBACK));
        return;
    }
    if (auto failure = transfer->prepare()) {
        publish(*transfer, std::move(*failure));
        return;
    }
    CURLMcode added = curl_multi_add_handle(m_multi, transfer->easy());
    if (added != CURLM_OK) {
        publish(*transfer, transfer->finishWith(HttpResult::ConnectionError,
                                                std::string("Cannot start the request: ") +
                                                    curl_multi_strerror(added)));
        return;
    }
    m_active.push_back(std::move(transfer));
}

void CurlWorker::finishActive(std::size_t index, CURLcode code) {
    std::unique_ptr<CurlTransfer> transfer = std::move(m_active[index]);
    m_active.erase(m_active.begin() + std::ptrdiff_t(index));
    // Detached before the outcome is made, so that no callback can run during or after it.
    curl_multi_remove_handle(m_multi, transfer->easy());
    publish(*transfer, transfer->finish(code));
}

void CurlWorker::finishMessages() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // Both values are copied first, because removing the handle in finishActive() invalidates
        // the message.
        CURL* easy = message->easy_handle;
        CURLcode code = message->data.result;
        auto found = std::find_if(m_active.begin(), m_active.end(), [easy](const auto& transfer) {
            return transfer->easy() == easy;
        });
        if (found != m_active.end()) {
            finishActive(std::size_t(found - m_active.begin()), code);
        }
    }
}

void CurlWorker::run() {
    for (;;) {
        std::vector<std::unique_ptr<CurlTransfer>> incoming;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                break;
            }
            incoming.swap(m_pending);
        }
        for (auto& transfer : incoming) {
            start(std::move(transfer));
        }
        // A cancelled transfer is taken off at once rather than at its next progress callback,
        // which a stalled connection may not reach for a second.
        for (std::size_t i = m_active.size(); i-- > 0;) {
            // Walking down keeps the erase in finishActive() harmless: with three active, ending
            // index 1 moves the last one to 1, already checked, and the loop goes on to 0.
            if (m_active[i]->state()->cancelRequested.load(std::memory_order_relaxed)) {
                finishActive(i, CURLE_ABORTED_BY_CALLBACK);
            }
        }
        int running = 0;
        curl_multi_perform(m_multi, &running);
        finishMessages();
        // A wake-up sent since the queue was taken is not lost: curl remembers it and this poll
        // returns at once.
        curl_multi_poll(m_multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    while (!m_active.empty()) {
        std::unique_ptr<CurlTransfer> transfer = std::move(m_active.back());
        m_active.pop_back();
        curl_multi_remove_handle(m_multi, transfer->easy());
        publish(*transfer, transfer->finishWith(HttpResult::ConnectionError, kShutDownText));
    }
}

} // namespace flowlens
