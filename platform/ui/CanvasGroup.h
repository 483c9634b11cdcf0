#pragma once
// Fades a UI element and everything below it: the alphas of nested groups multiply.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

namespace flowlens {

class CanvasGroup : public ComponentOf<CanvasGroup> {
public:
    float alpha = 1.0f;

    // The product of the alphas of every group at or above `object`.
    static float effectiveAlpha(const SceneObject& object) {
        float a = 1.0f;
        for (const SceneObject* o = &object; o; o = o->parent()) {
            if (const auto* g = o->getComponent<CanvasGroup>()) {
                a *= g->alpha;
            }
        }
        return a;
    }
};

} // namespace flowlens
