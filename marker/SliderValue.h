#pragma once
// SliderValue: shows `slider`'s value on the text label of its own object, every frame, in the
// platform's default number text (the invariant shortest form: 0.5, 2, 1E-05).
//
// Failure: an empty `slider` or an object without a text label is a NullReferenceError that
// ends the frame's hook (the engine logs it). Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/ui/Slider.h"

#include <cstdint>
#include <string>

namespace flowlens {

class SliderValue : public ComponentOf<SliderValue> {
public:
    Handle<Slider> slider;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(slider); }

private:
    // The value last shown and its text: formatting a number is the costly part (most of all in
    // WebAssembly, whose shortest form takes several printf and strtof rounds), and the value
    // seldom changes.
    std::uint32_t m_valueBits = 0;
    bool m_formatted = false;
    std::string m_valueText;
};

} // namespace flowlens
