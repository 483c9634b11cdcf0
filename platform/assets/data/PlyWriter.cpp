/*
 * Builds the complete PLY file in one memory buffer, a text header followed by packed float
 * records, and hands it to the atomic writer in a single call.
 */
#include "platform/assets/data/PlyWriter.h"

#include "platform/assets/gltf/AtomicFile.h"

#include <bit>
#include <cstring>

namespace flowlens::data {

static_assert(std::endian::native == std::endian::little, "PLY bodies are written as in memory");

Status writePly(const std::filesystem::path& path, const std::vector<glm::vec3>& points,
                const std::vector<PlyScalarColumn>& scalars) {
    // Checked before anything is built: the record loop below indexes every column by point number
    // without a bounds check.
    for (const PlyScalarColumn& column : scalars) {
        if (column.values.size() != points.size()) {
            return failure("PLY column \"" + column.name + "\" has " +
                           std::to_string(column.values.size()) + " values for " +
                           std::to_string(points.size()) + " points");
        }
    }
    std::string header = "ply\nformat binary_little_endian 1.0\ncomment made by flowlens\n";
    header += "element vertex " + std::to_string(points.size()) + "\n";
    header += "property float x\nproperty float y\nproperty float z\n";
    for (const PlyScalarColumn& column : scalars) {
        header += "property float " + column.name + "\n";
    }
    header += "end_header\n";
    // Bytes per vertex, without padding: two scalar columns give 4 * (3 + 2) = 20. With no points
    // the file is the header alone.
    const std::size_t record = 4 * (3 + scalars.size());
    std::vector<std::byte> bytes(header.size() + record * points.size());
    std::memcpy(bytes.data(), header.data(), header.size());
    std::byte* out = bytes.data() + header.size();
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::memcpy(out, &points[i], 12);
        out += 12;
        // Same column order as the header's property lines, which alone tell a reader which value
        // is which.
        for (const PlyScalarColumn& column : scalars) {
            std::memcpy(out, &column.values[i], 4);
            out += 4;
        }
    }
    return gltf::writeFileAtomically(path, bytes);
}

} // namespace flowlens::data
