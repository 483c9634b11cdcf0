#pragma once
// A small HTTP/1.1 server for loopback use: one thread runs an event loop over non-blocking
// sockets, so a client that is slow, idle or hostile holds one slot and never a thread, and a
// normal request is answered at once beside hundreds of them. The handler turns a request head
// into a response; file bodies go from the file to the socket by sendfile, a slice at a time,
// so no response is ever held in memory whole.
//
// What it bounds (HttpServerLimits):
// - a request head's size, line length and field count (HttpHeadReader): 414 or 431, then
//   the connection is closed;
// - the time a connection may sit without starting a request (idle) and the time a request's
//   head may take from its first byte (a client sending it a byte at a time is cut off);
// - the time a response may go without the client taking any of its bytes (a client that
//   stops reading is closed after one to two times `stallTimeout`); what the client
//   acknowledges counts, so a slow client that keeps reading is never cut off;
// - the number of connections: at the cap, a new connection takes the place of the one that
//   has waited longest without a request in progress (closing ones first, then idle ones,
//   then those still sending their head); when every connection is busy sending a response,
//   the newcomer gets 503.
// Request bodies are not read: a request that announces one is answered and its connection
// closed.
//
// Thread: start() and stop() from one thread; the handler runs on the server's thread, one
// request at a time. The destructor stops the server.
#include "app/run/HttpHeadReader.h"
#include "app/run/HttpReply.h"
#include "platform/core/Result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace flowlens {

struct HttpServerLimits {
    HttpHeadLimits head;
    std::size_t maxConnections = 512;
    std::chrono::milliseconds idleTimeout{15000};  // before a request's first byte
    std::chrono::milliseconds headTimeout{20000};  // from a request's first byte to its blank line
    std::chrono::milliseconds stallTimeout{60000}; // a response without a byte taken
    std::chrono::milliseconds lingerTimeout{2000}; // reading what a client still sends, on close
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestHead&)>;

    explicit HttpServer(Handler handler, HttpServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on `address` (an IPv4 address such as "127.0.0.1") at `port` (0: a free one) and
    // serves from a thread of its own. The port listened on, or why it cannot listen.
    Result<int> start(const std::string& address, int port);
    // Closes every connection and waits for the thread. Safe to call twice.
    void stop();

    // The connections open now (for tests and measurements).
    std::size_t openConnections() const { return m_open.load(); }

private:
    struct Loop;
    Handler m_handler;
    HttpServerLimits m_limits;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
    std::atomic<std::size_t> m_open{0};
};

} // namespace flowlens
