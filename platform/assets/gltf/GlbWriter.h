#pragma once
// GlbWriter: GltfDocument -> dataset bundle (glTF 2.0 binary).
//
// Node transforms and animation values are mapped from engine axes to glTF axes; attribute data
// is written as it is in the views (glTF axes, see AxisMapping.h). Every accessor gets its own
// tightly packed buffer view, aligned to 4 bytes; vertex attributes whose element is not a
// multiple of 4 bytes are padded to the next multiple with a byte stride, as glTF requires.
// FLOAT accessors, POSITION accessors of any type (raw integer values for quantised ones) and
// animation key times carry min and max. POSITION may be FLOAT or normalised UNSIGNED_SHORT VEC3;
// the latter makes KHR_mesh_quantization required. The document's indices are checked first: a
// document that refers to parts it does not have is an error, not a broken file.
//
// With `meshopt`, every vertex attribute and index view is meshopt-encoded
// (EXT_meshopt_compression, required): the encoded streams go into buffer 0 (the binary chunk)
// and the views themselves into buffer 1, a fallback buffer without data, which readers fill by
// decoding. Other views (animation keys, images) stay plain in buffer 0.
//
// Thread: stateless; calls may run in parallel.
#include "platform/assets/gltf/AtomicFile.h"
#include "platform/assets/gltf/GltfDocument.h"
#include "platform/assets/gltf/ParallelFor.h"
#include "platform/core/Result.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace flowlens::gltf {

struct GlbWriteOptions {
    bool meshopt = false;
    // The node whose children are the time steps: when set, the writer adds the index for
    // reading the bundle a step at a time (StepRanges.h), derived from where each step's data
    // went. Its ranges are compact when each step's data is appended together.
    std::optional<std::size_t> stepContainer;
};

class GlbWriter {
public:
    // The bundle as bytes.
    static Result<std::vector<std::byte>> write(const GltfDocument& document,
                                                const GlbWriteOptions& options = {});

    // Writes the bundle to `path` atomically (temporary file in the same folder, then rename).
    static Status writeFile(const GltfDocument& document, const std::filesystem::path& path,
                            const GlbWriteOptions& options = {});
};

struct GlbBinaryState;

// A bundle file written beside its target, waiting for its commit() (see StagedFile), and its size.
struct StagedBundle {
    StagedFile file;
    std::size_t size = 0;
};

// A vertex attribute made ready for GlbStreamWriter::append: the view, its meshopt stream (empty
// when the view stays plain) and its bounds (empty when the accessor states none: only FLOAT
// and POSITION accessors do). Holds the view's data until appended.
struct EncodedAttribute {
    AccessorView view;
    bool position = false;
    std::vector<unsigned char> stream;
    std::vector<float> min, max;
};

// GlbStreamWriter: the same bundle, its vertex data given one accessor at a time, so that a tool
// can drop each accessor's data once it is appended. The costly part, encode(), is a pure
// function that a tool runs on its own worker threads; append() then only copies the result in,
// in the order the accessors are to be numbered. With spoolTo(), appended data goes to an
// unnamed temporary file instead of memory, and finishFile() copies it into the bundle, so that
// the writer's memory does not grow with the bundle. finish() then takes a document without
// accessors of its own whose primitives refer to the indices append() returned; everything else
// is as GlbWriter::write.
//
// Thread: encode() on any thread; one writer, one thread for everything else.
class GlbStreamWriter {
public:
    explicit GlbStreamWriter(const GlbWriteOptions& options = {});
    ~GlbStreamWriter();
    GlbStreamWriter(const GlbStreamWriter&) = delete;
    GlbStreamWriter& operator=(const GlbStreamWriter&) = delete;

    // Appended data goes to an unnamed file in `folder` (best the bundle's own, so that the
    // final copy stays on one file system). Call before the first append.
    Status spoolTo(const std::filesystem::path& folder);

    // `view` as a vertex attribute under `options` (the writer's own must match); `position`
    // marks a POSITION accessor (FLOAT or normalised UNSIGNED_SHORT VEC3, given min and max).
    // The meshopt stream and the bounds are worked out in pieces on `parallel` (the same bytes
    // for any threads).
    static Result<EncodedAttribute> encode(const AccessorView& view, bool position,
                                           const GlbWriteOptions& options,
                                           const ParallelFor& parallel = {});
    // Appends an encoded attribute; returns its accessor index. Fails on a write error of the
    // temporary file (disk full, ...); the writer is unusable after a failure.
    Result<std::size_t> append(const EncodedAttribute& attribute);
    // encode() and append() in one, on the caller's thread.
    Result<std::size_t> addVertexAttribute(const AccessorView& view, bool position);

    // The bundle in memory (not after spoolTo()).
    Result<std::vector<std::byte>> finish(const GltfDocument& document);
    // The same, written to `path` atomically without joining the parts in memory; returns the
    // file's size.
    Result<std::size_t> finishFile(const GltfDocument& document, const std::filesystem::path& path);
    // The same, staged beside `path` (in place only at its commit()).
    Result<StagedBundle> stageFile(const GltfDocument& document, const std::filesystem::path& path);

private:
    GlbWriteOptions m_options;
    std::unique_ptr<GlbBinaryState> m_state;
};

} // namespace flowlens::gltf
