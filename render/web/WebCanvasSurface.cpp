#include "render/web/WebCanvasSurface.h"

#include "render/gl/Gl.h"

#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>

// The WebXR backend's page side (platform/backends/webxr/flowlens_webxr.js): binds the running
// session's layer as the draw framebuffer and gives its size; 0 without a session.
extern "C" int flowlens_xr_bind_layer(int* width, int* height);
// The page side (platform/backends/web/flowlens_web.js): the element's size on the page in CSS
// pixels and the device pixel ratio, measured again only when the page's layout may have changed.
extern "C" void flowlens_page_size(const char* selector, double* out);

namespace flowlens::render {

Result<std::unique_ptr<WebCanvasSurface>> WebCanvasSurface::create(const std::string& canvas,
                                                                   int width, int height) {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_FALSE;
    attributes.antialias = EM_FALSE;
    attributes.premultipliedAlpha = EM_FALSE;
    // The canvas takes its size on the page before its context is made: resizing it after the
    // first frame's work was queued makes the browser reallocate the drawing buffer behind that
    // work (70 ms at the start in Chromium on SwiftShader).
    const Viewport page = metricsOf(canvas).size;
    emscripten_set_canvas_element_size(canvas.c_str(), page.width, page.height);
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
        emscripten_webgl_create_context(canvas.c_str(), &attributes);
    if (context <= 0) {
        return failure("this browser gives the page no WebGL 2 context (error " +
                       std::to_string(context) + ")");
    }
    emscripten_webgl_make_context_current(context);
    auto target = gl::OffscreenTarget::create(width, height);
    if (!target) {
        emscripten_webgl_destroy_context(context);
        return failure(target.error());
    }
    std::unique_ptr<WebCanvasSurface> surface(new WebCanvasSurface);
    surface->m_canvas = canvas;
    surface->m_context = static_cast<int>(context);
    surface->m_target = std::move(target).value();
    return Result<std::unique_ptr<WebCanvasSurface>>(std::move(surface));
}

WebCanvasSurface::~WebCanvasSurface() {
    m_target.reset();
    if (m_context > 0) {
        emscripten_webgl_destroy_context(m_context);
    }
}

Status WebCanvasSurface::resize(int width, int height) {
    if (width == m_target->width() && height == m_target->height()) {
        return Done{};
    }
    emscripten_webgl_make_context_current(m_context);
    m_target = TRY(gl::OffscreenTarget::create(width, height));
    return Done{};
}

WebCanvasSurface::PageMetrics WebCanvasSurface::pageMetrics() const {
    return metricsOf(m_canvas);
}

WebCanvasSurface::PageMetrics WebCanvasSurface::metricsOf(const std::string& canvas) {
    // CSS width, CSS height, device pixels per CSS pixel, the four insets in CSS pixels.
    double page[7] = {0, 0, 1, 0, 0, 0, 0};
    flowlens_page_size(canvas.c_str(), page);
    PageMetrics m;
    m.pixelsPerCssPixel = std::min(page[2], kMaxPixelRatio);
    m.size = {std::max(1, static_cast<int>(std::lround(page[0] * m.pixelsPerCssPixel))),
              std::max(1, static_cast<int>(std::lround(page[1] * m.pixelsPerCssPixel)))};
    for (int i = 0; i < 4; ++i) {
        m.insets[i] = page[3 + i];
    }
    return m;
}

Viewport WebCanvasSurface::pageSize() const {
    return pageMetrics().size;
}

void WebCanvasSurface::bind() {
    emscripten_webgl_make_context_current(m_context);
    m_target->bind();
}

void WebCanvasSurface::present() {
    int width = 0;
    int height = 0;
    // A running XR session takes the frame into its layer (the device's whole screen).
    const bool xr = flowlens_xr_bind_layer(&width, &height) != 0;
    if (!xr) {
        // The canvas's pixels follow its size on the page, at the screen's pixel density.
        const Viewport page = pageSize();
        width = page.width;
        height = page.height;
        int current = 0;
        int currentHeight = 0;
        emscripten_get_canvas_element_size(m_canvas.c_str(), &current, &currentHeight);
        if (current != width || currentHeight != height) {
            emscripten_set_canvas_element_size(m_canvas.c_str(), width, height);
        }
    }
    const double scale =
        std::min(double(width) / m_target->width(), double(height) / m_target->height());
    const int w = static_cast<int>(m_target->width() * scale);
    const int h = static_cast<int>(m_target->height() * scale);
    const int x = (width - w) / 2;
    const int y = (height - h) / 2;
    auto bindDraw = [xr] {
        int ignored[2];
        if (!xr || !flowlens_xr_bind_layer(&ignored[0], &ignored[1])) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        }
    };
    bindDraw();
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    // Around the frame: black on the page, see-through over the camera in XR.
    glClearColor(0.0f, 0.0f, 0.0f, xr ? 0.0f : 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    m_target->bind();
    bindDraw();
    glBlitFramebuffer(0, 0, m_target->width(), m_target->height(), x, y, x + w, y + h,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    m_target->bind();
}

Image WebCanvasSurface::readPixels() {
    return m_target->readPixels();
}

} // namespace flowlens::render
