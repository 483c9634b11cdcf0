#pragma once
// HideBehindPrompts: keeps `hidden` inactive while any of `prompts` is shown, and active
// otherwise. It sits on the loading animation's object, so it runs only while that is shown:
// "Loading…" would otherwise show through the half-transparent prompt that asks the question.
//
// Thread: frame thread; the prompts are shown by event handlers, which run before this hook in
// the same frame, so no frame shows both.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

#include <vector>

namespace flowlens {

class HideBehindPrompts : public ComponentOf<HideBehindPrompts> {
public:
    Handle<SceneObject> hidden;
    std::vector<Handle<SceneObject>> prompts;

    void update() override {
        bool prompting = false;
        for (const Handle<SceneObject>& prompt : prompts) {
            const SceneObject* p = prompt.get();
            prompting = prompting || (p && p->activeInHierarchy());
        }
        if (SceneObject* h = hidden.get()) {
            h->setActive(!prompting);
        }
    }
    template <class Visit> void visitReferences(Visit&& visit) { visit(hidden, prompts); }
};

} // namespace flowlens
