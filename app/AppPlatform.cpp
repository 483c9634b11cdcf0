#include "app/AppPlatform.h"

#include "platform/services/Http.h"

namespace flowlens {

AppPlatform::AppPlatform(const PlatformSettings& settings)
    : PlatformServices(settings), http(settings.http), files(settings.dataFolder),
      reachability(settings.network), browser(settings.browserLauncher) {
    setBackends(http, files, regex, reachability, browser);
    // Downloads that did not finish in an earlier run leave nothing behind. Only the process
    // that holds the data folder's lock may clear them: another one's are still running.
    if (files.ownsDataFolder()) {
        Http::emptyTempFolder(files.persistentDataPath() + "/downloads-in-progress/");
    }
}

} // namespace flowlens
