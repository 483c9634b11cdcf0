#pragma once
// TouchRecognition: a touch-capture tool for buttons of a scene. Its start hook makes a click
// of `setButton` set `pressed`; saveTouch() and Calculate() only write log lines. Nothing reads
// `pressed`, and of the private fields only `pressed` is ever set.
//
// The overlap controller also makes one directly, on no object; such an instance never runs.
//
// Failure: an empty `setButton` is a NullReferenceError that ends the start hook (the engine
// logs it). Thread: frame thread.
#include "platform/core/Math.h"
#include "platform/engine/Component.h"
#include "platform/services/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"

namespace flowlens {

class TouchRecognition : public ComponentOf<TouchRecognition> {
public:
    // Not used by any operation.
    Handle<Text> text;

private:
    friend struct TouchRecognitionTestAccess;

    // The two coordinates whose distance Calculate() shows.
    float x1 = 0.0f;
    float x2 = 0.0f;
    // Not used by any operation.
    Touch touch;

public:
    // Not used by any operation.
    Handle<Button> saveButton;
    // Its click sets `pressed`.
    Handle<Button> setButton;

private:
    bool pressed = false;
    // Not used by any operation.
    Vec3 pos{0.0f};
    Vec2 pixelCoordinates{0.0f};

public:
    void start() override;
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(text, saveButton, setButton);
    }

    // Logs "saveTouch()".
    void saveTouch();
    // Logs "Length: " and |x1 − x2| in the platform's default number text.
    void Calculate();
    // Sets `pressed`.
    void ButtonPressed();
};

} // namespace flowlens
