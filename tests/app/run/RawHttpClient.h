#pragma once
// A client of the loopback server that writes requests byte for byte and reads answers as
// they come, for tests that need what a library client would not send: hostile heads, slow
// clients, pipelined requests, connections that stop reading.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flowlens::test {

struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> fields; // names in lower case
    std::string body;
    std::string field(const std::string& name) const {
        const auto found = fields.find(name);
        return found == fields.end() ? "<none>" : found->second;
    }
};

class RawConnection {
public:
    explicit RawConnection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~RawConnection() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int fd() const { return m_fd; }

    // False once the server no longer takes bytes (it closed the connection).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // One answer: its head, then as many body bytes as Content-Length says (none for the
    // answer to a HEAD request or a 304). nullopt when the connection ends or the time runs out
    // first; the bytes read so far stay in received().
    std::optional<RawResponse> read(bool headRequest = false,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end = std::string::npos;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
        RawResponse response;
        const std::string head = m_buffer.substr(0, end + 2);
        std::size_t lineEnd = head.find("\r\n");
        response.status = std::stoi(head.substr(9, 3));
        while (lineEnd + 2 < head.size()) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            response.fields[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            lineEnd = next;
        }
        std::size_t length = 0;
        if (!headRequest && response.status != 304 && response.fields.count("content-length")) {
            length = std::stoull(response.fields["content-length"]);
        }
        while (m_buffer.size() < end + 4 + length) {
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
        response.body = m_buffer.substr(end + 4, length);
        m_buffer.erase(0, end + 4 + length);
        return response;
    }

    // Reads and drops what comes until the server closes the connection; true when it did
    // within `timeout`. `bytes` counts what came.
    bool closedWithin(std::chrono::milliseconds timeout, std::size_t* bytes = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t count = m_buffer.size();
        m_buffer.clear();
        while (true) {
            if (!fill(deadline)) {
                if (bytes) {
                    *bytes = count + m_buffer.size();
                }
                return m_closed;
            }
            count += m_buffer.size();
            m_buffer.clear();
        }
    }

    const std::string& received() const { return m_buffer; }

private:
    // Waits for more bytes until the deadline. False at the end of the connection or the time.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_closed = false;
};

} // namespace flowlens::test
