#include "render/scene/WindowSurface.h"

#include "render/gl/Gl.h"

namespace flowlens::render {

Viewport WindowSurface::size() const {
    const FramebufferSize fb = m_window->framebufferSize();
    return {fb.width, fb.height};
}

void WindowSurface::bind() {
    m_window->makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace flowlens::render
