#pragma once
// GltfDocument: a dataset bundle as plain data, the common ground of GlbReader (bundle file in),
// GlbWriter (bundle file out), the tools that build bundles and the engine's bundle loader.
// Nothing here knows the engine's scene graph. docs/bundle-format.md defines the format.
//
// Axes. Node transforms and animation values are in ENGINE axes (left-handed:
// x right, y up, z forward): the reader maps them from glTF on decode, the writer maps them back
// on encode (AxisMapping.h). Attribute data stays the bytes of the file, in glTF axes: read
// positions through readEnginePositions() / gltfToEngine(), build them with makeGltfPositions().
//
// Indices between the parts (node.mesh, primitive.material, asset.index, ...) are positions in the
// document's vectors; a document from GlbReader has every index checked.
#include "platform/assets/gltf/AccessorView.h"
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/assets/gltf/StepRanges.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::gltf {

// ---- Components ------------------------------------------------------------------------------

// The engine components a node may name in its extras. The list is closed: a bundle naming any
// other type does not load.
enum class ComponentKind {
    Animator,           // plays one animation of the bundle; float parameters by name
    AnimatorManagement, // links an Animator on the same node to the app's speed slider
    PlaneClipping,      // cuts the node's materials along a plane the app gives at run time
};

const char* componentKindName(ComponentKind kind);
std::optional<ComponentKind> parseComponentKind(const std::string& name);

struct NodeComponent {
    ComponentKind kind = ComponentKind::PlaneClipping;
    // Animator: float parameters by name, such as {"AnimationSpeed": 1}.
    std::map<std::string, float> floats;
    // Animator: the index of the animation (GltfDocument::animations) that it plays.
    std::optional<std::size_t> animation;
};

// ---- Fields ----------------------------------------------------------------------------------

// A quantity a dataset stores per point beside its colours (a dataset of several fields): listed
// on the time-step container, stored in each step's primitive in groups: the attribute
// fieldGroupAttributeName(g) holds fields 4g .. 4g + 3 as a normalised UNSIGNED_BYTE VEC4 (or
// 2g, 2g + 1 as a normalised UNSIGNED_SHORT VEC2), component k - 4g being field k's value q over
// the step's own range: value = low + (high - low) × q (Primitive::fieldRanges).
struct FieldInfo {
    std::string name; // as pack was asked for it: "p", "U:x", "U:mag"
    std::string unit; // "" for none
    // The least and the greatest value over every step.
    std::array<float, 2> range{0.0f, 0.0f};
};

// "_FIELDS0", "_FIELDS1", ...: glTF's form for an attribute of the application's own.
std::string fieldGroupAttributeName(std::size_t group);
// Where field `field` is stored: its group and its component there, for fields of 8 bits (four
// to a group) or 16 (two).
struct FieldPlace {
    std::size_t group = 0;
    std::size_t component = 0;
};
FieldPlace fieldPlace(std::size_t field, ComponentType type);

// ---- Scene nodes -----------------------------------------------------------------------------

struct Node {
    std::string name;
    std::vector<std::size_t> children;
    // Local transform in engine axes. glm::quat stores x, y, z, w (its constructor takes w first).
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
    std::optional<std::size_t> mesh;
    std::vector<NodeComponent> components;
    // A time step's physical time in seconds (extras.flowlens.time), as the simulation gave it.
    std::optional<double> time = {};
    // The time-step container's fields (extras.flowlens.fields), for a dataset that stores them.
    std::vector<FieldInfo> fields = {};
};

// ---- Meshes ----------------------------------------------------------------------------------

enum class PrimitiveMode : std::uint32_t {
    Points = 0,
    Lines = 1,
    LineLoop = 2,
    LineStrip = 3,
    Triangles = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

struct Attribute {
    std::string name;         // "POSITION", "COLOR_0", ...
    std::size_t accessor = 0; // index into GltfDocument::accessors
};

struct Primitive {
    PrimitiveMode mode = PrimitiveMode::Triangles;
    std::vector<Attribute> attributes;
    std::optional<std::size_t> indices;
    std::optional<std::size_t> material;
    // The value range of each field attribute, by field (extras.flowlens.fieldRanges): low and
    // high, the values of q = 0 and 1.
    std::vector<std::array<float, 2>> fieldRanges = {};

    // The accessor index of the attribute with this name, if the primitive has it.
    std::optional<std::size_t> attribute(const std::string& name) const;
};

struct Mesh {
    std::string name;
    std::vector<Primitive> primitives;
    // Its points are stored by levels (extras.flowlens.pointLevels): every prefix of a half, a
    // quarter, ... of them is an even part of the whole (pack's order for large steps).
    bool pointLevels = false;
};

// ---- Materials and textures ------------------------------------------------------------------

enum class Lighting { Lit, Unlit };

struct Material {
    std::string name;
    // The engine shader to draw with, such as "Points/WorldSize"; "" for the engine's default.
    std::string shader;
    // Float properties by name, such as "_PointSize" (a world-space point diameter in model
    // units) and colour properties by name (r, g, b, a from 0 to 1).
    std::map<std::string, float> floats;
    std::map<std::string, glm::vec4> colors;
    glm::vec4 baseColor{1.0f};
    std::optional<std::size_t> baseColorTexture; // index into GltfDocument::textures
    Lighting lighting = Lighting::Lit;           // Unlit: KHR_materials_unlit
};

struct Image {
    std::string name;
    std::string mimeType; // "image/png" or "image/jpeg"
    ByteView data;        // the encoded file inside the shared buffer
};

struct Texture {
    std::string name;
    std::optional<std::size_t> image; // index into GltfDocument::images
};

// ---- Animations ------------------------------------------------------------------------------

enum class AnimationPath { Translation, Rotation, Scale };
enum class Interpolation { Linear, Step, CubicSpline };

// One animated property of one node, with its sampler's keys decoded into plain data.
struct AnimationChannel {
    std::size_t node = 0;
    AnimationPath path = AnimationPath::Scale;
    Interpolation interpolation = Interpolation::Linear;
    // Key times in seconds, non-decreasing.
    std::vector<float> times;
    // Values in engine axes: translation and scale use x, y, z (w is 0); rotation is a quaternion
    // as x, y, z, w. CubicSpline holds three values per key: in-tangent, value, out-tangent.
    std::vector<glm::vec4> values;
};

struct Animation {
    std::string name;
    std::vector<AnimationChannel> channels;
    // The largest key time of all channels (0 without keys).
    float duration() const;
};

// ---- Assets and the document -----------------------------------------------------------------

enum class AssetType { Node, Material, Texture };

// One entry of the bundle's asset list. A Node asset is an object template: the subtree of a
// node without a parent.
struct AssetRef {
    AssetType type = AssetType::Node;
    std::size_t index = 0;
    bool operator==(const AssetRef&) const = default;
};

enum class AssetListSource {
    Derived,  // default scene roots, then materials, then textures
    Explicit, // written in the top-level extras
};

struct GltfDocument {
    std::vector<Node> nodes;
    std::vector<Mesh> meshes;
    std::vector<AccessorView> accessors;
    std::vector<Material> materials;
    std::vector<Texture> textures;
    std::vector<Image> images;
    std::vector<Animation> animations;
    // The root nodes of the default scene, in order.
    std::vector<std::size_t> sceneRoots;
    // The bundle's assets in order. Writers: leave empty to derive the list, or set
    // assetListSource to Explicit to write this list into the file.
    std::vector<AssetRef> assets;
    AssetListSource assetListSource = AssetListSource::Derived;
    // The index for reading the bundle a time step at a time, when the file has one (the reader
    // has checked it against the file). Writers ignore this member: they derive the index
    // themselves (GlbWriteOptions::stepContainer).
    std::optional<StepRanges> stepRanges;
    // The file the document was read from (empty for a document built in memory). Keeps the
    // bytes alive even when no view refers to them.
    SharedBytes fileBytes;

    // The asset list that derivation gives: scene roots, then materials, then textures.
    std::vector<AssetRef> derivedAssets() const;
};

} // namespace flowlens::gltf
