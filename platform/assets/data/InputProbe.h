#pragma once
// InputProbe: what kind of simulation input a file or folder is, from its first bytes or its
// layout, for inputs whose extension says nothing (a step file written as "step0001", a member of
// a collection). Used by the importers' probes in the program and by the VTK input module for the
// members of collections, so that both tell formats apart alike.
//
// Reads at most the first 4 KiB of a file; never follows what it reads.
// Thread: stateless; safe from any thread.
#include <filesystem>
#include <string>

namespace flowlens::data {

enum class ProbedInput {
    Unknown,
    Ply,           // starts with the line "ply"
    VtkLegacy,     // starts with "# vtk DataFile Version"
    VtkXml,        // a VTKFile XML text of one dataset
    VtkMultiblock, // a VTKFile XML text of type vtkMultiBlockDataSet (members in other files)
    VtkCollection, // a VTKFile XML text of type Collection (a .pvd time collection)
    OpenFoamCase,  // a folder with system/controlDict
};

ProbedInput probeInput(const std::filesystem::path& input);

// The extension of `input` in lower case with its dot (".vtu"), as the importers name theirs;
// "" for none.
std::string inputExtension(const std::filesystem::path& input);

} // namespace flowlens::data
