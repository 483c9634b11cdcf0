#pragma once
// SliderValue: shows `slider`'s value on the text label of its own object, every frame, in the
// platform's default number text (the invariant shortest form: 0.5, 2, 1E-05).
//
// Failure: an empty `slider` or an object without a text label is a NullReferenceError that
// ends the frame's hook (the engine logs it). Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/ui/Slider.h"

namespace flowlens {

class SliderValue : public ComponentOf<SliderValue> {
public:
    Handle<Slider> slider;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(slider); }
};

} // namespace flowlens
