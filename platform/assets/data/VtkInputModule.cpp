/*
 * Keeps the process's one handle on the VTK module and turns what the module's entry point returns
 * into a typed reader. The three public calls share that handle, so a path set with usePath must
 * come before the first reader call. When VTK is configured out, reader() fails at once and does
 * not touch the handle.
 */
#include "platform/assets/data/VtkInputModule.h"

#include "platform/core/LoadableModule.h"

// Set by the build: 0 when configured without VTK (no module is built).
#ifndef FLOWLENS_WITH_VTK
#define FLOWLENS_WITH_VTK 1
#endif

namespace flowlens::data {

namespace {

LoadableModule& module() {
    static LoadableModule vtk({
        "flowlens_vtk_input.so",
        VtkInputReader::kEntryPoint,
        "the VTK input module",
        [](const std::filesystem::path& file) {
            return "flowlens was built without VTK input: the module \"" + file.string() +
                   "\" is missing, so only .ply inputs can be packed (build the target "
                   "flowlens_vtk_input to read VTK files and OpenFOAM cases)";
        },
        [](void* entry) -> const void* {
            // The version goes to the module, which answers null when it was built for another
            // one.
            return reinterpret_cast<VtkInputReader::EntryPoint>(entry)(VtkInputReader::kVersion);
        },
    });
    return vtk;
}

} // namespace

std::filesystem::path VtkInputModule::defaultPath() {
    return module().defaultPath();
}

void VtkInputModule::usePath(std::filesystem::path file) {
    module().usePath(std::move(file));
}

Result<const VtkInputReader*> VtkInputModule::reader() {
#if FLOWLENS_WITH_VTK
    // The cast undoes the conversion to const void* in the entry callback above, so both must name
    // the same type.
    return static_cast<const VtkInputReader*>(TRY(module().interface()));
#else
    return failure("flowlens was built without VTK input (configured with FLOWLENS_WITH_VTK=OFF), "
                   "so only .ply inputs can be packed (configure with FLOWLENS_WITH_VTK=ON, "
                   "VTK installed, to read VTK files and OpenFOAM cases)");
#endif
}

} // namespace flowlens::data
