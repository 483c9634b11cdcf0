/*
 * Pages switch by toggling the active flags of two scene objects, modes by loading a scene by
 * name.
 */
#include "app/MainMenuController.h"

#include "platform/engine/Engine.h"
#include "platform/services/Input.h"

namespace flowlens {

void MainMenuController::update() {
    const Input& input = engine().input();
    // The key may stay held for many frames; once the page is hidden, this test fails and nothing
    // repeats.
    if (input.backKeyHeld() && (*info).activeSelf()) {
        info->setActive(false);
        (*main).setActive(true);
    }
}

void MainMenuController::switchToQR() {
    engine().loadScene("Simulations");
}

void MainMenuController::switchToGeometry() {
    engine().loadScene("3DOverlap");
}

void MainMenuController::switchToInfo() {
    (*info).setActive(true);
    (*main).setActive(false);
}

} // namespace flowlens
