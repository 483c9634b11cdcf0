#pragma once
// The outcome of an HTTP request, as the app's components tell failures apart.
//
// Thread: a plain enum; httpResultName() is pure.

namespace flowlens {

enum class HttpResult {
    // The request has not finished yet (only an asynchronous request reports this).
    InProgress,
    // A complete response with a status below 400.
    Success,
    // No complete response: the host could not be resolved, the connection was refused, cut off
    // before the body was complete or timed out, TLS verification failed, a redirect went
    // nowhere allowed, or the request was cancelled.
    ConnectionError,
    // A complete response with a status of 400 or more.
    ProtocolError,
    // The body arrived but could not be used: it could not be written to its target file, or
    // (set by a caller) it could not be decoded.
    DataProcessingError,
};

// "Success", "ConnectionError", ... for logs and test output.
constexpr const char* httpResultName(HttpResult result) {
    switch (result) {
    case HttpResult::InProgress:
        return "InProgress";
    case HttpResult::Success:
        return "Success";
    case HttpResult::ConnectionError:
        return "ConnectionError";
    case HttpResult::ProtocolError:
        return "ProtocolError";
    case HttpResult::DataProcessingError:
        return "DataProcessingError";
    }
    return "Unknown";
}

} // namespace flowlens
