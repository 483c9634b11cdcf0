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
#include "platform/assets/gltf/AssetResult.h"
#include "platform/assets/gltf/GltfDocument.h"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

namespace flowlens::gltf {

struct GlbWriteOptions {
    bool meshopt = false;
};

class GlbWriter {
public:
    // The bundle as bytes.
    static AssetResult<std::vector<std::byte>> write(const GltfDocument& document,
                                                     const GlbWriteOptions& options = {});

    // Writes the bundle to `path` atomically (temporary file in the same folder, then rename).
    static AssetStatus writeFile(const GltfDocument& document, const std::filesystem::path& path,
                                 const GlbWriteOptions& options = {});
};

struct GlbBinaryState;

// GlbStreamWriter: the same bundle, its vertex data given one accessor at a time, so that a tool
// can drop each accessor's data once it is appended (with `meshopt`, encoded on worker threads, a
// few accessors at a time, and appended in order as they are done; an accessor's data is held
// until then). finish()
// then takes a document without accessors of its own whose primitives refer to the indices
// addVertexAttribute() returned; everything else is as GlbWriter::write.
//
// Thread: one writer, one thread.
class GlbStreamWriter {
public:
    explicit GlbStreamWriter(const GlbWriteOptions& options = {});
    ~GlbStreamWriter();
    GlbStreamWriter(const GlbStreamWriter&) = delete;
    GlbStreamWriter& operator=(const GlbStreamWriter&) = delete;

    // Appends a vertex attribute; `position` marks a POSITION accessor (FLOAT or normalised
    // UNSIGNED_SHORT VEC3, given min and max). Returns its accessor index.
    AssetResult<std::size_t> addVertexAttribute(const AccessorView& view, bool position);

    AssetResult<std::vector<std::byte>> finish(const GltfDocument& document);
    // The same, written to `path` atomically without joining the parts in memory; returns the
    // file's size.
    AssetResult<std::size_t> finishFile(const GltfDocument& document,
                                        const std::filesystem::path& path);

private:
    // An accessor being encoded: appended once its stream is done, in the order given.
    struct Pending {
        AccessorView view;
        bool position = false;
        std::future<std::vector<unsigned char>> stream; // invalid when the view stays plain
    };
    void appendPending(); // the oldest pending accessor (waits for its stream)

    GlbWriteOptions m_options;
    std::unique_ptr<GlbBinaryState> m_state;
    std::deque<Pending> m_pending;
};

} // namespace flowlens::gltf
