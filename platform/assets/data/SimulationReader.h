#pragma once
// SimulationReader: the reader of the `flowlens pack` inputs other than PLY (VTK files, time
// collections, OpenFOAM cases). It lives in the module flowlens_vtk_input, loaded on first use
// (VtkInputModule), so that the program itself does not load VTK and its dependencies; the
// module's one entry point, kEntryPoint, returns a reader that lives as long as the process.
//
// The module is built with the program from the same sources and compiler, so C++ types cross
// the boundary as they are; kVersion changes whenever this interface does.
#include "platform/assets/data/SimulationInput.h"

namespace flowlens::data {

class SimulationReader {
public:
    static constexpr int kVersion = 1;
    // extern "C" const SimulationReader* flowlens_vtk_input_reader(int version): the reader,
    // or null when the module was built for another version of this interface.
    static constexpr const char* kEntryPoint = "flowlens_vtk_input_reader";
    using EntryPoint = const SimulationReader* (*)(int version);

    virtual ~SimulationReader() = default;

    // The time steps of one input that is not a .ply file, in its time order.
    virtual gltf::AssetResult<std::vector<InputStep>>
    steps(const std::filesystem::path& input) const = 0;
    // One step's points; never called for a PLY step.
    virtual gltf::AssetResult<PlyPoints> read(const InputStep& step,
                                              const SimulationRequest& request) const = 0;
    // The text of `pack --list` about the first step (not PLY): its points, regions and arrays.
    virtual gltf::AssetResult<std::string> describeStep(const InputStep& first,
                                                        const std::string& region) const = 0;
};

} // namespace flowlens::data
