#pragma once
// GlbReader: a dataset bundle (glTF 2.0 binary, .glb) -> GltfDocument.
//
// The reader trusts nothing in the file: the GLB header and chunk lengths, every buffer, buffer
// view and accessor range, stride, alignment, component type, element count, every index between
// the parts, the node tree (single parent, no cycles, bounded depth) and the flowlens extras are
// checked before use. A bundle that fails a check gives an error text that names the part and
// the value that is wrong; no exception leaves the reader, and nothing is allocated that the file
// does not hold (decoded animation keys are limited to a few times the file size).
//
// The document refers into the buffer it was read from (GltfDocument::fileBytes): attribute and
// image data are views of it, not copies. docs/bundle-format.md lists every rule.
//
// Thread: stateless; calls on different buffers may run in parallel (on a worker thread, say).
#include "platform/assets/gltf/AssetResult.h"
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/assets/gltf/GltfDocument.h"

#include <cstddef>
#include <filesystem>

namespace flowlens::gltf {

class GlbReader {
public:
    // The deepest node nesting a bundle may have (a root has depth 1).
    static constexpr std::size_t kMaxNodeDepth = 128;
    // The largest JSON chunk a bundle may have.
    static constexpr std::size_t kMaxJsonBytes = std::size_t(64) << 20;

    // Decodes the bundle held by `bytes` (the whole file).
    static AssetResult<GltfDocument> read(SharedBytes bytes);

    // Reads the whole file at `path` with one read into a new buffer, then decodes it. The error
    // text names the path.
    static AssetResult<GltfDocument> readFile(const std::filesystem::path& path);
};

} // namespace flowlens::gltf
