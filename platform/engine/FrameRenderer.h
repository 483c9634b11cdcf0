#pragma once
// Step 6 of the frame: drawing the scene. The renderer (render/) implements it; headless tests
// run without one.
namespace flowlens {

class Scene;

class FrameRenderer {
public:
    virtual ~FrameRenderer() = default;
    virtual void renderFrame(Scene& scene) = 0;
};

} // namespace flowlens
