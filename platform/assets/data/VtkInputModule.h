#pragma once
// VtkInputModule: loads the module flowlens_vtk_input (the VTK readers behind `flowlens pack`)
// the first time an input needs it, so that every other use of the program (the app, PLY input)
// runs without VTK, MPI and their dependencies in memory. A program configured without VTK
// (FLOWLENS_WITH_VTK=OFF) has no module: every call says it was built without VTK input.
//
// The module is looked for relative to the executable: <dir of the executable>/../lib/flowlens/
// flowlens_vtk_input.so, which is both the build tree (build/cli/flowlens next to build/lib/) and
// the usual installed layout (bin/ next to lib/). A program built elsewhere in the tree (tests,
// benchmarks) names the file with usePath before the first use.
//
// Thread: safe from any thread; the module is loaded once and never unloaded.
#include "platform/assets/data/VtkInputReader.h"

#include <filesystem>

namespace flowlens::data {

class VtkInputModule {
public:
    // The reader, or a clear error when the module is missing or cannot be loaded (the same
    // error on every later call).
    static Result<const VtkInputReader*> reader();

    // The module file to load instead of the one next to the executable; no effect once loaded.
    static void usePath(std::filesystem::path file);

    // Where the module is looked for when usePath was not called: beside the executable, or
    // empty (the module counts as missing) when the executable's own path cannot be read.
    static std::filesystem::path defaultPath();
};

} // namespace flowlens::data
