#pragma once
// The one OpenGL flavour the ImGui OpenGL3 backend of this build speaks: desktop OpenGL for
// Debian's libimgui, OpenGL ES 3 (WebGL 2) for the web build, which compiles ImGui itself with
// IMGUI_IMPL_OPENGL_ES3.
//
// Thread: constants.
#include "render/GlApi.h"

namespace flowlens::render {

#ifdef FLOWLENS_IMGUI_GLES3
inline constexpr GlApi kImGuiApi = GlApi::Gles3;
inline constexpr const char* kImGuiGlslVersion = "#version 300 es";
inline constexpr const char* kImGuiApiText = "OpenGL ES 3: this build's ImGui backend speaks it";
#else
inline constexpr GlApi kImGuiApi = GlApi::DesktopCore;
inline constexpr const char* kImGuiGlslVersion = "#version 330 core";
inline constexpr const char* kImGuiApiText =
    "desktop OpenGL: Debian's ImGui OpenGL3 backend is built for it";
#endif

} // namespace flowlens::render
