#pragma once
// A dataset directory on 127.0.0.1 that answers byte ranges (206 with Content-Range, an entity
// tag and a date, If-Range honoured) the way Apache and nginx do, or breaks them in one chosen
// way per file: it ignores ranges (a 200 with the whole file), it cuts each range short (the
// connection closes before the announced length), or the file changes after a number of
// requests (another version: other bytes, another entity tag). Raw sockets, so that an answer can
// be broken where a library would not let it. It also writes the directory's index page.
//
// Thread: one server thread, started by the constructor and joined by the destructor; the
// counters may be read from the test's thread.
#include "tests/support/RequestHead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace flowlens::test {

class RangeServer {
public:
    enum class Fault {
        None,
        IgnoresRanges, // every GET answered 200 with the whole file
        CutsRanges,    // ranges other than the head's, from request `changeAfter` on, answered
                       // short: the connection closes early
        CutsWhole,     // a GET of the whole file answered short: the connection closes halfway
        Changes,       // after `changeAfter` requests the file is `changed` (another version)
    };
    struct File {
        std::string body{};
        Fault fault = Fault::None;
        std::size_t changeAfter = 0;
        std::string changed{}; // the version served after the change
        // A GET of the whole file takes this long (its body sent in 40 pieces); 0: at once.
        int wholeMilliseconds = 0;
    };

    RangeServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_listener < 0) {
            throw std::runtime_error("RangeServer: no socket");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(m_listener, 64) != 0) {
            ::close(m_listener);
            throw std::runtime_error("RangeServer: cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RangeServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    std::string directoryURL() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/3d-tests/";
    }
    void put(const std::string& name, File file) {
        std::lock_guard lock(m_mutex);
        m_files[name] = std::move(file);
    }
    // GETs with a Range field for `name`, and all GETs for it.
    std::size_t rangeRequests(const std::string& name) {
        std::lock_guard lock(m_mutex);
        return m_ranges[name];
    }
    std::size_t requests(const std::string& name) {
        std::lock_guard lock(m_mutex);
        return m_requests[name];
    }
    // Bytes sent of the bodies of `name`.
    std::size_t bytesSent(const std::string& name) {
        std::lock_guard lock(m_mutex);
        return m_sent[name];
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection >= 0) {
                // Each connection on a thread of its own: a slow answer holds up no other.
                m_answering.emplace_back([this, connection] {
                    answer(connection);
                    ::close(connection);
                });
            }
        }
        for (std::thread& thread : m_answering) {
            thread.join();
        }
    }

    static std::string field(const std::string& head, const std::string& name) {
        std::size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            if (head.compare(at, name.size(), name) == 0 && head[at + name.size()] == ':') {
                std::size_t from = at + name.size() + 1;
                while (from < head.size() && head[from] == ' ') {
                    ++from;
                }
                return head.substr(from, head.find("\r\n", from) - from);
            }
        }
        return "";
    }

    void answer(int connection) {
        RequestHead request;
        if (!readRequestHead(connection, m_stop, request)) {
            return;
        }
        const std::string& head = request.text;
        const std::string& method = request.method;
        const std::string& path = request.path;
        const std::string prefix = "/3d-tests/";
        const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";

        std::unique_lock lock(m_mutex);
        if (name.empty()) {
            std::string page = "<html><body><table>\n<tr><td><a href=\"/\">Parent Directory</a>"
                               "</td></tr>\n";
            for (const auto& [file, content] : m_files) {
                page += "<tr><td><a href=\"" + file + "\">" + file + "</a></td></tr>\n";
            }
            page += "</table></body></html>\n";
            lock.unlock();
            send(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" +
                                 page);
            return;
        }
        const auto it = m_files.find(name);
        if (it == m_files.end()) {
            lock.unlock();
            send(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n");
            return;
        }
        const File& file = it->second;
        const std::size_t seen = m_requests[name]++;
        const bool changed = file.fault == Fault::Changes && seen >= file.changeAfter;
        const std::string body = changed ? file.changed : file.body;
        const std::string tag = changed ? "\"v2\"" : "\"v1\"";
        const std::string date =
            changed ? "Tue, 02 Jun 2026 10:00:00 GMT" : "Mon, 01 Jun 2026 10:00:00 GMT";
        const std::string range = field(head, "Range");
        const std::string ifRange = field(head, "If-Range");
        const Fault fault = file.fault;
        const int slow = file.wholeMilliseconds;
        const std::size_t cutFrom = file.changeAfter;
        if (!range.empty()) {
            ++m_ranges[name];
        }
        lock.unlock();

        const std::string validators = "ETag: " + tag + "\r\nLast-Modified: " + date + "\r\n";
        std::size_t first = 0, last = 0;
        const bool ranged = method == "GET" && fault != Fault::IgnoresRanges &&
                            std::sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last) == 2 &&
                            first <= last && first < body.size() &&
                            (ifRange.empty() || ifRange == tag || ifRange == date);
        if (!ranged) {
            std::string whole = method == "HEAD" ? std::string() : body;
            if (fault == Fault::CutsWhole) {
                whole.resize(whole.size() / 2);
            }
            const std::string fields =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                validators + "Connection: close\r\n\r\n";
            if (slow == 0) {
                send(connection, fields + whole, name, whole.size());
                return;
            }
            send(connection, fields);
            const std::size_t piece = whole.size() / 40 + 1;
            for (std::size_t at = 0; at < whole.size() && !m_stop; at += piece) {
                std::this_thread::sleep_for(std::chrono::milliseconds(slow / 40));
                send(connection, whole.substr(at, piece), name, std::min(piece, whole.size() - at));
            }
            return;
        }
        last = std::min(last, body.size() - 1);
        const std::size_t length = last - first + 1;
        std::string part = body.substr(first, length);
        if (fault == Fault::CutsRanges && first > 0 && seen >= cutFrom) {
            part.resize(part.size() / 2); // announced whole, cut off halfway
        }
        send(connection,
             "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(length) +
                 "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                 "/" + std::to_string(body.size()) + "\r\n" + validators +
                 "Connection: close\r\n\r\n" + part,
             name, part.size());
    }

    void send(int connection, const std::string& bytes, const std::string& name = "",
              std::size_t body = 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        if (!name.empty()) {
            std::lock_guard lock(m_mutex);
            m_sent[name] += body;
        }
    }

    std::map<std::string, File> m_files;
    std::map<std::string, std::size_t> m_requests;
    std::map<std::string, std::size_t> m_ranges;
    std::map<std::string, std::size_t> m_sent;
    std::mutex m_mutex;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_answering; // the server thread's only
};

} // namespace flowlens::test
