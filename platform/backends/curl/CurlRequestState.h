#pragma once
// The state an asynchronous request shares between its owner's handle (CurlHttpRequest, frame
// thread) and the worker that runs it (CurlWorker).
//
// Thread: the flags and counters are atomics, safe from both sides. The outcome fields are
// written once, by the worker, before `done` is set with release order; the handle reads them
// only after seeing `done` with acquire order. Nothing on the worker refers to the handle, so
// the owner may drop it at any time.
#include "platform/backends/curl/CurlOutcome.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flowlens {

struct CurlRequestState {
    std::atomic<bool> done{false};
    std::atomic<bool> cancelRequested{false};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> expected{0};
    // Bytes of a body into a file that are written there (a reader may pread them).
    std::atomic<std::uint64_t> written{0};

    // The final response's header fields and, for a body into a file, the temporary file: set
    // once, by the worker, when the body begins (or with the outcome when there is none), before
    // `fieldsReady` is set with release order.
    std::atomic<bool> fieldsReady{false};
    std::vector<std::pair<std::string, std::string>> fields;
    std::string partialPath;

    HttpResult result = HttpResult::InProgress;
    long status = 0;
    std::string errorText;
    std::shared_ptr<const std::vector<std::byte>> body;

    // Worker only; at most once.
    void publishFields(std::vector<std::pair<std::string, std::string>> headers,
                       std::string partial) {
        if (!fieldsReady.load(std::memory_order_relaxed)) {
            fields = std::move(headers);
            partialPath = std::move(partial);
            fieldsReady.store(true, std::memory_order_release);
        }
    }

    // Worker only; at most once.
    void publish(CurlOutcome&& outcome) {
        publishFields(outcome.headers, "");
        result = outcome.result;
        status = outcome.status;
        errorText = std::move(outcome.errorText);
        body = std::move(outcome.bytes);
        done.store(true, std::memory_order_release);
    }
};

} // namespace flowlens
