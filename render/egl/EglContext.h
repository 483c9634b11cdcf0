#pragma once
// A headless OpenGL context through EGL, with no window and no default framebuffer: draw into a
// gl::OffscreenTarget.
//
// Display choice: EGL_MESA_platform_surfaceless first (Mesa picks the GPU's driver, or its
// software rasterizer llvmpipe when there is no GPU, as in CI), then every device of
// EGL_EXT_platform_device. The context is made current without a surface
// (EGL_KHR_surfaceless_context).
//
// Ownership: owns the EGL context. The display (one per platform and device in EGL, shared by
// every context on it) stays initialised until the process ends: eglTerminate would unload Mesa's
// driver, and the next context would pay for loading it again (and pull the display from under
// any other context on it).
// Thread: create() makes the context current on the calling thread; use it there. The destructor
// releases it when it is current on the calling thread.
// Failure: create() returns a text naming every platform tried and why it failed.
#include "platform/core/Result.h"
#include "render/GlApi.h"

#include <memory>
#include <string>

namespace flowlens::render {

class EglContext {
public:
    static Result<std::unique_ptr<EglContext>> create(GlApi api = GlApi::DesktopCore);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Makes the context current on the calling thread; false when EGL refuses.
    bool makeCurrent();
    GlApi api() const;
    // "surfaceless" or "device <n>".
    const std::string& platform() const;
    // GL_RENDERER and GL_VERSION of the context, e.g. "llvmpipe (LLVM 15.0.6, 256 bits), 4.5
    // (Core Profile) Mesa 22.3.6".
    std::string description() const;

private:
    struct Impl;
    explicit EglContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace flowlens::render
