// Ranges of a file on a web server: read in the version of the first answer, never another. A
// file that changes (same size, other bytes, another entity tag) fails the read and says so; a
// server that stops sending ranges says that; a cut range fails as a cut download.
#include "platform/assets/HttpRangeSource.h"
#include "platform/backends/curl/CurlHttp.h"
#include "tests/support/RangeServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace flowlens;

namespace {

std::string pattern(std::size_t size, char base) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(base + (i * 7) % 26);
    }
    return bytes;
}

RangePieces readAll(RangeSource& source, std::vector<gltf::ByteRange> ranges) {
    auto read = source.read(std::move(ranges));
    for (int i = 0; i < 5000 && !read->isDone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(read->isDone());
    return read->take();
}

std::string text(const gltf::FilePiece& piece) {
    return std::string(reinterpret_cast<const char*>(piece.bytes->data()), piece.bytes->size());
}

struct Opened {
    std::shared_ptr<HttpRequest> first;
    std::unique_ptr<HttpRangeSource> source;
};

// The first request of a series, as the app makes it, and the source made from its answer.
Opened open(CurlHttp& http, const std::string& url) {
    Opened out;
    out.first = http.getRangeAsync(url, {0, 1000, "", true});
    for (int i = 0; i < 5000 && !out.first->isDone(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto body = out.first->bytes();
    out.source = std::make_unique<HttpRangeSource>(
        http, url, totalSizeOf(*out.first).value_or(0), versionOf(*out.first),
        gltf::FilePiece{0, gltf::copyBytes(*body)}, HttpLimits{});
    return out;
}

} // namespace

TEST(HttpRangeSource, RangesComeInTheFirstAnswersVersionOnly) {
    test::RangeServer server;
    const std::string v1 = pattern(200000, 'a');
    const std::string v2 = pattern(200000, 'A'); // the same size: only its version tells
    server.put("steady", {v1});
    server.put("changes", {v1, test::RangeServer::Fault::Changes, 2, v2});
    server.put("cuts", {v1, test::RangeServer::Fault::CutsRanges, 1});
    CurlHttp http;

    Opened steady = open(http, server.directoryURL() + "steady");
    EXPECT_EQ(steady.source->size(), v1.size());
    EXPECT_EQ(steady.source->version(), "\"v1\"");
    // Two ranges at once, one of them within the first answer's bytes (no request for it).
    RangePieces pieces = readAll(*steady.source, {{500, 200}, {150000, 4000}});
    ASSERT_TRUE(pieces) << pieces.error();
    EXPECT_EQ(text(pieces.value().at(0)), v1.substr(500, 200));
    EXPECT_EQ(text(pieces.value().at(1)), v1.substr(150000, 4000));
    EXPECT_EQ(server.rangeRequests("steady"), 2u);
    EXPECT_FALSE(steady.source->changed());

    // Changed on the server after the first two requests: the next range is refused and the
    // source says the file changed; no byte of the new version is handed out.
    Opened changing = open(http, server.directoryURL() + "changes");
    ASSERT_TRUE(readAll(*changing.source, {{5000, 100}}));
    RangePieces after = readAll(*changing.source, {{9000, 100}});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "the file changed on the server while it was read");
    EXPECT_TRUE(changing.source->changed());

    // A range cut short fails the read as a cut download; the source is not taken as changed.
    Opened cutting = open(http, server.directoryURL() + "cuts");
    RangePieces cut = readAll(*cutting.source, {{9000, 5000}});
    EXPECT_FALSE(cut);
    EXPECT_FALSE(cutting.source->changed());
}
