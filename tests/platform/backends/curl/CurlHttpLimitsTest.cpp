// Caps on received bodies: a server that sends for ever, or announces more than the caller
// takes, fails the request with a text that names the body, and nothing of it is kept.
#include "platform/backends/curl/CurlHttp.h"
#include "tests/platform/backends/curl/HttpServerTest.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

using test::HttpServerTest;

class CurlHttpLimitsTest : public HttpServerTest {};

constexpr std::uint64_t kMegabyte = 1024 * 1024;

TEST_F(CurlHttpLimitsTest, ABodyOverItsCapFailsAndNothingOfItIsKept) {
    struct Case {
        std::string name;
        std::string path;
        std::uint64_t cap;
    };
    // An endless body is cut at the cap; a declared length over it is refused up front.
    const std::vector<Case> cases = {
        {"Endless", "/endless", kMegabyte},
        {"AnnouncedTooLarge", "/big", 2 * kMegabyte},
    };
    CurlHttp http;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpLimits limits{c.cap, "the test body", 0};
        const std::string expected = bodyOverCapText(c.cap, "the test body");

        HttpResponse page = http.get(url(c.path), limits);
        EXPECT_EQ(page.result, HttpResult::DataProcessingError);
        EXPECT_EQ(page.errorText, expected);
        EXPECT_EQ(page.body, "");

        std::shared_ptr<HttpRequest> inMemory = http.getAsync(url(c.path), limits);
        ASSERT_TRUE(test::waitUntilDone(*inMemory));
        EXPECT_EQ(inMemory->result(), HttpResult::DataProcessingError);
        EXPECT_EQ(inMemory->errorText(), expected);
        EXPECT_TRUE(inMemory->bytes()->empty());
        EXPECT_LE(inMemory->bytesReceived(), c.cap + 1024 * 1024);

        const std::filesystem::path target = m_scratch / "store" / "body.bin";
        std::shared_ptr<HttpRequest> toFile =
            http.getToFile(url(c.path), target, m_scratch / "temp", limits);
        ASSERT_TRUE(test::waitUntilDone(*toFile));
        EXPECT_EQ(toFile->result(), HttpResult::DataProcessingError);
        EXPECT_EQ(toFile->errorText(), expected);
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(test::entryCount(m_scratch / "temp"), 0u);
    }
}

TEST_F(CurlHttpLimitsTest, ABodyOfExactlyTheCapIsAccepted) {
    CurlHttp http;
    HttpResponse page = http.get(url("/big"), HttpLimits{test::kBigSize, "the test body", 0});
    EXPECT_EQ(page.result, HttpResult::Success) << page.errorText;
    EXPECT_EQ(page.body.size(), test::kBigSize);
    // Chunked, without a declared length: counted as it arrives.
    HttpResponse chunked = http.get(url("/chunked"), HttpLimits{20, "the test body", 0});
    EXPECT_EQ(chunked.result, HttpResult::Success) << chunked.errorText;
    HttpResponse over = http.get(url("/chunked"), HttpLimits{19, "the test body", 0});
    EXPECT_EQ(over.errorText, "The server sent more than 19 bytes for the test body");
}

TEST_F(CurlHttpLimitsTest, TheServicesMemoryCapHoldsWhateverTheCallerAsks) {
    HttpSettings settings;
    settings.maxMemoryBodyBytes = kMegabyte;
    CurlHttp http(settings);
    // No cap of the caller's, and one larger than the service's: the service's holds.
    for (std::uint64_t callers : {std::uint64_t(0), 100 * kMegabyte}) {
        SCOPED_TRACE(callers);
        std::shared_ptr<HttpRequest> request =
            http.getAsync(url("/endless"), HttpLimits{callers, "the dataset", 0});
        ASSERT_TRUE(test::waitUntilDone(*request));
        EXPECT_EQ(request->errorText(), "The server sent more than 1 MB for the dataset");
        HttpResponse page = http.get(url("/endless"));
        EXPECT_EQ(page.errorText, "The server sent more than 1 MB for the response");
    }
    // A file has no memory to fill: only the caller's cap applies to it.
    const std::filesystem::path target = m_scratch / "store" / "big.bin";
    std::shared_ptr<HttpRequest> toFile = http.getToFile(url("/large"), target, m_scratch / "t");
    ASSERT_TRUE(test::waitUntilDone(*toFile));
    EXPECT_EQ(toFile->result(), HttpResult::Success) << toFile->errorText();
}

TEST(CurlHttpMemoryCap, IsHalfTheAvailableMemoryWithinBounds) {
    constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 2 * kGiB},                     // unknown
        {100 * kMegabyte, 64 * kMegabyte}, // a floor so that small machines can still view
        {kGiB, kGiB / 2},
        {16 * kGiB, 2 * kGiB},
    };
    for (const auto& [available, cap] : cases) {
        EXPECT_EQ(CurlHttp::automaticMemoryCap(available), cap) << available;
    }
    CurlHttp http;
    EXPECT_GE(http.settings().maxMemoryBodyBytes, 64 * kMegabyte);
    EXPECT_LE(http.settings().maxMemoryBodyBytes, 2 * kGiB);
}

TEST_F(CurlHttpLimitsTest, AHeaderBlockOverItsCapFails) {
    HttpSettings settings;
    settings.maxHeaderBytes = 4096;
    CurlHttp http(settings);
    // /hello's header block is small; a cap below it fails the request.
    settings.maxHeaderBytes = 16;
    CurlHttp tight(settings);
    EXPECT_EQ(http.get(url("/hello")).result, HttpResult::Success);
    HttpResponse response = tight.head(url("/hello"), HttpLimits{0, "the size query", 0});
    EXPECT_EQ(response.result, HttpResult::DataProcessingError);
    EXPECT_EQ(response.errorText,
              "The server sent more than 16 bytes for the header fields of the size query");
}

} // namespace
} // namespace flowlens
