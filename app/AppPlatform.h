#pragma once
// The native platform: the real backends of every service on the machine's own system (libcurl,
// the file system with the data folder's lock, PCRE2, the network interfaces, xdg-open).
//
// Ownership: AppPlatform owns the backends; the AR service is the caller's (the simulated world,
// or a test double) because it differs between runs.
#include "app/PlatformServices.h"
#include "platform/backends/curl/CurlHttp.h"
#include "platform/backends/pcre2/Pcre2Regex.h"
#include "platform/backends/system/SystemBrowser.h"
#include "platform/backends/system/SystemFiles.h"
#include "platform/backends/system/SystemReachability.h"

namespace flowlens {

class AppPlatform final : public PlatformServices {
public:
    explicit AppPlatform(const PlatformSettings& settings);

    CurlHttp http;
    SystemFiles files;
    Pcre2Regex regex;
    SystemReachability reachability;
    SystemBrowser browser;
};

} // namespace flowlens
