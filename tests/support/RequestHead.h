#pragma once
// The head of an HTTP request read from a raw socket, for the loopback servers of the tests and
// benches that answer by hand (to break an answer where a library would not let them).
//
// Thread: the caller's; `stop` may be set from another thread and ends the wait within 20 ms.
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <string>

namespace flowlens::test {

struct RequestHead {
    std::string text; // the whole head, up to and with its blank line
    std::string method;
    std::string path;
};

// False when the peer closed (or `stop` was set) before the head was whole.
inline bool readRequestHead(int connection, const std::atomic<bool>& stop, RequestHead& out) {
    std::string& head = out.text;
    head.clear();
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stop) {
            return false;
        }
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            return false;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t space = head.find(' ');
    out.method = head.substr(0, space);
    out.path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    return true;
}

} // namespace flowlens::test
