/*
 * Connects pack's importer interface to the VTK readers, which live in a separately loaded module.
 * Picking an input by extension or probe does not need that module. The four reading calls fetch
 * the shared reader through VtkInputModule and pass their arguments on unchanged, so a failed load
 * becomes the call's own error. A scalar's unit is worked out on this side, from the files of the
 * OpenFOAM case.
 */
#include "platform/assets/data/VtkImporter.h"

#include "platform/assets/data/DescriptionWriter.h"
#include "platform/assets/data/FoamUnits.h"
#include "platform/assets/data/InputProbe.h"
#include "platform/assets/data/VtkInputModule.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace flowlens::data {

std::span<const std::string_view> VtkImporter::extensions() const {
    static constexpr std::array<std::string_view, 11> kExtensions{
        ".vtu", ".vtp", ".vti",    ".vts",  ".vtr",     ".vtm",
        ".vtk", ".pvd", ".series", ".foam", ".openfoam"};
    return kExtensions;
}

// PLY is recognised by the same probe but refused here, which leaves it to the PLY importer.
bool VtkImporter::probe(const std::filesystem::path& input) const {
    switch (probeInput(input)) {
    case ProbedInput::VtkLegacy:
    case ProbedInput::VtkXml:
    case ProbedInput::VtkMultiblock:
    case ProbedInput::VtkCollection:
    case ProbedInput::OpenFoamCase:
        return true;
    case ProbedInput::Unknown:
    case ProbedInput::Ply:
        return false;
    }
    return false;
}

Result<std::vector<InputStep>> VtkImporter::steps(const std::filesystem::path& input) const {
    return TRY(VtkInputModule::reader())->steps(input);
}

Result<std::vector<ArrayInfo>> VtkImporter::arrays(const InputStep& step,
                                                   const ImportRequest& request) const {
    return TRY(VtkInputModule::reader())->arrays(step, request);
}

Result<StepPoints> VtkImporter::read(const InputStep& step, const ImportRequest& request) const {
    return TRY(VtkInputModule::reader())->read(step, request);
}

Result<std::string> VtkImporter::describe(const InputStep& step,
                                          const ImportRequest& request) const {
    return TRY(VtkInputModule::reader())->describe(step, request);
}

namespace {

// The name of the array a scalar request reads: "U" for "U:x", "U:0", "U:mag" and "U".
std::string arrayNameOf(const std::string& scalar) {
    // The last colon counts, so an array name may itself hold colons: "a:b:0" reads "a:b".
    const std::size_t colon = scalar.rfind(':');
    if (colon == std::string::npos) {
        return scalar;
    }
    const std::string part = scalar.substr(colon + 1);
    const bool component =
        part == "x" || part == "y" || part == "z" || part == "mag" ||
        (!part.empty() && std::all_of(part.begin(), part.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; }));
    // A suffix that is no component belongs to the name: "p:old" stays whole, and so does "U:"
    // with nothing after the colon.
    return component ? scalar.substr(0, colon) : scalar;
}

} // namespace

std::optional<std::string> VtkImporter::scalarUnit(const InputStep& step,
                                                   const ImportRequest& request) const {
    // The module's OpenFOAM steps ("openfoam", "openfoam-decomposed") open the case's
    // system/controlDict or its .foam file.
    if (step.format.rfind("openfoam", 0) != 0 || request.scalar.empty()) {
        return std::nullopt;
    }
    // case/system/controlDict lies two levels below the case folder's parent path, so it takes two
    // steps up to reach "case"; a .foam file lies in the case folder itself.
    const std::filesystem::path caseFolder = step.file.filename() == "controlDict"
                                                 ? step.file.parent_path().parent_path()
                                                 : step.file.parent_path();
    const auto dimensions = findFoamDimensions(caseFolder, arrayNameOf(request.scalar));
    if (!dimensions) {
        return std::nullopt;
    }
    // An empty text skips the validity check and is returned as it is, distinct from nullopt,
    // which stands for no usable unit.
    std::string unit = foamUnitText(*dimensions);
    if (!unit.empty() && !DescriptionWriter::isValidUnit(unit)) {
        return std::nullopt; // too long a compound for the legend
    }
    return unit;
}

} // namespace flowlens::data
