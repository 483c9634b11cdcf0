#pragma once
// MainMenuController: the menu of "MainMenu". Its buttons switch to the two mode scenes and to
// the information page; on a phone the back key returns from the information page to the main
// page.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

namespace flowlens {

class MainMenuController : public ComponentOf<MainMenuController> {
public:
    // The canvases' scene objects, given when the scene is authored.
    Handle<SceneObject> info;
    Handle<SceneObject> main;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(info, main); }

    void switchToQR();
    void switchToGeometry();
    void switchToInfo();
};

} // namespace flowlens
