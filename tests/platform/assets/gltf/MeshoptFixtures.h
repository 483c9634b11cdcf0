#pragma once
// A bundle that uses every mode and filter of EXT_meshopt_compression and the integer vertex
// types of KHR_mesh_quantization, its JSON and binary chunk put together here with
// meshoptimizer's own encoders (as another tool would write it, not through GlbWriter), with the
// values it holds, to hold a reader's result against. Also a seed of the fuzzer's corpus.
//
//   node 0 "Modes"             root; children 1, 4, 5
//   node 1 "Data"              the time-step container; children 2, 3
//   node 2 "Step000"  mesh 0   POINTS: POSITION u16 (not normalised, ATTRIBUTES), COLOR_0 u16
//                              normalised RGBA, NORMAL i8 normalised (OCTAHEDRAL, stride 4)
//   node 3 "Step001"  mesh 1   POINTS: POSITION i8 normalised, COLOR_0 u8 normalised RGBA
//   node 4 "Surface"  mesh 2   TRIANGLES: POSITION float, indices u16 (mode TRIANGLES)
//   node 5 "Sequence" mesh 3   TRIANGLES: POSITION float, indices u32 (mode INDICES)
//   animation 0                node 4: rotation i16 normalised (QUATERNION), translation float
//                              (EXPONENTIAL), times plain
// Buffer 0 is the binary chunk; buffer 1 the fallback buffer, which names a file (as gltfpack
// -cf writes) that a reader which decodes never opens.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flowlens::gltf::testing {

struct MeshoptModesBundle {
    std::vector<std::byte> glb;
    std::vector<std::array<std::uint16_t, 3>> positions;   // mesh 0
    std::vector<std::array<std::uint16_t, 4>> colors;      // mesh 0
    std::vector<glm::vec3> normals;                        // mesh 0, unit vectors before encoding
    std::vector<std::array<std::int8_t, 3>> bytePositions; // mesh 1
    std::vector<glm::vec3> surface;                        // meshes 2 and 3
    std::vector<std::uint16_t> triangles;                  // mesh 2
    std::vector<std::uint32_t> sequence;                   // mesh 3
    std::vector<float> times;
    std::vector<glm::quat> rotations;    // glTF axes, before encoding
    std::vector<glm::vec3> translations; // glTF axes
};

MeshoptModesBundle meshoptModesBundle();

} // namespace flowlens::gltf::testing
