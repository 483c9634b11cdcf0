#pragma once
// Which OpenGL flavour a context speaks. The renderer picks its shader header and the few calls
// that differ between the two from it.
//
// Thread: a plain enum.

namespace flowlens::render {

enum class GlApi {
    // OpenGL 3.3 core profile (desktop, EGL on Mesa, GLFW window).
    DesktopCore,
    // OpenGL ES 3.0 (the phone; on Mesa also through EGL, used to check the shaders).
    Gles3,
};

constexpr const char* glApiName(GlApi api) {
    return api == GlApi::DesktopCore ? "OpenGL 3.3 core" : "OpenGL ES 3.0";
}

} // namespace flowlens::render
