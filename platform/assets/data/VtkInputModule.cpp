#include "platform/assets/data/VtkInputModule.h"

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
    const SimulationReader* reader = nullptr;
    std::string error;
};

ModuleState& state() {
    static ModuleState s;
    return s;
}

std::string quoted(const std::filesystem::path& path) {
    // Built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + std::string.
    std::string name = path.string();
    name.insert(name.begin(), '"');
    name.push_back('"');
    return name;
}

// Loads the module and asks it for its reader; the handle is kept for the life of the process
// (VTK's objects and static data must outlive every reader call).
const SimulationReader* load(const std::filesystem::path& file, std::string& error) {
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
    void* symbol = ::dlsym(handle, SimulationReader::kEntryPoint);
    const SimulationReader* reader =
        symbol ? reinterpret_cast<SimulationReader::EntryPoint>(symbol)(SimulationReader::kVersion)
               : nullptr;
    if (!reader) {
        error = "the VTK input module " + quoted(file) +
                " does not belong to this build of flowlens: build it again with the program";
        return nullptr;
    }
    return reader;
}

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

gltf::AssetResult<const SimulationReader*> VtkInputModule::reader() {
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.tried) {
        s.tried = true;
        s.reader = load(s.path.empty() ? defaultPath() : s.path, s.error);
    }
    if (!s.reader) {
        return gltf::assetError(s.error);
    }
    return s.reader;
}

} // namespace flowlens::data
