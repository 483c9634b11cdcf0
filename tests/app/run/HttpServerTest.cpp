#include "app/run/HttpServer.h"

#include "tests/app/run/RawHttpClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace flowlens {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawConnection;

// A server whose handler answers "/big" with a file of kBigSize bytes (sparse: no disk
// needed), "/part" with its first kPartSize bytes, "/throw" with an exception and anything
// else with a line of text.
class HttpServerTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kBigSize = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kPartSize = std::uint64_t{12} << 20;

    void SetUp() override {
        m_big = fs::temp_directory_path() / ("flowlens-server-big-" + std::to_string(::getpid()));
        std::ofstream(m_big, std::ios::binary).close();
        fs::resize_file(m_big, kBigSize);
    }
    void TearDown() override {
        m_server.reset();
        fs::remove(m_big);
    }

    int start(HttpServerLimits limits = {}) {
        m_server = std::make_unique<HttpServer>(
            [this](const HttpRequestHead& request) {
                if (request.target == "/big") {
                    HttpReply reply;
                    reply.file = UniqueFd(::open(m_big.c_str(), O_RDONLY | O_CLOEXEC));
                    reply.fileLength = fs::file_size(m_big);
                    return reply;
                }
                if (request.target == "/part") {
                    HttpReply reply;
                    reply.file = UniqueFd(::open(m_big.c_str(), O_RDONLY | O_CLOEXEC));
                    reply.fileLength = kPartSize;
                    return reply;
                }
                if (request.target == "/throw") {
                    throw std::runtime_error("the handler failed");
                }
                HttpReply reply;
                reply.body = "you asked for " + request.target;
                return reply;
            },
            limits);
        const Result<int> port = m_server->start("127.0.0.1", 0);
        EXPECT_TRUE(port.ok()) << port.error();
        return port.ok() ? port.value() : 0;
    }

    static std::string get(const std::string& target, const std::string& method = "GET") {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }

    // Waits until the server holds `count` connections (its loop runs on its own thread).
    bool openConnectionsReach(std::size_t count, std::chrono::milliseconds within = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (m_server->openConnections() != count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    fs::path m_big;
    std::unique_ptr<HttpServer> m_server;
};

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrderOnOneConnection) {
    RawConnection client(start());
    ASSERT_TRUE(client.send(get("/a") + get("/big", "HEAD") + get("/b") + get("/throw")));
    const auto a = client.read();
    const auto head = client.read(true);
    const auto b = client.read();
    const auto failed = client.read();
    ASSERT_TRUE(a && head && b && failed);
    EXPECT_EQ(a->body, "you asked for /a");
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->field("content-length"), std::to_string(kBigSize)); // and no body
    EXPECT_EQ(b->body, "you asked for /b");
    EXPECT_EQ(failed->status, 500);
    EXPECT_NE(a->field("date"), "<none>");
    EXPECT_EQ(a->field("connection"), "<none>");
}

TEST_F(HttpServerTest, ClosesAfterAnsweringWhenAskedOrWhenABodyWasAnnounced) {
    const int port = start();
    for (const std::string& request :
         {std::string("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
          std::string("GET /a HTTP/1.0\r\n\r\n"),
          std::string("GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")}) {
        RawConnection client(port);
        ASSERT_TRUE(client.send(request));
        const auto answer = client.read();
        ASSERT_TRUE(answer) << request;
        EXPECT_EQ(answer->field("connection"), "close") << request;
        EXPECT_TRUE(client.closedWithin(5s)) << request;
    }
}

// A file is sent from the file as the client takes it: a response of 256 MB does not hold
// 256 MB, and one whose file shrinks meanwhile ends short instead of passing for whole.
TEST_F(HttpServerTest, AFileCutShortWhileSentEndsTheConnectionShort) {
    RawConnection client(start());
    ASSERT_TRUE(client.send(get("/big")));
    ASSERT_FALSE(client.read(false, 300ms)); // the head and the first megabytes, not all
    fs::resize_file(m_big, 1 << 20);
    std::size_t received = 0;
    EXPECT_TRUE(client.closedWithin(10s, &received));
    EXPECT_LT(received, kBigSize);
}

// A client that goes away in the middle of a body (SIGPIPE on the server's next write) costs
// its connection and nothing else.
TEST_F(HttpServerTest, AClientLeavingMidBodyLeavesTheServerServing) {
    const int port = start();
    for (int i = 0; i < 3; ++i) {
        RawConnection leaving(port);
        ASSERT_TRUE(leaving.send(get("/big")));
        ASSERT_FALSE(leaving.read(false, 100ms));
    }
    RawConnection next(port);
    ASSERT_TRUE(next.send(get("/a")));
    const auto answer = next.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "you asked for /a");
    EXPECT_TRUE(openConnectionsReach(1));
}

TEST_F(HttpServerTest, RefusesHeadsOverTheLimitsAndCloses) {
    const int port = start();
    {
        std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 200; ++i) {
            request += "X-Field-" + std::to_string(i) + ": y\r\n";
        }
        RawConnection client(port);
        client.send(request + "\r\n");
        const auto answer = client.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 431);
        EXPECT_TRUE(client.closedWithin(5s));
    }
    {
        // Header lines without end, as fast as the client can send them: the answer comes
        // once the head passes its cap, and the connection is closed even though the client
        // keeps sending.
        RawConnection client(port);
        std::atomic<bool> done{false};
        std::thread flood([&] {
            client.send("GET / HTTP/1.1\r\nHost: x\r\n");
            const std::string lines(64 * 1024, 'a');
            std::string chunk;
            for (std::size_t i = 0; i < lines.size(); i += 16) {
                chunk += "X: aaaaaaaaaaa\r\n";
            }
            for (int i = 0; i < 1000 && !done && client.send(chunk); ++i) {
            }
        });
        const auto answer = client.read();
        done = true;
        flood.join();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 431);
        EXPECT_TRUE(client.closedWithin(5s));
    }
    EXPECT_TRUE(openConnectionsReach(0));
}

TEST_F(HttpServerTest, IdleAndSlowClientsAreCutOffButAReadingOneIsNot) {
    HttpServerLimits limits;
    limits.idleTimeout = 300ms;
    limits.headTimeout = 500ms;
    limits.stallTimeout = 500ms;
    const int port = start(limits);

    RawConnection idle(port);
    EXPECT_TRUE(idle.closedWithin(3s));

    // A byte every 50 ms keeps the connection busy but the head never ends in time.
    RawConnection dribbling(port);
    const auto started = std::chrono::steady_clock::now();
    const std::string request = "GET /slow HTTP/1.1\r\nHost: x\r\nX: " + std::string(2000, 'a');
    bool cut = false;
    for (char c : request) {
        if (!dribbling.send(std::string(1, c))) {
            cut = true;
            break;
        }
        pollfd ready{dribbling.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            cut = true;
            break;
        }
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // A client that stops reading a large file is dropped once its response stalls.
    RawConnection stalled(port);
    ASSERT_TRUE(stalled.send(get("/big")));
    std::this_thread::sleep_for(1500ms);
    std::size_t received = 0;
    EXPECT_TRUE(stalled.closedWithin(10s, &received));
    EXPECT_LT(received, kBigSize);

    // A slow reader that keeps taking bytes gets the whole body, however long it takes.
    RawConnection reader(port);
    ASSERT_TRUE(reader.send(get("/part")));
    std::size_t taken = 0;
    const auto began = std::chrono::steady_clock::now();
    char chunk[256 * 1024];
    while (taken < kPartSize + 100) {
        const ssize_t got = ::recv(reader.fd(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        taken += static_cast<std::size_t>(got);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(std::chrono::steady_clock::now() - began, 1s); // longer than any of the limits
    EXPECT_GT(taken, kPartSize);                             // the head and the whole body
}

TEST_F(HttpServerTest, ANewConnectionTakesTheIdlestPlaceAtTheCap) {
    HttpServerLimits limits;
    limits.maxConnections = 8;
    limits.stallTimeout = 30s;
    const int port = start(limits);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(openConnectionsReach(idle.size()));
    }
    RawConnection normal(port);
    ASSERT_TRUE(normal.send(get("/a")));
    const auto answer = normal.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(idle.front()->closedWithin(5s)); // the oldest made room
    EXPECT_EQ(m_server->openConnections(), 8u);

    // When every place is sending a response, a newcomer is told to come back.
    idle.clear();
    ASSERT_TRUE(openConnectionsReach(1));
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 7; ++i) {
        busy.push_back(std::make_unique<RawConnection>(port));
        busy.back()->send(get("/big"));
    }
    normal.send(get("/big"));
    ASSERT_TRUE(openConnectionsReach(8));
    std::this_thread::sleep_for(100ms);
    RawConnection late(port);
    const auto refused = late.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
}

} // namespace
} // namespace flowlens
