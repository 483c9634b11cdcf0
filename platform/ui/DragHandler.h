#pragma once
// Implemented by a component that receives the drag events of its UI element: the drag
// begins, the pointer moves (by `delta` pixels since the previous event), the drag ends.
#include "platform/core/Math.h"

namespace flowlens {

class DragHandler {
public:
    virtual ~DragHandler() = default;
    virtual void onBeginDrag(Vec2 pointer) = 0;
    virtual void onDrag(Vec2 pointer, Vec2 delta) = 0;
    virtual void onEndDrag(Vec2 pointer) = 0;
};

} // namespace flowlens
