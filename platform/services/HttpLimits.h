#pragma once
// The limits a caller sets on one HTTP request, on top of the service's own (HttpSettings).
//
// A body over its cap fails the request with a DataProcessingError whose text names what the
// body was ("The server sent more than 64 MB for the dataset list"), and nothing of it is kept:
// no text, no bytes, no file. A declared Content-Length over the cap fails the request before
// the body is read.
//
// Thread: a plain value.
#include "platform/services/ByteSize.h"

#include <cstdint>
#include <string>

namespace flowlens {

struct HttpLimits {
    // The largest body accepted, in bytes; 0 leaves only the service's cap (for a body kept in
    // memory, HttpSettings::maxMemoryBodyBytes; a body into a file has none but the disk's).
    // The smaller of this and the service's cap applies.
    std::uint64_t maxBodyBytes = 0;
    // What the body is, for the error text: "the dataset list", "the dataset description".
    std::string bodyName = "the response";
    // The longest time for the whole request, in seconds; 0 leaves the service's
    // HttpSettings::totalTimeoutSeconds. Where both set one, the smaller applies.
    double totalTimeoutSeconds = 0;
};

// The total time limit of a request, in seconds, from the service's and the caller's (0 in
// either means none from it); 0 when neither sets one.
inline double effectiveTotalSeconds(double serviceSeconds, const HttpLimits& limits) {
    const double own = limits.totalTimeoutSeconds > 0 ? limits.totalTimeoutSeconds : 0;
    const double service = serviceSeconds > 0 ? serviceSeconds : 0;
    if (own == 0 || service == 0) {
        return own + service;
    }
    return own < service ? own : service;
}

// "The server sent more than 64 MB for the dataset list": sizes in whole megabytes (1024 × 1024
// bytes), or in bytes below one megabyte.
inline std::string bodyOverCapText(std::uint64_t capBytes, const std::string& bodyName) {
    return "The server sent more than " + capSizeText(capBytes) + " for " + bodyName;
}

} // namespace flowlens
