#pragma once
// The renderer's GLSL, kept inside the subset that compiles both as "#version 330 core" and as
// "#version 300 es" (docs/renderer.md lists the rules). The bodies carry no #version line: it is
// chosen at run time from the context's API, with default precisions for GLES.
//
// Thread: constant data and pure functions.
#include "render/GlApi.h"

#include <span>
#include <string>
#include <string_view>

namespace flowlens::render {

enum class ShaderStage { Vertex, Fragment };

struct ShaderProgramSource {
    std::string_view name;
    std::string_view vertex;
    std::string_view fragment;
};

namespace shaders {

// Round points of a world-space diameter, per-vertex colour × tint, clip plane on the centre.
extern const ShaderProgramSource kPoints;
// Triangles: colour, optional texture, optional headlight, per-fragment clip plane.
extern const ShaderProgramSource kMesh;
// The camera image, full-screen.
extern const ShaderProgramSource kBackground;
// Debug lines with a per-vertex colour.
extern const ShaderProgramSource kLines;

// Every program above, for tests that compile them all.
std::span<const ShaderProgramSource> all();

} // namespace shaders

// "#version 330 core\n" or "#version 300 es\n" plus default precisions.
std::string_view shaderHeader(GlApi api);
// The header and the body, ready for glShaderSource.
std::string shaderText(GlApi api, ShaderStage stage, std::string_view body);

} // namespace flowlens::render
