/*
 * Turns a GltfDocument into the bytes of a GLB file. An Encoder first checks the document, then
 * appends accessor data, images and animation keys to a GlbBinaryState while it builds the JSON
 * that refers to them, and last puts the header, the JSON chunk and the binary chunk together. The
 * stream writer fills the same state one attribute at a time, sealing the data into memory chunks
 * or a spool file, and hands the state to an Encoder once the document is known. Offsets into
 * buffer 0 come from the state's running size, so data must be appended in file order. Failures
 * inside are thrown as EncodeError and become error results at the public functions.
 */
#include "platform/assets/gltf/GlbWriter.h"

#include "platform/assets/gltf/AtomicFile.h"
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbFormat.h"
#include "platform/assets/gltf/MeshoptVertexEncoder.h"
#include "platform/assets/gltf/SpoolFile.h"
#include "platform/assets/gltf/StepRanges.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

namespace flowlens::gltf {

namespace {

using Json = nlohmann::json;

// Carries an error text from any depth of the encoder to the public functions. It does not derive
// from std::exception, so each function that can raise it needs a catch clause of its own; a
// handler for std::exception alone would let it through.
struct EncodeError {
    std::string text;
};

[[noreturn]] void fail(std::string text) {
    throw EncodeError{std::move(text)};
}

std::string str(std::size_t v) {
    return std::to_string(v);
}

// `limit` is the size of the list referred to, so the greatest index accepted is limit - 1, and an
// empty list refuses every index. With 3 materials, index 2 passes and index 3 fails.
void checkIndex(std::size_t index, std::size_t limit, const std::string& what,
                const char* listName) {
    if (index >= limit) {
        fail(what + " refers to " + listName + " " + str(index) + ", but the document has " +
             str(limit));
    }
}

// A float as the shortest decimal that reads back as the same float, so that the JSON shows
// 0.01 rather than 0.009999999776482582.
Json number(float value) {
    // JSON has no way to write infinity or NaN, so such a value ends the write here instead of
    // reaching the file.
    if (!std::isfinite(value)) {
        fail("the document holds a number that is not finite");
    }
    // 32 characters hold the shortest form of any float with room for the terminating zero, which
    // to_chars does not write and strtod needs.
    char text[32];
    auto result = std::to_chars(text, text + sizeof(text), value);
    *result.ptr = '\0';
    const double shortest = std::strtod(text, nullptr);
    // The JSON library prints doubles, so the shortest decimal is parsed as a double: 0.01f gives
    // the text "0.01", then the double 0.01, which prints as 0.01. Should the double not round
    // back to the same float, the float's exact value is written instead: longer, but without
    // loss.
    return static_cast<float>(shortest) == value ? Json(shortest)
                                                 : Json(static_cast<double>(value));
}

Json numbers(std::initializer_list<float> values) {
    Json out = Json::array();
    for (float v : values) {
        out.push_back(number(v));
    }
    return out;
}

// Overwrites four bytes in place and does not grow `out`: the caller must have sized it to at
// least `at` + 4.
void writeU32(std::vector<std::byte>& out, std::size_t at, std::uint32_t v) {
    std::memcpy(out.data() + at, &v, 4);
}

// What a buffer view is for decides three things: whether elements are padded to 4 bytes, whether
// they may be meshopt-encoded, and which `target` the view states. Plain is for images, animation
// keys and accessors that no primitive refers to; it gets no padding, no encoding and no target.
enum class ViewUse { Plain, VertexAttribute, Indices };

} // namespace

// The binary chunk and the buffer views and accessors written so far: one bundle's data, filled
// by the encoder at once or by GlbStreamWriter one accessor at a time.
struct GlbBinaryState {
    // `views` and `viewSpans` grow together, as do `accessors` and `accessorViews`: entry i of one
    // belongs to entry i of the other. Code that appends to one list must append to its partner,
    // or the step index would point at the wrong bytes.
    Json views = Json::array();
    Json accessors = Json::array();
    std::vector<std::byte> bin;
    std::set<std::size_t> positions; // accessors used as POSITION
    // Where each view's bytes lie in buffer 0 (a compressed view's: its stream), and the view of
    // each accessor: what the index for reading by ranges is made from.
    std::vector<ByteRange> viewSpans;
    // A map is needed because the two numberings drift apart: images take views but no accessors,
    // so an animation accessor written after two images has a view index two higher than its own.
    std::vector<std::size_t> accessorViews;
    bool quantised = false;
    // Adds up the decoded lengths of the compressed views. No bytes of this buffer are written to
    // the file; a value above zero also tells build() that the meshopt extension is in use.
    std::size_t fallbackLength = 0; // bytes of the meshopt fallback buffer
    // Zero means that the accessors come from the document. Above zero, it is the number of valid
    // accessor indices, as the document then brings none of its own.
    std::size_t streamed = 0;       // accessors appended before the document was given
    // The binary chunk is `chunks` then `bin`: a stream writer seals each accessor's data into a
    // chunk of its own, so that the chunk grows without copying what it holds.
    std::vector<std::vector<std::byte>> chunks;
    // The bytes sealed so far, whether they went to `chunks` or to the spool. It keeps offsets
    // right in both cases, since the spooled bytes are no longer in memory to be counted.
    std::size_t chunkBytes = 0;
    // When set, sealed data goes to this file instead of `chunks` (and `bin` keeps its memory
    // for the next accessor).
    std::unique_ptr<SpoolFile> spool;

    // The offset in buffer 0 at which the next byte will land.
    std::size_t size() const { return chunkBytes + bin.size(); }
    // Pads by the position in the whole binary chunk, not in `bin`: with 10 bytes sealed and `bin`
    // empty, two zeros open the next piece and the data after them starts at 12.
    void align() {
        while (size() % 4 != 0) {
            bin.push_back(std::byte{0});
        }
    }
    void seal() {
        // Counted before the data leaves `bin`, because both paths below empty it.
        chunkBytes += bin.size();
        if (spool) {
            if (auto appended = spool->append(bin); !appended) {
                fail(appended.error());
            }
            bin.clear();
            return;
        }
        // Moving the vector hands over its memory without a copy; the assignment after it makes
        // `bin` certainly empty, which a moved-from vector need not be and size() relies on.
        chunks.push_back(std::move(bin));
        bin = {};
    }
};

namespace {

// The element layout of an accessor in its buffer view, and whether it is meshopt-encoded:
// vertex attributes padded to 4 bytes (at most 256, as meshopt needs) when asked for.
struct Layout {
    // `elementSize` is the bytes of real data in an element and `stride` the distance between
    // elements as written, at least as large; the difference is zero padding.
    std::size_t elementSize, stride;
    bool compress;
};

// Vertex attributes round up to a multiple of 4: a VEC3 of 16-bit integers has 6 bytes and gets
// stride 8, a FLOAT VEC3 keeps 12. Other uses stay tightly packed. The result depends on nothing
// but the arguments, so encode() and append() reach the same layout from the same view and
// options.
Layout layoutOf(const AccessorView& view, ViewUse use, bool meshopt) {
    const std::size_t elementSize = view.elementSize();
    const std::size_t stride =
        use == ViewUse::VertexAttribute ? (elementSize + 3) / 4 * 4 : elementSize;
    return {elementSize, stride,
            meshopt && use == ViewUse::VertexAttribute && stride <= 256 && stride % 4 == 0};
}

// The view's elements at the layout's stride into `out`, the padding zero.
void packElements(const AccessorView& view, const Layout& layout, std::byte* out) {
    // One copy will do when both sides are tightly packed. If the source is interleaved, or the
    // target padded, the elements have to be moved one by one below.
    if (layout.stride == layout.elementSize && view.stride() == layout.elementSize) {
        std::memcpy(out, view.elementData(0), layout.stride * view.count());
        return;
    }
    const std::byte* from = view.elementData(0);
    const std::size_t padding = layout.stride - layout.elementSize;
    // Gives the same bytes as the general loop after it. With 6 bytes of data at stride 8, element
    // 3 goes to bytes 24 to 29, and bytes 30 and 31 become zero.
    if (layout.elementSize == 6 && padding == 2) {
        // Quantised positions, the common case: a copy of known size the compiler can inline.
        for (std::size_t e = 0; e < view.count(); ++e) {
            std::memcpy(out + e * 8, from + e * view.stride(), 6);
            std::memset(out + e * 8 + 6, 0, 2);
        }
        return;
    }
    for (std::size_t e = 0; e < view.count(); ++e) {
        std::memcpy(out + e * layout.stride, from + e * view.stride(), layout.elementSize);
        std::memset(out + e * layout.stride + layout.elementSize, 0, padding);
    }
}

// The view meshopt-encoded straight from its own bytes, at the layout's stride (pure: runs on
// worker threads, and its pieces on `parallel`'s).
std::vector<unsigned char> encodeAccessor(const AccessorView& view, const Layout& layout,
                                          const ParallelFor& parallel = {}) {
    return encodeMeshoptVertices(
        {view.elementData(0), view.count(), view.stride(), layout.elementSize, layout.stride},
        parallel);
}

// Per component, the least and the greatest value (raw values for normalised integers).
struct Bounds {
    // Both lists have one entry per component. Empty lists in an EncodedAttribute mean that the
    // bounds were not worked out.
    std::vector<float> min, max;
};
// Declared ahead because appendAccessor() needs them before their definitions, which stand after
// Encoder.
Bounds boundsOf(const AccessorView& view, const ParallelFor& parallel = {});
void addBounds(Json& accessor, const AccessorView& view);
void addBounds(Json& accessor, const Bounds& bounds);

// Whether an accessor states its bounds: FLOAT ones and every POSITION.
bool hasBounds(const AccessorView& view, bool position) {
    // glTF requires min and max on POSITION accessors, so they are stated there even for integer
    // components; other integer attributes skip the scan.
    return view.componentType() == ComponentType::Float || position;
}

// Appends one accessor, its data and its buffer view: the packed elements into buffer 0, or,
// with `stream`, the meshopt stream into buffer 0 and the view into the fallback buffer 1.
// `bounds`: the view's, when known already (else found here if the accessor states them).
void appendAccessor(GlbBinaryState& state, const AccessorView& view, const Layout& layout,
                    ViewUse use, const std::vector<unsigned char>* stream, bool position,
                    const Bounds* bounds = nullptr) {
    // Alignment comes first, as it may add bytes to `bin`: `start` (the offset in buffer 0) and
    // `local` (the offset in the unsealed `bin`) must both be read after it. They differ once data
    // has been sealed: with 96 bytes sealed and `bin` empty, start is 96 and local is 0.
    state.align();
    // The decoded length, with the last element's padding included: 3 elements of 6 bytes at
    // stride 8 take 24 bytes.
    const std::size_t length = layout.stride * view.count();
    const std::size_t start = state.size();
    const std::size_t local = state.bin.size();
    Json viewJson = {{"buffer", 0}, {"byteOffset", start}, {"byteLength", length}};
    if (stream) {
        state.bin.resize(local + stream->size());
        std::memcpy(state.bin.data() + local, stream->data(), stream->size());
        // A compressed view has two descriptions. The outer one gives the decoded layout in buffer
        // 1, which has no data in the file; the extension inside says where the stream lies in
        // buffer 0 and how to decode it into that layout.
        viewJson = {{"buffer", 1},
                    {"byteOffset", state.fallbackLength},
                    {"byteLength", length},
                    {"extensions",
                     {{kMeshoptExtension,
                       {{"buffer", 0},
                        {"byteOffset", start},
                        {"byteLength", stream->size()},
                        {"byteStride", layout.stride},
                        {"count", view.count()},
                        {"mode", "ATTRIBUTES"}}}}}};
        // Moves on by the decoded length rounded up to 4, so that the next compressed view starts
        // aligned in the fallback buffer too. The span recorded after it is the stream's, because
        // those are the bytes a range reader has to fetch.
        state.fallbackLength += (length + 3) / 4 * 4;
        state.viewSpans.push_back({start, stream->size()});
    } else {
        state.bin.resize(local + length, std::byte{0});
        packElements(view, layout, state.bin.data() + local);
        state.viewSpans.push_back({start, length});
    }
    // Without byteStride, glTF takes the elements as tightly packed, so the stride is stated when
    // padding was added. A compressed view states it as well, to match the byteStride inside its
    // extension.
    if (layout.stride != layout.elementSize || stream) {
        viewJson["byteStride"] = layout.stride;
    }
    if (use == ViewUse::VertexAttribute) {
        viewJson["target"] = 34962;
    } else if (use == ViewUse::Indices) {
        viewJson["target"] = 34963;
    }
    state.views.push_back(viewJson);
    // The view was pushed just before, so its index is the last one. Each accessor appended here
    // gets a view of its own, and its data starts at the view's first byte; hence no byteOffset in
    // the accessor.
    state.accessorViews.push_back(state.views.size() - 1);
    Json accessor = {{"bufferView", state.views.size() - 1},
                     {"componentType", static_cast<std::uint32_t>(view.componentType())},
                     {"count", view.count()},
                     {"type", elementTypeName(view.elementType())}};
    if (view.normalization() == Normalization::Normalized) {
        accessor["normalized"] = true;
    }
    // Bounds found earlier, in encode(), are taken as they are, which saves a second scan of the
    // data.
    if (bounds) {
        addBounds(accessor, *bounds);
    } else if (hasBounds(view, position)) {
        addBounds(accessor, view);
    }
    state.accessors.push_back(accessor);
}

// Writes one document, once: the JSON and the binary state build up in the members, so a second
// run would append everything again. It keeps a reference to the document, which must outlive it,
// but a copy of the options. A state passed in holds accessors appended earlier, and new data
// continues after them.
class Encoder {
public:
    Encoder(const GltfDocument& doc, const GlbWriteOptions& options, GlbBinaryState state = {})
        : m_doc(doc), m_options(options), m_state(std::move(state)) {}

    std::vector<std::byte> run() {
        build();
        return container();
    }

    // The file as two parts: the header, the JSON chunk and the binary chunk's header, then
    // the binary data itself (the encoder's own buffer, valid while the encoder lives).
    // With a spool, the binary chunk starts with the spool's data, then `bin`.
    struct Parts {
        // The file's bytes in order are `head`, then the spool if there is one, then the pieces of
        // `bin` from first to last.
        std::vector<std::byte> head;
        const SpoolFile* spool = nullptr;
        std::vector<std::span<const std::byte>> bin;
    };
    // `binAlignment`: the JSON is padded with spaces so that the binary chunk's data starts at
    // a multiple of it (a multiple of 4).
    Parts runParts(std::size_t binAlignment = 4) {
        build();
        return parts(binAlignment);
    }

private:
    // ---- Checks of the document ----

    // Accessors are the document's, or those appended to a stream writer (not both).
    std::size_t accessorLimit() const {
        // The streamed count stands in for the document's list, which is empty in that case. A
        // primitive's accessor index is then the number that append() returned.
        return m_state.streamed > 0 ? m_state.streamed : m_doc.accessors.size();
    }

    // Must run before the data is written: besides checking, it records how primitives use the
    // accessors, which of them are positions and whether positions are quantised, and
    // writeAccessors() and build() depend on these records. The first failure ends the write.
    void checkDocument() {
        const GltfDocument& d = m_doc;
        // Streamed accessors already hold the indices from 0 on. Accessors from the document would
        // be appended after them, and the document's own numbering would no longer match the file.
        if (m_state.streamed > 0 && !d.accessors.empty()) {
            fail("a streamed bundle's document must not hold accessors of its own");
        }
        for (std::size_t i = 0; i < d.accessors.size(); ++i) {
            if (d.accessors[i].empty()) {
                fail("accessor " + str(i) + " is empty");
            }
        }
        for (std::size_t m = 0; m < d.meshes.size(); ++m) {
            if (d.meshes[m].primitives.empty()) {
                fail("mesh " + str(m) + " has no primitives");
            }
            for (std::size_t p = 0; p < d.meshes[m].primitives.size(); ++p) {
                const Primitive& prim = d.meshes[m].primitives[p];
                const std::string what = "mesh " + str(m) + " primitive " + str(p);
                if (prim.attributes.empty()) {
                    fail(what + " has no attributes");
                }
                for (const Attribute& a : prim.attributes) {
                    checkIndex(a.accessor, accessorLimit(), what + " attribute " + a.name,
                               "accessor");
                    if (m_state.streamed > 0) {
                        continue; // checked when it was appended
                    }
                    // An accessor that is not marked would be written without padding and without
                    // compression, as Plain data.
                    markUse(a.accessor, ViewUse::VertexAttribute);
                    const AccessorView& view = d.accessors[a.accessor];
                    if (a.name != "POSITION") {
                        continue;
                    }
                    // A normalised 16-bit position is what the file calls quantised; one of them
                    // anywhere is enough to make the quantization extension required for the whole
                    // bundle.
                    const bool quantised = view.componentType() == ComponentType::UnsignedShort &&
                                           view.normalization() == Normalization::Normalized;
                    if (view.elementType() != ElementType::Vec3 ||
                        (view.componentType() != ComponentType::Float && !quantised)) {
                        fail(what + ": POSITION must be a FLOAT or normalized UNSIGNED_SHORT "
                                    "VEC3 accessor");
                    }
                    m_state.positions.insert(a.accessor);
                    m_state.quantised = m_state.quantised || quantised;
                }
                if (prim.indices) {
                    checkIndex(*prim.indices, accessorLimit(), what + " indices", "accessor");
                    markUse(*prim.indices, ViewUse::Indices);
                }
                if (prim.material) {
                    checkIndex(*prim.material, d.materials.size(), what + " material", "material");
                }
            }
        }
        for (std::size_t i = 0; i < d.materials.size(); ++i) {
            if (d.materials[i].baseColorTexture) {
                checkIndex(*d.materials[i].baseColorTexture, d.textures.size(),
                           "material " + str(i), "texture");
            }
        }
        for (std::size_t i = 0; i < d.textures.size(); ++i) {
            if (d.textures[i].image) {
                checkIndex(*d.textures[i].image, d.images.size(), "texture " + str(i), "image");
            }
        }
        // Counts how often each node is named as a child. The count serves three checks: no node
        // may have two parents, a scene root must have none, and neither may a node in the asset
        // list. A node listed twice by the same parent also counts as two and is refused.
        std::vector<int> parents(d.nodes.size(), 0);
        for (std::size_t i = 0; i < d.nodes.size(); ++i) {
            const Node& node = d.nodes[i];
            const std::string what = "node " + str(i);
            for (std::size_t child : node.children) {
                checkIndex(child, d.nodes.size(), what + " child", "node");
                if (child == i || ++parents[child] > 1) {
                    fail("node " + str(child) + " has more than one parent");
                }
            }
            if (node.mesh) {
                checkIndex(*node.mesh, d.meshes.size(), what, "mesh");
            }
            for (const NodeComponent& c : node.components) {
                if (c.animation) {
                    checkIndex(*c.animation, d.animations.size(), what + " Animator", "animation");
                }
            }
        }
        // Has to follow the loop over the nodes, since the parent counts are complete only after
        // it.
        for (std::size_t root : d.sceneRoots) {
            checkIndex(root, d.nodes.size(), "the scene", "node");
            if (parents[root] != 0) {
                fail("scene root node " + str(root) + " has a parent");
            }
        }
        for (std::size_t a = 0; a < d.animations.size(); ++a) {
            for (std::size_t c = 0; c < d.animations[a].channels.size(); ++c) {
                const AnimationChannel& ch = d.animations[a].channels[c];
                const std::string what = "animation " + str(a) + " channel " + str(c);
                checkIndex(ch.node, d.nodes.size(), what, "node");
                // A cubic spline key has three values (in-tangent, value, out-tangent), so 5 key
                // times need 15 values; linear and step keys need 5. A channel without keys is
                // refused, as its accessors would be empty.
                const std::size_t perKey = ch.interpolation == Interpolation::CubicSpline ? 3 : 1;
                if (ch.times.empty() || ch.values.size() != ch.times.size() * perKey) {
                    fail(what + " has " + str(ch.values.size()) + " values for " +
                         str(ch.times.size()) + " key times");
                }
                for (std::size_t k = 1; k < ch.times.size(); ++k) {
                    // Written as a negated >= so that a NaN time fails as well, as a plain < would
                    // let it pass. Equal neighbouring times are accepted.
                    if (!(ch.times[k] >= ch.times[k - 1])) {
                        fail(what + ": key times must not decrease");
                    }
                }
            }
        }
        if (d.assetListSource == AssetListSource::Explicit) {
            for (const AssetRef& ref : d.assets) {
                // The limit depends on the type of the entry, since `index` counts within the
                // nodes, the materials or the textures.
                const std::size_t limit = ref.type == AssetType::Node       ? d.nodes.size()
                                          : ref.type == AssetType::Material ? d.materials.size()
                                                                            : d.textures.size();
                checkIndex(ref.index, limit, "the asset list", "an asset");
                if (ref.type == AssetType::Node && parents[ref.index] != 0) {
                    fail("asset node " + str(ref.index) + " has a parent");
                }
            }
        }
    }

    void markUse(std::size_t accessor, ViewUse use) {
        if (m_uses.size() < m_doc.accessors.size()) {
            m_uses.assign(m_doc.accessors.size(), ViewUse::Plain);
        }
        m_uses[accessor] = use;
    }

    // An accessor without a mark is Plain, and so is each one when no primitive marked anything
    // and the list is still empty.
    ViewUse useOf(std::size_t accessor) const {
        return accessor < m_uses.size() ? m_uses[accessor] : ViewUse::Plain;
    }

    // ---- Binary data ----

    std::size_t appendView(const std::byte* data, std::size_t length, std::size_t stride,
                           ViewUse use) {
        // Aligned before the offset is read, because the alignment may add padding. The span below
        // reads the size again and gets the same offset, as the data has not been inserted yet.
        m_state.align();
        Json view = {{"buffer", 0}, {"byteOffset", m_state.size()}, {"byteLength", length}};
        if (stride != 0) {
            view["byteStride"] = stride;
        }
        if (use == ViewUse::VertexAttribute) {
            view["target"] = 34962; // ARRAY_BUFFER
        } else if (use == ViewUse::Indices) {
            view["target"] = 34963; // ELEMENT_ARRAY_BUFFER
        }
        m_state.viewSpans.push_back({m_state.size(), length});
        if (data) {
            m_state.bin.insert(m_state.bin.end(), data, data + length);
        }
        m_state.views.push_back(view);
        return m_state.views.size() - 1;
    }

    void writeAccessors() {
        // Encoding runs a window of accessors at a time on worker threads; the window bounds the
        // memory the encoded streams take before they join the binary chunk.
        const std::size_t window =
            std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        std::vector<std::future<std::vector<unsigned char>>> encoding;
        std::size_t windowStart = 0;
        // Accessors are appended in the document's order and before other data takes an accessor
        // index, so index i in the document is index i in the file and the meshes can write their
        // indices unchanged. For a streamed bundle the document's list is empty and nothing
        // happens here.
        for (std::size_t i = 0; i < m_doc.accessors.size(); ++i) {
            const Layout layout = layoutOf(m_doc.accessors[i], useOf(i), m_options.meshopt);
            // True at the first accessor past the current window. With a window of 8, new windows
            // start at i = 0, 8, 16 and so on; at i = 0 the list is still empty and the sum is 0.
            if (m_options.meshopt && i == windowStart + encoding.size()) {
                encoding.clear();
                windowStart = i;
                for (std::size_t k = i; k < std::min(i + window, m_doc.accessors.size()); ++k) {
                    const AccessorView& view = m_doc.accessors[k];
                    const Layout l = layoutOf(view, useOf(k), m_options.meshopt);
                    // Accessors that are not compressed still get an entry, so that `encoding[i -
                    // windowStart]` stays the right one. Theirs is deferred and nobody asks for
                    // its result, so it starts no thread and does no work. The lambda refers to
                    // the document's view, which outlives the window.
                    encoding.push_back(std::async(
                        l.compress ? std::launch::async : std::launch::deferred, [&view, l] {
                            return l.compress ? encodeAccessor(view, l)
                                              : std::vector<unsigned char>{};
                        }));
                }
            }
            // get() waits for the stream and passes on an exception thrown by the worker. The
            // streams finish in whatever order but are taken in accessor order, so the file does
            // not depend on the timing of the threads.
            const std::vector<unsigned char> stream =
                layout.compress ? encoding[i - windowStart].get() : std::vector<unsigned char>{};
            appendAccessor(m_state, m_doc.accessors[i], layout, useOf(i),
                           layout.compress ? &stream : nullptr, m_state.positions.count(i) != 0);
        }
    }

    // Writes a tightly packed float array as an accessor with a view of its own and returns the
    // accessor's index. It takes the next free index, so it must run after writeAccessors(); the
    // bounds it adds also refuse values that are not finite.
    std::size_t appendFloatAccessor(const std::vector<float>& values, ElementType type) {
        const std::size_t view = appendView(reinterpret_cast<const std::byte*>(values.data()),
                                            values.size() * sizeof(float), 0, ViewUse::Plain);
        auto floats = AccessorView::fromFloats(values, type);
        // Keeps the list in step with `accessors`, as appendView() records the view but knows
        // nothing of accessors.
        m_state.accessorViews.push_back(view);
        Json accessor = {{"bufferView", view},
                         {"componentType", static_cast<std::uint32_t>(ComponentType::Float)},
                         {"count", floats.count()},
                         {"type", elementTypeName(type)}};
        addBounds(accessor, floats);
        m_state.accessors.push_back(accessor);
        return m_state.accessors.size() - 1;
    }

    // ---- Objects ----

    void writeImages() {
        // glTF does not allow empty top-level arrays, so a list without entries is left out
        // altogether. The other write functions do the same.
        if (m_doc.images.empty()) {
            return;
        }
        Json images = Json::array();
        for (const Image& image : m_doc.images) {
            const auto bytes = image.data.span();
            // A buffer view must have at least one byte, so an image without data cannot be
            // written and ends the write.
            if (bytes.empty()) {
                fail("image \"" + image.name + "\" has no data");
            }
            Json out = {{"bufferView", appendView(bytes.data(), bytes.size(), 0, ViewUse::Plain)},
                        {"mimeType", image.mimeType.empty() ? "image/png" : image.mimeType}};
            if (!image.name.empty()) {
                out["name"] = image.name;
            }
            images.push_back(out);
        }
        m_json["images"] = images;
    }

    void writeTextures() {
        if (m_doc.textures.empty()) {
            return;
        }
        Json textures = Json::array();
        for (const Texture& texture : m_doc.textures) {
            Json out = Json::object();
            if (texture.image) {
                out["source"] = *texture.image;
            }
            if (!texture.name.empty()) {
                out["name"] = texture.name;
            }
            textures.push_back(out);
        }
        m_json["textures"] = textures;
    }

    void writeMaterials() {
        if (m_doc.materials.empty()) {
            return;
        }
        Json materials = Json::array();
        for (const Material& material : m_doc.materials) {
            const glm::vec4& c = material.baseColor;
            // The metallic factor is written because its glTF default is 1: left out, a plain
            // material would read as metal.
            Json pbr = {{"baseColorFactor", numbers({c.r, c.g, c.b, c.a})},
                        {"metallicFactor", 0},
                        {"roughnessFactor", 1}};
            if (material.baseColorTexture) {
                pbr["baseColorTexture"] = {{"index", *material.baseColorTexture}};
            }
            Json out = {{"pbrMetallicRoughness", pbr}};
            if (!material.name.empty()) {
                out["name"] = material.name;
            }
            if (material.lighting == Lighting::Unlit) {
                // The empty object is the whole content of the extension: its presence marks the
                // material as unlit. The flag makes build() list the extension, which is why the
                // materials are written before that list.
                out["extensions"][kUnlitExtension] = Json::object();
                m_usesUnlit = true;
            }
            // Shader name, floats and colours have no place in core glTF, so they go into the
            // material's extras under the project's key. A material with none of them gets no
            // extras at all.
            Json ours = Json::object();
            if (!material.shader.empty()) {
                ours["shader"] = material.shader;
            }
            if (!material.floats.empty()) {
                Json floats = Json::object();
                for (const auto& [name, value] : material.floats) {
                    floats[name] = number(value);
                }
                ours["floats"] = floats;
            }
            if (!material.colors.empty()) {
                Json colors = Json::object();
                for (const auto& [name, v] : material.colors) {
                    colors[name] = numbers({v.r, v.g, v.b, v.a});
                }
                ours["colors"] = colors;
            }
            if (!ours.empty()) {
                out["extras"][kExtrasKey] = ours;
            }
            materials.push_back(out);
        }
        m_json["materials"] = materials;
    }

    void writeMeshes() {
        if (m_doc.meshes.empty()) {
            return;
        }
        Json meshes = Json::array();
        for (const Mesh& mesh : m_doc.meshes) {
            Json primitives = Json::array();
            for (const Primitive& prim : mesh.primitives) {
                Json attributes = Json::object();
                // Attribute names become the keys of a JSON object, so if a primitive has two
                // attributes of one name, the later accessor replaces the earlier.
                for (const Attribute& a : prim.attributes) {
                    attributes[a.name] = a.accessor;
                }
                Json out = {{"attributes", attributes},
                            {"mode", static_cast<std::uint32_t>(prim.mode)}};
                if (prim.indices) {
                    out["indices"] = *prim.indices;
                }
                if (prim.material) {
                    out["material"] = *prim.material;
                }
                if (!prim.fieldRanges.empty()) {
                    Json ranges = Json::array();
                    for (const auto& range : prim.fieldRanges) {
                        ranges.push_back(numbers({range[0], range[1]}));
                    }
                    out["extras"][kExtrasKey]["fieldRanges"] = ranges;
                }
                primitives.push_back(out);
            }
            Json out = {{"primitives", primitives}};
            if (!mesh.name.empty()) {
                out["name"] = mesh.name;
            }
            if (mesh.pointLevels) {
                out["extras"][kExtrasKey]["pointLevels"] = true;
            }
            meshes.push_back(out);
        }
        m_json["meshes"] = meshes;
    }

    void writeNodes() {
        if (m_doc.nodes.empty()) {
            return;
        }
        Json nodes = Json::array();
        for (const Node& node : m_doc.nodes) {
            Json out = Json::object();
            if (!node.name.empty()) {
                out["name"] = node.name;
            }
            if (!node.children.empty()) {
                out["children"] = node.children;
            }
            if (node.mesh) {
                out["mesh"] = *node.mesh;
            }
            // Transforms are converted from the engine's axes to glTF's, then written only where
            // they differ from glTF's defaults (no translation, no rotation, scale 1). The
            // comparison is exact, so a rotation a rounding error away from identity is still
            // written. A NaN compares unequal, and number() then refuses it.
            const glm::vec3 t = engineToGltfPosition(node.translation);
            if (t != glm::vec3(0.0f)) {
                out["translation"] = numbers({t.x, t.y, t.z});
            }
            const glm::quat r = engineToGltfRotation(node.rotation);
            // glm's constructor takes w first, so this is the identity rotation; glTF stores x, y,
            // z, w, the order used on the next line.
            if (r != glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
                out["rotation"] = numbers({r.x, r.y, r.z, r.w});
            }
            const glm::vec3 s = engineToGltfScale(node.scale);
            if (s != glm::vec3(1.0f)) {
                out["scale"] = numbers({s.x, s.y, s.z});
            }
            if (!node.components.empty()) {
                Json components = Json::array();
                for (const NodeComponent& c : node.components) {
                    Json component = {{"type", componentKindName(c.kind)}};
                    // Floats and an animation are written for an Animator alone; of other kinds of
                    // component, the file keeps just the type.
                    if (c.kind == ComponentKind::Animator) {
                        Json floats = Json::object();
                        for (const auto& [name, value] : c.floats) {
                            floats[name] = number(value);
                        }
                        component["floats"] = floats;
                        if (c.animation) {
                            component["animation"] = *c.animation;
                        }
                    }
                    components.push_back(component);
                }
                out["extras"][kExtrasKey]["components"] = components;
            }
            if (node.time) {
                out["extras"][kExtrasKey]["time"] = *node.time;
            }
            if (!node.fields.empty()) {
                Json fields = Json::array();
                for (const FieldInfo& field : node.fields) {
                    fields.push_back({{"name", field.name},
                                      {"unit", field.unit},
                                      {"range", numbers({field.range[0], field.range[1]})}});
                }
                out["extras"][kExtrasKey]["fields"] = fields;
            }
            nodes.push_back(out);
        }
        m_json["nodes"] = nodes;
    }

    void writeAnimations() {
        if (m_doc.animations.empty()) {
            return;
        }
        Json animations = Json::array();
        for (const Animation& animation : m_doc.animations) {
            // Each channel gets a sampler of its own, so a sampler's index equals its channel's,
            // and key times are not shared: two channels with the same times store them twice.
            Json samplers = Json::array(), channels = Json::array();
            for (const AnimationChannel& ch : animation.channels) {
                const bool rotation = ch.path == AnimationPath::Rotation;
                std::vector<float> values;
                // Room for four floats per value, enough for rotations; translations and scales
                // use three.
                values.reserve(ch.values.size() * 4);
                for (const glm::vec4& v : ch.values) {
                    if (rotation) {
                        // The document keeps a quaternion's x, y, z, w in the vec4 in that order,
                        // while glm's constructor wants w first. The axis conversion applies to
                        // the tangents of a cubic spline as well, since they lie among the values.
                        const glm::quat q = engineToGltfRotation(glm::quat(v.w, v.x, v.y, v.z));
                        values.insert(values.end(), {q.x, q.y, q.z, q.w});
                    } else {
                        const glm::vec3 p = ch.path == AnimationPath::Translation
                                                ? engineToGltfPosition(glm::vec3(v))
                                                : engineToGltfScale(glm::vec3(v));
                        values.insert(values.end(), {p.x, p.y, p.z});
                    }
                }
                // Adds two accessors per channel, the times and then the values. They come after
                // the accessors the meshes refer to, so no mesh index shifts.
                const std::size_t input = appendFloatAccessor(ch.times, ElementType::Scalar);
                const std::size_t output =
                    appendFloatAccessor(values, rotation ? ElementType::Vec4 : ElementType::Vec3);
                const char* interpolation = ch.interpolation == Interpolation::Linear ? "LINEAR"
                                            : ch.interpolation == Interpolation::Step
                                                ? "STEP"
                                                : "CUBICSPLINE";
                samplers.push_back(
                    {{"input", input}, {"output", output}, {"interpolation", interpolation}});
                const char* path = ch.path == AnimationPath::Translation ? "translation"
                                   : rotation                            ? "rotation"
                                                                         : "scale";
                channels.push_back({{"sampler", samplers.size() - 1},
                                    {"target", {{"node", ch.node}, {"path", path}}}});
            }
            Json out = {{"samplers", samplers}, {"channels", channels}};
            if (!animation.name.empty()) {
                out["name"] = animation.name;
            }
            animations.push_back(out);
        }
        m_json["animations"] = animations;
    }

    // The index for reading by ranges: each step's data is what its subtree's meshes use; the
    // views no step uses are common.
    void writeStepRanges() {
        // Without a container node the bundle gets no index and can be read only as a whole.
        if (!m_options.stepContainer) {
            return;
        }
        const std::size_t container = *m_options.stepContainer;
        checkIndex(container, m_doc.nodes.size(), "the time-step container", "node");
        // One flag per buffer view, set when some step uses it. It is sized from the finished list
        // of views, so this function must run after images and animations have added theirs.
        std::vector<char> stepView(m_state.views.size(), 0);
        const auto spansOf = [&](const std::vector<std::size_t>& accessors) {
            std::vector<ByteRange> spans;
            for (std::size_t a : accessors) {
                if (a < m_state.accessorViews.size()) {
                    const std::size_t view = m_state.accessorViews[a];
                    stepView[view] = 1;
                    // For a compressed view the span is that of its stream. A view used by two
                    // steps enters the ranges of both, so that either step can be fetched without
                    // the other.
                    spans.push_back(m_state.viewSpans[view]);
                }
            }
            return joinRanges(std::move(spans));
        };
        const auto rangesJson = [](const std::vector<ByteRange>& ranges) {
            Json out = Json::array();
            for (const ByteRange& r : ranges) {
                out.push_back(Json::array({r.offset, r.length}));
            }
            return out;
        };
        Json steps = Json::array();
        // Each child of the container is one time step, and a step's number is the child's place
        // in the list. A step whose subtree uses no accessors still gets an entry, an empty one,
        // which keeps the numbering.
        for (std::size_t child : m_doc.nodes[container].children) {
            steps.push_back(rangesJson(spansOf(subtreeAccessors(m_doc, child))));
        }
        std::vector<ByteRange> common;
        // Whatever no step has claimed is common: images, animation keys and meshes outside the
        // container. With views 0 and 1 used by steps and view 2 an image, the span of view 2
        // alone is common. The flags are complete only after the loop over the steps.
        for (std::size_t v = 0; v < m_state.views.size(); ++v) {
            if (!stepView[v]) {
                common.push_back(m_state.viewSpans[v]);
            }
        }
        m_json["extras"][kExtrasKey]["stepRanges"] = {
            {"container", container}, {"steps", steps}, {"common", rangesJson(joinRanges(common))}};
    }

    // The order matters: the checks fill the records that the writers use, accessors come first to
    // keep their numbers, the step index needs the finished views, and the extension and buffer
    // lists need the flags and sizes the writers leave behind.
    void build() {
        checkDocument();
        m_json["asset"] = {{"version", "2.0"}, {"generator", "flowlens"}};
        writeAccessors();
        writeImages();
        writeTextures();
        writeMaterials();
        writeMeshes();
        writeNodes();
        writeAnimations();
        writeStepRanges();
        m_json["scene"] = 0;
        m_json["scenes"] = Json::array({Json{{"nodes", m_doc.sceneRoots}}});
        // A scene's node list may not be empty in glTF, so the key is taken out again when there
        // are no roots; the scene itself stays, as "scene" refers to it.
        if (m_doc.sceneRoots.empty()) {
            m_json["scenes"][0].erase("nodes");
        }
        if (m_doc.assetListSource == AssetListSource::Explicit) {
            Json list = Json::array();
            for (const AssetRef& ref : m_doc.assets) {
                const char* type = ref.type == AssetType::Node       ? "node"
                                   : ref.type == AssetType::Material ? "material"
                                                                     : "texture";
                list.push_back({{"type", type}, {"index", ref.index}});
            }
            m_json["extras"][kExtrasKey]["assets"] = list;
        }
        Json used = Json::array(), required = Json::array();
        if (m_usesUnlit) {
            used.push_back(kUnlitExtension);
        }
        // Listed as required too, because a reader without the extension cannot make sense of the
        // positions or the compressed streams. Unlit is listed as used only: a reader that ignores
        // it still shows the material, with lighting.
        if (m_state.quantised) {
            used.push_back(kQuantizationExtension);
            required.push_back(kQuantizationExtension);
        }
        if (m_state.fallbackLength > 0) {
            used.push_back(kMeshoptExtension);
            required.push_back(kMeshoptExtension);
        }
        if (!used.empty()) {
            m_json["extensionsUsed"] = used;
        }
        if (!required.empty()) {
            m_json["extensionsRequired"] = required;
        }
        if (m_state.size() > 0 || m_state.fallbackLength > 0) {
            // The real data must be buffer 0, the one that GLB ties to the binary chunk, and the
            // fallback must be buffer 1, since appendAccessor() has written these numbers into the
            // views already.
            m_json["buffers"] = Json::array({Json{{"byteLength", m_state.size()}}});
            if (m_state.fallbackLength > 0) {
                m_json["buffers"].push_back(
                    {{"byteLength", m_state.fallbackLength},
                     {"extensions", {{kMeshoptExtension, {{"fallback", true}}}}}});
            }
            m_json["bufferViews"] = m_state.views;
        }
        if (!m_state.accessors.empty()) {
            m_json["accessors"] = m_state.accessors;
        }
    }

    // ---- Container ----

    Parts parts(std::size_t binAlignment = 4) {
        std::string text = m_json.dump();
        // Fills the binary chunk up to a multiple of 4, as GLB asks. The JSON has been built by
        // now and states the length without this padding: 10 bytes of data give a buffer of 10 and
        // a chunk of 12, a difference GLB allows up to 3.
        m_state.align();
        const bool withBin = m_state.size() > 0;
        // The bytes ahead of the binary data other than the JSON: the file header (12), the JSON
        // chunk's header (8) and, with data, the binary chunk's header (8).
        const std::size_t before = kGlbHeaderSize + kChunkHeaderSize + (withBin ? 8 : 0);
        // Spaces may follow the JSON without changing its meaning. With an alignment of 4096 and
        // 1000 bytes of text, 3068 spaces are added: 28 + 4068 = 4096. With an alignment of 4 the
        // text itself ends at a multiple of 4, since 20 and 28 are such multiples too.
        while ((before + text.size()) % (withBin ? binAlignment : 4) != 0) {
            text.push_back(' ');
        }
        const std::size_t total = kGlbHeaderSize + kChunkHeaderSize + text.size() +
                                  (withBin ? kChunkHeaderSize + m_state.size() : 0);
        // The header states the file's length in 32 bits. Checking the total here, before the
        // casts below, also covers both chunk lengths, as neither can be larger than the total.
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            fail("the bundle would be " + str(total) + " bytes, more than a GLB file can hold");
        }
        Parts out;
        out.head.resize(20 + text.size() + (withBin ? 8 : 0));
        writeU32(out.head, 0, kGlbMagic);
        writeU32(out.head, 4, 2);
        writeU32(out.head, 8, static_cast<std::uint32_t>(total));
        writeU32(out.head, 12, static_cast<std::uint32_t>(text.size()));
        writeU32(out.head, 16, kChunkJson);
        std::memcpy(out.head.data() + 20, text.data(), text.size());
        if (withBin) {
            // The binary chunk's header follows the padded JSON directly: its length at `at`, its
            // type 4 bytes on, and the data 8 bytes on.
            const std::size_t at = 20 + text.size();
            writeU32(out.head, at, static_cast<std::uint32_t>(m_state.size()));
            writeU32(out.head, at + 4, kChunkBin);
            out.spool = m_state.spool.get();
            // Sealed chunks come before `bin`, the order in which offsets were given out. The
            // spans refer to the state's vectors, so nothing may be appended to the state while
            // they are in use.
            for (const auto& chunk : m_state.chunks) {
                out.bin.emplace_back(chunk);
            }
            out.bin.emplace_back(m_state.bin);
        }
        return out;
    }

    std::vector<std::byte> container() {
        Parts p = parts();
        // The data in the spool is not in memory, so joining the pieces here would leave a hole at
        // the start of the binary chunk. This is what finish() runs into after spoolTo() and an
        // append.
        if (p.spool) {
            fail("a bundle whose data went to a temporary file can only be written to a file");
        }
        std::vector<std::byte> out = std::move(p.head);
        for (const auto& piece : p.bin) {
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }

    const GltfDocument& m_doc;
    Json m_json = Json::object();
    std::vector<ViewUse> m_uses;
    bool m_usesUnlit = false;
    GlbWriteOptions m_options;
    GlbBinaryState m_state;
};

// Elements a piece of boundsOf() scans.
constexpr std::size_t kBoundsPiece = std::size_t(1) << 16;

Bounds boundsOf(const AccessorView& view, const ParallelFor& parallel) {
    const std::size_t n = view.componentCount();
    // Rounds up so that a last, shorter piece is counted: 65,536 elements make one piece, 65,537
    // make two, the second with a single element.
    const std::size_t pieces = (view.count() + kBoundsPiece - 1) / kBoundsPiece;
    // Each piece has its own n slots in these lists and its own flag, so pieces on different
    // threads write to separate memory. The flags are chars because vector<bool> packs several
    // into one byte, which threads could not set independently.
    std::vector<float> los(pieces * n, std::numeric_limits<float>::infinity());
    std::vector<float> his(pieces * n, -std::numeric_limits<float>::infinity());
    std::vector<char> infinite(pieces, 0);
    // glTF states the bounds of normalised integers in their raw values: the stored
    // integers, read as they are.
    const auto scan = [&](auto zero, std::size_t piece) {
        using T = decltype(zero);
        const std::byte* base = view.elementData(0);
        const std::size_t begin = piece * kBoundsPiece;
        const std::size_t end = std::min(view.count(), begin + kBoundsPiece);
        float* lo = los.data() + piece * n;
        float* hi = his.data() + piece * n;
        if constexpr (std::is_integral_v<T>) {
            // Integers are finite: a tight loop per component, in the type itself.
            for (std::size_t c = 0; c < n; ++c) {
                T low = std::numeric_limits<T>::max(), high = std::numeric_limits<T>::lowest();
                for (std::size_t e = begin; e < end; ++e) {
                    T raw;
                    // Copied rather than read through a cast pointer, as the stride gives no
                    // promise that the bytes are aligned for T.
                    std::memcpy(&raw, base + e * view.stride() + c * sizeof(T), sizeof(T));
                    low = std::min(low, raw);
                    high = std::max(high, raw);
                }
                // A float holds every 8-bit and 16-bit integer exactly, so the bounds of quantised
                // positions lose nothing: 65535 stays 65535.
                lo[c] = static_cast<float>(low);
                hi[c] = static_cast<float>(high);
            }
            return;
        }
        for (std::size_t e = begin; e < end; ++e) {
            for (std::size_t c = 0; c < n; ++c) {
                T raw;
                std::memcpy(&raw, base + e * view.stride() + c * sizeof(T), sizeof(T));
                const auto v = static_cast<float>(raw);
                // Needed because a NaN would slip through the comparisons below without changing
                // the bounds. The scan just notes it: the error is thrown after the pieces are
                // done, on the calling thread, and not from inside a worker.
                if (!std::isfinite(v)) {
                    infinite[piece] = 1;
                    return;
                }
                lo[c] = std::min(lo[c], v);
                hi[c] = std::max(hi[c], v);
            }
        }
    };
    forEachPiece(parallel, pieces, [&](std::size_t piece) {
        // The argument passed to scan() serves only to choose the type T to read; its value is not
        // used.
        switch (view.componentType()) {
        case ComponentType::Float:
            scan(float{}, piece);
            break;
        case ComponentType::UnsignedShort:
            scan(std::uint16_t{}, piece);
            break;
        case ComponentType::Short:
            scan(std::int16_t{}, piece);
            break;
        case ComponentType::UnsignedByte:
            scan(std::uint8_t{}, piece);
            break;
        case ComponentType::Byte:
            scan(std::int8_t{}, piece);
            break;
        case ComponentType::UnsignedInt:
            scan(std::uint32_t{}, piece);
            break;
        }
    });
    // Joins the pieces' bounds. The infinities they start from are replaced by the first value
    // compared, so they remain only for a view without elements, and number() would refuse to
    // write them.
    std::vector<float> lo(n, std::numeric_limits<float>::infinity());
    std::vector<float> hi(n, -std::numeric_limits<float>::infinity());
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        if (infinite[piece]) {
            fail("an accessor holds a number that is not finite");
        }
        for (std::size_t c = 0; c < n; ++c) {
            lo[c] = std::min(lo[c], los[piece * n + c]);
            hi[c] = std::max(hi[c], his[piece * n + c]);
        }
    }
    return {std::move(lo), std::move(hi)};
}

void addBounds(Json& accessor, const Bounds& bounds) {
    Json min = Json::array(), max = Json::array();
    for (std::size_t c = 0; c < bounds.min.size(); ++c) {
        min.push_back(number(bounds.min[c]));
        max.push_back(number(bounds.max[c]));
    }
    accessor["min"] = min;
    accessor["max"] = max;
}

void addBounds(Json& accessor, const AccessorView& view) {
    addBounds(accessor, boundsOf(view));
}

} // namespace

GlbStreamWriter::GlbStreamWriter(const GlbWriteOptions& options)
    : m_options(options), m_state(std::make_unique<GlbBinaryState>()) {}

// Defined in the source file because destroying the state needs the complete GlbBinaryState.
GlbStreamWriter::~GlbStreamWriter() = default;

Status GlbStreamWriter::spoolTo(const std::filesystem::path& folder) {
    // Chosen once and before any data: chunks already sealed in memory would not be in the file,
    // while the offsets given out count from the start of the binary chunk.
    if (m_state->size() > 0 || m_state->spool) {
        return failure("cannot write the bundle: the temporary file must be chosen before "
                       "any data is appended");
    }
    auto spool = SpoolFile::create(folder);
    if (!spool) {
        return failure(spool.error());
    }
    m_state->spool = std::move(spool).value();
    return Done{};
}

// Does the costly part of an append (encoding and bounds) without touching the writer's state. The
// outcome has to go through append(), with the same options, to become part of a bundle.
Result<EncodedAttribute> GlbStreamWriter::encode(const AccessorView& view, bool position,
                                                 const GlbWriteOptions& options,
                                                 const ParallelFor& parallel) {
    try {
        if (view.empty()) {
            fail("an empty accessor cannot be appended");
        }
        const bool quantised = view.componentType() == ComponentType::UnsignedShort &&
                               view.normalization() == Normalization::Normalized;
        if (position && (view.elementType() != ElementType::Vec3 ||
                         (view.componentType() != ComponentType::Float && !quantised))) {
            fail("POSITION must be a FLOAT or normalized UNSIGNED_SHORT VEC3 accessor");
        }
        EncodedAttribute out;
        // The result keeps the view as well as the stream. When there is no compression, append()
        // copies the elements from this view, so its bytes must still be readable then.
        out.view = view;
        out.position = position;
        const Layout layout = layoutOf(view, ViewUse::VertexAttribute, options.meshopt);
        if (layout.compress) {
            out.stream = encodeAccessor(view, layout, parallel);
        }
        if (hasBounds(view, position)) {
            Bounds bounds = boundsOf(view, parallel);
            out.min = std::move(bounds.min);
            out.max = std::move(bounds.max);
        }
        return out;
    } catch (const EncodeError& e) {
        return failure("cannot write the bundle: " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to write the bundle");
    }
}

// encode() and append() in one call, for callers that do not encode elsewhere. The value returned
// is the accessor index to put into the document's primitives.
Result<std::size_t> GlbStreamWriter::addVertexAttribute(const AccessorView& view, bool position) {
    auto encoded = encode(view, position, m_options);
    if (!encoded) {
        return failure(encoded.error());
    }
    return append(encoded.value());
}

// The order of these calls fixes the accessor indices and the order of the data in the file,
// wherever the attributes were encoded. The data is sealed after each call, so `bin` starts the
// next one empty.
Result<std::size_t> GlbStreamWriter::append(const EncodedAttribute& attribute) {
    try {
        const AccessorView& view = attribute.view;
        const Layout layout = layoutOf(view, ViewUse::VertexAttribute, m_options.meshopt);
        // The two are equal exactly when they disagree: compression is wanted but there is no
        // stream, or there is a stream but none is wanted. Either would write a view that does not
        // describe its bytes.
        if (layout.compress == attribute.stream.empty()) {
            fail("an attribute encoded with other options cannot be appended");
        }
        const Bounds bounds{attribute.min, attribute.max};
        appendAccessor(*m_state, view, layout, ViewUse::VertexAttribute,
                       layout.compress ? &attribute.stream : nullptr, attribute.position,
                       attribute.min.empty() ? nullptr : &bounds);
        const std::size_t index = m_state->accessors.size() - 1;
        if (attribute.position) {
            m_state->positions.insert(index);
            // encode() lets a position have 16-bit components only when they are normalised, so
            // the component type is enough to tell here.
            m_state->quantised =
                m_state->quantised || view.componentType() == ComponentType::UnsignedShort;
        }
        m_state->streamed = index + 1;
        m_state->seal();
        return index;
    } catch (const EncodeError& e) {
        return failure("cannot write the bundle: " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to write the bundle");
    }
}

Result<StagedBundle> GlbStreamWriter::stageFile(const GltfDocument& document,
                                                const std::filesystem::path& path) {
    try {
        // A spooled bundle's data starts on a 4 KiB boundary, so that the spool can take the
        // head in front of its data in place (SpoolFile::stageAs) instead of being copied.
        std::unique_ptr<SpoolFile> spool = std::move(m_state->spool);
        // The Encoder takes over the data and the writer is left with a fresh state, also when the
        // write fails further on: a second attempt would have to append the attributes again. The
        // Encoder must live to the end of the block, because `parts.bin` refers to its memory.
        Encoder encoder(document, m_options, std::move(*m_state));
        *m_state = GlbBinaryState{};
        const Encoder::Parts parts = encoder.runParts(spool ? SpoolFile::kHeadAlignment : 4);
        // The spool's size is read before the remaining pieces are appended to it below; read
        // afterwards, those pieces would be counted twice.
        std::size_t size = parts.head.size() + (spool ? spool->size() : 0);
        for (const auto& piece : parts.bin) {
            size += piece.size();
        }
        if (spool) {
            // What the document added after the streamed data (animation keys) goes last.
            for (const auto& piece : parts.bin) {
                if (auto appended = spool->append(piece); !appended) {
                    return failure("cannot write the bundle: " + appended.error());
                }
            }
            auto staged = spool->stageAs(parts.head, path);
            if (!staged) {
                return failure(staged.error());
            }
            return StagedBundle{std::move(staged).value(), size};
        }
        // Writes the parts in file order, the head first, and stops at the first write that fails,
        // whose error becomes the result.
        const auto fill = [&](int fd, const std::string& name) -> Status {
            if (auto written = writeAllTo(fd, parts.head, name); !written) {
                return written;
            }
            for (const auto& piece : parts.bin) {
                if (auto written = writeAllTo(fd, piece, name); !written) {
                    return written;
                }
            }
            return Done{};
        };
        auto staged = StagedFile::stage(path, fill);
        if (!staged) {
            return failure(staged.error());
        }
        return StagedBundle{std::move(staged).value(), size};
    } catch (const EncodeError& e) {
        return failure("cannot write the bundle: " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to write the bundle");
    } catch (const std::exception& e) {
        // Catches what the libraries throw, for example the JSON library's error for a name that
        // is not valid UTF-8, raised when the text is made. bad_alloc derives from std::exception
        // too, so its handler has to stand before this one.
        return failure(std::string("cannot write the bundle: ") + e.what());
    }
}

// stageFile() followed at once by the commit. A caller that wants to do something between the two
// calls stageFile() itself and commits the file it gets. The value returned is the size of the
// bundle in bytes.
Result<std::size_t> GlbStreamWriter::finishFile(const GltfDocument& document,
                                                const std::filesystem::path& path) {
    auto staged = stageFile(document, path);
    if (!staged) {
        return failure(staged.error());
    }
    if (auto placed = staged.value().file.commit(); !placed) {
        return failure(placed.error());
    }
    return staged.value().size;
}

// Gives the bundle as one block of memory, the sealed chunks copied into it, so for a moment the
// data is held twice. As with stageFile(), the writer starts afresh afterwards, whether this
// succeeds or not.
Result<std::vector<std::byte>> GlbStreamWriter::finish(const GltfDocument& document) {
    try {
        Encoder encoder(document, m_options, std::move(*m_state));
        *m_state = GlbBinaryState{};
        return encoder.run();
    } catch (const EncodeError& e) {
        return failure("cannot write the bundle: " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to write the bundle");
    } catch (const std::exception& e) {
        return failure(std::string("cannot write the bundle: ") + e.what());
    }
}

// Starts from an empty state, so the accessors are the document's own, and they are encoded here a
// window at a time.
Result<std::vector<std::byte>> GlbWriter::write(const GltfDocument& document,
                                                const GlbWriteOptions& options) {
    try {
        Encoder encoder(document, options);
        return encoder.run();
    } catch (const EncodeError& e) {
        return failure("cannot write the bundle: " + e.text);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to write the bundle");
    } catch (const std::exception& e) {
        return failure(std::string("cannot write the bundle: ") + e.what());
    }
}

// Holds the whole bundle in memory before the file is touched, so a document that fails its checks
// leaves the path as it was. For large data, GlbStreamWriter with a spool avoids this.
Status GlbWriter::writeFile(const GltfDocument& document, const std::filesystem::path& path,
                            const GlbWriteOptions& options) {
    auto bytes = write(document, options);
    if (!bytes) {
        return failure(bytes.error());
    }
    return writeFileAtomically(path, bytes.value());
}

} // namespace flowlens::gltf
