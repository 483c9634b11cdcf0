#pragma once
// The one place where the app's platform is chosen: the real backends of every service, made
// from the program's settings, and the Services the engine hands to the components.
//
// Ownership: AppPlatform owns the backends; the AR service is the caller's (the simulated world,
// or a test double) because it differs between runs.
#include "platform/assets/BundleLoader.h"
#include "platform/backends/curl/CurlHttp.h"
#include "platform/backends/pcre2/Pcre2Regex.h"
#include "platform/backends/system/SystemBrowser.h"
#include "platform/backends/system/SystemFiles.h"
#include "platform/backends/system/SystemReachability.h"
#include "platform/engine/Services.h"
#include "platform/services/Input.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/Screen.h"

#include <string>
#include <vector>

namespace flowlens {

struct PlatformSettings {
    // The persistent data folder; empty for the user's XDG data folder "flowlens".
    std::string dataFolder;
    ReachabilityMode network = ReachabilityMode::Auto;
    HttpSettings http;
    BundleLimits bundles; // what a bundle may cost to load (its decoded images)
    std::vector<std::string> browserLauncher{"xdg-open"};
    NumberFormat deviceFormat = NumberFormat::invariant();
    Platform platform = Platform::Desktop;
    int screenWidth = 1080;
    int screenHeight = 1920;
};

class AppPlatform {
public:
    explicit AppPlatform(const PlatformSettings& settings);
    AppPlatform(const AppPlatform&) = delete;
    AppPlatform& operator=(const AppPlatform&) = delete;

    Services services(ArService* ar);

    CurlHttp http;
    SystemFiles files;
    Pcre2Regex regex;
    SystemReachability reachability;
    SystemBrowser browser;
    Input input;
    Screen screen;
    BundleLoader bundles;
    NumberFormat deviceFormat;
};

} // namespace flowlens
