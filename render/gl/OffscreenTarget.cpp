/*
 * Sets up a framebuffer object with colour and depth renderbuffers to draw into, and copies its
 * colour back to memory as an RGBA image. create() leaves the new framebuffer bound, and bind()
 * selects it again later. Framebuffer objects are not shared between contexts, so the context used
 * for create() has to be current for the other calls too.
 */
#include "render/gl/OffscreenTarget.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace flowlens::render::gl {

Result<std::unique_ptr<OffscreenTarget>> OffscreenTarget::create(int width, int height) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    // maxSize starts at 0, so if the query writes nothing, every size is refused.
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize) {
        return failure("an offscreen target of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels is not possible (1 to " +
                       std::to_string(maxSize) + " a side)");
    }
    // Owned from here on, so the early return for an incomplete framebuffer deletes the GL objects
    // through the destructor.
    std::unique_ptr<OffscreenTarget> target(new OffscreenTarget);
    target->m_width = width;
    target->m_height = height;
    glGenFramebuffers(1, &target->m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target->m_framebuffer);
    glGenRenderbuffers(1, &target->m_color);
    glBindRenderbuffer(GL_RENDERBUFFER, target->m_color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              target->m_color);
    glGenRenderbuffers(1, &target->m_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, target->m_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              target->m_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char text[96];
        std::snprintf(text, sizeof(text), "the offscreen framebuffer is incomplete (status 0x%04x)",
                      unsigned(status));
        return failure(text);
    }
    return Result<std::unique_ptr<OffscreenTarget>>(std::move(target));
}

OffscreenTarget::~OffscreenTarget() {
    glDeleteFramebuffers(1, &m_framebuffer);
    glDeleteRenderbuffers(1, &m_color);
    glDeleteRenderbuffers(1, &m_depth);
}

void OffscreenTarget::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
}

// GL returns the bottom row first while the image starts at the top, so rows are copied in
// reverse. For 2 x 3 pixels a row has 8 bytes, and image row 0 comes from byte 16, the last row
// read.
Image OffscreenTarget::readPixels() const {
    Image image;
    image.width = m_width;
    image.height = m_height;
    const std::size_t rowBytes = std::size_t(m_width) * 4;
    std::vector<std::uint8_t> bottomUp(rowBytes * std::size_t(m_height));
    // Binds the read target only, so drawing continues to go to the framebuffer it went to before.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
    // Rows of 4-byte pixels are already multiples of 4, so this alignment adds no padding and the
    // rowBytes arithmetic holds.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    image.rgba.resize(bottomUp.size());
    for (int row = 0; row < m_height; ++row) {
        std::memcpy(image.rgba.data() + std::size_t(row) * rowBytes,
                    bottomUp.data() + std::size_t(m_height - 1 - row) * rowBytes, rowBytes);
    }
    return image;
}

} // namespace flowlens::render::gl
