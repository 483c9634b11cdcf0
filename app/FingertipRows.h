#pragma once
// FingertipRows: keeps a column of controls one above another (the cutting-plane sliders, each
// with its label beside it) far enough apart that each control's touch target, which grows up
// to its neighbours' edges (render/ui/TouchTargets), is a fingertip high: `millimetres` on the
// screen, from the screen's density. The rows stand where they were authored wherever that is
// room enough, which it is on every screen but a 9:16 phone only 360 dp wide (100 units there
// are 33 dp); on such a screen they are spread evenly from the column's middle, just enough.
//
// The rows are given from the top down, evenly spaced as authored, in either orientation; each
// row's vertical offset in the placement in force is set, the label's by as much as its
// control's.
//
// Thread: frame thread. Its per-frame hook runs before the frame's layout is built.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/RectTransform.h"

#include <vector>

namespace flowlens {

class FingertipRows : public ComponentOf<FingertipRows> {
public:
    // The rows' controls, and the label beside each (the same count, or none).
    std::vector<Handle<RectTransform>> controls;
    std::vector<Handle<RectTransform>> labels;
    float millimetres = 9.0f;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(controls, labels); }

private:
    // The offset given to the rows in each orientation, taken off before it is worked out anew.
    std::vector<float> m_moved[2];
};

} // namespace flowlens
