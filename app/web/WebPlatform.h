#pragma once
// The platform of the web build: the web backends of every service (fetch, the mirrored store,
// PCRE2, navigator.onLine, new tabs), the counterpart of app/AppPlatform.
//
// Ownership: owns the backends; the AR service is the caller's.
#include "app/PlatformServices.h"
#include "platform/backends/pcre2/Pcre2Regex.h"
#include "platform/backends/web/WebBrowser.h"
#include "platform/backends/web/WebFiles.h"
#include "platform/backends/web/WebHttp.h"
#include "platform/backends/web/WebReachability.h"
#include "platform/backends/web/WebStore.h"

namespace flowlens::web {

class WebPlatform final : public PlatformServices {
public:
    // An empty data folder is kPageDataFolder.
    explicit WebPlatform(const PlatformSettings& settings);

    WebStore store;
    WebHttp http;
    WebFiles files;
    Pcre2Regex regex;
    WebReachability reachability;
    WebBrowser browser;
};

} // namespace flowlens::web
