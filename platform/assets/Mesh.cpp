/*
 * Reads vertex positions through strided views into shared storage and keeps a bounding box in
 * engine axes. Both setVertexData() overloads account for the mirror flag, so it may be set before
 * or after the data; they leave the indices alone.
 */
#include "platform/assets/Mesh.h"

#include <cstring>
#include <limits>

namespace flowlens {

namespace {
std::atomic<std::uint64_t> g_nextMeshId{1};
}

Mesh::Mesh(std::string name, MeshTopology topology)
    : Asset(std::move(name)), m_topology(topology), m_id(g_nextMeshId.fetch_add(1)) {}

// `index` must be below vertexCount(). Bytes are copied out with memcpy because a vertex may start
// at an address not aligned for its type.
Vec3 Mesh::position(std::size_t index) const {
    Vec3 p;
    const std::byte* at = m_positions.data + index * m_positions.stride;
    if (m_positions.format == PositionFormat::Unorm16x3) {
        std::uint16_t q[3];
        std::memcpy(q, at, sizeof(q));
        p = Vec3(q[0], q[1], q[2]) / 65535.0f;
    } else {
        std::memcpy(&p, at, sizeof(Vec3));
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
    // Negating x swaps the ends: a stored range of 1 to 3 becomes -3 to -1.
    if (m_mirrorX) {
        m_boundsMin.x = -storedMax.x;
        m_boundsMax.x = -storedMin.x;
    }
}

void Mesh::setMirrorX(bool mirror) {
    if (mirror != m_mirrorX) {
        const float lo = m_boundsMin.x;
        m_boundsMin.x = -m_boundsMax.x;
        m_boundsMax.x = -lo;
    }
    m_mirrorX = mirror;
}

void Mesh::setVertices(std::vector<Vec3> positions, std::vector<std::uint32_t> indices) {
    // The vector goes to the heap first, so the pointer taken from it stays valid once m_storage
    // owns it.
    auto owned = std::make_shared<std::vector<Vec3>>(std::move(positions));
    const std::size_t count = owned->size();
    const auto* data = reinterpret_cast<const std::byte*>(owned->data());
    m_indices = std::move(indices);
    setVertexData(std::move(owned), count, PositionView{data, sizeof(Vec3)}, ColorView{});
}

// Needs the views and count in place, since it reads through position(), which also applies the
// mirror. An empty mesh gets a zero box instead of the inverted starting limits.
void Mesh::computeBounds() {
    if (m_vertexCount == 0) {
        m_boundsMin = m_boundsMax = Vec3(0.0f);
        return;
    }
    Vec3 lo(std::numeric_limits<float>::max());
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
