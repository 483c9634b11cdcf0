#pragma once
// SimulationInput: the inputs of `flowlens pack`, each read by the importer of its format
// (Importer.h), and the expansion of every input into time steps.
//
// Inputs (by extension; a folder, or a file whose extension no importer names, by its first
// bytes or its layout):
//   .ply                                   one step (PlyImporter)
// and through VtkImporter, read in the VTK input module:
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
// leaves that folder is refused, since collections come from elsewhere as often as not. A
// collection may list PLY files: those steps are read by PlyImporter.
//
// A VTK step's points are the dataset's points (cell centres are not added); a scalar named
// "NAME" is a point array, or else a cell array brought to the points (vtkCellDataToPointData);
// a vector array gives its magnitude, "NAME:x", ":y", ":z" (or ":0", ":1", ...) one component.
//
// Errors name the file and what is wrong (VTK's own messages are caught, not printed).
// Thread: stateless; safe from any thread (but see Importer::concurrency()).
#include "platform/assets/data/Importer.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens::data {

class SimulationInput {
public:
    // Every importer, in the order their probes are asked.
    static std::span<const Importer* const> importers();
    // The importer called `name` (InputStep::importer), or null.
    static const Importer* importerNamed(std::string_view name);
    // The importer of one input: by its extension (any case) for a file, by the importers'
    // probes for a folder or a file no extension names; an error for what none reads.
    static Result<const Importer*> importerFor(const std::filesystem::path& input);

    // Every input's time steps, in the inputs' order and each collection's time order.
    static Result<std::vector<InputStep>> expand(const std::vector<std::filesystem::path>& inputs);

    // The importer that reads `step`; an error when the step names none (a step not made by
    // expand()).
    static Result<const Importer*> importerOf(const InputStep& step);

    // One step's points (glTF/PLY axes: right-handed, as written) and the asked-for scalar.
    static Result<StepPoints> read(const InputStep& step, const ImportRequest& request);

    // A text for the user: the steps with their times, the points of the first step, and its
    // arrays with their components and ranges.
    static Result<std::string> describe(const std::vector<std::filesystem::path>& inputs,
                                        const std::string& region);
};

} // namespace flowlens::data
