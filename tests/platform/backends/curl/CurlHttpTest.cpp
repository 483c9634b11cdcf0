// Requests of the libcurl Http backend against a loopback server: results, error texts,
// headers, redirects, TLS verification and timeouts.
#include "platform/backends/curl/CurlHttp.h"
#include "tests/platform/backends/curl/HttpServerTest.h"
#include "tests/platform/backends/curl/SelfSignedCertificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace flowlens {
namespace {

using test::HttpServerTest;
using ::testing::HasSubstr;

// GoogleTest builds a fresh fixture for each test, so every test here has its own server, port and
// scratch folder, and no request of one test can reach the routes of another.
class CurlHttpTest : public HttpServerTest {};

TEST_F(CurlHttpTest, BlockingGetReturnsTheBodyAsText) {
    CurlHttp http;
    HttpResponse response = http.get(url("/hello"));
    EXPECT_EQ(response.result, HttpResult::Success);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.errorText, "");
    EXPECT_EQ(response.body, "Hello, flowlens");

    // The second request reuses the connection and must start from a clean response.
    HttpResponse big = http.get(url("/big"));
    ASSERT_EQ(big.result, HttpResult::Success);
    EXPECT_EQ(big.body, test::patternBytes(test::kBigSize));
    EXPECT_EQ(big.header("content-type"), "application/octet-stream");
}

// Reads the same body twice, as text and as bytes, and checks that both views agree with the
// counters. Once the body is complete, received and expected are both 3145745 (3 * 1024 * 1024 +
// 17), so the progress is exactly 1.0 and can be compared without a tolerance.
TEST_F(CurlHttpTest, AsyncGetKeepsTheBodyInMemory) {
    CurlHttp http;
    std::shared_ptr<HttpRequest> request = http.getAsync(url("/big"));
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::Success);
    EXPECT_EQ(request->status(), 200);
    EXPECT_EQ(request->errorText(), "");
    EXPECT_EQ(request->text(), test::patternBytes(test::kBigSize));
    std::shared_ptr<const std::vector<std::byte>> bytes = request->bytes();
    // The size has to be settled before memcmp, which reads bytes->size() bytes from both buffers.
    ASSERT_EQ(bytes->size(), test::kBigSize);
    EXPECT_EQ(std::memcmp(bytes->data(), request->text().data(), bytes->size()), 0);
    EXPECT_EQ(request->bytesReceived(), test::kBigSize);
    EXPECT_EQ(request->bytesExpected(), test::kBigSize);
    EXPECT_EQ(request->progress(), 1.0);
}

// The /stall-headers handler holds its answer for 15 seconds, so the request is certain to be
// pending while the checks run. It is still pending at the closing brace: request and http are
// destroyed there, before TearDown stops the server.
TEST_F(CurlHttpTest, ARequestInProgressReportsNothingYet) {
    CurlHttp http;
    std::shared_ptr<HttpRequest> request = http.getAsync(url("/stall-headers"));
    EXPECT_FALSE(request->isDone());
    EXPECT_EQ(request->result(), HttpResult::InProgress);
    EXPECT_EQ(request->status(), 0);
    EXPECT_EQ(request->text(), "");
    EXPECT_TRUE(request->bytes()->empty());
    EXPECT_EQ(request->progress(), 0.0);
}

struct FailureCase {
    std::string name;
    std::string address; // "{base}" stands for the loopback server's address
    HttpResult result;
    // Status of the last answer whose header arrived, kept even if the request fails afterwards:
    // 200 for a body cut half way, 302 for a redirect that is not followed, 0 when no answer came
    // at all.
    long status;
    std::string errorText; // a part of the expected error text
};

// Replaces the first "{base}" only; the 6 below is the length of that mark. "{base}/cut" becomes
// the server's address followed by /cut, while an address without the mark, such as the refused
// one, comes back unchanged.
std::string expand(std::string address, const std::string& base) {
    auto at = address.find("{base}");
    if (at != std::string::npos) {
        address.replace(at, 6, base);
    }
    return address;
}

// A function and not a constant table, because the refused address needs a port that is looked up
// at run time.
std::vector<FailureCase> failureCases() {
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/";
    // The results follow one rule: a complete answer with an error status is a ProtocolError, and
    // a request that never gets a complete final answer is a ConnectionError, whatever status it
    // had seen by then.
    return {
        {"NotFound", "{base}/error/404", HttpResult::ProtocolError, 404, "HTTP/1.1 404 Not Found"},
        {"UnknownPath", "{base}/nothing-here", HttpResult::ProtocolError, 404, "404 Not Found"},
        {"ServerError", "{base}/error/500", HttpResult::ProtocolError, 500,
         "500 Internal Server Error"},
        {"Refused", refused, HttpResult::ConnectionError, 0, "Couldn't connect to server"},
        {"Unresolvable", "http://no-such-host.invalid/", HttpResult::ConnectionError, 0,
         "no-such-host.invalid"},
        {"CutOff", "{base}/cut", HttpResult::ConnectionError, 200, "bytes remaining"},
        {"RedirectLoop", "{base}/redirect-loop", HttpResult::ConnectionError, 302, "redirects"},
        {"RedirectToFile", "{base}/redirect-to?to=file:///etc/passwd", HttpResult::ConnectionError,
         302, "file"},
        {"RedirectToFtp", "{base}/redirect-to?to=ftp://127.0.0.1/x", HttpResult::ConnectionError,
         302, "ftp"},
        {"NotHttp", "file:///etc/passwd", HttpResult::ConnectionError, 0, "file"},
    };
}

// Runs each case through get() and getAsync() with the same expectations, so the blocking and the
// asynchronous path cannot drift apart in result, status or text.
TEST_F(CurlHttpTest, FailuresHaveAResultAndAClearText) {
    HttpSettings settings;
    // Well below the 20 seconds that waitUntilDone allows by default, so a slow connection attempt
    // ends as a failed request and not as a failed wait.
    settings.connectTimeoutSeconds = 5;
    CurlHttp http(settings);
    // An empty path gives scheme, host and port without a closing slash; the paths in the table
    // bring their own.
    const std::string base = url("");
    for (const FailureCase& failure : failureCases()) {
        SCOPED_TRACE(failure.name);
        const std::string address = expand(failure.address, base);

        HttpResponse response = http.get(address);
        EXPECT_EQ(response.result, failure.result) << response.errorText;
        EXPECT_EQ(response.status, failure.status);
        // Only a part is compared: the full text may hold the port, which differs from run to run,
        // or wording that differs between libcurl versions.
        EXPECT_THAT(response.errorText, HasSubstr(failure.errorText));

        std::shared_ptr<HttpRequest> request = http.getAsync(address);
        ASSERT_TRUE(test::waitUntilDone(*request));
        EXPECT_EQ(request->result(), failure.result) << request->errorText();
        EXPECT_EQ(request->status(), failure.status);
        EXPECT_THAT(request->errorText(), HasSubstr(failure.errorText));
    }
}

// An error status does not discard the body, unlike a body over its cap: the caller can still show
// what the server said.
TEST_F(CurlHttpTest, ProtocolErrorKeepsTheErrorPage) {
    CurlHttp http;
    HttpResponse response = http.get(url("/error/404"));
    EXPECT_EQ(response.result, HttpResult::ProtocolError);
    EXPECT_EQ(response.body, "an error page");
}

TEST_F(CurlHttpTest, RedirectsAreFollowedUpToTheLimit) {
    HttpSettings settings;
    // The limit counts redirects, not requests. /redirect/3 goes to /redirect/2, /redirect/1 and
    // /hello, which is three redirects and just allowed; /redirect/4 needs a fourth and fails.
    settings.maxRedirects = 3;
    CurlHttp http(settings);

    HttpResponse followed = http.get(url("/redirect/3"));
    EXPECT_EQ(followed.result, HttpResult::Success) << followed.errorText;
    EXPECT_EQ(followed.body, "Hello, flowlens");

    std::shared_ptr<HttpRequest> request = http.getAsync(url("/redirect/2"));
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::Success);
    EXPECT_EQ(request->text(), "Hello, flowlens");

    HttpResponse tooMany = http.get(url("/redirect/4"));
    EXPECT_EQ(tooMany.result, HttpResult::ConnectionError);
    EXPECT_THAT(tooMany.errorText, HasSubstr("redirects"));
}

TEST_F(CurlHttpTest, HeadReportsContentLengthInAnyCase) {
    CurlHttp http;
    HttpResponse response = http.head(url("/big"));
    ASSERT_EQ(response.result, HttpResult::Success) << response.errorText;
    EXPECT_EQ(response.status, 200);
    // A HEAD answer carries no body, yet its Content-Length below is the size that a GET would
    // deliver.
    EXPECT_EQ(response.body, "");
    const std::string length = std::to_string(test::kBigSize);
    for (const char* name :
         {"Content-Length", "content-length", "CONTENT-LENGTH", "cOnTeNt-LeNgTh"}) {
        EXPECT_EQ(response.header(name), length) << name;
    }
    // One letter too many and one too few: the lookup has to compare whole names, so neither a
    // prefix nor a longer name may match.
    EXPECT_EQ(response.header("Content-Lengthy"), std::nullopt);
    EXPECT_EQ(response.header("Content-Lengt"), std::nullopt);
}

TEST_F(CurlHttpTest, HeadWithoutContentLengthIsStillASuccess) {
    CurlHttp http;
    HttpResponse response = http.head(url("/chunked"));
    EXPECT_EQ(response.result, HttpResult::Success) << response.errorText;
    EXPECT_EQ(response.header("Content-Length"), std::nullopt);

    // The GET on the same route proves that the body is there although its length was not
    // announced: writes of 11 and 9 bytes arrive joined, without the chunk framing.
    HttpResponse body = http.get(url("/chunked"));
    EXPECT_EQ(body.body, "chunk one, chunk two");
}

TEST_F(CurlHttpTest, HeadFollowsRedirectsAndReportsTheFinalHeaders) {
    CurlHttp http;
    HttpResponse response = http.head(url("/redirect/2"));
    EXPECT_EQ(response.result, HttpResult::Success);
    // 15 is the length of "Hello, flowlens", so the value belongs to /hello and not to one of the
    // two redirect answers before it.
    EXPECT_EQ(response.header("Content-Length"), "15");
    // The redirect answers did have a Location. Its absence shows that the fields of earlier
    // answers are dropped and not merged with the final ones.
    EXPECT_EQ(response.header("Location"), std::nullopt);

    HttpResponse missing = http.head(url("/error/404"));
    EXPECT_EQ(missing.result, HttpResult::ProtocolError);
    EXPECT_EQ(missing.status, 404);
}

// Needs no server: the response is filled by hand. X-Two is stored twice in different case, and
// the earlier entry wins; an empty name finds nothing.
TEST(HttpResponseTest, HeaderLookupIgnoresCaseAndTakesTheFirstField) {
    HttpResponse response;
    response.headers = {{"content-length", "42"}, {"X-Two", "first"}, {"x-two", "second"}};
    EXPECT_EQ(response.header("Content-Length"), "42");
    EXPECT_EQ(response.header("X-TWO"), "first");
    EXPECT_EQ(response.header(""), std::nullopt);
    EXPECT_EQ(response.header("Content-Type"), std::nullopt);
}

TEST_F(CurlHttpTest, StallsAndSlowBodiesAreCutOffByTheTimeouts) {
    struct TimeoutCase {
        std::string name;
        std::string path;
        double stallSeconds;
        double totalSeconds;
        // Rows that leave this out get 0, which sets no total of the caller's, so the limits of
        // the settings decide alone.
        double callersTotalSeconds = 0;
    };
    // In each row one limit is short and the others are 30 or 60 seconds, too long to fire within
    // the 10 seconds checked below, so a pass can be credited to the short one. /trickle would
    // need about 10 seconds for its 1000 bytes, which makes an end after half a second the work of
    // the total.
    const std::vector<TimeoutCase> cases = {
        {"NoAnswer", "/stall-headers", 1, 60},
        {"BodyStops", "/stall-body", 1, 60},
        {"TooSlowForTheTotal", "/trickle", 30, 0.5},
        // Five bytes a second never stop the clock of a one-byte-a-second limit; the rate
        // does.
        {"ADripIsAStall", "/drip", 2, 60},
        {"TheCallersTotal", "/trickle", 30, 60, 0.5},
        {"TheCallersTotalWithoutAnAnswer", "/stall-headers", 30, 60, 0.5},
    };
    for (const TimeoutCase& timeout : cases) {
        SCOPED_TRACE(timeout.name);
        HttpSettings settings;
        settings.stallTimeoutSeconds = timeout.stallSeconds;
        settings.totalTimeoutSeconds = timeout.totalSeconds;
        // Settings are handed over at construction, so every row needs its own CurlHttp.
        CurlHttp http(settings);

        HttpLimits limits;
        limits.totalTimeoutSeconds = timeout.callersTotalSeconds;
        auto started = std::chrono::steady_clock::now();
        HttpResponse response = http.get(url(timeout.path), limits);
        auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(response.result, HttpResult::ConnectionError);
        EXPECT_FALSE(response.errorText.empty());
        // Ten seconds is less than the 15 that the stalling handlers wait, so the server's own end
        // of the stall cannot pass for a timeout.
        EXPECT_LT(elapsed, std::chrono::seconds(10));

        started = std::chrono::steady_clock::now();
        HttpResponse head = http.head(url(timeout.path), limits);
        elapsed = std::chrono::steady_clock::now() - started;
        // The other routes send their header fields at once and only delay the body, which a HEAD
        // does not wait for. Its outcome is therefore checked only where the header itself is held
        // back.
        if (timeout.path == "/stall-headers") {
            EXPECT_EQ(head.result, HttpResult::ConnectionError);
            EXPECT_LT(elapsed, std::chrono::seconds(10));
        }

        std::shared_ptr<HttpRequest> request = http.getAsync(url(timeout.path), limits);
        ASSERT_TRUE(test::waitUntilDone(*request, std::chrono::seconds(10)));
        EXPECT_EQ(request->result(), HttpResult::ConnectionError);
        EXPECT_FALSE(request->errorText().empty());
    }
}

// Serves /hello over TLS with a certificate made for the test. The steps of SetUp depend on each
// other: the folder holds the certificate, the server loads the certificate, and the route must
// exist before the server starts to listen.
class CurlHttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/flowlens-https-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_certificate = test::SelfSignedCertificate::create(m_folder);
        m_server = std::make_unique<test::LoopbackServer>(std::make_unique<httplib::SSLServer>(
            m_certificate.certificateFile.c_str(), m_certificate.keyFile.c_str()));
        // An SSL server that could not load its certificate or key is invalid. Stopping here
        // reports that cause and not a later failure to listen.
        ASSERT_TRUE(m_server->routes().is_valid());
        m_server->routes().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("Hello over TLS", "text/plain");
        });
        m_server->start();
    }
    void TearDown() override {
        // Destroying the server stops it and joins its thread before its files are deleted.
        // GoogleTest calls TearDown even after a failed SetUp, and then this pointer may still be
        // null, which reset() accepts.
        m_server.reset();
        std::filesystem::remove_all(m_folder);
    }

    std::filesystem::path m_folder;
    test::SelfSignedCertificate m_certificate;
    // A pointer, because the server can only be built once the certificate files exist.
    std::unique_ptr<test::LoopbackServer> m_server;
};

TEST_F(CurlHttpsTest, AnUntrustedCertificateIsAConnectionError) {
    CurlHttp http;
    HttpResponse response = http.get(m_server->url("/hello", "https"));
    EXPECT_EQ(response.result, HttpResult::ConnectionError);
    EXPECT_THAT(response.errorText, HasSubstr("certificate"));
    // Verification fails during the TLS handshake, before any HTTP is exchanged, so there is no
    // body to keep.
    EXPECT_EQ(response.body, "");

    std::shared_ptr<HttpRequest> request = http.getAsync(m_server->url("/hello", "https"));
    ASSERT_TRUE(test::waitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::ConnectionError);
    EXPECT_THAT(request->errorText(), HasSubstr("certificate"));
}

TEST_F(CurlHttpsTest, ACertificateTrustedThroughTheCaFileIsAccepted) {
    HttpSettings settings;
    // A self-signed certificate is its own issuer, so the server's certificate file can serve as
    // the list of trusted authorities.
    settings.caFile = m_certificate.certificateFile.string();
    CurlHttp http(settings);
    HttpResponse response = http.get(m_server->url("/hello", "https"));
    EXPECT_EQ(response.result, HttpResult::Success) << response.errorText;
    EXPECT_EQ(response.body, "Hello over TLS");

    // The certificate names both the address and "localhost".
    HttpResponse byName =
        http.get("https://localhost:" + std::to_string(m_server->port()) + "/hello");
    EXPECT_EQ(byName.result, HttpResult::Success) << byName.errorText;
}

} // namespace
} // namespace flowlens
