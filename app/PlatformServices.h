#pragma once
// What every platform's set of backends has in common: the settings they are made from, the
// services that need no backend (input, screen, the bundle loader, the device's number format),
// and the Services the engine hands to the components. A platform (app/AppPlatform natively,
// app/web/WebPlatform in the browser) derives from it, owns its backends of Http, Files, Regex,
// Reachability and Browser, and names them with setBackends().
//
// Ownership: owns the services it holds; the derived platform owns the backends it names and
// the AR service is the caller's. Thread: frame thread.
#include "app/AppOptions.h"
#include "platform/assets/BundleLoader.h"
#include "platform/engine/Services.h"
#include "platform/services/HttpSettings.h"
#include "platform/services/Input.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/Reachability.h"
#include "platform/services/Screen.h"

#include <string>
#include <vector>

namespace flowlens {

class Browser;
class Files;
class Http;
class Regex;

struct PlatformSettings {
    // The persistent data folder; empty for the platform's own (the user's XDG data folder
    // "flowlens" natively).
    std::string dataFolder;
    ReachabilityMode network = ReachabilityMode::Auto;
    HttpSettings http;
    BundleLimits bundles; // what a bundle may cost to load (its decoded images)
    std::vector<std::string> browserLauncher{"xdg-open"};
    NumberFormat deviceFormat = NumberFormat::invariant();
    // A desktop preview has no back key; a run as on the phone (--phone) has.
    InputCapabilities input;
    int screenWidth = 1080;
    int screenHeight = 1920;
};

// The settings a run's options ask for, over `defaults` (the platform's own: its data folder,
// its launcher); `deviceFormat` is the device's own number format, used unless --decimal or
// --locale name another. A failure says which option's value cannot be used (the words of
// checkAppOptions, or a locale the machine does not have).
Result<PlatformSettings> platformSettings(const AppOptions& options,
                                          const NumberFormat& deviceFormat,
                                          const PlatformSettings& defaults);
// The same over the default settings. The defaults are copied, not moved from, and this is an
// overload rather than a default argument: GCC 12 at -O3 took the strings of a moved-from
// temporary for uninitialised (-Wmaybe-uninitialized), a false finding that stops a Release
// build with warnings as errors.
Result<PlatformSettings> platformSettings(const AppOptions& options,
                                          const NumberFormat& deviceFormat);

class PlatformServices {
public:
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;
    virtual ~PlatformServices() = default;

    // The engine's services with `ar` as the AR service.
    Services services(ArService* ar);

    Input input;
    Screen screen;
    BundleLoader bundles;
    NumberFormat deviceFormat;

protected:
    explicit PlatformServices(const PlatformSettings& settings);
    void setBackends(Http& http, Files& files, Regex& regex, Reachability& reachability,
                     Browser& browser);

private:
    Http* m_http = nullptr;
    Files* m_files = nullptr;
    Regex* m_regex = nullptr;
    Reachability* m_reachability = nullptr;
    Browser* m_browser = nullptr;
};

} // namespace flowlens
