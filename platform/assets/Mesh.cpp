/*
 * Keeps a mesh's vertex data as views into shared storage and decodes positions one at a time when
 * they are read. position() is the single path from stored bytes to engine axes: it loads the
 * components, normalises them where the format asks for it and applies the mirror. The bounds are
 * kept in engine axes too, so whatever changes the data or the mirror also updates them, either by
 * a pass through position() or by turning the box over.
 */
#include "platform/assets/Mesh.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace flowlens {

namespace {

// Atomic because meshes may be built on several threads at once, and two with the same id would
// share one entry in the renderer's cache.
std::atomic<std::uint64_t> g_nextMeshId{1};

// Copied out with memcpy because a vertex inside a file's bytes need not be aligned for Int.
template <class Int> Vec3 readIntegers(const std::byte* at) {
    Int q[3];
    std::memcpy(q, at, sizeof(q));
    return Vec3(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]));
}

} // namespace

Mesh::Mesh(std::string name, MeshTopology topology)
    : Asset(std::move(name)), m_topology(topology), m_id(g_nextMeshId.fetch_add(1)) {}

std::size_t positionElementSize(PositionFormat format) {
    switch (format) {
    case PositionFormat::Float3:
        return 12;
    case PositionFormat::Unorm16x3:
    case PositionFormat::Uint16x3:
    case PositionFormat::Snorm16x3:
    case PositionFormat::Sint16x3:
        return 6;
    case PositionFormat::Unorm8x3:
    case PositionFormat::Uint8x3:
    case PositionFormat::Snorm8x3:
    case PositionFormat::Sint8x3:
        break;
    }
    return 3;
}

// The signed range has one value more below zero than above: -128 / 127 is about -1.008 and is
// raised to -1. Uint, Sint and Float3 components pass through unchanged.
float positionComponent(float stored, PositionFormat format) {
    // glTF's normalisation: unsigned c / max, signed max(c / max, -1).
    switch (format) {
    case PositionFormat::Unorm16x3:
        return stored / 65535.0f;
    case PositionFormat::Snorm16x3:
        return std::max(stored / 32767.0f, -1.0f);
    case PositionFormat::Unorm8x3:
        return stored / 255.0f;
    case PositionFormat::Snorm8x3:
        return std::max(stored / 127.0f, -1.0f);
    default:
        return stored;
    }
}

// Needs vertex data to be set and index below vertexCount(); neither is checked here.
Vec3 Mesh::position(std::size_t index) const {
    const std::byte* at = m_positions.data + index * m_positions.stride;
    const PositionFormat format = m_positions.format;
    Vec3 p;
    switch (format) {
    case PositionFormat::Float3:
        std::memcpy(&p, at, sizeof(Vec3));
        break;
    case PositionFormat::Unorm16x3:
    case PositionFormat::Uint16x3:
        p = readIntegers<std::uint16_t>(at);
        break;
    case PositionFormat::Snorm16x3:
    case PositionFormat::Sint16x3:
        p = readIntegers<std::int16_t>(at);
        break;
    case PositionFormat::Unorm8x3:
    case PositionFormat::Uint8x3:
        p = readIntegers<std::uint8_t>(at);
        break;
    case PositionFormat::Snorm8x3:
    case PositionFormat::Sint8x3:
        p = readIntegers<std::int8_t>(at);
        break;
    }
    if (format != PositionFormat::Float3) {
        p = Vec3(positionComponent(p.x, format), positionComponent(p.y, format),
                 positionComponent(p.z, format));
    }
    if (m_mirrorX) {
        p.x = -p.x;
    }
    return p;
}

void Mesh::setVertexData(std::shared_ptr<const void> storage, std::size_t vertexCount,
                         PositionView positions, ColorView colors) {
    m_storage = std::move(storage);
    m_vertexCount = vertexCount;
    m_positions = positions;
    m_colors = colors;
    // Must come last, since it reads the count, the view and the mirror through position().
    computeBounds();
}

void Mesh::setVertexData(std::shared_ptr<const void> storage, std::size_t vertexCount,
                         PositionView positions, ColorView colors, Vec3 storedMin, Vec3 storedMax) {
    m_storage = std::move(storage);
    m_vertexCount = vertexCount;
    m_positions = positions;
    m_colors = colors;
    m_boundsMin = storedMin;
    m_boundsMax = storedMax;
    // Negating x swaps the ends: a stored x range of 2 to 5 becomes -5 to -2.
    if (m_mirrorX) {
        m_boundsMin.x = -storedMax.x;
        m_boundsMax.x = -storedMin.x;
    }
}

void Mesh::setFields(std::shared_ptr<const void> storage, std::vector<FieldView> fields) {
    m_fieldStorage = std::move(storage);
    m_fields = std::move(fields);
}

// The null position pointer is what hasVertexData() tests. Indices and fields go as well, so a
// mesh that had them needs them set again along with its vertices.
void Mesh::releaseVertexData() {
    m_storage.reset();
    m_positions.data = nullptr;
    m_colors = ColorView{};
    m_indices = {};
    m_fieldStorage.reset();
    m_fields.clear();
}

void Mesh::setMirrorX(bool mirror) {
    // The bounds turn over only on a real change; setting the same value twice must not flip them
    // back.
    if (mirror != m_mirrorX) {
        const float lo = m_boundsMin.x;
        m_boundsMin.x = -m_boundsMax.x;
        m_boundsMax.x = -lo;
    }
    m_mirrorX = mirror;
}

void Mesh::setVertices(std::vector<Vec3> positions, std::vector<std::uint32_t> indices) {
    auto owned = std::make_shared<std::vector<Vec3>>(std::move(positions));
    // Count and pointer are taken before the storage is moved into the call. Moving the shared
    // pointer leaves the vector where it is, so the view stays valid.
    const std::size_t count = owned->size();
    const auto* data = reinterpret_cast<const std::byte*>(owned->data());
    m_indices = std::move(indices);
    setVertexData(std::move(owned), count, PositionView{data, sizeof(Vec3)}, ColorView{});
}

void Mesh::computeBounds() {
    // Without this an empty mesh would keep the inverted starting box below, with its least corner
    // above its greatest.
    if (m_vertexCount == 0) {
        m_boundsMin = m_boundsMax = Vec3(0.0f);
        return;
    }
    Vec3 lo(std::numeric_limits<float>::max());
    // lowest() is the most negative float; min() would be the smallest positive one and would give
    // a wrong upper bound for points that are all negative.
    Vec3 hi(std::numeric_limits<float>::lowest());
    for (std::size_t i = 0; i < m_vertexCount; ++i) {
        const Vec3 p = position(i);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    m_boundsMin = lo;
    m_boundsMax = hi;
}

} // namespace flowlens
