#pragma once
// LoadableModule: a shared library of the program's own, loaded the first time a feature needs
// it, so that the heavy libraries behind that feature (VTK for pack's VTK input, OpenCV's video
// and picture codecs for a camera) are mapped only by the runs that use them.
//
// The module is looked for relative to the executable: <dir of the executable>/../lib/flowlens/
// <file>, which is both the build tree (build/cli/flowlens next to build/lib/) and the usual
// installed layout (bin/ next to lib/); never relative to the working folder, so that no code is
// loaded from wherever the program was started. A program built elsewhere in the tree (tests,
// benchmarks) names the file with usePath() before the first use.
//
// The module exports one extern "C" function, `entryPoint`, taking the interface version the
// program was built with and returning the module's interface object (which lives as long as
// the process), or null when the module was built for another version. The module is loaded
// once and never unloaded: its objects and static data must outlive every call into it.
//
// Failure: interface() gives a clear error when the file is missing (`missingText`), cannot be
// loaded (the loader's reason) or belongs to another build; the same error on every later call.
// Thread: safe from any thread.
#include "platform/core/Result.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace flowlens {

class LoadableModule {
public:
    struct Description {
        std::string file;       // "flowlens_vtk_input.so"
        std::string entryPoint; // the function the module exports
        std::string what;       // how errors name it: "the VTK input module"
        // The error when the file is not there (`file` is where it was looked for; empty when
        // the executable's own path cannot be read).
        std::string (*missingText)(const std::filesystem::path& file) = nullptr;
        // Calls the entry point with its own type and the program's version: the module's
        // interface object, or null when the module was built for another version.
        const void* (*resolve)(void* entryPoint) = nullptr;
    };

    explicit LoadableModule(Description description);
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;

    // The module's interface object (Description::resolve's result), loading it on first use.
    Result<const void*> interface();

    // The module file to load instead of the one beside the executable; no effect once loaded.
    void usePath(std::filesystem::path file);

    // Where the module is looked for when usePath() was not called, or empty (the module
    // counts as missing) when the executable's own path cannot be read.
    std::filesystem::path defaultPath() const;

private:
    Description m_description;
    std::mutex m_mutex;
    std::filesystem::path m_path; // empty: defaultPath()
    bool m_tried = false;
    const void* m_interface = nullptr;
    std::string m_error;
};

} // namespace flowlens
