#pragma once
// The surface of the web build: a WebGL 2 context on the page's canvas. Frames are drawn into an
// offscreen framebuffer of the app's screen size (so that screenshots have that size whatever
// the canvas measures) and present() copies the frame onto the canvas, scaled to fit and
// centred.
//
// Ownership: owns the context and the framebuffer; renderers that draw into the surface go
// first. Thread: the page's one thread. Failure: create() returns a text (no WebGL 2).
#include "platform/core/Result.h"
#include "render/Image.h"
#include "render/gl/OffscreenTarget.h"
#include "render/scene/RenderSurface.h"

#include <memory>
#include <string>

namespace flowlens::render {

class WebCanvasSurface final : public RenderSurface {
public:
    // `canvas` is a CSS selector of the page's canvas, such as "#canvas".
    static Result<std::unique_ptr<WebCanvasSurface>> create(const std::string& canvas, int width,
                                                            int height);
    ~WebCanvasSurface() override;

    GlApi api() const override { return GlApi::Gles3; }
    Viewport size() const override { return {m_target->width(), m_target->height()}; }
    void bind() override;

    // Gives the frame a new size (the page or the session's view changed); a failure when the
    // framebuffer cannot be made, the old one kept.
    Status resize(int width, int height);
    // The canvas's size on the page in device pixels, at most kMaxPixelRatio per CSS pixel: the
    // size of its drawing buffer, and of the frame that follows the page.
    Viewport pageSize() const;
    // ... with those device pixels per CSS pixel and the browser's safe-area insets in CSS
    // pixels (left, top, right, bottom: what a notch or the gesture bar covers).
    struct PageMetrics {
        Viewport size;
        double pixelsPerCssPixel = 1.0;
        double insets[4] = {0, 0, 0, 0};
    };
    PageMetrics pageMetrics() const;
    // A 3x phone screen is drawn at 2x: sharp, at less than half the pixels.
    static constexpr double kMaxPixelRatio = 2.0;

    // Copies the last frame onto the canvas.
    void present() override;
    // The last frame, top row first.
    Image readPixels() override;

private:
    WebCanvasSurface() = default;
    static PageMetrics metricsOf(const std::string& canvas);
    std::string m_canvas;
    int m_context = 0;
    std::unique_ptr<gl::OffscreenTarget> m_target;
};

} // namespace flowlens::render
