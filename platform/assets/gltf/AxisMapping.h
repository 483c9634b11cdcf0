#pragma once
// The mapping between glTF axes (right-handed, y up) and engine axes (left-handed: x right, y up,
// z forward). It is the mirror x -> -x:
//
//   position / translation (x, y, z)      <-> (-x, y, z)
//   rotation quaternion    (x, y, z, w)   <-> (x, -y, -z, w)
//   scale                  (x, y, z)      <-> (x, y, z)
//
// The mirror is its own inverse, so each pair of functions does the same arithmetic; both names
// exist so that call sites say which way they convert. Applied on decode (file -> engine) and on
// encode (engine -> file), a dataset looks the same, not mirrored, in any glTF viewer and in the
// app: a rotation R in one frame becomes M R M in the other (M the mirror), which is the
// quaternion rule above.
//
// Pure functions, safe from any thread.
#include "platform/assets/gltf/AccessorView.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <span>
#include <vector>

namespace flowlens::gltf {

glm::vec3 gltfToEnginePosition(glm::vec3 p);
glm::vec3 engineToGltfPosition(glm::vec3 p);
glm::quat gltfToEngineRotation(glm::quat q);
glm::quat engineToGltfRotation(glm::quat q);
// Scales are the same in both frames; present for symmetry at call sites.
glm::vec3 gltfToEngineScale(glm::vec3 s);
glm::vec3 engineToGltfScale(glm::vec3 s);

// All elements of a POSITION view (glTF axes, as in the file) in engine axes.
std::vector<glm::vec3> readEnginePositions(const AccessorView& positions);

// A tightly packed float VEC3 POSITION view in glTF axes built from engine-space points;
// empty for an empty span.
AccessorView makeGltfPositions(std::span<const glm::vec3> enginePositions);

} // namespace flowlens::gltf
