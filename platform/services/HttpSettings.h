#pragma once
// The limits every HTTP request of one Http service obeys.
//
// There is deliberately no setting that turns TLS certificate verification off: the only TLS
// choice is which certificate authorities to trust.
//
// Thread: a plain value, copied into the service when it is made.
#include <string>

namespace flowlens {

struct HttpSettings {
    // Longest time, in seconds, to resolve the host and establish the connection (TCP and TLS).
    double connectTimeoutSeconds = 10;
    // Longest time, in seconds, for the whole request, connection and body included.
    double totalTimeoutSeconds = 300;
    // Redirects followed at most (to http and https addresses only); one more is an error.
    long maxRedirects = 5;
    // A request that receives less than one byte per second for this many seconds is aborted
    // (a server that stalls). Rounded up to whole seconds, at least one.
    double stallTimeoutSeconds = 30;
    // A PEM file of trusted certificate authorities; empty means the system's store.
    std::string caFile;
};

} // namespace flowlens
