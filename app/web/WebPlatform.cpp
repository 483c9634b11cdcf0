#include "app/web/WebPlatform.h"

#include "platform/backends/web/WebStoreRead.h"

namespace flowlens::web {
namespace {

std::string dataFolder(const PlatformSettings& settings) {
    return settings.dataFolder.empty() ? kPageDataFolder : settings.dataFolder;
}

} // namespace

WebPlatform::WebPlatform(const PlatformSettings& settings)
    : PlatformServices(settings), store(dataFolder(settings)), http(settings.http, &store),
      files(dataFolder(settings), store), reachability(settings.network) {
    setBackends(http, files, regex, reachability, browser);
    // Stored bundles are read from the browser store when they are loaded.
    bundles.setFileSource(&WebStoreRead::start);
    // Downloads of an earlier page live only in memory and are gone; the folder starts empty.
    Http::emptyTempFolder(files.persistentDataPath() + "/downloads-in-progress/");
}

} // namespace flowlens::web
