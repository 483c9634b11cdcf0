#pragma once
// One asynchronous HTTP GET, awaited by a frame task with `co_await request`.
//
// Made by Http::getAsync (body kept in memory) or Http::getToFile (body written to a file). The
// caller owns the request through the std::shared_ptr it gets; dropping the last reference, or
// calling cancel(), aborts a request that is still running. The backend never calls back into
// the request object: it only publishes the outcome, so a dropped request is never touched.
//
// Thread: every member is called on the frame thread. The request runs and completes on the
// service's worker; its outcome is published before isDone() returns true, and the accessors
// below report the outcome only from then on (before, they give InProgress, 0 and empty
// values).
#include "platform/core/AsyncOperation.h"
#include "platform/services/HttpResult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

class HttpRequest : public AsyncOperation {
public:
    // Implementations cancel a running request in their destructor.
    ~HttpRequest() override = default;

    // True once the outcome is final: success, failure or cancellation.
    bool isDone() const override = 0;
    // InProgress until isDone(); then Success, ConnectionError, ProtocolError or
    // DataProcessingError (cancellation is a ConnectionError).
    virtual HttpResult result() const = 0;
    // The final response's status code once done; 0 when none arrived.
    virtual long status() const = 0;
    // Empty unless the request failed; same wording as HttpResponse::errorText.
    virtual const std::string& errorText() const = 0;
    // The body kept in memory, as text (made from bytes() on first use and kept). Empty for a
    // request into a file and before isDone().
    virtual const std::string& text() const = 0;
    // The same body as bytes, shared without a copy (a bundle decoder may keep it). An empty
    // buffer, never null, for a request into a file and before isDone().
    virtual std::shared_ptr<const std::vector<std::byte>> bytes() const = 0;
    // Body bytes received so far and expected in total (0 while the size is unknown); for
    // progress shown to a person.
    virtual std::uint64_t bytesReceived() const = 0;
    virtual std::uint64_t bytesExpected() const = 0;
    // A header field of the final response (the name compared without regard to case), once
    // its body has begun to arrive or the request is done; nothing before, or when the response
    // has no such field. A backend that does not report fields gives nothing.
    virtual std::optional<std::string> header(std::string_view name) const {
        static_cast<void>(name);
        return std::nullopt;
    }
    // A request into a file, while its body arrives: the temporary file it is written to (empty
    // before the body begins and once the request is done), and how many of its bytes are
    // written there, for another descriptor to read while it grows (it stays at the whole
    // body's size once the request has succeeded). A backend that cannot tell gives "" and 0.
    virtual std::string partialFile() const { return {}; }
    virtual std::uint64_t bytesWritten() const { return 0; }
    // Received / expected in [0, 1]; 0 while the size is unknown, 1 once done.
    double progress() const {
        if (isDone()) {
            return 1.0;
        }
        std::uint64_t expected = bytesExpected();
        std::uint64_t received = bytesReceived();
        if (expected == 0) {
            return 0.0;
        }
        return received >= expected ? 1.0 : double(received) / double(expected);
    }
    // Aborts the request if it is still running; it then completes (soon, on the worker) as a
    // ConnectionError "The request was cancelled" and a request into a file removes its
    // temporary file. No effect on a request that is done.
    virtual void cancel() = 0;
};

} // namespace flowlens
