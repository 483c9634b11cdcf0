/*
 * Asks the window for its framebuffer size on each call, binds its default framebuffer, and turns
 * the back buffer into a top-row-first image.
 */
#include "render/scene/WindowSurface.h"

#include "render/gl/Gl.h"

#include <cstring>
#include <vector>

namespace flowlens::render {

Viewport WindowSurface::size() const {
    const FramebufferSize fb = m_window->framebufferSize();
    return {fb.width, fb.height};
}

void WindowSurface::bind() {
    m_window->makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Image WindowSurface::readPixels() {
    bind();
    const Viewport viewport = size();
    Image image;
    image.width = viewport.width;
    image.height = viewport.height;
    const std::size_t rowBytes = std::size_t(viewport.width) * 4;
    std::vector<std::uint8_t> bottomUp(rowBytes * std::size_t(viewport.height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    // A row of 4-byte pixels is already a multiple of 4, so GL adds no padding and the read fills
    // bottomUp exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, viewport.width, viewport.height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    image.rgba.resize(bottomUp.size());
    // GL delivers the bottom row first. With a height of 3, output row 0 comes from source row 2.
    for (int row = 0; row < viewport.height; ++row) {
        std::memcpy(image.rgba.data() + std::size_t(row) * rowBytes,
                    bottomUp.data() + std::size_t(viewport.height - 1 - row) * rowBytes, rowBytes);
    }
    return image;
}

} // namespace flowlens::render
