#pragma once
// The renderer's input for one frame: a plain list of what to draw, with no engine types in it.
//
// Sections:
//   1. keys and vertex streams   MeshKey, TextureKey, PositionStream, ColorStream, ...
//   2. shared pieces             ClipPlane, TextureSource
//   3. draw items                PointsItem, TrianglesItem, LineSegment
//   4. the frame                 Camera, CameraImage, DrawList
//
// Conventions (docs/renderer.md has the details):
//   - World and camera space are the engine's: left-handed, x right, y up, z forward; the camera
//     looks along +z of its own frame.
//   - Colours are linear RGBA floats from 0 to 1 unless a stream says otherwise.
//   - Pixel data is RGBA8, rows from the top row down, tightly packed (width × 4 bytes a row).
//
// Ownership: every pointer in here is non-owning. Vertex, index and texture pointers are read only
// while Renderer::render() runs, and only when the renderer uploads that mesh or texture (first
// use of a key, or a changed version); after that they may be null. The renderer keeps no CPU copy.
//
// Thread: plain data; build it on any thread, hand it to the renderer on the GL thread.
#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace flowlens::render {

// ---- 1. keys and vertex streams ----------------------------------------------------------------

// A GPU cache key of its own type per kind of resource, so that one never passes for another:
// MeshKey(7) and TextureKey(7) are keys of different caches, and neither converts to the other
// (a key is made from its number, and gives it back only as `value`).
template <class Kind> struct GpuKey {
    std::uint64_t value = 0;
    constexpr GpuKey() = default;
    constexpr GpuKey(std::uint64_t v) : value(v) {}
    bool operator==(const GpuKey&) const = default;
};

// A stable id of one mesh's vertex data (for example the address or serial number of the engine's
// mesh). Items with the same key share one upload; the caller must bump the item's meshVersion
// when the data under a key changes. 0 is a valid key.
using MeshKey = GpuKey<struct MeshKeyKind>;
// A stable id of one texture.
using TextureKey = GpuKey<struct TextureKeyKind>;

struct GpuKeyHash {
    template <class Kind> std::size_t operator()(GpuKey<Kind> key) const {
        return std::hash<std::uint64_t>()(key.value);
    }
};

// How positions are stored: three floats, or three 8- or 16-bit integers as a quantised bundle
// stores them, read as their values (Uint, Sint) or normalised (Unorm to 0..1, Snorm to -1..1);
// the item's model matrix holds the dequantisation. Only point items take the integer forms.
enum class PositionFormat {
    Float3,
    Unorm16x3,
    Uint16x3,
    Snorm16x3,
    Sint16x3,
    Unorm8x3,
    Uint8x3,
    Snorm8x3,
    Sint8x3
};

// xyz positions. stride is the distance in bytes between two positions; 0 means tightly packed
// (12 bytes for floats, 6 for 16-bit integers, 3 for 8-bit ones).
struct PositionStream {
    const void* data = nullptr;
    std::size_t stride = 0;
    PositionFormat format = PositionFormat::Float3;
};

enum class ColorFormat {
    // No per-vertex colour: the item's tint alone.
    None,
    Rgba8Unorm,
    Rgb8Unorm,
    Rgba16Unorm,
    Rgb16Unorm,
    RgbaFloat,
    RgbFloat,
};

// Per-vertex colours; stride 0 means tightly packed for the format.
struct ColorStream {
    const void* data = nullptr;
    ColorFormat format = ColorFormat::None;
    std::size_t stride = 0;
};

// Float xyz normals or float uv texture coordinates; stride 0 means tightly packed.
struct FloatStream {
    const float* data = nullptr;
    std::size_t stride = 0;
};

enum class IndexFormat { UInt16, UInt32 };

// Triangle indices (three per triangle). data null means non-indexed (vertices taken in order).
struct IndexStream {
    const void* data = nullptr;
    IndexFormat format = IndexFormat::UInt32;
    std::size_t count = 0;
};

// ---- 2. shared pieces --------------------------------------------------------------------------

// A world-space plane. Fragments whose world position p satisfies
// dot(p − point, normal) > 0 are discarded; for points the test is made on the point's centre and
// removes the whole point. The normal need not be normalised; a zero normal clips nothing.
struct ClipPlane {
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
};

// An RGBA8 texture. Row 0 of `rgba` is the top row and is sampled at v = 0. Uploaded with mipmaps
// when the key is new or `version` differs from the uploaded one; rgba may be null otherwise.
struct TextureSource {
    TextureKey key;
    std::uint64_t version = 0;
    const std::uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
};

// One field of a mesh: a normalised unsigned value per vertex (8 or 16 bits), stride 0 packed.
enum class FieldFormat { Unorm8, Unorm16 };
struct FieldStream {
    const void* data = nullptr;
    FieldFormat format = FieldFormat::Unorm8;
    std::size_t stride = 0;
};

// Points coloured by one of their mesh's fields through a colour map, instead of their colours.
// A point's value is stored.x + (stored.y − stored.x) × q; the map spreads over shown (its first
// texel at shown.x, its last at shown.y, clamped beyond).
struct FieldColoring {
    // Which field of the mesh: each is uploaded once, beside the mesh, on first use.
    std::uint32_t field = 0;
    // Needed at the field's first upload (and when the mesh's version changes).
    FieldStream values;
    glm::vec2 stored{0.0f, 1.0f};
    glm::vec2 shown{0.0f, 1.0f};
    // The map: row 0, sampled along u.
    TextureSource map;
};

// ---- 3. draw items -----------------------------------------------------------------------------

// A point cloud: round points of a world-space diameter.
struct PointsItem {
    MeshKey mesh;
    // Bump to re-upload the mesh's data under the same key.
    std::uint64_t meshVersion = 0;
    // Number of points. Needed at upload; afterwards 0 means "as uploaded", and any other value
    // must match the uploaded count (a mismatch is reported and the item is skipped).
    std::size_t count = 0;
    PositionStream positions;
    ColorStream colors;
    // Object to world.
    glm::mat4 model{1.0f};
    // Diameter of a point in world units (not scaled by the model matrix). On screen:
    // pixels = diameter × viewportHeight × P[1][1] / (2 × w_clip), clamped to the context's range.
    float pointSize = 0.01f;
    // Multiplies the per-vertex colour (or is the colour when there is none).
    glm::vec4 tint{1.0f};
    std::optional<ClipPlane> clipPlane;
    // Coloured by a field instead of the per-vertex colours (the tint still applies).
    std::optional<FieldColoring> field;
};

// Where a triangle item's positions live.
enum class TriangleSpace {
    // Positions are object space, placed by the model matrix, seen through the camera.
    World,
    // Positions are viewport pixels (origin at the lower-left corner, y up, z ignored), placed by
    // the model matrix in pixel space. Drawn after the world, without depth, in list order.
    ScreenPixels,
};

enum class Shading {
    // The colour as given.
    Unlit,
    // A headlight: colour × (0.35 + 0.65 × |n · toCamera|). Needs normals; unlit without them.
    Headlight,
};

// A triangle mesh with a material colour (alpha-blended when alpha < 1 or textured).
struct TrianglesItem {
    MeshKey mesh;
    std::uint64_t meshVersion = 0;
    // Number of vertices; the same "0 after upload" rule as PointsItem::count.
    std::size_t vertexCount = 0;
    PositionStream positions;
    FloatStream normals;
    FloatStream texCoords;
    IndexStream indices;
    TriangleSpace space = TriangleSpace::World;
    glm::mat4 model{1.0f};
    glm::vec4 color{1.0f};
    Shading shading = Shading::Unlit;
    // Ignored for ScreenPixels items.
    std::optional<ClipPlane> clipPlane;
    // Multiplies the colour; needs texCoords.
    std::optional<TextureSource> texture;
};

// A debug line, drawn on top of everything when DrawList::debugLines is Shown.
struct LineSegment {
    glm::vec3 from{0.0f};
    glm::vec3 to{0.0f};
    glm::vec4 color{1.0f};
};

// ---- 4. the frame ------------------------------------------------------------------------------

// The camera in the engine's convention.
struct Camera {
    // World to camera: the inverse of the camera's world matrix (camera looks along its +z).
    glm::mat4 view{1.0f};
    float verticalFovDegrees = 60.0f;
    // Width / height; 0 takes the viewport's.
    float aspect = 0.0f;
    float nearPlane = 0.05f;
    float farPlane = 100.0f;
    // Camera space to clip space in the engine convention (see enginePerspective() in
    // render/Projection.h); when set it replaces fov, aspect, near and far.
    std::optional<glm::mat4> projection;
};

enum class BackgroundFit {
    // The image covers the viewport exactly, whatever its aspect.
    Stretch,
    // The image keeps its aspect and covers the viewport; the overhang is cut off evenly.
    Cover,
};

// The device camera's picture, drawn full-screen behind everything. Re-uploaded when version
// changes (or the size does); rgba may be null otherwise.
struct CameraImage {
    const std::uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
    std::uint64_t version = 0;
    BackgroundFit fit = BackgroundFit::Stretch;
};

enum class DebugLines { Hidden, Shown };

struct DrawList {
    // Used where no camera image is given (and under the image's transparent pixels).
    glm::vec4 clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    std::optional<CameraImage> cameraImage;
    Camera camera;
    // Order: points and opaque world triangles in list order with depth; then blended world
    // triangles from back to front; then screen triangles in list order; then debug lines.
    std::vector<PointsItem> points;
    std::vector<TrianglesItem> triangles;
    std::vector<LineSegment> lines;
    DebugLines debugLines = DebugLines::Hidden;
};

} // namespace flowlens::render
