/*
 * Keeps one process-wide loader for the camera input module and hands out its interface; input()
 * and usePath() both go through module(), so a path set by one is seen by the other.
 */
#include "platform/backends/vision/CameraInputModule.h"

#include "platform/core/LoadableModule.h"

namespace flowlens {

namespace {

// The function-local static is built on first call, and the language makes that initialisation
// thread-safe.
LoadableModule& module() {
    static LoadableModule camera({
        "flowlens_camera_input.so",
        CameraInput::kEntryPoint,
        "the camera input module",
        [](const std::filesystem::path& file) {
            return "flowlens cannot open cameras, videos or pictures: the module \"" +
                   file.string() + "\" is missing (build the target flowlens_camera_input)";
        },
        [](void* entry) -> const void* {
            return reinterpret_cast<CameraInput::EntryPoint>(entry)(CameraInput::kVersion);
        },
    });
    return camera;
}

} // namespace

Result<const CameraInput*> CameraInputModule::input() {
    // TRY returns a load failure to the caller; otherwise the cast restores the type the entry
    // point returned before it became const void*.
    return static_cast<const CameraInput*>(TRY(module().interface()));
}

void CameraInputModule::usePath(std::filesystem::path file) {
    module().usePath(std::move(file));
}

} // namespace flowlens
