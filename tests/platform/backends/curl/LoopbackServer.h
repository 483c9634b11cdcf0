#pragma once
// An HTTP (or HTTPS) server on 127.0.0.1, on a free port, run on its own thread for the length
// of a test. Handlers that wait on purpose (stalls, slow bodies) poll released() so that the
// server can stop promptly.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace flowlens::test {

class LoopbackServer {
public:
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr)
        : m_server(server ? std::move(server) : std::make_unique<httplib::Server>()) {
        m_server->set_keep_alive_timeout(1);
    }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& routes() { return *m_server; }

    void start() {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the loopback server did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void stop() {
        m_released = true;
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }

    // True once the test is over: waiting handlers return.
    bool released() const { return m_released; }
    // Sleeps up to `duration`, returning early (false) once released.
    bool pause(std::chrono::milliseconds duration) const {
        auto deadline = std::chrono::steady_clock::now() + duration;
        while (!m_released && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !m_released;
    }

    int port() const { return m_port; }
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<bool> m_released{false};
    int m_port = 0;
};

} // namespace flowlens::test
