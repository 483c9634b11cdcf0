/*
 * Converts positions, rotations and scales between glTF and engine axes by flipping signs, and
 * applies the position rule to whole accessor views in both directions.
 */
#include "platform/assets/gltf/AxisMapping.h"

namespace flowlens::gltf {

glm::vec3 gltfToEnginePosition(glm::vec3 p) {
    return {-p.x, p.y, p.z};
}
glm::vec3 engineToGltfPosition(glm::vec3 p) {
    return {-p.x, p.y, p.z};
}

// glm::quat's constructor takes w first.
glm::quat gltfToEngineRotation(glm::quat q) {
    return glm::quat(q.w, q.x, -q.y, -q.z);
}
// The x axis of a rotation is kept and the other two flip: a quarter turn about y becomes a
// quarter turn the other way, while a turn about x stays as it is.
glm::quat engineToGltfRotation(glm::quat q) {
    return glm::quat(q.w, q.x, -q.y, -q.z);
}

glm::vec3 gltfToEngineScale(glm::vec3 s) {
    return s;
}
glm::vec3 engineToGltfScale(glm::vec3 s) {
    return s;
}

std::vector<glm::vec3> readEnginePositions(const AccessorView& positions) {
    std::vector<glm::vec3> out;
    out.reserve(positions.count());
    for (std::size_t i = 0; i < positions.count(); ++i) {
        out.push_back(gltfToEnginePosition(positions.vec3(i)));
    }
    return out;
}

AccessorView makeGltfPositions(std::span<const glm::vec3> enginePositions) {
    std::vector<float> values;
    // Three floats per point, so the insertions below do not reallocate.
    values.reserve(enginePositions.size() * 3);
    for (const glm::vec3& p : enginePositions) {
        const glm::vec3 g = engineToGltfPosition(p);
        values.insert(values.end(), {g.x, g.y, g.z});
    }
    return AccessorView::fromFloats(values, ElementType::Vec3);
}

} // namespace flowlens::gltf
