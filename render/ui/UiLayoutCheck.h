#pragma once
// A check of a frame's UI as the user sees it, for any screen: whether everything shown fits and
// nothing shown lies over something else.
//
//   - every shown element lies inside the screen's safe area (a backdrop, RectTransform::bleed,
//     inside the screen);
//   - no two texts or controls overlap (a text counts where its lines are drawn, a control or a
//     text on its own backing where its rectangle is), and no panel is drawn over one; an
//     element and the elements inside it (a button and its label) are one;
//   - every text fits its rectangle as the renderer draws it (made smaller where needed, down to
//     UiRenderer::kSmallestTextScale: a text that still does not fit is cut);
//   - every control's touch target (TouchTargets: its rectangle grown to
//     `touchTargetMillimetres`, as UiPointer takes touches) is that large and reaches no other
//     control.
// A backdrop that covers the whole screen (a prompt's shade) starts a new layer: what is drawn
// under it is checked against what is drawn under it only.
//
// Thread: the frame thread, on a layout built this frame.
#include "render/ui/UiLayout.h"

#include <string>
#include <vector>

namespace flowlens {
class Scene;
}

namespace flowlens::render::ui {

class UiRenderer;

struct LayoutCheckSettings {
    float pixelsPerMillimetre = 1.0f;
    float touchTargetMillimetres = 9.0f;
};

// One line per problem ("mainCanvas/statusText overlaps mainCanvas/showExplanation"); none
// when the layout is sound. `texts` measures the texts (it may draw nothing: createWithoutGl).
std::vector<std::string> checkLayout(const UiLayout& layout, const UiRenderer& texts,
                                     const LayoutCheckSettings& settings);
// The same for what `scene` shows now, on its engine's screen (its density from Screen).
std::vector<std::string> checkLayout(Scene& scene, const UiRenderer& texts);

} // namespace flowlens::render::ui
