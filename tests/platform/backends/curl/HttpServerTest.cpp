/*
 * Sets up a loopback HTTP server whose routes answer well, badly, slowly or without end, and
 * provides the file, port and waiting helpers that go with it. SetUp creates the scratch folder,
 * registers the handlers and starts the server last; TearDown stops the server before it deletes
 * the folder. The handlers run on the server's threads and share one read-only pattern body, kept
 * alive by the shared pointer they capture. Handlers that wait or send without end also watch the
 * server's release flag, so that stopping it does not have to sit out their delays.
 */
#include "tests/platform/backends/curl/HttpServerTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace flowlens::test {

std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 31 * i alone would repeat every 256 bytes and hide swapped chunks of that size. Adding i
        // / 251 shifts the pattern: byte 0 is 0, but byte 256 is (7936 + 1) & 0xff = 1. The sum
        // repeats after 251 * 256 = 64256 bytes, which is no multiple of a power-of-two chunk such
        // as 64 KiB.
        bytes[i] = char((i * 31 + i / 251) & 0xff);
    }
    return bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file; a test that must
// tell them apart has to check for existence as well.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates the parent folders first, since opening a stream does not, and replaces what the file
// held before.
void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::size_t entryCount(const std::filesystem::path& folder) {
    std::error_code error;
    // directory_iterator throws for a missing folder, so that case is answered before the
    // iteration.
    if (!std::filesystem::exists(folder, error)) {
        return 0;
    }
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back. The socket is
    // bound but never listens, and it is closed before the number is returned.
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is tried at least once and one that already
    // holds succeeds even with a limit of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool waitUntilDone(const HttpRequest& request, std::chrono::milliseconds limit) {
    return waitUntil([&] { return request.isDone(); }, limit);
}

void HttpServerTest::SetUp() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/flowlens-http-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_scratch = pattern;

    auto big = std::make_shared<const std::string>(patternBytes(kBigSize));
    // Captured as a plain pointer: m_server owns the handlers, so it outlives them.
    LoopbackServer* server = &m_server;
    httplib::Server& routes = m_server.routes();

    routes.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("Hello, flowlens", "text/plain");
    });
    routes.Get("/big", [big](const httplib::Request&, httplib::Response& response) {
        response.set_content(*big, "application/octet-stream");
    });
    routes.Get("/large", [big](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(kLargeSize, "application/octet-stream",
                                      [big](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // The library asks again with a higher offset until the
                                          // declared size is sent. Each write stops at the end of
                                          // the pattern body: offset 3145745, its size, maps back
                                          // to 0 and begins the next copy.
                                          size_t at = offset % big->size();
                                          return sink.write(big->data() + at,
                                                            std::min(length, big->size() - at));
                                      });
    });
    routes.Get(R"(/error/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1]);
        response.set_content("an error page", "text/plain");
    });
    routes.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain",
                                              [](size_t offset, httplib::DataSink& sink) {
                                                  if (offset == 0) {
                                                      sink.write("chunk one, ", 11);
                                                      sink.write("chunk two", 9);
                                                  }
                                                  // Ends the body after the first call; the chunked
                                                  // provider has no declared length that could end it.
                                                  sink.done();
                                                  return true;
                                              });
    });
    routes.Get("/cut", [big](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            big->size(), "application/octet-stream",
            [big](size_t offset, size_t, httplib::DataSink& sink) {
                // Half of 3145745 is 1572872, sent as 24 writes of 64 KiB and one of 8 bytes. The
                // minimum below makes the last write end exactly there.
                const size_t half = big->size() / 2;
                if (offset >= half) {
                    return false; // drops the connection with the body half sent
                }
                size_t length = std::min<size_t>(64 * 1024, half - offset);
                return sink.write(big->data() + offset, length);
            });
    });
    routes.Get(
        R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            // The number counts down with each hop: 3 leads to /redirect/2, and 1 leads to /hello.
            int remaining = std::stoi(request.matches[1]);
            response.set_redirect(remaining > 1 ? "/redirect/" + std::to_string(remaining - 1)
                                                : std::string("/hello"));
        });
    routes.Get("/redirect-loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/redirect-loop");
    });
    routes.Get("/redirect-to", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(request.get_param_value("to"));
    });
    routes.Get("/stall-headers", [server](const httplib::Request&, httplib::Response& response) {
        // Longer than the time the timeout tests allow a client; a stop of the server cuts the
        // pause short.
        server->pause(std::chrono::seconds(15));
        response.set_content("too late", "text/plain");
    });
    routes.Get("/stall-body", [server, big](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            1000, "application/octet-stream",
            [server, big](size_t offset, size_t, httplib::DataSink& sink) {
                // The first call sends a single byte, so the client has seen a header and the
                // start of a body before the silence begins.
                if (offset == 0) {
                    return sink.write(big->data(), 1);
                }
                server->pause(std::chrono::seconds(15));
                return false;
            });
    });
    routes.Get("/trickle", [server, big](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            1000, "application/octet-stream",
            [server, big](size_t offset, size_t, httplib::DataSink& sink) {
                // pause() returns false once the server is being stopped, and returning false here
                // ends the response early.
                if (!server->pause(std::chrono::milliseconds(100))) {
                    return false;
                }
                return sink.write(big->data() + offset, 10);
            });
    });
    routes.Get("/endless", [server, big](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "text/html", [server, big](size_t offset, httplib::DataSink& sink) {
                // There is no pause to notice the stop, so the flag is checked before each write;
                // without it a client that keeps reading would keep this handler busy.
                if (server->released()) {
                    return false;
                }
                // The start wraps at 1 MiB and a write adds 64 KiB, so reads stay well inside the
                // 3 MiB body however far the offset grows.
                return sink.write(big->data() + offset % (1 << 20), 64 * 1024);
            });
    });
    routes.Get("/drip", [server](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "text/html", [server](size_t, httplib::DataSink& sink) {
                if (!server->pause(std::chrono::milliseconds(200))) {
                    return false;
                }
                return sink.write("<", 1);
            });
    });
    routes.Get("/slow", [server, big](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            size_t(64) << 20, "application/octet-stream",
            [server, big](size_t offset, size_t, httplib::DataSink& sink) {
                // At least 10 ms for each 16 KiB: the 64 MiB take 4096 writes, so over 40 seconds,
                // which leaves ample time to act mid-way.
                if (!server->pause(std::chrono::milliseconds(10))) {
                    return false;
                }
                return sink.write(big->data() + offset % (1 << 20), 16 * 1024);
            });
    });
    // Comes after the last route, because the listening thread reads the routes from here on.
    m_server.start();
}

void HttpServerTest::TearDown() {
    // Releases waiting handlers and joins the server thread; it does nothing more than set the
    // flag if SetUp failed before the start.
    m_server.stop();
    std::error_code error;
    std::filesystem::remove_all(m_scratch, error);
}

} // namespace flowlens::test
