#pragma once
// A dataset directory on 127.0.0.1 whose HEAD answers are broken in one chosen way, while its
// GET answers are plain and correct: the size question of the download and deletion prompts
// then fails, and the loads behind the prompts' buttons still work. Raw sockets, so that a
// response can lack "Content-Length", carry a bad one, or never come.
//
// Thread: one server thread, started by the constructor and joined by the destructor.
#include "tests/support/RequestHead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace flowlens::test {

class QuirkyHeadServer {
public:
    enum class Head {
        NotFound,           // "404 Not Found"
        NoContentLength,    // "200 OK" without the header
        BadContentLength,   // "Content-Length: lots"
        CloseWithoutAnswer, // the connection closes before any byte
        NeverAnswer,        // the connection stays open and silent
        Refused,            // nothing listens: every request is refused
    };

    QuirkyHeadServer(Head head, std::map<std::string, std::string> files)
        : m_head(head), m_files(std::move(files)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener < 0) {
            throw std::runtime_error("QuirkyHeadServer: no socket");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_listener);
            throw std::runtime_error("QuirkyHeadServer: cannot bind 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        // A bound socket that does not listen refuses connections and keeps its port taken.
        if (m_head == Head::Refused) {
            return;
        }
        ::listen(m_listener, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~QuirkyHeadServer() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (int held : m_held) {
            ::close(held);
        }
        ::close(m_listener);
    }
    QuirkyHeadServer(const QuirkyHeadServer&) = delete;
    QuirkyHeadServer& operator=(const QuirkyHeadServer&) = delete;

    std::string directoryURL() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/3d-tests/";
    }
    int headRequests() const { return m_headRequests; }

private:
    void serve() {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            answer(connection);
        }
    }

    void answer(int connection) {
        RequestHead request;
        if (!readRequestHead(connection, m_stop, request)) {
            ::close(connection);
            return;
        }
        const std::string& method = request.method;
        const std::string& path = request.path;
        const std::string prefix = "/3d-tests/";
        const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";

        if (method == "HEAD") {
            ++m_headRequests;
            switch (m_head) {
            case Head::NotFound:
                send(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n"
                                 "Connection: close\r\n\r\n");
                break;
            case Head::NoContentLength:
                send(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Connection: close\r\n\r\n");
                break;
            case Head::BadContentLength:
                send(connection,
                     "HTTP/1.1 200 OK\r\nContent-Length: lots\r\nConnection: close\r\n\r\n");
                break;
            case Head::CloseWithoutAnswer:
            case Head::Refused:
                break;
            case Head::NeverAnswer:
                m_held.push_back(connection);
                return;
            }
            ::close(connection);
            return;
        }
        const auto it = m_files.find(name);
        if (it == m_files.end()) {
            send(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n");
        } else {
            send(connection,
                 "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                     "\r\nConnection: close\r\n\r\n" + it->second);
        }
        ::close(connection);
    }

    static void send(int connection, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    Head m_head;
    std::map<std::string, std::string> m_files;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_headRequests{0};
    std::thread m_thread;
    std::vector<int> m_held;
};

} // namespace flowlens::test
