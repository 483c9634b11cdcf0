#pragma once
// Something drawn over the scene in the same frame (the retained UI): the scene renderer calls
// every overlay after the scene, in the order they were added, with the target still bound.
//
// Thread: the GL thread (the frame thread). An overlay made without GL builds its draw data and
// submits nothing.
#include "render/Renderer.h"

namespace flowlens {
class Scene;
}

namespace flowlens::render {

class FrameOverlay {
public:
    virtual ~FrameOverlay() = default;
    virtual void renderOverlay(Scene& scene, Viewport viewport) = 0;
};

} // namespace flowlens::render
