#include "platform/assets/data/Importer.h"

#include <algorithm>

namespace flowlens::data {

Result<std::array<float, 2>> Importer::scalarRange(const InputStep& step,
                                                   const ImportRequest& request) const {
    ImportRequest scalarOnly = request;
    scalarOnly.colors = PointColors::Ignore;
    const StepPoints points = TRY(read(step, scalarOnly));
    const std::vector<float>& values = points.scalar;
    if (values.empty()) {
        return failure(step.label + " has no values of \"" + request.scalar + "\"");
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return std::array<float, 2>{*low, *high};
}

// The points are taken by value because an importer that reads into them keeps their memory;
// this one has no use for them.
// NOLINTBEGIN(performance-unnecessary-value-param)
Result<StepPoints> Importer::readInPieces(const InputStep& step, const ImportRequest& request,
                                          const gltf::ParallelFor&, StepPoints) const {
    return read(step, request);
}
// NOLINTEND(performance-unnecessary-value-param)

Result<std::array<float, 2>> Importer::scalarRangeInPieces(const InputStep& step,
                                                           const ImportRequest& request,
                                                           const gltf::ParallelFor&) const {
    return scalarRange(step, request);
}

} // namespace flowlens::data
