#pragma once
// Something a frame can be drawn into: a GL context with a target of a known size.
//
// Implementations: HeadlessSurface (EGL + offscreen framebuffer) and WindowSurface (the default
// framebuffer of a GLFW window). The scene renderer asks for the size every frame and binds the
// surface before it draws.
//
// Ownership: a surface owns (or refers to) its context; whatever draws into it must be destroyed
// before it. Thread: the GL thread.
#include "render/GlApi.h"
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
};

} // namespace flowlens::render
