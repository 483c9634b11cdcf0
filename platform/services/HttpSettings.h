#pragma once
// The limits every HTTP request of one Http service obeys.
//
// There is deliberately no setting that turns TLS certificate verification off: the only TLS
// choice is which certificate authorities to trust.
//
// Thread: a plain value, copied into the service when it is made.
#include <cstdint>
#include <string>

namespace flowlens {

struct HttpSettings {
    // Longest time, in seconds, to resolve the host and establish the connection (TCP and TLS).
    double connectTimeoutSeconds = 10;
    // Longest time, in seconds, for the whole request, connection and body included; 0 sets
    // none. None is the default: a healthy transfer of a large body takes as long as it takes,
    // and the stall rule below ends one that stops or drips. The requests that must end in a
    // bounded time (those that block the frame) give their own (HttpLimits).
    double totalTimeoutSeconds = 0;
    // Redirects followed at most (to http and https addresses only); one more is an error.
    long maxRedirects = 5;
    // A request whose transfer rate stays below stallBytesPerSecond for this many seconds is
    // aborted (a server that stalls, or drips a byte now and then). Rounded up to whole seconds,
    // at least one. curl measures the rate over the last few seconds, so a drip of a byte a
    // second counts as a stall as much as silence does.
    double stallTimeoutSeconds = 30;
    double stallBytesPerSecond = 100;
    // The largest body kept in memory, in bytes, whatever the caller's own cap (HttpLimits):
    // a server cannot make the app run out of memory. 0 means automatic: half the memory
    // available when the service is made, at most 2 GiB.
    std::uint64_t maxMemoryBodyBytes = 0;
    // The largest header block of a response, in bytes (an endless stream of header lines
    // fails the request instead of filling memory).
    std::uint64_t maxHeaderBytes = std::uint64_t{1024} * 1024;
    // A PEM file of trusted certificate authorities; empty means the system's store.
    std::string caFile;
};

} // namespace flowlens
