#include "app/AppPlatform.h"

#include "animation/AnimatorManagement.h"
#include "platform/services/Http.h"

namespace flowlens {

AppPlatform::AppPlatform(const PlatformSettings& settings)
    : http(settings.http), files(settings.dataFolder), reachability(settings.network),
      browser(settings.browserLauncher), screen(settings.screenWidth, settings.screenHeight),
      deviceFormat(settings.deviceFormat) {
    input.setPlatform(settings.platform);
    bundles.setLimits(settings.bundles);
    bundles.setFactory(gltf::ComponentKind::AnimatorManagement,
                       [](SceneObject& node) { node.addComponent<AnimatorManagement>(); });
    // Downloads that did not finish in an earlier run leave nothing behind. Only the process
    // that holds the data folder's lock may clear them: another one's are still running.
    if (files.ownsDataFolder()) {
        Http::emptyTempFolder(files.persistentDataPath() + "/downloads-in-progress/");
    }
}

Services AppPlatform::services(ArService* ar) {
    Services s;
    s.http = &http;
    s.files = &files;
    s.regex = &regex;
    s.reachability = &reachability;
    s.browser = &browser;
    s.input = &input;
    s.screen = &screen;
    s.ar = ar;
    s.bundles = &bundles;
    s.deviceNumberFormat = &deviceFormat;
    return s;
}

} // namespace flowlens
