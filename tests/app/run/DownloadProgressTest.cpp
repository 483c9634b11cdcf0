// The terminal's download lines: what a server says reaches the terminal escaped.
#include "app/run/DownloadProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace flowlens;

namespace {

// A request that is over, with the outcome the test gives it.
class FinishedRequest final : public HttpRequest {
public:
    // The outcome and its text are fixed at construction. They are given separately, so a caller
    // must pass an error text that suits the result.
    FinishedRequest(HttpResult result, std::string errorText)
        : m_result(result), m_errorText(std::move(errorText)) {}
    bool isDone() const override { return true; }
    HttpResult result() const override { return m_result; }
    long status() const override { return 503; }
    const std::string& errorText() const override { return m_errorText; }
    const std::string& text() const override { return m_text; }
    // Each call hands out a new empty vector, never null, so a caller may dereference the result
    // without a check.
    std::shared_ptr<const std::vector<std::byte>> bytes() const override {
        return std::make_shared<std::vector<std::byte>>();
    }
    std::uint64_t bytesReceived() const override { return 0; }
    std::uint64_t bytesExpected() const override { return 0; }
    void cancel() override {}

private:
    HttpResult m_result;
    // errorText() returns a reference to this string, so it is valid only as long as the request
    // lives.
    std::string m_errorText;
    std::string m_text;
};

// Every asynchronous request ends at once with the given reason.
class FailingHttp final : public Http {
public:
    explicit FailingHttp(std::string reason) : m_reason(std::move(reason)) {}
    HttpResponse get(const std::string&, const HttpLimits&) override { return {}; }
    HttpResponse head(const std::string&, const HttpLimits&) override { return {}; }
    // The request is already done when the caller receives it, so a single report() can print the
    // failure with no waiting or polling.
    std::shared_ptr<HttpRequest> getAsync(const std::string&, const HttpLimits&) override {
        return std::make_shared<FinishedRequest>(HttpResult::ProtocolError, m_reason);
    }
    std::shared_ptr<HttpRequest> getToFile(const std::string&, const std::filesystem::path&,
                                           const std::filesystem::path&,
                                           const HttpLimits&) override {
        return std::make_shared<FinishedRequest>(HttpResult::ProtocolError, m_reason);
    }
    std::shared_ptr<HttpRequest> getRangeAsync(const std::string&, const HttpRange&,
                                               const HttpLimits&) override {
        return std::make_shared<FinishedRequest>(HttpResult::ProtocolError, m_reason);
    }

private:
    std::string m_reason;
};

// Gives `run` a DownloadProgress that wraps `inner` and writes to a temporary file, then returns
// every byte written. The rewind is needed because a stream opened for update must be repositioned
// between writing and reading.
std::string printed(const std::function<void(DownloadProgress&)>& run, Http& inner) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    DownloadProgress progress(inner, out);
    run(progress);
    std::rewind(out);
    std::string text;
    // The character is kept in an int so that EOF stays distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(out)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(out);
    return text;
}

} // namespace

// The reason is split before "31m" because a hex escape takes every hex digit that follows: \x9b31
// would be read as one oversized value. The bytes C2 9B are UTF-8 for U+009B, a single character
// that some terminals treat like ESC followed by "[".
TEST(DownloadProgress, AFailedDownloadsReasonAndAddressReachTheTerminalEscaped) {
    // A reason phrase that would retitle the terminal, colour it and clear it.
    FailingHttp http("HTTP/1.0 503 Busy\x1b]0;owned\x07\x1b[31m\x1b[2J\xc2\x9b"
                     "31m");
    const std::string text = printed(
        [](DownloadProgress& progress) {
            // Both handles stay in scope until report() has run, so the requests are still alive
            // when it looks at them.
            auto kept = progress.getToFile("http://h/3d-tests/\x1b[2Jx", "/tmp/none", "/tmp");
            auto alsoKept = progress.getAsync("http://h/3d-tests/y");
            progress.report();
        },
        http);
    // Each control byte becomes a backslash, an x and two uppercase hex digits, while printable
    // text such as "[31m" stays as it is. The lines follow the order of the requests.
    EXPECT_EQ(text, "download of http://h/3d-tests/\\x1B[2Jx failed: HTTP/1.0 503 "
                    "Busy\\x1B]0;owned\\x07\\x1B[31m\\x1B[2J\\xC2\\x9B31m\n"
                    "download of http://h/3d-tests/y failed: HTTP/1.0 503 "
                    "Busy\\x1B]0;owned\\x07\\x1B[31m\\x1B[2J\\xC2\\x9B31m\n");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}
