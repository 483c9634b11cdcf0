#include "app/web/WebPlatform.h"

#include "animation/AnimatorManagement.h"
#include "platform/backends/web/WebStoreRead.h"

namespace flowlens::web {

WebPlatform::WebPlatform(const WebPlatformSettings& settings)
    : store(settings.dataFolder), http(settings.http, &store), files(settings.dataFolder, store),
      reachability(settings.network), screen(settings.screenWidth, settings.screenHeight),
      deviceFormat(settings.deviceFormat) {
    input.setCapabilities(settings.input);
    bundles.setFactory(gltf::ComponentKind::AnimatorManagement,
                       [](SceneObject& node) { node.addComponent<AnimatorManagement>(); });
    // Stored bundles are read from the browser store when they are loaded.
    bundles.setFileSource(&WebStoreRead::start);
    // Downloads of an earlier page live only in memory and are gone; the folder starts empty.
    Http::emptyTempFolder(files.persistentDataPath() + "/downloads-in-progress/");
}

Services WebPlatform::services(ArService* ar) {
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

} // namespace flowlens::web
