#pragma once
// VerticalStack: keeps the shown ones of `items` one below another, in order, from `top` canvas
// units below the canvas's top edge down, `gap` apart; a hidden item takes no room. The mode
// scenes stack what may appear under the top bar (the overlap scene's "Cutting plane" button,
// the note under the dataset list, the download's progress), so that none covers another's
// text whichever of them are shown; each alone stands where it was authored.
//
// Each item's anchor lies on the canvas's top edge (the item or its parent hangs from it); only
// the vertical offset of its portrait placement is set.
//
// While `roomFor` is shown, the stack starts `roomBelow` units further down: the delete button
// at the top bar's foot is lower than a fingertip, and its touch target reaches down into that
// room (render/ui/TouchTargets).
//
// Thread: frame thread. It joins the scene after the components that show and hide the items,
// so its per-frame hook sees this frame's choice and the frame is drawn with the items in place.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/RectTransform.h"

#include <vector>

namespace flowlens {

class VerticalStack : public ComponentOf<VerticalStack> {
public:
    std::vector<Handle<RectTransform>> items;
    float top = 0.0f;
    float gap = 10.0f;
    Handle<SceneObject> roomFor;
    float roomBelow = 0.0f;

    void update() override {
        const SceneObject* room = roomFor.get();
        float y = top + (room && room->activeInHierarchy() ? roomBelow : 0.0f);
        for (const Handle<RectTransform>& item : items) {
            RectTransform* rect = item.get();
            if (!rect || !rect->sceneObject().activeInHierarchy()) {
                continue;
            }
            rect->anchoredPosition.y = -y - rect->size.y * (1.0f - rect->pivot.y);
            y += rect->size.y + gap;
        }
    }
    template <class Visit> void visitReferences(Visit&& visit) { visit(items, roomFor); }
};

} // namespace flowlens
