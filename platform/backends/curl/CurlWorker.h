#pragma once
// The background thread that runs a service's asynchronous transfers on one curl multi handle.
//
// Ownership: owns the transfers it runs; a transfer lives on the worker from submit() until its
// outcome is published, so curl's callbacks only ever see live transfers. Request handles hold
// only the shared CurlRequestState and the CurlWakeup.
// Thread: submit() from the frame thread; everything else on the worker. The destructor stops
// the thread and joins it: transfers still queued or running are aborted and published as
// cancelled, their temporary files removed.
#include "platform/backends/curl/CurlTransfer.h"
#include "platform/backends/curl/CurlWakeup.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace flowlens {

class CurlWorker {
public:
    CurlWorker();
    ~CurlWorker();
    CurlWorker(const CurlWorker&) = delete;
    CurlWorker& operator=(const CurlWorker&) = delete;

    // Runs `transfer` (whose state() is set) on the worker; its outcome goes to its state.
    void submit(std::unique_ptr<CurlTransfer> transfer);
    const std::shared_ptr<CurlWakeup>& wakeup() const { return m_wakeup; }

private:
    void run();
    void start(std::unique_ptr<CurlTransfer> transfer);
    void finishActive(std::size_t index, CURLcode code);
    void finishMessages();

    CURLM* m_multi = nullptr;
    std::shared_ptr<CurlWakeup> m_wakeup;

    std::mutex m_mutex;
    std::vector<std::unique_ptr<CurlTransfer>> m_pending;
    bool m_stopping = false;

    // Worker thread only.
    std::vector<std::unique_ptr<CurlTransfer>> m_active;

    std::thread m_thread;
};

} // namespace flowlens
