#pragma once
// CameraInputModule: loads the module flowlens_camera_input (OpenCV's video and picture input,
// CameraInput.h) the first time a camera, a video or a picture file is opened. It lies in
// lib/flowlens/ beside the executable's folder, as LoadableModule finds it; a program built
// elsewhere in the tree (tests, benchmarks) names the file with usePath() before the first use.
//
// Thread: safe from any thread; the module is loaded once and never unloaded.
#include "platform/backends/vision/CameraInput.h"
#include "platform/core/Result.h"

#include <filesystem>

namespace flowlens {

class CameraInputModule {
public:
    // The module's camera input, or a clear error when the module is missing or cannot be
    // loaded (the same error on every later call).
    static Result<const CameraInput*> input();

    // The module file to load instead of the one beside the executable; no effect once loaded.
    static void usePath(std::filesystem::path file);
};

} // namespace flowlens
