#pragma once
// A throw-away self-signed certificate for 127.0.0.1 (and localhost), made with the OpenSSL
// API and written as PEM files into a folder, for a loopback HTTPS server.
#include <filesystem>

namespace flowlens::test {

struct SelfSignedCertificate {
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;

    // Throws std::runtime_error when OpenSSL fails.
    static SelfSignedCertificate create(const std::filesystem::path& folder);
};

} // namespace flowlens::test
