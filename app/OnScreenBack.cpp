#include "app/OnScreenBack.h"

#include "app/Scenes.h"
#include "catalogue/Downloader.h"
#include "catalogue/DropdownSelection.h"
#include "platform/engine/Engine.h"

namespace flowlens {

void OnScreenBack::back() {
    if (DropdownSelection* selection = catalogue.get()) {
        // Before the catalogue's start hook there is no downloader, and nothing to release.
        if (Downloader* downloader = selection->downloader.get()) {
            downloader->unloadAssets();
        }
        engine().loadScene(kMainMenuScene);
        return;
    }
    SceneObject* page = info.get();
    if (page && page->activeSelf()) {
        page->setActive(false);
        (*main).setActive(true);
    }
}

} // namespace flowlens
