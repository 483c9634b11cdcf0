#pragma once
// The OpenGL entry points the renderer uses.
//
// Loading: none of our own. The prototypes come from Khronos' <GL/glcorearb.h> and the calls link
// against libOpenGL (glvnd), whose entry points dispatch to whatever context is current on the
// thread — an EGL context (desktop GL or GLES 3), a GLX context of a GLFW window. So the same code
// runs on every surface without a function loader. A phone build would include <GLES3/gl3.h>
// instead; the renderer only calls functions that exist in both GL 3.3 core and GLES 3.0.
#ifdef __EMSCRIPTEN__
// The web build: WebGL 2, which emscripten offers as OpenGL ES 3.0.
#include <GLES3/gl3.h>
// Desktop-only names the renderer passes only on a desktop context.
#ifndef GL_POINT_SIZE_RANGE
#define GL_POINT_SIZE_RANGE 0x0B12
#endif
#ifndef GL_PROGRAM_POINT_SIZE
#define GL_PROGRAM_POINT_SIZE 0x8642
#endif
#else
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
#endif

#include <cstddef>

namespace flowlens::render::gl {

// Left out of the core-profile header: the point size range of GLES (and compatibility GL).
inline constexpr GLenum kAliasedPointSizeRange = 0x846D;

// GL names a place in the bound buffer by an offset in a pointer (glVertexAttribPointer).
inline const void* bufferOffset(std::size_t bytes) {
    return reinterpret_cast<const void*>(bytes); // NOLINT(performance-no-int-to-ptr): GL's form
}

} // namespace flowlens::render::gl
