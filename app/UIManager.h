#pragma once
// UIManager: on a mode scene's main canvas; opens the cutting-plane controls in its place.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

namespace flowlens {

class UIManager : public ComponentOf<UIManager> {
public:
    Handle<SceneObject> cuttingPlaneControls;

    template <class Visit> void visitReferences(Visit&& visit) { visit(cuttingPlaneControls); }

    void changeTocuttingPlaneControls() {
        sceneObject().setActive(false);
        (*cuttingPlaneControls).setActive(true);
    }
};

} // namespace flowlens
