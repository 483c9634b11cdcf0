#pragma once
// SimulationInput: the inputs of `flowlens pack` other than PLY, read through VTK's own readers,
// and the expansion of every input into time steps.
//
// Inputs (by extension, or a folder):
//   .ply                                   one step (PlyReader)
//   .vtu .vtp .vti .vts .vtr, .vtm         one step (VTK XML; a multiblock's leaves joined)
//   .vtk                                   one step (legacy VTK)
//   .pvd                                   a time collection: each DataSet one step, in the
//                                          order of its "timestep" values
//   .series                                the JSON that VTK writers emit ({"files": [{"name",
//                                          "time"}]}), each entry one step in time order
//   an OpenFOAM case folder (with system/controlDict), or a .foam/.OpenFOAM file in one:
//                                          every written time one step; the mesh region is
//                                          "internalMesh" unless `region` names a patch. A
//                                          decomposed case (processor0..N folders) is read
//                                          from its processor folders when they hold more
//                                          written times than the case itself (a run not
//                                          reconstructed); their points are joined, each
//                                          point on a boundary between processors once, with
//                                          the mean of the processors' values there
// Relative names inside a collection are taken relative to the collection's folder; a name that
// leaves that folder is refused, since collections come from elsewhere as often as not.
//
// A step's points are the dataset's points (cell centres are not added); a scalar named
// "NAME" is a point array, or else a cell array brought to the points (vtkCellDataToPointData);
// a vector array gives its magnitude, "NAME:x", ":y", ":z" (or ":0", ":1", ...) one component.
//
// Errors name the file and what is wrong (VTK's own messages are caught, not printed).
// Thread: stateless; VTK objects are created per call. Safe from any thread.
#include "platform/assets/data/PlyReader.h"
#include "platform/assets/gltf/AssetResult.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::data {

// How an OpenFOAM case holds its times: in the case folder, or in processor folders only.
enum class FoamLayout { Reconstructed, Decomposed };

struct InputStep {
    enum class Kind { Ply, VtkXml, VtkLegacy, OpenFoam };
    Kind kind = Kind::Ply;
    std::filesystem::path file; // for OpenFOAM: the file the reader opens (controlDict, .foam)
    FoamLayout foamLayout = FoamLayout::Reconstructed;
    std::optional<double> time; // from the collection or the case
    std::string label;          // for progress lines
};

struct SimulationRequest {
    std::string scalar; // "NAME" or "NAME:x|y|z|<n>", "" for none
    std::string region; // OpenFOAM: "" = internalMesh
    PlyColors colors = PlyColors::IfPresent;
};

class SimulationInput {
public:
    // Every input's time steps, in the inputs' order and each collection's time order.
    static gltf::AssetResult<std::vector<InputStep>>
    expand(const std::vector<std::filesystem::path>& inputs);

    // One step's points (glTF/PLY axes: right-handed, as written) and the asked-for scalar; a
    // PLY file is read in blocks on `parallel`, into the memory of `recycled` (PlyReader).
    static gltf::AssetResult<PlyPoints> read(const InputStep& step,
                                             const SimulationRequest& request,
                                             const gltf::ParallelFor& parallel = {},
                                             PlyPoints recycled = {});

    // A text for the user: the steps with their times, the points of the first step, and its
    // point and cell arrays with their components and ranges.
    static gltf::AssetResult<std::string> describe(const std::vector<std::filesystem::path>& inputs,
                                                   const std::string& region);
};

} // namespace flowlens::data
