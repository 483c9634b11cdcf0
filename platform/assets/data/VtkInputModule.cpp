#include "platform/assets/data/VtkInputModule.h"

// Set by the build: 0 when configured without VTK (no module is built).
#ifndef FLOWLENS_WITH_VTK
#define FLOWLENS_WITH_VTK 1
#endif

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace flowlens::data {

namespace {

struct ModuleState {
    std::mutex mutex;
    std::filesystem::path path; // empty: defaultPath()
    bool tried = false;
    const VtkInputReader* reader = nullptr;
    std::string error;
};

ModuleState& state() {
    static ModuleState s;
    return s;
}

#if FLOWLENS_WITH_VTK
std::string quoted(const std::filesystem::path& path) {
    // Built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + std::string.
    std::string name = path.string();
    name.insert(name.begin(), '"');
    name.push_back('"');
    return name;
}

// Loads the module and asks it for its reader; the handle is kept for the life of the process
// (VTK's objects and static data must outlive every reader call).
const VtkInputReader* load(const std::filesystem::path& file, std::string& error) {
    std::error_code exists;
    if (!std::filesystem::is_regular_file(file, exists)) {
        error = "flowlens was built without VTK input: the module " + quoted(file) +
                " is missing, so only .ply inputs can be packed (build the target "
                "flowlens_vtk_input to read VTK files and OpenFOAM cases)";
        return nullptr;
    }
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        error = "the VTK input module " + quoted(file) +
                " cannot be loaded: " + (reason ? reason : "unknown reason");
        return nullptr;
    }
    void* symbol = ::dlsym(handle, VtkInputReader::kEntryPoint);
    const VtkInputReader* reader =
        symbol ? reinterpret_cast<VtkInputReader::EntryPoint>(symbol)(VtkInputReader::kVersion)
               : nullptr;
    if (!reader) {
        error = "the VTK input module " + quoted(file) +
                " does not belong to this build of flowlens: build it again with the program";
        return nullptr;
    }
    return reader;
}
#endif

} // namespace

std::filesystem::path VtkInputModule::defaultPath() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.is_absolute()) {
        // Never fall back on the working folder: code would then load from wherever the
        // program was started. An empty path: the module counts as missing.
        return {};
    }
    return (exe.parent_path() / ".." / "lib" / "flowlens" / "flowlens_vtk_input.so")
        .lexically_normal();
}

void VtkInputModule::usePath(std::filesystem::path file) {
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.tried) {
        s.path = std::move(file);
    }
}

Result<const VtkInputReader*> VtkInputModule::reader() {
#if FLOWLENS_WITH_VTK
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.tried) {
        s.tried = true;
        s.reader = load(s.path.empty() ? defaultPath() : s.path, s.error);
    }
    if (!s.reader) {
        return failure(s.error);
    }
    return s.reader;
#else
    return failure("flowlens was built without VTK input (configured with FLOWLENS_WITH_VTK=OFF), "
                   "so only .ply inputs can be packed (configure with FLOWLENS_WITH_VTK=ON, "
                   "VTK installed, to read VTK files and OpenFOAM cases)");
#endif
}

} // namespace flowlens::data
