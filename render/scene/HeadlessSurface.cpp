/*
 * Pairs an EGL context with an offscreen framebuffer so that frames can be drawn and read back
 * without a window. create() finishes both parts before it builds the surface; binding, reading
 * pixels and writing a PNG then go through the framebuffer object.
 */
#include "render/scene/HeadlessSurface.h"

#include "render/PngWriter.h"

namespace flowlens::render {

Result<std::unique_ptr<HeadlessSurface>> HeadlessSurface::create(int width, int height, GlApi api) {
    if (width <= 0 || height <= 0) {
        return failure("a headless surface needs a size above 0, not " + std::to_string(width) +
                       " x " + std::to_string(height));
    }
    // The context comes first because the framebuffer is made in it. A failure of either step ends
    // create() before a surface exists.
    auto context = TRY(EglContext::create(api));
    auto target = TRY(gl::OffscreenTarget::create(width, height));
    std::unique_ptr<HeadlessSurface> surface(new HeadlessSurface);
    surface->m_context = std::move(context);
    surface->m_target = std::move(target);
    return Result<std::unique_ptr<HeadlessSurface>>(std::move(surface));
}

HeadlessSurface::~HeadlessSurface() {
    // The framebuffer belongs to the context: free it while the context is still there.
    if (m_context) {
        m_context->makeCurrent();
    }
    m_target.reset();
}

void HeadlessSurface::bind() {
    m_target->bind();
}

Image HeadlessSurface::readPixels() {
    return m_target->readPixels();
}

Status HeadlessSurface::writePng(const std::filesystem::path& path) const {
    return render::writePng(path, m_target->readPixels());
}

} // namespace flowlens::render
