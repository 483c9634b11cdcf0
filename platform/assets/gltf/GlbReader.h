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
#include "platform/assets/gltf/StepRanges.h"
#include "platform/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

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

// Bytes of a bundle file from `offset` on: the head, or a range of it.
struct FilePiece {
    std::uint64_t offset = 0;
    SharedBytes bytes;
};

// One time step of a bundle read by ranges, decoded: its accessors bound to its own data.
struct DecodedStep {
    std::size_t step = 0;
    // (accessor index, the bound view) for each accessor of the step whose data the head did
    // not hold.
    std::vector<std::pair<std::size_t, AccessorView>> accessors;
    // The memory the step's data takes (decoded views and the plain ranges it keeps).
    std::size_t bytes = 0;
};

// GlbHead: a bundle read a time step at a time, through its index (docs/bundle-format.md,
// "Reading by ranges"). A reader takes
//   1. the first headLength() bytes of the file (the GLB header, the JSON chunk and the binary
//      chunk's header), from which readIndex() gives the index;
//   2. the common ranges (commonFileRanges()); read() then decodes the head: the document with
//      every time step's accessors unbound (AccessorView::bound() false);
//   3. each step's ranges (stepFileRanges()) when it wants the step; decodeStep() gives its
//      accessors bound to their data.
// Everything is checked as GlbReader::read() checks it, the index against the views first; a
// step's ranges are checked when the step is decoded (bytes that are not there, or a stream
// that is damaged, are an error naming the step).
//
// Thread: read-only once made; decodeStep() may run on any thread, on several at once.
class GlbHead {
public:
    // The bytes the head takes from the file's start, from the file's first bytes (at least 20,
    // the GLB header and the JSON chunk's header) and the whole file's size.
    static Result<std::uint64_t> headLength(std::span<const std::byte> start,
                                            std::uint64_t fileSize);
    // The index of a head (the first headLength() bytes at least); nothing but the container,
    // the buffers and the index's own ranges are checked yet. Fails for a bundle without one.
    static Result<StepRanges> readIndex(SharedBytes head, std::uint64_t fileSize);
    // File ranges (offsets in the file) of ranges of buffer 0, for a head of `headBytes` bytes.
    static std::vector<ByteRange> toFileRanges(const std::vector<ByteRange>& ranges,
                                               std::uint64_t headBytes);
    // Decodes the head: `pieces` are the head (offset 0) and the common ranges.
    static Result<GlbHead> read(std::vector<FilePiece> pieces, std::uint64_t fileSize);

    GlbHead(GlbHead&&) noexcept;
    GlbHead& operator=(GlbHead&&) noexcept;
    ~GlbHead();

    const GltfDocument& document() const;
    GltfDocument& document();
    const StepRanges& index() const;
    std::size_t stepCount() const;
    std::uint64_t fileSize() const;
    // Where buffer 0 starts in the file: the length of the head.
    std::uint64_t dataStart() const;
    std::vector<ByteRange> stepFileRanges(std::size_t step) const;
    // The memory step `step` takes once decoded.
    std::size_t stepBytes(std::size_t step) const;
    // Decodes step `step` from `pieces`, which hold its file ranges.
    Result<DecodedStep> decodeStep(std::size_t step, const std::vector<FilePiece>& pieces) const;

private:
    struct State;
    explicit GlbHead(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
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
