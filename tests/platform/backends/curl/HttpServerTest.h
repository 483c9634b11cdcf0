#pragma once
// The fixture of the Http backend tests: a loopback server with the routes below, a scratch
// folder, and waits bounded in time the way a frame loop polls isDone().
//
// Routes:
//   /hello          "Hello, flowlens" as text
//   /big            kBigSize bytes of patternBytes()
//   /large          kLargeSize bytes: /big's body repeated
//   /error/404      404 (an unknown path gives the same), /error/500  500
//   /chunked        a chunked body without Content-Length
//   /cut            declares kBigSize bytes, sends half, then closes the connection
//   /redirect/N     N redirects, then /hello; /redirect-loop redirects to itself
//   /redirect-to?to=ADDRESS  one redirect to ADDRESS (used with file: and ftp: addresses)
//   /stall-headers  never answers; /stall-body sends 1 byte of its body, then nothing
//   /trickle        a body of 1000 bytes at 10 bytes per 100 ms (never stalls, but is slow)
//   /slow           64 MiB at about 1.6 MB/s, for cancelling mid-way
//   /endless        a chunked body that never ends, as fast as it is read
//   /drip           a chunked body of one byte every 200 ms, for ever
#include "platform/services/HttpRequest.h"
#include "tests/platform/backends/curl/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace flowlens::test {

constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 17;
// Larger than the step in which downloads are flushed to disk while they arrive.
constexpr std::size_t kLargeSize = 40 * 1024 * 1024 + 5;

// A deterministic, non-repeating-looking body, so that a misplaced chunk shows.
std::string patternBytes(std::size_t size);
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// Files (and folders) directly in `folder`; 0 when it does not exist.
std::size_t entryCount(const std::filesystem::path& folder);
// A port on 127.0.0.1 on which nothing listens.
int closedPort();

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
bool waitUntilDone(const HttpRequest& request,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string url(const std::string& path) const { return m_server.url(path); }

    LoopbackServer m_server;
    std::filesystem::path m_scratch;
};

} // namespace flowlens::test
