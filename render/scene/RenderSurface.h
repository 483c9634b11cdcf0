#pragma once
// Something a frame can be drawn into: a GL context with a target of a known size.
//
// Implementations: HeadlessSurface (EGL + offscreen framebuffer), WindowSurface (the default
// framebuffer of a GLFW window) and WebCanvasSurface (the page's canvas). The scene renderer asks
// for the size every frame and binds the surface before it draws.
//
// Ownership: a surface owns (or refers to) its context; whatever draws into it must be destroyed
// before it. Thread: the GL thread.
#include "render/GlApi.h"
#include "render/Image.h"
#include "render/Renderer.h"

namespace flowlens::render {

class RenderSurface {
public:
    virtual ~RenderSurface() = default;
    virtual GlApi api() const = 0;
    // The size of the target in pixels.
    virtual Viewport size() const = 0;
    // Makes the target the draw framebuffer of the current context.
    virtual void bind() = 0;
    // The frame drawn since the last present(), top row first, RGBA.
    virtual Image readPixels() = 0;
    // Shows the frame drawn (a window's or a canvas's); a headless surface keeps it.
    virtual void present() {}
};

} // namespace flowlens::render
