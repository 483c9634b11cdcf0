#pragma once
// The dataset conventions on top of glTF, checked on a decoded document: the template's child 0
// is the time-step container, its children are the time steps, each carries a mesh with a
// POINTS primitive (POSITION, COLOR_0) drawn with the point material, and the point material
// (that of the first time step) has the float property "_PointSize".
//
// The bundle loader uses this to tell a dataset from another kind of template; pack's tests use
// it to check what pack wrote. Pure function, safe from any thread.
#include "platform/assets/gltf/GltfDocument.h"
#include "platform/core/Result.h"

#include <cstddef>
#include <vector>

namespace flowlens::gltf {

inline constexpr const char* kPointSizeProperty = "_PointSize";

struct DatasetLayout {
    std::size_t root = 0;
    std::size_t container = 0;
    std::vector<std::size_t> steps; // node indices, in order
    std::size_t pointMaterial = 0;
    std::size_t totalPoints = 0; // over all time steps
};

Result<DatasetLayout> findDatasetLayout(const GltfDocument& document, std::size_t root);

} // namespace flowlens::gltf
