// Range requests: a 206 of exactly the range asked for (or shortened to the file's end) is a
// success with the answer's fields; a whole answer is refused before its body unless taken; a
// range cut short is a cut download; a growing download's file can be read while it arrives.
#include "platform/backends/curl/CurlHttp.h"
#include "tests/platform/backends/curl/HttpServerTest.h"
#include "tests/support/RangeServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace flowlens {
namespace {

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

std::string bodyOf(const HttpRequest& request) {
    const auto bytes = request.bytes();
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

TEST(CurlHttpRange, RangesAreAnsweredExactlyOrRefused) {
    test::RangeServer server;
    const std::string file = pattern(100000);
    server.put("plain", {file});
    server.put("ignores", {file, test::RangeServer::Fault::IgnoresRanges});
    server.put("cuts", {file, test::RangeServer::Fault::CutsRanges});
    server.put("changes", {file, test::RangeServer::Fault::Changes, 1, pattern(100000) + "x"});
    CurlHttp http;
    const auto get = [&](const std::string& name, const HttpRange& range) {
        auto request = http.getRangeAsync(server.directoryURL() + name, range);
        EXPECT_TRUE(test::waitUntilDone(*request));
        return request;
    };

    // A range in the middle: its bytes, the version, and the file's size.
    auto middle = get("plain", {1000, 5000, "", false});
    EXPECT_EQ(middle->result(), HttpResult::Success) << middle->errorText();
    EXPECT_EQ(middle->status(), 206);
    EXPECT_EQ(bodyOf(*middle), file.substr(1000, 5000));
    EXPECT_EQ(middle->header("etag"), "\"v1\"");
    EXPECT_EQ(middle->header("Content-Range"), "bytes 1000-5999/100000");

    // The first request of a series asks for more than a small file holds: shortened to its end.
    auto head = get("plain", {99000, 65536, "", true});
    EXPECT_EQ(head->result(), HttpResult::Success) << head->errorText();
    EXPECT_EQ(bodyOf(*head), file.substr(99000));

    // A server that ignores ranges: the whole answer is taken only when asked to be.
    auto refused = get("ignores", {1000, 5000, "", false});
    EXPECT_EQ(refused->result(), HttpResult::DataProcessingError);
    EXPECT_EQ(refused->status(), 200);
    EXPECT_EQ(refused->errorText(), "The server sent the whole file, not the range asked for");
    EXPECT_TRUE(refused->bytes()->empty());
    auto whole = get("ignores", {0, 65536, "", true});
    EXPECT_EQ(whole->result(), HttpResult::Success) << whole->errorText();
    EXPECT_EQ(whole->status(), 200);
    EXPECT_EQ(bodyOf(*whole), file);

    // A range cut short is a cut download, and nothing of it is kept.
    auto cut = get("cuts", {1000, 5000, "", false});
    EXPECT_EQ(cut->result(), HttpResult::ConnectionError) << cut->errorText();

    // A file of another version (If-Range does not match): a whole answer, refused, whose
    // fields tell the new version.
    ASSERT_EQ(get("changes", {0, 10, "", true})->header("ETag"), "\"v1\"");
    auto changed = get("changes", {1000, 5000, "\"v1\"", false});
    EXPECT_EQ(changed->result(), HttpResult::DataProcessingError);
    EXPECT_EQ(changed->status(), 200);
    EXPECT_EQ(changed->header("ETag"), "\"v2\"");
}

TEST(CurlHttpRange, AGrowingDownloadCanBeReadWhileItArrives) {
    test::RangeServer server;
    const std::string file = pattern(3 << 20);
    server.put("big", {file});
    const auto scratch =
        std::filesystem::temp_directory_path() / ("flowlens-range-" + std::to_string(::getpid()));
    std::filesystem::remove_all(scratch);
    CurlHttp http;
    auto download =
        http.getToFile(server.directoryURL() + "big", scratch / "big.bin", scratch / "temp");
    // The temporary file is named once the body arrives; what it holds by then matches the
    // file (read by a descriptor of its own).
    std::string partial;
    std::uint64_t written = 0;
    for (int i = 0; i < 20000 && !download->isDone(); ++i) {
        if (partial.empty()) {
            partial = download->partialFile();
        }
        written = download->bytesWritten();
        if (!partial.empty() && written > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!partial.empty()) {
        std::ifstream in(partial, std::ios::binary);
        std::string got(static_cast<std::size_t>(written), '\0');
        in.read(got.data(), static_cast<std::streamsize>(written));
        EXPECT_EQ(got, file.substr(0, static_cast<std::size_t>(written)));
    }
    ASSERT_TRUE(test::waitUntilDone(*download));
    EXPECT_EQ(download->result(), HttpResult::Success) << download->errorText();
    EXPECT_EQ(download->partialFile(), "");
    EXPECT_EQ(download->bytesWritten(), file.size());
    std::filesystem::remove_all(scratch);
}

} // namespace
} // namespace flowlens
