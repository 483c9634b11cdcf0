#pragma once
// UIManager: on a mode scene's main canvas; opens the cutting-plane controls in its place.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

namespace flowlens {

class UIManager : public ComponentOf<UIManager> {
public:
    Handle<SceneObject> cuttingPlaneControls;

    void remapReferences(const ReferenceMap& map) override { cuttingPlaneControls.remap(map); }

    void changeTocuttingPlaneControls() {
        sceneObject().setActive(false);
        (*cuttingPlaneControls).setActive(true);
    }
};

} // namespace flowlens
