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
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/assets/gltf/GltfDocument.h"
#include "platform/core/Result.h"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace flowlens::gltf {

// Whether the caller keeps the bytes it hands to the reader. Consumed: nobody else reads them,
// so the pages of the file that hold only compressed streams are handed back to the system as
// each stream is decoded (they read as zeros afterwards): a compact bundle then needs about its
// decoded size at load, not the file and the decoded data together.
enum class FileBytes { Kept, Consumed };

class GlbReader {
public:
    // The deepest node nesting a bundle may have (a root has depth 1).
    static constexpr std::size_t kMaxNodeDepth = 128;
    // The largest JSON chunk a bundle may have.
    static constexpr std::size_t kMaxJsonBytes = std::size_t(64) << 20;

    // Decodes the bundle held by `bytes` (the whole file).
    static Result<GltfDocument> read(SharedBytes bytes, FileBytes use = FileBytes::Kept);

    // Reads the whole file at `path` with one read into a new buffer, then decodes it, its
    // streams' pages given back as they are decoded (FileBytes::Consumed). The error text names
    // the path.
    static Result<GltfDocument> readFile(const std::filesystem::path& path);
};

// The same decoding as GlbReader::read() in bounded steps, for a program that has no worker
// thread and decodes a bundle between frames: the checks of the container, buffers and views,
// then one compressed view per step, then the rest. The compressed views are decoded one after
// the other (read() may spread them over threads); the document and the errors are the same.
class GlbStepReader {
public:
    explicit GlbStepReader(SharedBytes bytes);
    ~GlbStepReader();
    GlbStepReader(const GlbStepReader&) = delete;
    GlbStepReader& operator=(const GlbStepReader&) = delete;

    // Does the next step; true once the document is decoded or has failed (then take()).
    bool step();
    // The document or the error; once, after step() returned true.
    Result<GltfDocument> take();

private:
    struct State;
    std::unique_ptr<State> m_state;
    Result<GltfDocument> m_result = failure("the bundle is not decoded yet");
};

} // namespace flowlens::gltf
