#pragma once
// Constants of the GLB container and of the flowlens conventions on top of glTF, shared by
// GlbReader and GlbWriter. docs/bundle-format.md explains them.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace flowlens::gltf {

static_assert(std::endian::native == std::endian::little,
              "the GLB reader and writer copy little-endian words as they are");

inline constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
inline constexpr std::uint32_t kChunkJson = 0x4E4F534A; // "JSON"
inline constexpr std::uint32_t kChunkBin = 0x004E4942;  // "BIN\0"
inline constexpr std::size_t kGlbHeaderSize = 12;
inline constexpr std::size_t kChunkHeaderSize = 8;

// The member of a glTF object's "extras" that holds flowlens data.
inline constexpr const char* kExtrasKey = "flowlens";
inline constexpr const char* kUnlitExtension = "KHR_materials_unlit";
// Quantised vertex attributes (POSITION as normalised 16-bit integers, dequantised by the
// node's transform) and meshopt-compressed buffer views.
inline constexpr const char* kQuantizationExtension = "KHR_mesh_quantization";
inline constexpr const char* kMeshoptExtension = "EXT_meshopt_compression";

} // namespace flowlens::gltf
