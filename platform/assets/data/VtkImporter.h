#pragma once
// VtkImporter: VTK files (.vtu .vtp .vti .vts .vtr, multiblock .vtm, legacy .vtk), time
// collections (.pvd, .series) and OpenFOAM cases (a case folder, or a .foam/.OpenFOAM file in
// one) as pack input; what each gives is in SimulationInput.h.
//
// Picking and probing run in the program; reading runs in the module flowlens_vtk_input, loaded
// on the first call that reads (VtkInputModule). Without the module (or in a build without VTK)
// those calls fail with the module's "built without VTK input" text, and the inputs are still
// recognised, so that the user learns why they cannot be packed.
//
// Thread: any; VTK's readers run one at a time (concurrency() is OneAtATime).
#include "platform/assets/data/Importer.h"

namespace flowlens::data {

class VtkImporter final : public Importer {
public:
    static constexpr std::string_view kName = "VTK";

    std::string_view name() const override { return kName; }
    std::span<const std::string_view> extensions() const override;
    bool probe(const std::filesystem::path& input) const override;

    Result<std::vector<InputStep>> steps(const std::filesystem::path& input) const override;
    Result<std::vector<ArrayInfo>> arrays(const InputStep& step,
                                          const ImportRequest& request) const override;
    Result<StepPoints> read(const InputStep& step, const ImportRequest& request) const override;
    Result<std::string> describe(const InputStep& step,
                                 const ImportRequest& request) const override;

    ReadConcurrency concurrency() const override { return ReadConcurrency::OneAtATime; }
    // An OpenFOAM case's field states its unit (its `dimensions`, FoamUnits.h); VTK files none.
    std::optional<std::string> scalarUnit(const InputStep& step,
                                          const ImportRequest& request) const override;
};

} // namespace flowlens::data
