#pragma once
// A framebuffer object to draw into without a window: RGBA8 colour and 24-bit depth.
//
// Ownership: owns the framebuffer and its renderbuffers; destroy it while its context is current.
// Thread: the GL thread. Failure: create() says why the framebuffer is incomplete.
#include "platform/core/Result.h"
#include "render/Image.h"

#include "render/gl/Gl.h"
#include <memory>

namespace flowlens::render::gl {

class OffscreenTarget {
public:
    static Result<std::unique_ptr<OffscreenTarget>> create(int width, int height);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    // Makes it the draw and read framebuffer.
    void bind() const;
    // The colour buffer as an Image, top row first (GL reads bottom row first; the rows are
    // flipped here).
    Image readPixels() const;

    int width() const { return m_width; }
    int height() const { return m_height; }
    GLuint framebuffer() const { return m_framebuffer; }

private:
    OffscreenTarget() = default;
    int m_width = 0;
    int m_height = 0;
    GLuint m_framebuffer = 0;
    GLuint m_color = 0;
    GLuint m_depth = 0;
};

} // namespace flowlens::render::gl
