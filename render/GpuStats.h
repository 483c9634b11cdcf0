#pragma once
// Counters of the renderer's resource cache, for tests and the debug overlay.
//
// Live counts are GL objects that exist now; upload counts only grow. Objects the renderer keeps
// for itself (its shaders, the camera-image texture, the debug-line buffer) are not counted.
#include <cstddef>

namespace flowlens::render {

struct GpuStats {
    // Meshes in the cache (one per mesh key).
    std::size_t meshes = 0;
    // GL buffers of vertex data: one per cached mesh, whatever the number of streams in it.
    std::size_t vertexBuffers = 0;
    // GL buffers of triangle indices: one per indexed triangle mesh.
    std::size_t indexBuffers = 0;
    // Textures in the cache (one per texture key).
    std::size_t textures = 0;
    // Bytes held by the live vertex and index buffers.
    std::size_t bufferBytes = 0;
    // Uploads since the renderer was made (a changed version counts again).
    std::size_t meshUploads = 0;
    std::size_t textureUploads = 0;
};

} // namespace flowlens::render
