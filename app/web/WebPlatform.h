#pragma once
// The platform of the web build: the web backends of every service (fetch, the mirrored store,
// PCRE2, navigator.onLine, new tabs, the page's locale), the counterpart of app/AppPlatform.
//
// Ownership: owns the backends; the AR service is the caller's.
#include "platform/assets/BundleLoader.h"
#include "platform/backends/pcre2/Pcre2Regex.h"
#include "platform/backends/web/WebBrowser.h"
#include "platform/backends/web/WebFiles.h"
#include "platform/backends/web/WebHttp.h"
#include "platform/backends/web/WebReachability.h"
#include "platform/backends/web/WebStore.h"
#include "platform/engine/Services.h"
#include "platform/services/Input.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/Screen.h"

#include <string>

namespace flowlens::web {

struct WebPlatformSettings {
    // The data folder in the page's file system, mirrored into OPFS.
    std::string dataFolder = "/flowlens";
    ReachabilityMode network = ReachabilityMode::Auto;
    HttpSettings http;
    NumberFormat deviceFormat = NumberFormat::invariant();
    // The page runs as on a phone by default: Escape is the back key.
    InputCapabilities input{.backKey = true};
    int screenWidth = 540;
    int screenHeight = 960;
};

class WebPlatform {
public:
    explicit WebPlatform(const WebPlatformSettings& settings);
    WebPlatform(const WebPlatform&) = delete;
    WebPlatform& operator=(const WebPlatform&) = delete;

    Services services(ArService* ar);

    WebStore store;
    WebHttp http;
    WebFiles files;
    Pcre2Regex regex;
    WebReachability reachability;
    WebBrowser browser;
    Input input;
    Screen screen;
    BundleLoader bundles;
    NumberFormat deviceFormat;
};

} // namespace flowlens::web
