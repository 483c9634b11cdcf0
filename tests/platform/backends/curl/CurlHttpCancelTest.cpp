// Cancellation: a request dropped by its owner, cancelled, or still running when the service
// goes away is aborted cleanly (run under AddressSanitizer to see that nothing touches freed
// memory) and leaves no temporary file.
#include "platform/backends/curl/CurlHttp.h"
#include "tests/platform/backends/curl/HttpServerTest.h"

#include <gtest/gtest.h>

namespace flowlens {
namespace {

using test::HttpServerTest;

class CurlHttpCancelTest : public HttpServerTest {
protected:
    std::filesystem::path store() const { return m_scratch / "store"; }
    std::filesystem::path temp() const { return m_scratch / "temp"; }

    static void waitForBody(const HttpRequest& request) {
        ASSERT_TRUE(test::waitUntil([&] { return request.bytesReceived() > 0; }));
        ASSERT_FALSE(request.isDone());
    }
};

TEST_F(CurlHttpCancelTest, CancelEndsARunningRequest) {
    CurlHttp http;
    std::shared_ptr<HttpRequest> request = http.getAsync(url("/slow"));
    waitForBody(*request);
    EXPECT_GT(request->bytesExpected(), request->bytesReceived());
    EXPECT_GT(request->progress(), 0.0);
    EXPECT_LT(request->progress(), 1.0);
    request->cancel();
    ASSERT_TRUE(test::waitUntilDone(*request, std::chrono::seconds(5)));
    EXPECT_EQ(request->result(), HttpResult::ConnectionError);
    EXPECT_EQ(request->errorText(), "The request was cancelled");
    request->cancel(); // no effect once done
    EXPECT_EQ(request->result(), HttpResult::ConnectionError);
}

TEST_F(CurlHttpCancelTest, DroppedRequestsAreAbortedAndTheServiceGoesOn) {
    CurlHttp http;
    std::shared_ptr<HttpRequest> inMemory = http.getAsync(url("/slow"));
    std::shared_ptr<HttpRequest> toFile = http.getToFile(url("/slow"), store() / "slow", temp());
    // Dropped before it even started.
    http.getAsync(url("/slow")).reset();
    waitForBody(*inMemory);
    waitForBody(*toFile);
    EXPECT_EQ(test::entryCount(temp()), 1u);
    inMemory.reset();
    toFile.reset();

    EXPECT_TRUE(test::waitUntil([&] { return test::entryCount(temp()) == 0; }));
    EXPECT_FALSE(std::filesystem::exists(store() / "slow"));

    std::shared_ptr<HttpRequest> next = http.getAsync(url("/hello"));
    ASSERT_TRUE(test::waitUntilDone(*next));
    EXPECT_EQ(next->text(), "Hello, flowlens");
}

TEST_F(CurlHttpCancelTest, DestroyingTheServiceCancelsRequestsInFlight) {
    auto http = std::make_unique<CurlHttp>();
    std::shared_ptr<HttpRequest> inMemory = http->getAsync(url("/slow"));
    std::shared_ptr<HttpRequest> toFile = http->getToFile(url("/slow"), store() / "slow", temp());
    std::shared_ptr<HttpRequest> stalled = http->getAsync(url("/stall-headers"));
    waitForBody(*toFile);
    std::shared_ptr<HttpRequest> queued = http->getAsync(url("/hello"));
    http.reset();

    for (const auto* request : {inMemory.get(), toFile.get(), stalled.get()}) {
        ASSERT_TRUE(request->isDone());
        EXPECT_EQ(request->result(), HttpResult::ConnectionError);
        EXPECT_NE(request->errorText().find("cancelled"), std::string::npos);
    }
    // A request submitted just before the end either finished or was cancelled, never lost.
    EXPECT_TRUE(queued->isDone());
    EXPECT_EQ(test::entryCount(temp()), 0u);
    EXPECT_FALSE(std::filesystem::exists(store() / "slow"));
    // Handles outlive the service; cancelling them now does nothing.
    inMemory->cancel();
}

} // namespace
} // namespace flowlens
