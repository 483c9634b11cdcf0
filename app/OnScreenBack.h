#pragma once
// OnScreenBack: what the back key does, on a "Back" button, for a device that has no back key
// (a desktop window, a browser without a back gesture). The scenes show it only there; where
// the device has a back key, the key does this work (MainMenuController, Controller,
// ControllerOverlap and GeometrieOverlap_Visualizer) and no button is shown.
//
// In a mode scene (`catalogue` set) back() releases the loaded dataset bundle, as the back key
// does, and requests the switch to "MainMenu". On the menu's information page (`info` and
// `main` set) it shows the main page again.
//
// Thread: frame thread (a button's handler).
#include "catalogue/DropdownSelection.h"
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

namespace flowlens {

class OnScreenBack : public ComponentOf<OnScreenBack> {
public:
    Handle<DropdownSelection> catalogue;
    Handle<SceneObject> info;
    Handle<SceneObject> main;

    template <class Visit> void visitReferences(Visit&& visit) { visit(catalogue, info, main); }

    void back();
};

} // namespace flowlens
