#pragma once
// Wakes the worker's multi handle from another thread, for as long as the worker lives.
//
// Request handles keep a shared reference to it, so a handle that outlives the service still
// calls something valid: after detach() a wake-up does nothing.
//
// Thread: any thread.
#include <curl/curl.h>

#include <mutex>

namespace flowlens {

class CurlWakeup {
public:
    explicit CurlWakeup(CURLM* multi) : m_multi(multi) {}

    void wake() {
        std::lock_guard lock(m_mutex);
        if (m_multi != nullptr) {
            curl_multi_wakeup(m_multi);
        }
    }
    // Called by the worker before it cleans up the multi handle.
    void detach() {
        std::lock_guard lock(m_mutex);
        m_multi = nullptr;
    }

private:
    std::mutex m_mutex;
    CURLM* m_multi;
};

} // namespace flowlens
