/*
 * Serves the importer interface for PLY files by handing the work to PlyReader, with no state of
 * its own. steps() turns one file into one step, and the other calls take their path from
 * step.file, so its output feeds arrays(), read(), describe() and scalarRange(). The plain read()
 * and scalarRange() are their InPieces variants called with an empty ParallelFor.
 */
#include "platform/assets/data/PlyImporter.h"

#include "platform/assets/data/InputProbe.h"
#include "platform/assets/data/PlyReader.h"

#include <array>
#include <sstream>

namespace flowlens::data {

std::span<const std::string_view> PlyImporter::extensions() const {
    static constexpr std::array<std::string_view, 1> kExtensions{".ply"};
    return kExtensions;
}

bool PlyImporter::probe(const std::filesystem::path& input) const {
    return probeInput(input) == ProbedInput::Ply;
}

Result<std::vector<InputStep>> PlyImporter::steps(const std::filesystem::path& input) const {
    InputStep step;
    step.importer = kName;
    step.file = input;
    step.label = input.string();
    return std::vector<InputStep>{std::move(step)};
}

Result<std::vector<ArrayInfo>> PlyImporter::arrays(const InputStep& step,
                                                   const ImportRequest&) const {
    std::vector<ArrayInfo> out;
    for (const PlyProperty& property : TRY(PlyReader::vertexProperties(step.file))) {
        // A list gives no single number per point, and PlyReader does not accept one as a scalar
        // or a field, so a list is left out here.
        if (!property.isList) {
            out.push_back({property.name, ArrayInfo::Association::Point, 1, std::nullopt});
        }
    }
    return out;
}

Result<StepPoints> PlyImporter::read(const InputStep& step, const ImportRequest& request) const {
    // No ParallelFor and nothing to recycle, so the points come in arrays allocated for this call.
    return readInPieces(step, request, {}, {});
}

Result<StepPoints> PlyImporter::readInPieces(const InputStep& step, const ImportRequest& request,
                                             const gltf::ParallelFor& parallel,
                                             StepPoints recycled) const {
    PlyRequest ply;
    ply.scalarProperty = request.scalar;
    ply.colors = request.colors;
    ply.fields = request.fields;
    return PlyReader::readFile(step.file, ply, parallel, std::move(recycled));
}

Result<std::string> PlyImporter::describe(const InputStep& step,
                                          const ImportRequest& request) const {
    // The whole file is read, so that a listing finds what a pack of it would.
    const StepPoints points = TRY(read(step, {"", request.region, PointColors::Ignore}));
    std::ostringstream out;
    out << "step 0: " << points.positions.size() << " points; vertex properties:";
    // arrays() reads the header a second time and drops the list properties, so the line names
    // just what a request could ask for as scalar or field.
    for (const ArrayInfo& property : TRY(arrays(step, request))) {
        out << " " << property.name;
    }
    out << "\n";
    return out.str();
}

Result<std::array<float, 2>> PlyImporter::scalarRange(const InputStep& step,
                                                      const ImportRequest& request) const {
    return scalarRangeInPieces(step, request, {});
}

Result<std::array<float, 2>>
PlyImporter::scalarRangeInPieces(const InputStep& step, const ImportRequest& request,
                                 const gltf::ParallelFor& parallel) const {
    return PlyReader::scalarRange(step.file, request.scalar, parallel);
}

} // namespace flowlens::data
