#pragma once
// VtkInputReader: what the module flowlens_vtk_input gives the program: the VTK readers of VTK
// files, time collections and OpenFOAM cases behind VtkImporter. The module is loaded on first
// use (VtkInputModule), so that the program itself does not load VTK and its dependencies; its
// one entry point, kEntryPoint, returns a reader that lives as long as the process.
//
// The module is built with the program from the same sources and compiler, so C++ types cross
// the boundary as they are; kVersion changes whenever this interface or the types it passes do.
// The calls are those of Importer (see there), for the inputs VtkImporter picks.
#include "platform/assets/data/Importer.h"

namespace flowlens::data {

class VtkInputReader {
public:
    static constexpr int kVersion = 3;
    // extern "C" const VtkInputReader* flowlens_vtk_input_reader(int version): the reader, or
    // null when the module was built for another version of this interface.
    static constexpr const char* kEntryPoint = "flowlens_vtk_input_reader";
    using EntryPoint = const VtkInputReader* (*)(int version);

    virtual ~VtkInputReader() = default;

    virtual Result<std::vector<InputStep>> steps(const std::filesystem::path& input) const = 0;
    virtual Result<std::vector<ArrayInfo>> arrays(const InputStep& step,
                                                  const ImportRequest& request) const = 0;
    virtual Result<StepPoints> read(const InputStep& step, const ImportRequest& request) const = 0;
    virtual Result<std::string> describe(const InputStep& step,
                                         const ImportRequest& request) const = 0;
};

} // namespace flowlens::data
