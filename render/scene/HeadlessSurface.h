#pragma once
// A headless surface: an EGL context (no window) drawing into an offscreen framebuffer of a fixed
// size, with read-back to an Image or a PNG file.
//
//   auto surface = HeadlessSurface::create(540, 960).value();   // or check .error() first
//   auto created = SceneRenderer::create(*surface);              // check created.error() when
//   false auto renderer = std::move(created).value(); engine.setRenderer(renderer.get());
//   engine.runFrame();
//   surface->writePng("frame.png");
//
// Ownership: owns the context and the framebuffer. Destroy every renderer that draws into the
// surface before the surface (they hold GL objects of its context).
// Thread: create() makes the context current on the calling thread; use it there.
// Failure: create() returns a text (no EGL platform answered, framebuffer incomplete, bad size).
#include "platform/core/Result.h"
#include "render/Image.h"
#include "render/egl/EglContext.h"
#include "render/gl/OffscreenTarget.h"
#include "render/scene/RenderSurface.h"

#include <filesystem>
#include <memory>
#include <string>

namespace flowlens::render {

class HeadlessSurface final : public RenderSurface {
public:
    static Result<std::unique_ptr<HeadlessSurface>> create(int width, int height,
                                                           GlApi api = GlApi::DesktopCore);
    ~HeadlessSurface() override;

    GlApi api() const override { return m_context->api(); }
    Viewport size() const override { return {m_target->width(), m_target->height()}; }
    void bind() override;

    // The last frame, top row first.
    Image readPixels() override;
    // Writes the last frame as a PNG file (atomically); a failure says why.
    Status writePng(const std::filesystem::path& path) const;

    EglContext& context() const { return *m_context; }

private:
    HeadlessSurface() = default;
    std::unique_ptr<EglContext> m_context;
    std::unique_ptr<gl::OffscreenTarget> m_target;
};

} // namespace flowlens::render
