#include "app/run/HttpServer.h"

#include "app/run/HttpFieldValues.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <unordered_map>

namespace flowlens {

namespace {

using Clock = std::chrono::steady_clock;

// A response's file is sent in slices, and a connection gives way to the others after a few of
// them, so that one fast reader of a large file does not hold up everyone else.
constexpr std::size_t kFileSlice = std::size_t{1} << 20;
constexpr std::size_t kBytesPerTurn = std::size_t{4} << 20;
// What a closing connection may still send before it is closed regardless.
constexpr std::size_t kMaxDrainBytes = std::size_t{1} << 20;
// Accepting pauses this long when the process has no descriptor left and none can be freed.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
constexpr std::uint64_t kListenTag = ~std::uint64_t{0} - 1;

} // namespace

struct HttpServer::Loop {
    enum class Phase {
        Idle,        // waiting for a request's first byte
        ReadingHead, // a request's head is arriving
        Writing,     // a response is going out
        Draining,    // closing: what the client still sends is read and dropped
    };

    struct Connection {
        UniqueFd socket;
        Phase phase = Phase::Idle;
        std::string input;
        HttpHeadReader reader;
        std::string output; // the response's head and in-memory body
        std::size_t outputSent = 0;
        HttpReply response;
        bool sendsFile = false;
        std::uint64_t fileSent = 0;
        bool closeAfter = false;
        std::size_t drained = 0;
        Clock::time_point deadline;
        Clock::time_point since; // when the current phase began (the eviction order)
        int queuedAtCheck = -1;  // Writing: the bytes in the socket's send queue at the last check
        std::uint32_t watched = 0;
    };

    enum class Step { Continue, Wait, Closed };

    Loop(HttpServer& owner, const Handler& handler, const HttpServerLimits& limits)
        : owner(owner), handler(handler), limits(limits) {}

    HttpServer& owner;
    const Handler& handler;
    const HttpServerLimits& limits;
    std::size_t maxConnections = 0;
    UniqueFd listener;
    UniqueFd epoll;
    UniqueFd wake;
    std::atomic<bool> stopping{false};
    bool acceptPaused = false;
    Clock::time_point acceptResumes;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;

    void watch(Connection& c, std::uint32_t events) {
        if (c.watched == events) {
            return;
        }
        epoll_event event{};
        event.events = events;
        event.data.u64 = static_cast<std::uint64_t>(c.socket.get());
        ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c.socket.get(), &event);
        c.watched = events;
    }

    void close(Connection& c) {
        const int fd = c.socket.get();
        connections.erase(fd); // closes the socket, which leaves the epoll set with it
        owner.m_open = connections.size();
    }

    void enter(Connection& c, Phase phase, std::chrono::milliseconds timeout) {
        c.phase = phase;
        c.since = Clock::now();
        c.deadline = c.since + timeout;
        watch(c, phase == Phase::Writing ? EPOLLOUT : EPOLLIN);
    }

    void run() {
        // sendfile to a socket the client has closed raises SIGPIPE in the sending thread;
        // blocked here it stays pending and harmless, and the call fails with EPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        epoll_event events[64];
        while (!stopping.load()) {
            const int ready = ::epoll_wait(epoll.get(), events, 64, nextTimeout());
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == kWakeTag) {
                    continue;
                }
                if (tag == kListenTag) {
                    acceptAll();
                    continue;
                }
                const auto found = connections.find(static_cast<int>(tag));
                if (found == connections.end()) {
                    continue;
                }
                Connection& c = *found->second;
                if (c.phase == Phase::Draining) {
                    drain(c);
                } else if (c.phase == Phase::Writing || receive(c)) {
                    drive(c);
                }
            }
            expire();
        }
        connections.clear();
        owner.m_open = 0;
    }

    int nextTimeout() const {
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (const auto& [fd, c] : connections) {
            next = std::min(next, c->deadline);
        }
        if (acceptPaused) {
            next = std::min(next, acceptResumes);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        return static_cast<int>(std::clamp<long long>(wait.count() + 1, 0, 1000));
    }

    void expire() {
        const auto now = Clock::now();
        if (acceptPaused && now >= acceptResumes) {
            acceptPaused = false;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kListenTag;
            ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &event);
        }
        std::vector<int> late;
        for (const auto& [fd, c] : connections) {
            if (now >= c->deadline && !stillTaking(*c, now)) {
                late.push_back(fd);
            }
        }
        for (int fd : late) {
            const auto found = connections.find(fd);
            if (found != connections.end()) {
                close(*found->second);
            }
        }
    }

    // Whether a response that could not be given more bytes is still being taken by the client:
    // the kernel's send queue of the socket shrank since the last look. The socket's buffer can
    // hold seconds of a slow client's bytes, so that the server may see no room for a long time
    // while the client reads steadily; what counts is what the client acknowledges.
    bool stillTaking(Connection& c, Clock::time_point now) const {
        if (c.phase != Phase::Writing) {
            return false;
        }
        int queued = 0;
        if (::ioctl(c.socket.get(), SIOCOUTQ, &queued) != 0 || queued == c.queuedAtCheck) {
            return false;
        }
        c.queuedAtCheck = queued;
        c.deadline = now + limits.stallTimeout;
        return true;
    }

    // Closes the connection that has waited longest without a request in progress, to make
    // room for a new one. False when every connection is sending a response.
    bool evictOne() {
        Connection* victim = nullptr;
        const auto rank = [](Phase phase) {
            switch (phase) {
            case Phase::Draining:
                return 0;
            case Phase::Idle:
                return 1;
            case Phase::ReadingHead:
                return 2;
            case Phase::Writing:
                break;
            }
            return 3;
        };
        for (const auto& [fd, c] : connections) {
            const int r = rank(c->phase);
            if (r == 3) {
                continue;
            }
            if (victim == nullptr || r < rank(victim->phase) ||
                (r == rank(victim->phase) && c->since < victim->since)) {
                victim = c.get();
            }
        }
        if (victim == nullptr) {
            return false;
        }
        close(*victim);
        return true;
    }

    void acceptAll() {
        while (true) {
            const int fd =
                ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                    !evictOne()) {
                    acceptPaused = true;
                    acceptResumes = Clock::now() + kAcceptPause;
                    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
                    return;
                }
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    continue;
                }
                return; // EAGAIN: none waiting
            }
            UniqueFd socket(fd);
            if (connections.size() >= maxConnections && !evictOne()) {
                static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                                            "0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] const auto sent =
                    ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                continue;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto connection = std::make_unique<Connection>();
            connection->socket = std::move(socket);
            connection->reader = HttpHeadReader(limits.head);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = static_cast<std::uint64_t>(fd);
            if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
                continue;
            }
            connection->watched = EPOLLIN;
            Connection& c = *connection;
            connections.emplace(fd, std::move(connection));
            owner.m_open = connections.size();
            enter(c, Phase::Idle, limits.idleTimeout);
        }
    }

    // Reads what has arrived for a head. False when the connection was closed.
    bool receive(Connection& c) {
        const std::size_t cap = limits.head.maxHeadBytes + 1;
        if (c.input.size() >= cap) {
            return true; // the reader refuses it
        }
        char buffer[16384];
        const std::size_t room = std::min(sizeof buffer, cap - c.input.size());
        ssize_t got = 0;
        do {
            got = ::recv(c.socket.get(), buffer, room, 0);
        } while (got < 0 && errno == EINTR);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(c);
            return false;
        }
        if (got > 0) {
            if (c.phase == Phase::Idle) {
                enter(c, Phase::ReadingHead, limits.headTimeout);
            }
            c.input.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    void drain(Connection& c) {
        char buffer[16384];
        const ssize_t got = ::recv(c.socket.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            c.drained += static_cast<std::size_t>(got);
            if (c.drained <= kMaxDrainBytes) {
                return;
            }
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        close(c);
    }

    void drive(Connection& c) {
        Step step = Step::Continue;
        while (step == Step::Continue) {
            step = c.phase == Phase::Writing ? write(c) : startResponse(c);
        }
    }

    // Answers the request whose head is complete in the input, if one is.
    Step startResponse(Connection& c) {
        if (c.phase == Phase::Draining || c.input.empty()) {
            return Step::Wait;
        }
        if (c.phase == Phase::Idle) {
            enter(c, Phase::ReadingHead, limits.headTimeout);
        }
        HttpHeadScan scan = c.reader.scan(c.input);
        if (scan.state == HttpHeadScan::State::NeedMore) {
            return Step::Wait;
        }
        bool head = false;
        if (scan.state == HttpHeadScan::State::Refused) {
            c.response = HttpReply::text(scan.status, scan.reason);
            c.closeAfter = true;
        } else {
            const HttpRequestHead& request = scan.head;
            head = request.method == "HEAD";
            const std::string connection = request.fieldList("connection");
            c.closeAfter = request.minorVersion == 0 || listHasToken(connection, "close") ||
                           request.field("transfer-encoding") ||
                           request.field("content-length").value_or("0") != "0";
            try {
                c.response = handler(request);
            } catch (const std::exception& error) {
                c.response = HttpReply::text(500, error.what());
            }
            c.input.erase(0, scan.consumed);
            c.reader.reset();
        }
        c.output = headOf(c.response, c.closeAfter);
        if (!head) {
            c.output += c.response.body;
        }
        c.outputSent = 0;
        c.sendsFile = !head && c.response.file && c.response.fileLength > 0;
        c.fileSent = 0;
        c.queuedAtCheck = -1;
        enter(c, Phase::Writing, limits.stallTimeout);
        return Step::Continue;
    }

    static std::string headOf(const HttpReply& response, bool closeAfter) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           httpReasonPhrase(response.status) + "\r\n";
        head += "Date: " + httpDate(std::time(nullptr)) + "\r\nServer: flowlens\r\n";
        for (const auto& [name, value] : response.fields) {
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        }
        head += "X-Content-Type-Options: nosniff\r\n";
        if (response.status != 304) {
            head += "Content-Length: " + std::to_string(response.contentLength()) + "\r\n";
        }
        if (closeAfter) {
            head += "Connection: close\r\n";
        }
        head += "\r\n";
        return head;
    }

    Step write(Connection& c) {
        std::size_t turn = 0;
        while (turn < kBytesPerTurn) {
            ssize_t sent = 0;
            if (c.outputSent < c.output.size()) {
                sent = ::send(c.socket.get(), c.output.data() + c.outputSent,
                              c.output.size() - c.outputSent, MSG_NOSIGNAL);
                if (sent > 0) {
                    c.outputSent += static_cast<std::size_t>(sent);
                }
            } else if (c.sendsFile && c.fileSent < c.response.fileLength) {
                auto offset = static_cast<off_t>(c.response.fileOffset + c.fileSent);
                const std::size_t slice = static_cast<std::size_t>(
                    std::min<std::uint64_t>(c.response.fileLength - c.fileSent, kFileSlice));
                sent = ::sendfile(c.socket.get(), c.response.file.get(), &offset, slice);
                if (sent == 0) {
                    // The file is shorter than when the response began: the client must see a
                    // body cut short, never one padded out or ended early as if whole.
                    close(c);
                    return Step::Closed;
                }
                if (sent > 0) {
                    c.fileSent += static_cast<std::uint64_t>(sent);
                }
            } else {
                return finish(c);
            }
            if (sent < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return Step::Wait;
                }
                close(c);
                return Step::Closed;
            }
            turn += static_cast<std::size_t>(sent);
            c.deadline = Clock::now() + limits.stallTimeout;
            c.queuedAtCheck = -1;
        }
        return Step::Wait;
    }

    Step finish(Connection& c) {
        c.response = HttpReply();
        c.output.clear();
        c.outputSent = 0;
        c.sendsFile = false;
        if (c.closeAfter) {
            // Closing at once while the client still sends (a head too long, a body) would
            // reset the connection and could throw away the answer before the client reads it.
            ::shutdown(c.socket.get(), SHUT_WR);
            c.input.clear();
            enter(c, Phase::Draining, limits.lingerTimeout);
            return Step::Wait;
        }
        enter(c, c.input.empty() ? Phase::Idle : Phase::ReadingHead,
              c.input.empty() ? limits.idleTimeout : limits.headTimeout);
        return Step::Continue;
    }
};

HttpServer::HttpServer(Handler handler, HttpServerLimits limits)
    : m_handler(std::move(handler)), m_limits(limits) {}

HttpServer::~HttpServer() {
    stop();
}

Result<int> HttpServer::start(const std::string& address, int port) {
    auto loop = std::make_unique<Loop>(*this, m_handler, m_limits);
    const auto cannot = [&](const char* what) {
        // Appended piece by piece: "literal" + a short temporary string makes GCC 12 at -O3
        // warn about an overlap that cannot happen (-Wrestrict).
        std::string text = "Cannot listen on ";
        text += address;
        if (port != 0) {
            text += ':';
            text += std::to_string(port);
        }
        text += ": ";
        text += what;
        text += " (";
        text += std::strerror(errno);
        text += ')';
        return failure(std::move(text));
    };
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        return failure("Cannot listen on " + address + ": not an IPv4 address");
    }
    loop->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!loop->listener) {
        return cannot("no socket");
    }
    const int on = 1;
    ::setsockopt(loop->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(loop->listener.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) !=
        0) {
        return cannot("the address is taken or not this machine's");
    }
    if (::listen(loop->listener.get(), 128) != 0) {
        return cannot("listen failed");
    }
    socklen_t length = sizeof where;
    ::getsockname(loop->listener.get(), reinterpret_cast<sockaddr*>(&where), &length);

    // Each connection takes a descriptor, and one more while it sends a file.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(m_limits.maxConnections * 2 + 64);
        if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = std::min(wanted, files.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        const auto usable = files.rlim_cur > 64 ? (files.rlim_cur - 64) / 2 : 1;
        loop->maxConnections = std::min<std::size_t>(m_limits.maxConnections, usable);
    } else {
        loop->maxConnections = m_limits.maxConnections;
    }

    loop->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    loop->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!loop->epoll || !loop->wake) {
        return cannot("no event queue");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenTag;
    ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->listener.get(), &event);
    event.data.u64 = kWakeTag;
    ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->wake.get(), &event);

    m_loop = std::move(loop);
    m_thread = std::thread([this] { m_loop->run(); });
    return static_cast<int>(ntohs(where.sin_port));
}

void HttpServer::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_loop->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_loop->wake.get(), &one, sizeof one);
    m_thread.join();
    m_loop.reset();
}

} // namespace flowlens
