#include "platform/assets/data/VtkImporter.h"

#include "platform/assets/data/InputProbe.h"
#include "platform/assets/data/VtkInputModule.h"

#include <array>

namespace flowlens::data {

std::span<const std::string_view> VtkImporter::extensions() const {
    static constexpr std::array<std::string_view, 11> kExtensions{
        ".vtu", ".vtp", ".vti",    ".vts",  ".vtr",     ".vtm",
        ".vtk", ".pvd", ".series", ".foam", ".openfoam"};
    return kExtensions;
}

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
    auto reader = VtkInputModule::reader();
    if (!reader) {
        return failure(reader.error());
    }
    return reader.value()->steps(input);
}

Result<std::vector<ArrayInfo>> VtkImporter::arrays(const InputStep& step,
                                                   const ImportRequest& request) const {
    auto reader = VtkInputModule::reader();
    if (!reader) {
        return failure(reader.error());
    }
    return reader.value()->arrays(step, request);
}

Result<StepPoints> VtkImporter::read(const InputStep& step, const ImportRequest& request) const {
    auto reader = VtkInputModule::reader();
    if (!reader) {
        return failure(reader.error());
    }
    return reader.value()->read(step, request);
}

Result<std::string> VtkImporter::describe(const InputStep& step,
                                          const ImportRequest& request) const {
    auto reader = VtkInputModule::reader();
    if (!reader) {
        return failure(reader.error());
    }
    return reader.value()->describe(step, request);
}

} // namespace flowlens::data
