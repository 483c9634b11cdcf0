#pragma once
// PlyWriter: point sets as binary little-endian PLY files (x, y, z as float, then any number of
// named float scalar properties), written atomically. Used by `flowlens sample`, which writes
// its time steps as PLY files and packs them the way a user's files are packed.
//
// Thread: stateless; safe from any thread.
#include "platform/core/Result.h"

#include <glm/glm.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace flowlens::data {

struct PlyScalarColumn {
    std::string name;
    std::vector<float> values; // one per point
};

// Fails when a column's length differs from the point count or the file cannot be written.
Status writePly(const std::filesystem::path& path, const std::vector<glm::vec3>& points,
                const std::vector<PlyScalarColumn>& scalars);

} // namespace flowlens::data
