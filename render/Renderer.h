#pragma once
// Draws a DrawList into the framebuffer that is bound when render() is called.
//
//   auto context = EglContext::create(GlApi::DesktopCore);   // or a GlfwWindow, made current
//   auto renderer = Renderer::create(context->api());
//   auto target = gl::OffscreenTarget::create(1280, 720);
//   target->bind();
//   FrameReport report = renderer->render(drawList, {1280, 720});
//   Image frame = target->readPixels();
//
// Ownership: owns its shaders and the GPU resource cache (meshes and textures by key).
// Thread: the GL thread; the renderer's context must be current for every call, including the
// destructor (destroy the renderer before its context).
// Failure: create() returns the shader log when a program does not build. A bad draw item never
// stops the frame: it is skipped and named in FrameReport::errors.
#include "platform/core/Result.h"
#include "render/DrawList.h"
#include "render/FrameReport.h"
#include "render/GlApi.h"
#include "render/GpuStats.h"

#include <memory>

namespace flowlens::render {

// Size of the target in pixels.
struct Viewport {
    int width = 0;
    int height = 0;
};

// The point sizes (in pixels) the context can draw; gl_PointSize is clamped to them.
struct PointSizeRange {
    float min = 1.0f;
    float max = 1.0f;
};

class Renderer {
public:
    static Result<std::unique_ptr<Renderer>> create(GlApi api);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Clears the viewport and draws the list (order in DrawList). Sets GL state as it needs and
    // leaves blending, depth test and the bound program in an unspecified state.
    FrameReport render(const DrawList& list, Viewport viewport);

    // Frees the GPU copy of a mesh or texture (the engine calls it when the asset is destroyed);
    // an item naming the key later uploads it again. Unknown keys are ignored (returns false).
    bool releaseMesh(MeshKey key);
    bool releaseTexture(TextureKey key);

    // How often render() reads the GL error flag: every frame (1, the default), or every
    // `frames` frames. A WebGL context answers glGetError only after a round trip to the
    // browser's GPU process, which first works off its queue (SwiftShader's drawing included):
    // most of a frame's CPU time there. The flag keeps an error until it is read, so a check
    // every few frames still reports it, in the report of the frame that reads it ("since the
    // last check"); between checks errors left by other code are not cleared.
    void setErrorCheckInterval(int frames);

    GpuStats stats() const;
    PointSizeRange pointSizeRange() const;
    GlApi api() const;

private:
    struct Impl;
    explicit Renderer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace flowlens::render
