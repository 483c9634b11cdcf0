#pragma once
// What one finished curl transfer produced, before it is handed to a blocking caller
// (HttpResponse) or published to an asynchronous request (CurlRequestState).
//
// Thread: a plain value.
#include "platform/services/HttpResult.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace flowlens {

struct CurlOutcome {
    HttpResult result = HttpResult::ConnectionError;
    long status = 0;
    std::string errorText;
    // The body of a transfer into text (blocking GET).
    std::string text;
    // The body of a transfer into bytes (asynchronous GET into memory); null otherwise.
    std::shared_ptr<std::vector<std::byte>> bytes;
    std::vector<std::pair<std::string, std::string>> headers;
};

} // namespace flowlens
