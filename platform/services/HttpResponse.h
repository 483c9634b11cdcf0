#pragma once
// The answer to a blocking HTTP request (Http::get, Http::head).
//
// Thread: a plain value.
#include "platform/services/HttpResult.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flowlens {

struct HttpResponse {
    // Never InProgress. DataProcessingError only when the body could not be kept (out of
    // memory).
    HttpResult result = HttpResult::ConnectionError;
    // The status code of the final response (after redirects); 0 when none arrived.
    long status = 0;
    // Empty on success. A connection failure gives the transport's own line ("Failed to connect
    // to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"); a protocol error gives the
    // status line ("HTTP/1.1 404 Not Found").
    std::string errorText;
    // The body as received, also for a protocol error (a server's error page); empty for HEAD.
    std::string body;
    // The header fields of the final response, in order of arrival, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;

    bool ok() const { return result == HttpResult::Success; }

    // The value of the first header field called `name`, compared without regard to case
    // ("content-length" finds "Content-Length"); nullopt when the response has none.
    std::optional<std::string> header(std::string_view name) const {
        auto sameName = [name](const std::pair<std::string, std::string>& field) {
            return std::equal(field.first.begin(), field.first.end(), name.begin(), name.end(),
                              [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
        };
        auto found = std::find_if(headers.begin(), headers.end(), sameName);
        if (found == headers.end()) {
            return std::nullopt;
        }
        return found->second;
    }

private:
    static constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
};

} // namespace flowlens
