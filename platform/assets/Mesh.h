#pragma once
// A mesh: points or triangles, with per-vertex positions and optional colours.
//
// Vertex data is not copied into the mesh: positions and colours are views into a storage
// block that the mesh keeps alive (for a loaded bundle, the bytes of the file as read; for an
// authored mesh, vectors it owns). Instances of a template share the mesh; the renderer uploads
// it once per id() and frees its GPU buffers when the mesh is destroyed.
// Thread: built on any thread before it is handed to the frame thread; read-only afterwards.
#include "platform/core/Math.h"
#include "platform/engine/Asset.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace flowlens {

enum class MeshTopology { Points, Triangles };
// Rgba16 and Rgb16: normalised unsigned 16-bit channels.
enum class ColorFormat { None, Rgba8, Rgb8, Rgba16, Rgb16, RgbaFloat, RgbFloat };

// Float3: three floats per vertex. The others: three 8- or 16-bit integers, as a quantised
// bundle stores them (KHR_mesh_quantization), read as their values (Uint, Sint) or normalised
// (Unorm to 0..1, Snorm to -1..1); the node's transform dequantises them. pack writes Unorm16x3.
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

// The bytes of one position (three components, without any padding to the stride).
std::size_t positionElementSize(PositionFormat format);
// A component as stored (an integer's value for the integer formats) as the mesh reads it.
float positionComponent(float stored, PositionFormat format);

struct PositionView {
    const std::byte* data = nullptr;
    std::size_t stride = 12; // bytes from one vertex to the next
    PositionFormat format = PositionFormat::Float3;
};

struct ColorView {
    const std::byte* data = nullptr;
    std::size_t stride = 4;
    ColorFormat format = ColorFormat::None;
};

// One stored field of a dataset's step (DatasetFields lists them): a normalised unsigned value q
// per vertex, standing for low + (high - low) × q.
enum class FieldFormat { Unorm8, Unorm16 };
struct FieldView {
    const std::byte* data = nullptr;
    std::size_t stride = 4;
    FieldFormat format = FieldFormat::Unorm8;
    float low = 0.0f;
    float high = 0.0f;
};

class Mesh : public Asset {
public:
    Mesh(std::string name, MeshTopology topology);

    MeshTopology topology() const { return m_topology; }
    // Unique for the life of the process; the renderer's cache key.
    std::uint64_t id() const { return m_id; }

    std::size_t vertexCount() const { return m_vertexCount; }
    const PositionView& positions() const { return m_positions; }
    const ColorView& colors() const { return m_colors; }
    const std::vector<std::uint32_t>& indices() const { return m_indices; }
    // The position of a vertex in engine axes.
    Vec3 position(std::size_t index) const;
    // Whether the stored positions are in glTF axes (x negated relative to the engine's): a
    // loaded bundle keeps the bytes of its file, and the mirror is applied when they are read
    // (position()) and drawn (the renderer's model matrix).
    bool mirrorX() const { return m_mirrorX; }
    // Mirroring turns the bounds over as well (exact, no pass over the points).
    void setMirrorX(bool mirror);
    Vec3 boundsMin() const { return m_boundsMin; }
    Vec3 boundsMax() const { return m_boundsMax; }

    // Views into `storage`, which the mesh keeps alive. The caller has checked that every view
    // lies inside the storage for `vertexCount` vertices.
    void setVertexData(std::shared_ptr<const void> storage, std::size_t vertexCount,
                       PositionView positions, ColorView colors);
    // The same with the bounds known beforehand (a file's stated min/max, in the stored axes,
    // before the mirror): no pass over the points. Points outside them are drawn all the same;
    // only what uses the bounds (framing, the cutting plane's extent) sees the stated box.
    void setVertexData(std::shared_ptr<const void> storage, std::size_t vertexCount,
                       PositionView positions, ColorView colors, Vec3 storedMin, Vec3 storedMax);
    // The stored fields by their place in the dataset's list (a view with no data for a field
    // this mesh lacks); views into `storage`, checked by the caller for every vertex.
    void setFields(std::shared_ptr<const void> storage, std::vector<FieldView> fields);
    const std::vector<FieldView>& fields() const { return m_fields; }
    // Field `index`, or nullptr when the mesh has no values of it.
    const FieldView* field(std::size_t index) const {
        return index < m_fields.size() && m_fields[index].data != nullptr ? &m_fields[index]
                                                                          : nullptr;
    }

    // Drops the vertex data (a time step of a bundle read by ranges, moved out of the window
    // of steps held in memory); the count and the bounds stay, and the renderer draws nothing
    // of the mesh until data is set again. Frame thread.
    void releaseVertexData();
    bool hasVertexData() const { return m_positions.data != nullptr; }
    // Points stored by levels (a large time step packed so): every prefix of a half, a quarter,
    // ... of them is an even part of the whole, which a point budget may draw instead.
    bool levelOrdered() const { return m_levelOrdered; }
    void setLevelOrdered(bool ordered) { m_levelOrdered = ordered; }
    // Owned data for authored meshes.
    void setVertices(std::vector<Vec3> positions, std::vector<std::uint32_t> indices = {});
    void setIndices(std::vector<std::uint32_t> indices) { m_indices = std::move(indices); }

private:
    void computeBounds();

    MeshTopology m_topology;
    std::uint64_t m_id;
    std::shared_ptr<const void> m_storage;
    std::size_t m_vertexCount = 0;
    PositionView m_positions;
    ColorView m_colors;
    std::shared_ptr<const void> m_fieldStorage;
    std::vector<FieldView> m_fields;
    std::vector<std::uint32_t> m_indices;
    bool m_mirrorX = false;
    bool m_levelOrdered = false;
    Vec3 m_boundsMin{0.0f};
    Vec3 m_boundsMax{0.0f};
};

} // namespace flowlens
