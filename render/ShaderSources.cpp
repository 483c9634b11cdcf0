#include "render/ShaderSources.h"

#include <array>

namespace flowlens::render {
namespace {

// Points whose centre is on the positive side of the clip plane are moved beyond the far plane
// in the vertex stage: every fragment of such a point would be discarded anyway (the test is on
// the centre), and dropping the point before rasterisation keeps million-point clouds fast.
constexpr std::string_view kPointsVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
layout(location = 4) in float aField;

uniform mat4 uModel;
uniform mat4 uViewProjection;
// viewportHeight * P[1][1] / 2: pixels per world unit at clip w = 1.
uniform float uPixelScale;
uniform float uPointDiameter;
uniform vec2 uPointSizeRange;
uniform vec4 uTint;
uniform int uClipEnabled;
uniform vec3 uClipPoint;
uniform vec3 uClipNormal;
// Colouring by a field: the values q = 0 and 1 stand for, the shown range's low end and the
// inverse of its width, and the map, whose first and last texel centres take the range's ends.
uniform int uFieldEnabled;
uniform vec2 uFieldStored;
uniform vec2 uFieldShown;
uniform sampler2D uColorMap;

out vec4 vColor;
out float vPointSize;

void main() {
    vec4 world = uModel * vec4(aPosition, 1.0);
    vec4 color = aColor;
    if (uFieldEnabled != 0) {
        float value = mix(uFieldStored.x, uFieldStored.y, aField);
        float t = clamp((value - uFieldShown.x) * uFieldShown.y, 0.0, 1.0);
        float texels = float(textureSize(uColorMap, 0).x);
        color = textureLod(uColorMap, vec2((0.5 + t * (texels - 1.0)) / texels, 0.5), 0.0);
    }
    vColor = color * uTint;
    gl_Position = uViewProjection * world;
    float w = max(gl_Position.w, 0.000001);
    gl_PointSize = clamp(uPointDiameter * uPixelScale / w, uPointSizeRange.x, uPointSizeRange.y);
    vPointSize = gl_PointSize;
    if (uClipEnabled != 0 && dot(world.xyz - uClipPoint, uClipNormal) > 0.0) {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
    }
}
)";

// A fragment is kept when its pixel centre lies within the disc. The radius is at least half a
// pixel diagonal so that a point of one or two pixels keeps the pixel nearest its centre wherever
// the centre falls (otherwise small points would flicker out at pixel corners).
constexpr std::string_view kPointsFragment = R"(
in vec4 vColor;
in float vPointSize;

layout(location = 0) out vec4 fragColor;

void main() {
    vec2 fromCentre = (gl_PointCoord - vec2(0.5)) * vPointSize;
    float radius = max(0.5 * vPointSize, 0.7072);
    if (dot(fromCentre, fromCentre) > radius * radius) {
        discard;
    }
    fragColor = vColor;
}
)";

constexpr std::string_view kMeshVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec3 aNormal;
layout(location = 3) in vec2 aTexCoord;

uniform mat4 uModel;
uniform mat4 uViewProjection;
uniform mat3 uNormalMatrix;

out vec3 vWorld;
out vec3 vNormal;
out vec2 vTexCoord;

void main() {
    vec4 world = uModel * vec4(aPosition, 1.0);
    vWorld = world.xyz;
    vNormal = uNormalMatrix * aNormal;
    vTexCoord = aTexCoord;
    gl_Position = uViewProjection * world;
}
)";

constexpr std::string_view kMeshFragment = R"(
in vec3 vWorld;
in vec3 vNormal;
in vec2 vTexCoord;

uniform vec4 uColor;
uniform int uClipEnabled;
uniform vec3 uClipPoint;
uniform vec3 uClipNormal;
uniform int uTextured;
uniform sampler2D uTexture;
uniform int uLit;
uniform vec3 uCameraPosition;

layout(location = 0) out vec4 fragColor;

void main() {
    if (uClipEnabled != 0 && dot(vWorld - uClipPoint, uClipNormal) > 0.0) {
        discard;
    }
    vec4 color = uColor;
    if (uTextured != 0) {
        color *= texture(uTexture, vTexCoord);
    }
    if (uLit != 0) {
        vec3 n = normalize(vNormal);
        vec3 toCamera = normalize(uCameraPosition - vWorld);
        color.rgb *= 0.35 + 0.65 * abs(dot(n, toCamera));
    }
    fragColor = color;
}
)";

// aPosition is in NDC; uUvTransform maps the viewport's uv (v = 0 at the top) into the image:
// xy scale, zw offset.
constexpr std::string_view kBackgroundVertex = R"(
layout(location = 0) in vec2 aPosition;

uniform vec4 uUvTransform;

out vec2 vTexCoord;

void main() {
    vec2 uv = vec2(aPosition.x * 0.5 + 0.5, 0.5 - aPosition.y * 0.5);
    vTexCoord = uv * uUvTransform.xy + uUvTransform.zw;
    gl_Position = vec4(aPosition, 0.0, 1.0);
}
)";

constexpr std::string_view kBackgroundFragment = R"(
in vec2 vTexCoord;

uniform sampler2D uImage;

layout(location = 0) out vec4 fragColor;

void main() {
    fragColor = texture(uImage, vTexCoord);
}
)";

constexpr std::string_view kLinesVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;

uniform mat4 uViewProjection;

out vec4 vColor;

void main() {
    vColor = aColor;
    gl_Position = uViewProjection * vec4(aPosition, 1.0);
}
)";

constexpr std::string_view kLinesFragment = R"(
in vec4 vColor;

layout(location = 0) out vec4 fragColor;

void main() {
    fragColor = vColor;
}
)";

} // namespace

namespace shaders {

const ShaderProgramSource kPoints{"points", kPointsVertex, kPointsFragment};
const ShaderProgramSource kMesh{"mesh", kMeshVertex, kMeshFragment};
const ShaderProgramSource kBackground{"background", kBackgroundVertex, kBackgroundFragment};
const ShaderProgramSource kLines{"lines", kLinesVertex, kLinesFragment};

std::span<const ShaderProgramSource> all() {
    static const std::array<ShaderProgramSource, 4> programs{kPoints, kMesh, kBackground, kLines};
    return programs;
}

} // namespace shaders

std::string_view shaderHeader(GlApi api) {
    if (api == GlApi::Gles3) {
        return "#version 300 es\nprecision highp float;\nprecision highp int;\n";
    }
    return "#version 330 core\n";
}

std::string shaderText(GlApi api, ShaderStage, std::string_view body) {
    std::string text(shaderHeader(api));
    text += body;
    return text;
}

} // namespace flowlens::render
