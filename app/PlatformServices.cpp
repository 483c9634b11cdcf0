/*
 * Turns a run's options into settings, and the settings into the services that the engine passes
 * to components. The options are checked first and then laid over a copy of the defaults, so a
 * value that is not given keeps its default. The constructor applies the result to the services
 * held here. A derived platform must then call setBackends() before services(), which otherwise
 * hands out null backends.
 */
#include "app/PlatformServices.h"

#include "animation/AnimatorManagement.h"

namespace flowlens {

Result<PlatformSettings> platformSettings(const AppOptions& o, const NumberFormat& deviceFormat) {
    // Made once, on the first call, and kept until the program ends.
    static const PlatformSettings kDefaults;
    return platformSettings(o, deviceFormat, kDefaults);
}

Result<PlatformSettings> platformSettings(const AppOptions& o, const NumberFormat& deviceFormat,
                                          const PlatformSettings& defaults) {
    // A failed check returns from here, before a setting is made.
    TRY(checkAppOptions(o));
    PlatformSettings settings = defaults;
    ScreenSize size;
    parseScreenSize(o.size, size);
    if (!o.dataDir.empty()) {
        settings.dataFolder = o.dataDir;
    }
    // Megabytes are binary here and a fraction of a byte is dropped: 512 gives 536,870,912. The
    // pixel limit below counts in decimal millions: 2.5 gives 2,500,000.
    settings.http.maxMemoryBodyBytes =
        static_cast<std::uint64_t>(o.maxDownloadMemoryMB * 1024.0 * 1024.0);
    if (o.maxTexturePixelsM > 0) {
        settings.bundles.maxDecodedPixels =
            static_cast<std::uint64_t>(o.maxTexturePixelsM * 1000.0 * 1000.0);
    }
    if (o.stepMemoryMB > 0) {
        settings.bundles.stepWindow.budgetBytes = stepMemoryBytes(o);
    }
    settings.network = o.offline ? ReachabilityMode::Offline : ReachabilityMode::Auto;
    // A phone's back key; a page that knows the device gives the user none (an app started
    // from an iPhone's home screen) says so, and the scenes show "Back" buttons instead.
    settings.input.backKey = o.phone && !o.backControl;
    settings.screenWidth = size.width;
    settings.screenHeight = size.height;
    // The separator wins over the locale, and either over the device's own format. With both given
    // the locale is not looked up, so an unavailable one causes no failure.
    if (!o.decimal.empty()) {
        settings.deviceFormat = NumberFormat::custom(o.decimal);
    } else if (!o.locale.empty()) {
        LocaleNumberFormat f = NumberFormat::fromLocale(o.locale);
        if (!f.ok()) {
            // Nothing has started yet: better to stop than to run with another format.
            return failure("--locale \"" + o.locale +
                           "\" is not available on this machine (\"locale -a\" lists those that "
                           "are); give the device's decimal separator with --decimal \",\" or "
                           "--decimal \".\" instead");
        }
        settings.deviceFormat = f.format;
    } else {
        settings.deviceFormat = deviceFormat;
    }
    return settings;
}

PlatformServices::PlatformServices(const PlatformSettings& settings)
    : screen(settings.screenWidth, settings.screenHeight), deviceFormat(settings.deviceFormat) {
    input.setCapabilities(settings.input);
    bundles.setLimits(settings.bundles);
    bundles.setFactory(gltf::ComponentKind::AnimatorManagement,
                       [](SceneObject& node) { node.addComponent<AnimatorManagement>(); });
}

// Stores addresses only: the backends must live as long as the services are used.
void PlatformServices::setBackends(Http& http, Files& files, Regex& regex,
                                   Reachability& reachability, Browser& browser) {
    m_http = &http;
    m_files = &files;
    m_regex = &regex;
    m_reachability = &reachability;
    m_browser = &browser;
}

// Makes a new set of pointers on each call. Those to input, screen, bundles and number format
// point into this object, so the set must not outlive it. `ar` is passed on as it is, null
// included.
Services PlatformServices::services(ArService* ar) {
    Services s;
    s.http = m_http;
    s.files = m_files;
    s.regex = m_regex;
    s.reachability = m_reachability;
    s.browser = m_browser;
    s.input = &input;
    s.screen = &screen;
    s.ar = ar;
    s.bundles = &bundles;
    s.deviceNumberFormat = &deviceFormat;
    return s;
}

} // namespace flowlens
