/*
 * Plain data for a label: nothing here draws, measures or clamps, and setText does no more than
 * writing the text field directly.
 */
#pragma once
// A text label.
#include "platform/core/Math.h"
#include "platform/engine/Component.h"

#include <string>

namespace flowlens {

enum class TextAlignment { Left, Center, Right };

class Text : public ComponentOf<Text> {
public:
    std::string text;
    float fontSize = 48.0f; // canvas units
    Color color{1, 1, 1, 1};
    TextAlignment alignment = TextAlignment::Center;

    void setText(std::string value) { text = std::move(value); }
};

} // namespace flowlens
