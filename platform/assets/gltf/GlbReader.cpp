/*
 * Decodes a GLB bundle into a GltfDocument: container and JSON first, then buffers and views, then
 * the meshopt streams, and last the lists that refer to each other. One Decoder holds the state of
 * a read and throws on a problem, which guarded() turns into a Failure for the public functions.
 * GlbReader does all this in one call and GlbStepReader in slices. GlbHead decodes a head and the
 * common ranges, remembers the views whose bytes were not at hand, and decodeStep() later binds
 * those of one time step.
 */
#include "platform/assets/gltf/GlbReader.h"

#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbFormat.h"
#include "platform/assets/gltf/StepRanges.h"

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <sys/mman.h>

namespace flowlens::gltf {

namespace {

using Json = nlohmann::json;

// Thrown inside the decoder only; read() turns it into an Failure. It never leaves this file.
struct DecodeError {
    // The message a caller gets to see, so it must name the part of the bundle it is about. The
    // type does not derive from std::exception, which is why guarded() has a separate catch for
    // it.
    std::string text;
};

[[noreturn]] void fail(std::string text) {
    throw DecodeError{std::move(text)};
}

// The message joined from its pieces (no temporary per piece, as inside the readers' loops).
template <class... Pieces> [[noreturn]] void failWith(const Pieces&... pieces) {
    // The fold appends the pieces from left to right. An integer would be appended as a single
    // character, so numbers have to go through str() or std::to_string() first.
    std::string text;
    (text += ... += pieces);
    fail(std::move(text));
}

std::string str(std::size_t v) {
    return std::to_string(v);
}

std::uint32_t readU32(const std::byte* p) {
    // GLB is little-endian; so is every machine flowlens runs on, which the static_assert in
    // GlbFormat.h checks.
    std::uint32_t v;
    // Copying the bytes means that p needs no alignment; the caller makes sure that four bytes are
    // there.
    std::memcpy(&v, p, 4);
    return v;
}

// ---- JSON access with checks -----------------------------------------------------------------

const Json* member(const Json& object, const char* key) {
    // Anything but an object counts as having no members, so a key of a wrongly typed parent reads
    // as absent. Callers to whom the difference matters call requireObject() first.
    if (!object.is_object()) {
        return nullptr;
    }
    // Looked up as a string_view: compared with a const char*, every key on the way would be
    // compared through a call that may throw (the string's compare with a position), which
    // WebAssembly's exception support makes a call out to JavaScript.
    auto it = object.find(std::string_view(key));
    return it == object.end() ? nullptr : &*it;
}

// Hands back the same reference, so the check can be wrapped around a value right where it is
// used.
const Json& requireObject(const Json& value, const std::string& what) {
    if (!value.is_object()) {
        fail(what + " must be a JSON object");
    }
    return value;
}

// An optional array member; fails when present with another type.
const Json* optionalArray(const Json& object, const char* key, const std::string& what) {
    const Json* value = member(object, key);
    if (value && !value->is_array()) {
        fail(what + "." + key + " must be an array");
    }
    return value;
}

std::optional<std::uint64_t> optionalUnsigned(const Json& object, const char* key,
                                              const std::string& what) {
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    // The parser stores a literal as unsigned only when it is a whole number without sign, point
    // or exponent: 4 passes, while -4 and 4.0 fail. An absent member gives nothing, so a caller
    // can choose its own default.
    if (!value->is_number_unsigned()) {
        fail(what + "." + key + " must be a non-negative integer, not " + value->dump());
    }
    return value->get<std::uint64_t>();
}

std::uint64_t requireUnsigned(const Json& object, const char* key, const std::string& what) {
    auto value = optionalUnsigned(object, key, what);
    // A stated 0 passes, since only absence fails here; limits such as a count of at least 1 are
    // left to the caller.
    if (!value) {
        fail(what + " has no " + key);
    }
    return *value;
}

// An index into a list of `limit` entries (named `listName` in messages), found in `what`, or
// in its member `key` when that is given. The messages are put together only for an error:
// a bundle has hundreds of indices.
std::size_t checkIndex(std::uint64_t index, std::size_t limit, const std::string& what,
                       const char* listName, const char* key = nullptr) {
    // Compared in 64 bits before the narrowing, so an index too large for size_t cannot wrap into
    // a valid one. For an empty list the limit is 0 and every index fails.
    if (index >= limit) {
        fail((key ? what + "." + key : what) + " refers to " + listName + " " +
             std::to_string(index) + ", but the bundle has " + str(limit));
    }
    return static_cast<std::size_t>(index);
}

std::optional<std::size_t> optionalIndex(const Json& object, const char* key, std::size_t limit,
                                         const std::string& what, const char* listName) {
    auto value = optionalUnsigned(object, key, what);
    if (!value) {
        return std::nullopt;
    }
    return checkIndex(*value, limit, what, listName, key);
}

std::size_t requireIndex(const Json& object, const char* key, std::size_t limit,
                         const std::string& what, const char* listName) {
    return checkIndex(requireUnsigned(object, key, what), limit, what, listName, key);
}

float toFloat(const Json& value, const std::string& what) {
    if (!value.is_number()) {
        fail(what + " must be a number, not " + value.dump());
    }
    const double d = value.get<double>();
    // The range is tested while the value is still a double, because converting one beyond float's
    // range is undefined: 1e39 fails here, 3e38 passes.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
        fail(what + " is not a finite 32-bit number: " + value.dump());
    }
    return static_cast<float>(d);
}

// toFloat() of element `index` of `what`'s member `key` (of `what` itself when `key` is null),
// with its description put together only for an error (a bundle has hundreds of numbers).
float toFloatAt(const Json& value, const std::string& what, const char* key, std::size_t index) {
    // These are the same tests as in toFloat() and must stay so: a value refused here goes on to
    // toFloat() to raise the error, and would be returned as valid if that function accepted it.
    if (value.is_number()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max()) {
            return static_cast<float>(d);
        }
    }
    std::string described = what;
    if (key) {
        described += '.';
        described += key;
    }
    described += '[';
    described += str(index);
    described += ']';
    return toFloat(value, described);
}

std::string optionalString(const Json& object, const char* key, const std::string& what) {
    const Json* value = member(object, key);
    // The caller cannot tell an absent string from an empty one by the result; decodeSampler()
    // asks member() first because absence has a meaning of its own there.
    if (!value) {
        return {};
    }
    if (!value->is_string()) {
        fail(what + "." + key + " must be a string");
    }
    return value->get<std::string>();
}

bool optionalBool(const Json& object, const char* key, const std::string& what) {
    const Json* value = member(object, key);
    if (!value) {
        return false;
    }
    if (!value->is_boolean()) {
        fail(what + "." + key + " must be true or false");
    }
    return value->get<bool>();
}

// A fixed-size array of numbers such as a translation; returns false when absent.
template <std::size_t N>
bool optionalNumbers(const Json& object, const char* key, const std::string& what,
                     std::array<float, N>& out) {
    const Json* value = member(object, key);
    // When the member is absent, out keeps its contents, so the caller's starting values act as
    // defaults; readNodes() relies on this for translation, rotation and scale.
    if (!value) {
        return false;
    }
    if (!value->is_array() || value->size() != N) {
        fail(what + "." + key + " must be an array of " + str(N) + " numbers");
    }
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = toFloatAt((*value)[i], what, key, i);
    }
    return true;
}

// The object extras.flowlens of a glTF object, if it has one. Other extras are left alone.
const Json* flowlensExtras(const Json& object, const std::string& what) {
    const Json* extras = member(object, "extras");
    // An extras value of another type is ignored, as glTF lets it be anything, but a flowlens
    // member that is not an object fails.
    if (!extras || !extras->is_object()) {
        return nullptr;
    }
    const Json* ours = member(*extras, kExtrasKey);
    if (ours) {
        requireObject(*ours, what + ".extras." + kExtrasKey);
    }
    return ours;
}

std::map<std::string, float> floatMap(const Json& object, const std::string& what) {
    requireObject(object, what);
    std::map<std::string, float> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One member that is not a number fails the whole bundle, with its key in the message.
        out[it.key()] = toFloat(it.value(), what + "." + it.key());
    }
    return out;
}

// ---- The decoder -----------------------------------------------------------------------------

struct BufferRange {
    std::size_t fileOffset = 0; // where the buffer starts in the file
    std::size_t length = 0;
    // A meshopt fallback buffer: no bytes in the file; the compressed views decode into it
    // (`decoded`, which a head read does not make: its views decode into buffers of their own).
    bool fallback = false;
    std::shared_ptr<ByteBuffer> decoded;
};

struct BufferViewRange {
    SharedBytes bytes;      // the file, or a fallback buffer's decoded bytes
    std::size_t offset = 0; // where the view starts in `bytes`
    std::size_t length = 0;
    std::optional<std::size_t> stride;
    // Where its bytes lie in buffer 0, the binary chunk (a compressed view's: its stream).
    ByteRange span;
};

// A compressed view checked and waiting to be decoded.
enum class DecodeMode { Attributes, Triangles, Indices };
// Only DecodeMode::Attributes can have a filter other than None, which checkMeshopt() enforces;
// decode() does not look at it in the other modes.
enum class Filter { None, Octahedral, Quaternion, Exponential };
// `release`: the pages of the file that hold its stream and nothing else, given back once it is
// decoded (FileBytes::Consumed).
struct Decode {
    // Null, like data, until the place is known: checkMeshopt() fills in the rest, and
    // queueDecode() or GlbHead::decodeStep() sets both pointers. Neither is owned, so the buffers
    // behind them must outlive the decoding.
    std::byte* destination;
    // The decoded size is count x stride, which checkMeshopt() has matched with the view's
    // byteLength: 100 elements of 12 bytes decode to 1200 bytes.
    std::size_t count, stride;
    const unsigned char* data;
    std::size_t length;
    DecodeMode mode;
    Filter filter;
    std::string what;
    std::vector<std::pair<std::size_t, std::size_t>> release = {}; // file offsets [from, to)
};

// Returns 0 on success and the library's status otherwise. It reports by value instead of
// throwing, so runDecodes() can call it on worker threads and raise the error after they have
// ended.
int decode(const Decode& job) {
    switch (job.mode) {
    case DecodeMode::Attributes: {
        const int status = meshopt_decodeVertexBuffer(job.destination, job.count, job.stride,
                                                      job.data, job.length);
        if (status == 0) {
            // The filters turn the decoded integers back into the values in place; any
            // bytes give values (never a fault), so a damaged stream only gives wrong ones.
            switch (job.filter) {
            case Filter::None:
                break;
            case Filter::Octahedral:
                meshopt_decodeFilterOct(job.destination, job.count, job.stride);
                break;
            case Filter::Quaternion:
                meshopt_decodeFilterQuat(job.destination, job.count, job.stride);
                break;
            case Filter::Exponential:
                meshopt_decodeFilterExp(job.destination, job.count, job.stride);
                break;
            }
        }
        return status;
    }
    case DecodeMode::Triangles:
        return meshopt_decodeIndexBuffer(job.destination, job.count, job.stride, job.data,
                                         job.length);
    case DecodeMode::Indices:
        return meshopt_decodeIndexSequence(job.destination, job.count, job.stride, job.data,
                                           job.length);
    }
    // Reached only for a value outside the three modes, and not 0, so that callers treat it as a
    // failed decoding.
    return -1;
}

[[noreturn]] void failDamaged(const Decode& job, int status) {
    fail(job.what + ": the compressed data of " + std::to_string(job.length) +
         " bytes is damaged or cut short (meshopt error " + std::to_string(status) + ")");
}

// A view whose bytes were not among the pieces the head was read from: a time step's, read
// later (GlbHead::decodeStep).
struct DeferredView {
    ByteRange span;                   // its bytes (a compressed view's: its stream) in buffer 0
    std::uint64_t fileOffset = 0;     // where `span` starts in the file
    std::optional<Decode> compressed; // its decoding, without places yet
};

// One read of one bundle, used once: finish() moves the document out. The parts run in a fixed
// order, and later ones check indices against lists that earlier ones filled. A failure is thrown
// as DecodeError and leaves the object half filled, good only for being destroyed.
class Decoder {
public:
    // The members are initialised in the order of their declarations: m_bytes copies the pointer,
    // m_fileSize asks for the size, and only then is the pointer moved into m_pieces. Reordering
    // the declarations could read a moved-from pointer. The whole file becomes one piece at offset
    // 0, so bytesAt() finds every view.
    Decoder(SharedBytes bytes, FileBytes use)
        : m_bytes(bytes), m_fileSize(bytes->size()), m_pieces{{0, std::move(bytes)}}, m_use(use) {}
    // A bundle read by ranges: pieces[0] is the head (from byte 0 to the start of the binary
    // chunk's data at least), the others the common ranges; `fileSize` the whole file's. The
    // pieces are the caller's to keep.
    Decoder(std::vector<FilePiece> pieces, std::uint64_t fileSize)
        : m_bytes(pieces.at(0).bytes), m_fileSize(fileSize), m_pieces(std::move(pieces)),
          m_headOnly(true) {}

    // What a head read leaves for later: per view, the deferred ones; per accessor, its byte
    // offset in its view.
    std::vector<std::optional<DeferredView>> takeDeferredViews() { return std::move(m_deferred); }
    // Moved out, so it can be taken once, after run(); entry i belongs to accessor i of the
    // document.
    std::vector<std::size_t> takeAccessorOffsets() { return std::move(m_accessorOffsets); }
    std::vector<std::size_t> takeAccessorViews() { return std::move(m_accessorViews); }
    // The file offset at which buffer 0 begins, or 0 when the file has no binary chunk.
    std::uint64_t dataStart() const { return m_binOffset; }

private:
    // Loses nothing once readContainer() has run, since that refuses a file whose size does not
    // fit size_t.
    std::size_t fileSize() const { return static_cast<std::size_t>(m_fileSize); }

public:
    GltfDocument run() {
        begin();
        // Takes the whole queue with it, so the decodeNext() loop at the start of finish() finds
        // nothing to do on this path.
        runDecodes();
        return finish();
    }

    // The steps of run(), for a caller that decodes in slices: begin() checks the container,
    // the buffers and the views and queues the compressed views; decodeNext() decodes one of
    // them (false when none is left); finish() reads the rest, which needs the decoded data.
    void begin() {
        // The container comes first because it yields m_json and the extent of the binary chunk;
        // buffers are measured against that chunk, and views against the buffers.
        readContainer();
        m_doc.fileBytes = m_bytes;
        checkAssetHeader();
        readBuffers();
        readBufferViews();
        // Has to wait until every view is known, since a later view may share a page with an
        // earlier stream. With FileBytes::Kept the release lists stay empty and the file's bytes
        // stay intact.
        if (m_use == FileBytes::Consumed) {
            planReleases();
        }
    }

    bool decodeNext() {
        // Jobs run in queue order on the calling thread. After the last one the queue is cleared,
        // and further calls keep returning false.
        if (m_nextDecode >= m_decodes.size()) {
            m_decodes.clear();
            return false;
        }
        const Decode& job = m_decodes[m_nextDecode++];
        if (const int status = decode(job); status != 0) {
            failDamaged(job, status);
        }
        releasePages(job);
        return true;
    }

    GltfDocument finish() {
        // Accessors may point into decoded data and animation keys are read from it right away, so
        // nothing may be left in the queue past this point.
        while (decodeNext()) {
        }
        // The order follows the references: images before textures, textures before materials,
        // accessors and materials before meshes, meshes and animations before nodes. checkTree()
        // must precede the scenes and the asset list, which ask m_parent whether a node is a root.
        // Swapping two of these would check indices against a list that is still empty.
        readAccessors();
        readImages();
        readTextures();
        readMaterials();
        readMeshes();
        // Animation targets name nodes that are decoded only afterwards, so their limit is the
        // length of the JSON list, not of m_doc.nodes.
        m_nodeCount = arraySize("nodes");
        readAnimations();
        readNodes();
        checkTree();
        readScenes();
        readAssetList();
        readStepRanges();
        return std::move(m_doc);
    }

private:
    // ---- Container ----

    void readContainer() {
        // Matters where size_t has 32 bits: the offsets below are of that type, and a larger file
        // would wrap them.
        if (m_fileSize > std::numeric_limits<std::size_t>::max()) {
            fail("the file is too large for this program");
        }
        const std::size_t size = static_cast<std::size_t>(m_fileSize);
        // The bytes at hand from the start: the whole file, or the head of one read by ranges.
        const std::size_t have = m_bytes->size();
        const std::byte* data = m_bytes->data();
        // Can only fail for a head read. A whole file of 5 bytes has 5 at hand and min(5, 12) = 5,
        // so it passes here and gets the message about a file that is too short.
        if (have < std::min<std::size_t>(size, kGlbHeaderSize)) {
            fail("the head read holds " + str(have) + " bytes, too few for the GLB header");
        }
        if (size < kGlbHeaderSize) {
            fail("the file is " + str(size) + " bytes, too short for a GLB header (12 bytes)");
        }
        if (readU32(data) != kGlbMagic) {
            fail("the file does not start with the GLB magic \"glTF\"");
        }
        const std::uint32_t version = readU32(data + 4);
        if (version != 2) {
            fail("GLB version " + std::to_string(version) + " is not supported (only 2)");
        }
        const std::uint32_t length = readU32(data + 8);
        // The header's length field has 32 bits, so a file of 4 GiB or more cannot match it and
        // fails here.
        if (length != size) {
            fail("the GLB header gives a total length of " + std::to_string(length) +
                 " bytes but the file has " + str(size) +
                 (length > size ? " bytes (truncated)" : " bytes (trailing bytes)"));
        }
        // Runs from chunk header to chunk header and never exceeds size, which keeps the
        // subtractions in the loop from wrapping. A file of just the 12 header bytes skips the
        // loop and fails for want of JSON.
        std::size_t at = kGlbHeaderSize;
        bool first = true;
        while (at < size) {
            if (size - at < kChunkHeaderSize) {
                fail("a chunk header at byte " + str(at) + " is cut off after " + str(size - at) +
                     " bytes");
            }
            // In a whole read, have equals size and the test above has covered this; only a head
            // can end early. Taking the smaller of have and at keeps the difference at 0 when the
            // next chunk starts beyond the bytes at hand.
            if (have - std::min(have, at) < kChunkHeaderSize) {
                if (m_headOnly && m_hasBin) {
                    break; // the chunks after the binary chunk are skipped unseen
                }
                fail("the head read (" + str(have) +
                     " bytes) ends before the chunk header at byte " + str(at));
            }
            const std::size_t chunkLength = readU32(data + at);
            const std::uint32_t chunkType = readU32(data + at + 4);
            const std::size_t body = at + kChunkHeaderSize;
            // Compared with what is left instead of added to body, so a huge length cannot
            // overflow. In a file of 1000 bytes with a chunk at byte 12, body is 20 and at most
            // 980 bytes are accepted.
            if (chunkLength > size - body) {
                fail("the chunk at byte " + str(at) + " says it holds " + str(chunkLength) +
                     " bytes, but only " + str(size - body) + " follow");
            }
            if (chunkLength % 4 != 0) {
                fail("the chunk at byte " + str(at) + " has a length of " + str(chunkLength) +
                     ", not a multiple of 4");
            }
            if (first) {
                if (chunkType != kChunkJson) {
                    fail("the first chunk is not a JSON chunk");
                }
                if (chunkLength == 0) {
                    fail("the JSON chunk is empty");
                }
                // The JSON must be at hand in full to be parsed. The binary chunk has no such
                // test, because the data of a head read arrives later, by ranges.
                if (chunkLength > have - body) {
                    fail("the head read (" + str(have) + " bytes) ends inside the JSON chunk");
                }
                m_jsonOffset = body;
                m_jsonLength = chunkLength;
            } else if (chunkType == kChunkBin) {
                // m_secondChunk holds only for the chunk right after the JSON: it is set from
                // first at the end of each pass, so it is true after chunk 0 and false after chunk
                // 1. A binary chunk in third place therefore fails, as does a repeated one.
                if (m_hasBin || !m_secondChunk) {
                    fail("the binary chunk at byte " + str(at) +
                         " is not the second chunk of the file");
                }
                m_hasBin = true;
                m_binOffset = body;
                m_binLength = chunkLength;
            } else if (chunkType == kChunkJson) {
                fail("the file has a second JSON chunk at byte " + str(at));
            }
            // Chunks of other types are skipped, as glTF asks.
            m_secondChunk = first;
            first = false;
            at = body + chunkLength;
            if (m_headOnly && m_hasBin) {
                break; // what follows the binary chunk was not read
            }
        }
        if (first) {
            fail("the file has no JSON chunk");
        }
        // Tested before parsing, because the parsed tree takes memory in proportion to the text.
        if (m_jsonLength > GlbReader::kMaxJsonBytes) {
            fail("the JSON chunk is " + str(m_jsonLength) + " bytes, more than the limit of " +
                 str(GlbReader::kMaxJsonBytes));
        }
        // The JSON chunk is padded with spaces; tolerate writers that pad with zeros.
        const char* text = reinterpret_cast<const char*>(data + m_jsonOffset);
        std::size_t textLength = m_jsonLength;
        while (textLength > 0 && (text[textLength - 1] == '\0' || text[textLength - 1] == ' ')) {
            --textLength;
        }
        // The parser's exception is caught here so that the message says the JSON is at fault;
        // left to guarded(), it would be reported as a general decoding error.
        try {
            m_json = Json::parse(text, text + textLength);
        } catch (const Json::exception& e) {
            fail(std::string("the JSON chunk is not valid JSON: ") + e.what());
        }
        requireObject(m_json, "the JSON chunk");
    }

    void checkAssetHeader() {
        const Json* asset = member(m_json, "asset");
        if (!asset || !asset->is_object()) {
            fail("the JSON has no \"asset\" object");
        }
        const std::string version = optionalString(*asset, "version", "asset");
        // Searching backwards from position 0 tests for a prefix only: 2.0 and 2.1 pass, while 2,
        // 1.0 and 12.0 fail.
        if (version.rfind("2.", 0) != 0) {
            fail("asset.version is \"" + version + "\"; only glTF 2.x can be read");
        }
        // Only an extension declared as required can stop the read. One that is merely used is
        // passed over, as glTF lets a reader do.
        if (const Json* required = optionalArray(m_json, "extensionsRequired", "the document")) {
            for (const Json& name : *required) {
                const std::string text = name.is_string() ? name.get<std::string>() : "";
                if (text != kUnlitExtension && text != kQuantizationExtension &&
                    text != kMeshoptExtension) {
                    fail("the bundle requires the extension " + name.dump() +
                         ", which flowlens does not support");
                }
            }
        }
    }

    std::size_t arraySize(const char* key) {
        // Counts entries without decoding them, for limits that are needed before the list itself
        // is read.
        const Json* list = optionalArray(m_json, key, "the document");
        return list ? list->size() : 0;
    }

    // Hands body each entry of a top-level list, a name for messages such as meshes[2], and the
    // index; an absent list counts as empty. Bodies that append one result per entry keep JSON
    // index and list position equal, which the index lookups depend on.
    template <class F> void forEach(const char* key, F&& body) {
        const Json* list = optionalArray(m_json, key, "the document");
        if (!list) {
            return;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string what = std::string(key) + "[" + str(i) + "]";
            body(requireObject((*list)[i], what), what, i);
        }
    }

    // ---- Buffers, views, accessors ----

    // Decoded data is bounded by the file, so that a small file cannot claim memory it does not
    // hold (meshopt packs well, but not beyond this): fallback buffers, and the views decoded
    // from a buffer that holds data of its own, together.
    void chargeDecodedBuffer(std::uint64_t length, const std::string& what) {
        // 64 times the file size plus 16 MiB: a file of 1 MiB may decode to 80 MiB in total. The
        // fixed part leaves room for very small bundles.
        const std::size_t limit = 64 * fileSize() + (std::size_t(16) << 20);
        // Testing the length by itself first keeps the sum from wrapping, as both terms are then
        // at most limit.
        if (length == 0 || length > limit || m_decodedBufferBytes + length > limit) {
            fail(what + ".byteLength " + std::to_string(length) +
                 " is more than a compressed bundle of " + str(fileSize()) +
                 " bytes can decode to");
        }
        m_decodedBufferBytes += static_cast<std::size_t>(length);
    }

    void readBuffers() {
        forEach("buffers", [&](const Json& buffer, const std::string& what, std::size_t i) {
            const bool fallback = isFallbackBuffer(buffer, what);
            // A fallback buffer may name a file with the uncompressed data for readers without
            // the extension; this one decodes, so it never reads it.
            if (member(buffer, "uri") && !fallback) {
                fail(what + " has a uri; a bundle keeps all its data in the GLB binary chunk");
            }
            const std::uint64_t length = requireUnsigned(buffer, "byteLength", what);
            if (fallback) {
                // Charged before the allocation below, so a claim beyond the limit fails without
                // any memory being taken.
                chargeDecodedBuffer(length, what);
                BufferRange range;
                range.length = static_cast<std::size_t>(length);
                range.fallback = true;
                // Not cleared: every view in it is decoded in full, and accessors lie in views;
                // only the alignment gaps between views stay unwritten, and nothing reads them.
                if (!m_headOnly) {
                    range.decoded = std::make_shared<ByteBuffer>(range.length);
                }
                m_buffers.push_back(std::move(range));
                return;
            }
            // glTF ties the binary chunk to the first buffer. Fallback buffers may stand at other
            // indices, so buffer 0 is the one place a view's file bytes can come from.
            if (i != 0) {
                fail(what + ": only buffer 0 may refer to the GLB binary chunk");
            }
            if (!m_hasBin) {
                fail(what + " refers to the GLB binary chunk, but the file has none");
            }
            // The chunk may be longer than the buffer, because GLB pads chunks to a multiple of 4:
            // a buffer of 1001 bytes sits in a chunk of 1004.
            if (length == 0 || length > m_binLength) {
                fail(what + ".byteLength " + std::to_string(length) +
                     " does not fit the binary chunk of " + str(m_binLength) + " bytes");
            }
            m_buffers.push_back({m_binOffset, static_cast<std::size_t>(length), false, nullptr});
        });
    }

    static bool isFallbackBuffer(const Json& buffer, const std::string& what) {
        const Json* extensions = member(buffer, "extensions");
        if (!extensions) {
            return false;
        }
        const Json* meshopt =
            member(requireObject(*extensions, what + ".extensions"), kMeshoptExtension);
        // The extension alone is not enough: without a fallback member, or with false, this is an
        // ordinary data buffer.
        return meshopt &&
               optionalBool(requireObject(*meshopt, what + ".extensions." + kMeshoptExtension),
                            "fallback", what);
    }

    void readBufferViews() {
        forEach("bufferViews", [&](const Json& view, const std::string& what, std::size_t) {
            const std::size_t buffer =
                requireIndex(view, "buffer", m_buffers.size(), what, "buffer");
            const std::uint64_t offset = optionalUnsigned(view, "byteOffset", what).value_or(0);
            const std::uint64_t length = requireUnsigned(view, "byteLength", what);
            const std::size_t bufferLength = m_buffers[buffer].length;
            // The length is compared with the room after offset, so their sum is never formed and
            // cannot overflow. In a buffer of 100 bytes, offset 60 with length 50 fails because 50
            // > 40.
            if (length == 0 || offset > bufferLength || length > bufferLength - offset) {
                fail(what + ": byteOffset " + std::to_string(offset) + " + byteLength " +
                     std::to_string(length) + " runs past the end of buffer " + str(buffer) + " (" +
                     str(bufferLength) + " bytes)");
            }
            BufferViewRange range;
            range.length = static_cast<std::size_t>(length);
            // Stays empty when the file gives none, which readAccessors() takes as tightly packed
            // elements and readImages() requires.
            if (auto stride = optionalUnsigned(view, "byteStride", what)) {
                if (*stride < 4 || *stride > 252 || *stride % 4 != 0) {
                    fail(what + ".byteStride " + std::to_string(*stride) +
                         " must be a multiple of 4 from 4 to 252");
                }
                range.stride = static_cast<std::size_t>(*stride);
            }
            const Json* compressed = nullptr;
            if (const Json* extensions = member(view, "extensions")) {
                compressed =
                    member(requireObject(*extensions, what + ".extensions"), kMeshoptExtension);
            }
            // For a compressed view checkMeshopt() replaces this with the place of its stream. The
            // step index is checked against the span, so it has to describe the bytes to fetch,
            // not the decoded ones.
            range.span = {offset, length};
            // Equals the view's JSON index, because each pass adds one entry to m_views and one to
            // m_deferred; the two lists must stay parallel.
            const std::size_t viewIndex = m_views.size();
            m_deferred.emplace_back();
            if (compressed) {
                const std::string eWhat = what + ".extensions." + kMeshoptExtension;
                std::size_t source = 0;
                Decode job = checkMeshopt(requireObject(*compressed, eWhat), eWhat, range.length,
                                          range.span, source);
                // Has to follow checkMeshopt(), which sets both source and the new span. The
                // stream's buffer is a different one from the view's whenever the view lies in a
                // fallback buffer.
                const std::uint64_t streamAt = m_buffers[source].fileOffset + range.span.offset;
                const auto stream = bytesAt(streamAt, range.span.length);
                // range.bytes stays null in this case, which is how readAccessors() and
                // readImages() recognise a view whose data is yet to come.
                if (!stream) {
                    // A time step's, in a head read: decoded when the step is read.
                    m_deferred[viewIndex] = DeferredView{range.span, streamAt, std::move(job)};
                } else {
                    // The decoded data goes to its place in the fallback buffer, or, where the
                    // view's buffer holds data of its own (uncompressed data for other readers)
                    // or the head read makes no fallback buffer, to a buffer of the view's own.
                    std::shared_ptr<ByteBuffer> target = m_buffers[buffer].decoded;
                    range.offset = static_cast<std::size_t>(offset);
                    if (!target) {
                        // A fallback buffer was charged in full by readBuffers(); charging its
                        // views again would count the same bytes twice.
                        if (!m_buffers[buffer].fallback) {
                            chargeDecodedBuffer(length, what);
                        }
                        target = std::make_shared<ByteBuffer>(range.length);
                        range.offset = 0;
                    }
                    // Shares ownership of the memory that the queued job writes to through a bare
                    // pointer, so it is still there when the job runs.
                    range.bytes = target;
                    queueDecode(std::move(job), target->data() + range.offset,
                                reinterpret_cast<const unsigned char*>(stream->first->data() +
                                                                       stream->second));
                }
            } else if (m_buffers[buffer].fallback) {
                fail(what + " lies in a meshopt fallback buffer but is not compressed, so it "
                            "has no data");
            } else {
                const std::uint64_t at = m_buffers[buffer].fileOffset + offset;
                if (const auto bytes = bytesAt(at, length)) {
                    range.bytes = bytes->first;
                    range.offset = bytes->second;
                    // Recorded offsets count from the start of m_bytes, so views served from
                    // another piece are left out. planReleases(), which reads them, runs only when
                    // the whole file is at hand.
                    if (range.bytes == m_bytes) {
                        m_plainRanges.emplace_back(range.offset, range.offset + range.length);
                    }
                } else {
                    m_deferred[viewIndex] = DeferredView{range.span, at, std::nullopt};
                }
            }
            m_views.push_back(range);
        });
    }

    // The bytes [fileOffset, fileOffset + length) of the file, if a piece at hand holds them:
    // the piece and the offset in it.
    std::optional<std::pair<SharedBytes, std::size_t>> bytesAt(std::uint64_t fileOffset,
                                                               std::uint64_t length) const {
        for (const FilePiece& piece : m_pieces) {
            // The range must lie in one piece; two pieces that meet inside it are not joined.
            // Subtracting instead of adding avoids wrapping. A piece at 1000 with 500 bytes holds
            // 300 bytes at 1200, since 200 <= 500 - 300, but not 301.
            if (fileOffset >= piece.offset && length <= piece.bytes->size() &&
                fileOffset - piece.offset <= piece.bytes->size() - length) {
                return std::make_pair(piece.bytes,
                                      static_cast<std::size_t>(fileOffset - piece.offset));
            }
        }
        return std::nullopt;
    }

    // Queues a checked decoding into `destination` (its place in the fallback buffer, or a
    // buffer of the view's own: no second copy) from the stream at `data`.
    void queueDecode(Decode job, std::byte* destination, const unsigned char* data) {
        if (job.filter != Filter::None && reinterpret_cast<std::uintptr_t>(destination) % 4 != 0) {
            // The filters read and write whole 16- and 32-bit values in place.
            fail(job.what + ": a filtered view must start at a multiple of 4 bytes");
        }
        job.destination = destination;
        job.data = data;
        m_decodes.push_back(std::move(job));
    }

    // Checks a meshopt-compressed view: its mode, filter and stream, which lies at `span` of
    // buffer `source`. A stream that is cut short or damaged is an error naming the view, when
    // it is decoded.
    Decode checkMeshopt(const Json& ext, const std::string& what, std::size_t targetLength,
                        ByteRange& span, std::size_t& source) {
        source = requireIndex(ext, "buffer", m_buffers.size(), what, "buffer");
        // A stream has to consist of bytes from the file, so the output of one decoding cannot
        // serve as the input of another.
        if (m_buffers[source].fallback) {
            fail(what + ".buffer " + str(source) + " is a fallback buffer, which holds no data");
        }
        const std::uint64_t offset = optionalUnsigned(ext, "byteOffset", what).value_or(0);
        const std::uint64_t length = requireUnsigned(ext, "byteLength", what);
        const std::uint64_t stride = requireUnsigned(ext, "byteStride", what);
        const std::uint64_t count = requireUnsigned(ext, "count", what);
        const std::string mode = optionalString(ext, "mode", what);
        const std::string filter = optionalString(ext, "filter", what);
        const std::size_t sourceLength = m_buffers[source].length;
        if (offset > sourceLength || length > sourceLength - offset) {
            fail(what + ": byteOffset " + std::to_string(offset) + " + byteLength " +
                 std::to_string(length) + " runs past the end of buffer " + str(source));
        }
        // The division comes first because count x stride could wrap in 64 bits and match by
        // accident. For a view of 1200 bytes and a stride of 12 the count must be 100: 101 fails
        // the division test and 99 the product.
        if (stride == 0 || stride > 256 || count == 0 ||
            count > targetLength / static_cast<std::size_t>(stride) ||
            count * stride != targetLength) {
            fail(what + ": count " + std::to_string(count) + " x byteStride " +
                 std::to_string(stride) + " must equal the view's byteLength " + str(targetLength));
        }
        const auto n = static_cast<std::size_t>(count);
        const auto size = static_cast<std::size_t>(stride);
        // Starts as unfiltered attributes without pointers. The filter and mode are settled below,
        // and the pointers once the place of the data is known.
        Decode job{nullptr,
                   n,
                   size,
                   nullptr,
                   static_cast<std::size_t>(length),
                   DecodeMode::Attributes,
                   Filter::None,
                   what};
        if (filter == "OCTAHEDRAL") {
            job.filter = Filter::Octahedral;
        } else if (filter == "QUATERNION") {
            job.filter = Filter::Quaternion;
        } else if (filter == "EXPONENTIAL") {
            job.filter = Filter::Exponential;
        } else if (!filter.empty() && filter != "NONE") {
            fail(what + ".filter \"" + filter +
                 "\" is not NONE, OCTAHEDRAL, QUATERNION or EXPONENTIAL");
        }
        if (job.filter != Filter::None && mode != "ATTRIBUTES") {
            fail(what + ".filter " + filter + " needs the mode ATTRIBUTES");
        }
        // The element widths these filters work on: four 8-bit or four 16-bit values for
        // octahedral vectors, four 16-bit values for quaternions. The exponential filter needs no
        // more than the multiple of 4 demanded for ATTRIBUTES.
        if ((job.filter == Filter::Octahedral && size != 4 && size != 8) ||
            (job.filter == Filter::Quaternion && size != 8)) {
            fail(what + ".byteStride " + std::to_string(stride) + " does not suit the filter " +
                 filter + (job.filter == Filter::Octahedral ? " (4 or 8)" : " (8)"));
        }
        if (mode == "ATTRIBUTES") {
            if (size % 4 != 0) {
                fail(what + ".byteStride " + std::to_string(stride) +
                     " must be a multiple of 4 for ATTRIBUTES");
            }
        } else if (mode == "TRIANGLES" || mode == "INDICES") {
            // For indices the stride is the width of one decoded index, 16 or 32 bits.
            if (size != 2 && size != 4) {
                fail(what + ".byteStride must be 2 or 4 for indices");
            }
            // The count is in indices, not triangles: 100 triangles need a count of 300.
            if (mode == "TRIANGLES" && n % 3 != 0) {
                fail(what + ".count must be a multiple of 3 for TRIANGLES");
            }
            job.mode = mode == "TRIANGLES" ? DecodeMode::Triangles : DecodeMode::Indices;
        } else {
            fail(what + ".mode \"" + mode + "\" is not ATTRIBUTES, TRIANGLES or INDICES");
        }
        // Set after all checks have passed. The caller derives the stream's file offset from it
        // and keeps it as the span of the view.
        span = {offset, length};
        return job;
    }

    // Which pages of the file each compressed stream may give back once decoded: the whole
    // pages inside its stream that no plain view and no other stream touches (a file may share
    // bytes between them; those pages stay).
    void planReleases() {
        constexpr std::size_t kPage = 4096;
        // Offsets are turned into addresses through base and back again, as the buffer is only
        // known to be aligned to 16 bytes and need not begin on a page boundary.
        const auto base = reinterpret_cast<std::uintptr_t>(m_bytes->data());
        std::vector<std::pair<std::size_t, std::size_t>> kept = m_plainRanges;
        for (const Decode& job : m_decodes) {
            // Releases are planned for whole files only, so each stream lies in m_bytes and this
            // difference is its file offset.
            const auto from =
                static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(job.data) - base);
            kept.emplace_back(from, from + job.length);
        }
        // Sorted by start so that the loop below can push start forward through the overlaps in
        // one pass, and so that equal ranges stand side by side for the check at the end.
        std::sort(kept.begin(), kept.end());
        for (Decode& job : m_decodes) {
            const auto from =
                static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(job.data) - base);
            // Ranges are rounded inwards, since a page that is only partly the stream's holds
            // other bytes too. With the buffer on a page boundary, a stream at [5000, 20000)
            // leaves start 8192 and end 16384.
            const std::size_t to = from + job.length;
            // Page boundaries counted in the address space, where pages are.
            std::size_t start = (base + from + kPage - 1) / kPage * kPage - base;
            const std::size_t end = (base + to) / kPage * kPage - base;
            for (const auto& [a, b] : kept) {
                if (a == from && b == to) {
                    continue; // this stream itself (once; another with the same range is kept)
                }
                if (b <= start || a >= end) {
                    continue;
                }
                // Another use overlaps: release only what lies before it.
                const std::size_t cut = (base + a) / kPage * kPage - base;
                // An overlap splits the stream. Within [8192, 16384) a view at [10000, 10100)
                // gives a cut of 8192, so nothing is released before it; start then moves to
                // 12288, and [12288, 16384) is released after the loop.
                if (cut > start) {
                    job.release.emplace_back(start, cut);
                }
                start = std::max(start, (base + b + kPage - 1) / kPage * kPage - base);
            }
            // False when the stream covers no whole page, or when overlaps have pushed start up to
            // its end.
            if (end > start) {
                job.release.emplace_back(start, end);
            }
        }
        // Two streams over exactly the same bytes: neither gives its pages back.
        for (std::size_t i = 1; i < kept.size(); ++i) {
            // The loop above skips each entry equal to the stream's own range, so a twin is not
            // noticed there. Sorting has put twins next to each other; a plain view with the same
            // range counts as one too.
            if (kept[i] == kept[i - 1]) {
                for (Decode& job : m_decodes) {
                    const auto from =
                        static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(job.data) - base);
                    if (from == kept[i].first && from + job.length == kept[i].second) {
                        job.release.clear();
                    }
                }
            }
        }
    }

    // The decoded stream's pages of the file handed back to the system: the file's bytes there
    // read as zeros from now on, and nothing reads them again.
    void releasePages(const Decode& job) const {
        // The ranges are whole pages of the address space, as madvise() needs. Its result is
        // ignored because a refusal only means that the memory stays in use. With FileBytes::Kept
        // the list is empty and nothing is touched.
        auto* file = const_cast<std::byte*>(m_bytes->data());
        for (const auto& [from, to] : job.release) {
            (void)::madvise(file + from, to - from, MADV_DONTNEED);
        }
    }

    // Decodes the queued views, on a few threads when there are several and their places in
    // the fallback buffers do not overlap (each view's decoding is independent); the first
    // damaged one in file order is the error.
    void runDecodes() {
        // Emptying the member keeps finish() from decoding the same views a second time.
        std::vector<Decode> jobs = std::move(m_decodes);
        m_decodes.clear();
        // Each job's slot is written by the one thread that took the job and read after all
        // threads have been joined, so the slots need no lock.
        std::vector<int> status(jobs.size(), 0);
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> places; // [start, end)
        for (const Decode& job : jobs) {
            const auto start = reinterpret_cast<std::uintptr_t>(job.destination);
            places.emplace_back(start, start + job.count * job.stride);
        }
        std::sort(places.begin(), places.end());
        bool apart = true;
        for (std::size_t i = 1; i < places.size(); ++i) {
            // Sorted by start, neighbours are enough to compare. Places that merely touch, such as
            // [0, 1200) and [1200, 2400), count as apart; a real overlap makes everything run on
            // one thread, so two threads never write the same bytes.
            apart = apart && places[i - 1].second <= places[i].first;
        }
        // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of
        // 1. Without jobs the result is 0, no worker starts, and the call to work() below returns
        // at once.
        const std::size_t threads =
            apart ? std::min<std::size_t>(
                        {jobs.size(), std::max(1u, std::thread::hardware_concurrency()), 8})
                  : 1;
        // Streams whose file pages are given back (FileBytes::Consumed) are decoded a few at a
        // time, so that the streams in flight add little to the decoded data: at most a 24th of
        // it (half a byte of every 12 a point takes), one stream always.
        std::size_t decodedBytes = 0;
        for (const Decode& job : jobs) {
            decodedBytes += job.count * job.stride;
        }
        // Counted in compressed bytes: with 24,000,000 decoded bytes, streams of up to 1,000,000
        // bytes may be in work together. Otherwise the limit is so large that it never holds a job
        // back.
        const std::size_t budget = m_use == FileBytes::Consumed
                                       ? decodedBytes / 24
                                       : std::numeric_limits<std::size_t>::max();
        std::mutex mutex;
        std::condition_variable freed;
        std::size_t next = 0;
        std::size_t inFlight = 0;
        // Run by the workers and by this thread alike: a job is claimed under the lock and decoded
        // outside it, so claiming is serial and decoding parallel.
        const auto work = [&] {
            for (;;) {
                std::size_t i = 0;
                {
                    std::unique_lock lock(mutex);
                    // A thread goes on when no job is left, when the next job fits the budget, or
                    // when nothing is in flight. The last case lets a stream larger than the whole
                    // budget run by itself; without it the threads would wait forever.
                    freed.wait(lock, [&] {
                        return next >= jobs.size() || inFlight == 0 ||
                               inFlight + jobs[next].length <= budget;
                    });
                    if (next >= jobs.size()) {
                        return;
                    }
                    i = next++;
                    inFlight += jobs[i].length;
                }
                status[i] = decode(jobs[i]);
                // A failed stream keeps its pages, and the pages of a good one are given back
                // before its bytes leave the budget, so the limit reflects memory that has really
                // been returned.
                if (status[i] == 0) {
                    releasePages(jobs[i]);
                }
                {
                    const std::lock_guard lock(mutex);
                    inFlight -= jobs[i].length;
                }
                // All waiting threads are woken, not one, because several jobs may fit now, and
                // because threads waiting when the last job was claimed must wake up to return.
                freed.notify_all();
            }
        };
        std::vector<std::thread> workers;
        // Starts at 1 because the calling thread takes part as well.
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // no more threads to be had (or none at all): this one does the rest
            }
        }
        work();
        for (std::thread& worker : workers) {
            worker.join();
        }
        // Raised only after the joins: throwing earlier would destroy running threads, which ends
        // the program. Going by index reports the same view however the threads were scheduled.
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (status[i] != 0) {
                failDamaged(jobs[i], status[i]);
            }
        }
    }

    void readAccessors() {
        forEach("accessors", [&](const Json& accessor, const std::string& what, std::size_t) {
            if (member(accessor, "sparse")) {
                fail(what + " is sparse; sparse accessors are not supported in a bundle");
            }
            if (!member(accessor, "bufferView")) {
                fail(what + " has no bufferView; accessors without data are not supported");
            }
            const std::size_t viewIndex =
                requireIndex(accessor, "bufferView", m_views.size(), what, "bufferView");
            const BufferViewRange& view = m_views[viewIndex];
            const std::uint64_t code = requireUnsigned(accessor, "componentType", what);
            const auto componentType = componentTypeFromCode(code);
            if (!componentType) {
                fail(what + ".componentType " + std::to_string(code) +
                     " is not a glTF component type");
            }
            const std::string typeName = optionalString(accessor, "type", what);
            const auto elementType = parseElementType(typeName);
            if (!elementType) {
                fail(what + ".type \"" + typeName + "\" is not a glTF accessor type");
            }
            const std::uint64_t count = requireUnsigned(accessor, "count", what);
            if (count == 0) {
                fail(what + ".count must be at least 1");
            }
            const bool normalized = optionalBool(accessor, "normalized", what);
            // glTF normalises 8- and 16-bit integers only.
            if (normalized && (*componentType == ComponentType::Float ||
                               *componentType == ComponentType::UnsignedInt)) {
                fail(what + " is normalized with a component type that cannot be");
            }
            const std::size_t compSize = componentSize(*componentType);
            const bool matrix = *elementType == ElementType::Mat2 ||
                                *elementType == ElementType::Mat3 ||
                                *elementType == ElementType::Mat4;
            // glTF pads the columns of such matrices to 4 bytes, so a MAT2 of bytes takes 8 bytes
            // and not 4; the element size computed below has no padding.
            if (matrix && compSize < 4) {
                fail(what + ": matrices of 8- or 16-bit components are not supported");
            }
            const std::uint64_t offset = optionalUnsigned(accessor, "byteOffset", what).value_or(0);
            const std::size_t elementSize = compSize * componentCount(*elementType);
            // Without a stated stride the elements follow each other directly: 12 bytes apart for
            // a VEC3 of floats.
            const std::size_t stride = view.stride.value_or(elementSize);
            if (stride < elementSize) {
                fail(what + ": bufferView " + str(viewIndex) + " has a byteStride of " +
                     str(stride) + ", smaller than an element (" + str(elementSize) + " bytes)");
            }
            // The last element needs its own size, not a full stride. In a view of 1200 bytes with
            // offset 0, size and stride 12, the bound is (1200 - 12) / 12 = 99 steps, so 100
            // elements fit and 101 do not. The tests before it keep the subtractions from
            // wrapping.
            if (offset > view.length || elementSize > view.length - offset ||
                (count - 1) > (view.length - offset - elementSize) / stride) {
                fail(what + ": " + std::to_string(count) + " elements of " + str(elementSize) +
                     " bytes, " + str(stride) + " bytes apart from byteOffset " +
                     std::to_string(offset) + ", run past the end of bufferView " + str(viewIndex) +
                     " (" + str(view.length) + " bytes)");
            }
            // Buffer storage starts at a multiple of 16, so an aligned offset gives an aligned
            // address. A deferred view still has offset 0, so only the place within the view is
            // tested here; decodeStep() tests the final one.
            if ((view.offset + offset) % compSize != 0 || stride % compSize != 0) {
                fail(what + " is not aligned to its component size (" + str(compSize) + " bytes)");
            }
            // Both lists grow by one per accessor, also for deferred ones, and so stay parallel to
            // m_doc.accessors; step decoding and the check of the step index look accessors up in
            // them.
            m_accessorViews.push_back(viewIndex);
            m_accessorOffsets.push_back(static_cast<std::size_t>(offset));
            if (!view.bytes) {
                // A time step's data, read later: its layout now, its elements once read.
                AccessorView deferred = AccessorView::unbound(
                    static_cast<std::size_t>(count), stride, *componentType, *elementType,
                    normalized ? Normalization::Normalized : Normalization::Raw);
                readStatedBounds(accessor, what, deferred);
                m_doc.accessors.push_back(std::move(deferred));
                return;
            }
            // The accessor shares ownership of the view's buffer, so its elements stay valid after
            // the decoder is gone.
            auto created = AccessorView::create(
                view.bytes, view.offset + static_cast<std::size_t>(offset),
                static_cast<std::size_t>(count), stride, *componentType, *elementType,
                normalized ? Normalization::Normalized : Normalization::Raw);
            if (!created) {
                fail(what + ": " + created.error());
            }
            readStatedBounds(accessor, what, created.value());
            m_doc.accessors.push_back(std::move(created).value());
        });
    }

    // "min" and "max": both or neither, one finite number per component, min <= max. Kept so
    // that the loader takes a mesh's bounds from them instead of a pass over every point.
    void readStatedBounds(const Json& accessor, const std::string& what, AccessorView& view) {
        const Json* min = optionalArray(accessor, "min", what);
        const Json* max = optionalArray(accessor, "max", what);
        if (!min && !max) {
            return;
        }
        // A VEC3 accessor needs three numbers in each list, a SCALAR one.
        const std::size_t n = view.componentCount();
        if (!min || !max || min->size() != n || max->size() != n) {
            fail(what + ": \"min\" and \"max\" must both be given, with " + str(n) +
                 " numbers each");
        }
        std::vector<float> lo(n), hi(n);
        for (std::size_t c = 0; c < n; ++c) {
            lo[c] = toFloatAt((*min)[c], what, "min", c);
            hi[c] = toFloatAt((*max)[c], what, "max", c);
            if (lo[c] > hi[c]) {
                fail(what + ": min[" + str(c) + "] is greater than max[" + str(c) + "]");
            }
        }
        // Kept as the file states them, in glTF axes; the mirror to engine axes is not applied
        // here.
        view.setStatedBounds(std::move(lo), std::move(hi));
    }

    // ---- Images, textures, materials ----

    void readImages() {
        forEach("images", [&](const Json& image, const std::string& what, std::size_t) {
            if (member(image, "uri")) {
                fail(what + " has a uri; a bundle embeds its images through a bufferView");
            }
            const std::size_t viewIndex =
                requireIndex(image, "bufferView", m_views.size(), what, "bufferView");
            const std::string mimeType = optionalString(image, "mimeType", what);
            if (mimeType != "image/png" && mimeType != "image/jpeg") {
                fail(what + ".mimeType must be \"image/png\" or \"image/jpeg\"");
            }
            // An image is one unbroken run of encoded bytes, to which a distance between elements
            // cannot apply.
            if (m_views[viewIndex].stride) {
                fail(what + ": bufferView " + str(viewIndex) +
                     " of an image must not have a stride");
            }
            // Unlike accessors, images cannot be bound later with a time step, so a head read must
            // have brought their bytes along. In a whole read this does not occur.
            if (!m_views[viewIndex].bytes) {
                fail(what + ": bufferView " + str(viewIndex) +
                     " lies in no range read with the head (the common ranges)");
            }
            Image out;
            out.name = optionalString(image, "name", what);
            out.mimeType = mimeType;
            // Refers to the bytes in the shared buffer without copying or decoding the picture.
            out.data = ByteView{m_views[viewIndex].bytes, m_views[viewIndex].offset,
                                m_views[viewIndex].length};
            m_doc.images.push_back(std::move(out));
        });
    }

    void readTextures() {
        forEach("textures", [&](const Json& texture, const std::string& what, std::size_t) {
            Texture out;
            out.name = optionalString(texture, "name", what);
            // May be absent, as glTF allows a texture without a source. The limit is the decoded
            // image list, so readImages() has to come first.
            out.image = optionalIndex(texture, "source", m_doc.images.size(), what, "image");
            m_doc.textures.push_back(std::move(out));
        });
    }

    glm::vec4 colorValue(const Json& value, const std::string& what) {
        if (!value.is_array() || (value.size() != 3 && value.size() != 4)) {
            fail(what + " must be an array of 3 or 4 numbers");
        }
        // Starting from ones gives a colour of three numbers an alpha of 1: [0.2, 0.4, 0.6]
        // becomes (0.2, 0.4, 0.6, 1).
        glm::vec4 c(1.0f);
        for (std::size_t i = 0; i < value.size(); ++i) {
            c[static_cast<glm::length_t>(i)] = toFloatAt(value[i], what, nullptr, i);
        }
        return c;
    }

    void readMaterials() {
        forEach("materials", [&](const Json& material, const std::string& what, std::size_t) {
            Material out;
            out.name = optionalString(material, "name", what);
            if (const Json* pbr = member(material, "pbrMetallicRoughness")) {
                const std::string pbrWhat = what + ".pbrMetallicRoughness";
                requireObject(*pbr, pbrWhat);
                std::array<float, 4> base{};
                // Without the member the material keeps its own default colour; the zeros in base
                // are not used then.
                if (optionalNumbers(*pbr, "baseColorFactor", pbrWhat, base)) {
                    out.baseColor = {base[0], base[1], base[2], base[3]};
                }
                if (const Json* texture = member(*pbr, "baseColorTexture")) {
                    out.baseColorTexture = requireIndex(
                        requireObject(*texture, pbrWhat + ".baseColorTexture"), "index",
                        m_doc.textures.size(), pbrWhat + ".baseColorTexture", "texture");
                }
            }
            if (const Json* extensions = member(material, "extensions")) {
                // The mere presence of the extension switches the lighting off; its contents are
                // not looked at.
                if (member(requireObject(*extensions, what + ".extensions"), kUnlitExtension)) {
                    out.lighting = Lighting::Unlit;
                }
            }
            // The shader name, floats and colours go beyond what glTF describes, so they come from
            // the extras. A material written by another tool has none and keeps the defaults.
            if (const Json* ours = flowlensExtras(material, what)) {
                const std::string oursWhat = what + ".extras." + kExtrasKey;
                out.shader = optionalString(*ours, "shader", oursWhat);
                if (const Json* floats = member(*ours, "floats")) {
                    out.floats = floatMap(*floats, oursWhat + ".floats");
                }
                if (const Json* colors = member(*ours, "colors")) {
                    requireObject(*colors, oursWhat + ".colors");
                    for (auto it = colors->begin(); it != colors->end(); ++it) {
                        out.colors[it.key()] =
                            colorValue(it.value(), oursWhat + ".colors." + it.key());
                    }
                }
            }
            m_doc.materials.push_back(std::move(out));
        });
    }

    // ---- Meshes ----

    void checkAttribute(const std::string& name, const AccessorView& view,
                        const std::string& what) {
        // Looks at layout only, never at elements, so it works for deferred accessors as well.
        // Names outside the branches below, such as custom ones, are accepted with any type.
        const ElementType type = view.elementType();
        const ComponentType component = view.componentType();
        const bool normalized = view.normalization() == Normalization::Normalized;
        // The types glTF and KHR_mesh_quantization allow: floats, 8- and 16-bit integers
        // (normalised or not) for positions and texture coordinates, normalised signed ones for
        // normals and tangents.
        const bool isFloat = component == ComponentType::Float;
        const bool small =
            component == ComponentType::Byte || component == ComponentType::UnsignedByte ||
            component == ComponentType::Short || component == ComponentType::UnsignedShort;
        // Normals and tangents have components from -1 to 1, which rules out unsigned integers and
        // integers that are not scaled to that range.
        const bool signedNormalized =
            normalized && (component == ComponentType::Byte || component == ComponentType::Short);
        if (name == "POSITION") {
            if (type != ElementType::Vec3 || (!isFloat && !small)) {
                fail(what + ": POSITION must be a VEC3 accessor of FLOAT, BYTE, UNSIGNED_BYTE, "
                            "SHORT or UNSIGNED_SHORT");
            }
        } else if (name == "NORMAL" || name == "TANGENT") {
            const ElementType wanted = name == "NORMAL" ? ElementType::Vec3 : ElementType::Vec4;
            if (type != wanted || (!isFloat && !signedNormalized)) {
                fail(what + ": " + name + " must be a " + elementTypeName(wanted) +
                     " accessor of FLOAT or normalized BYTE or SHORT");
            }
        } else if (name.rfind("TEXCOORD_", 0) == 0) {
            if (type != ElementType::Vec2 || (!isFloat && !small)) {
                fail(what + ": " + name +
                     " must be a VEC2 accessor of FLOAT, BYTE, UNSIGNED_BYTE, SHORT or "
                     "UNSIGNED_SHORT");
            }
        } else if (name.rfind("COLOR_", 0) == 0) {
            const bool okType = type == ElementType::Vec3 || type == ElementType::Vec4;
            const bool okComponent = component == ComponentType::Float ||
                                     (normalized && (component == ComponentType::UnsignedByte ||
                                                     component == ComponentType::UnsignedShort));
            if (!okType || !okComponent) {
                fail(what + ": " + name +
                     " must be a VEC3 or VEC4 accessor of FLOAT or normalized UNSIGNED_BYTE or "
                     "UNSIGNED_SHORT");
            }
        }
    }

    // A pair of finite 32-bit numbers, the low one first.
    std::array<float, 2> rangeValue(const Json& value, const std::string& what) {
        if (!value.is_array() || value.size() != 2) {
            fail(what + " must be two numbers, the low one first");
        }
        const std::array<float, 2> range{toFloat(value[0], what + "[0]"),
                                         toFloat(value[1], what + "[1]")};
        // Two equal numbers are allowed, for a field with one value throughout.
        if (!(range[0] <= range[1])) {
            fail(what + " must be two numbers, the low one first");
        }
        return range;
    }

    void readFieldRanges(const Json& ours, const std::string& what, Primitive& out) {
        const Json* ranges = optionalArray(ours, "fieldRanges", what);
        if (!ranges) {
            return;
        }
        for (std::size_t k = 0; k < ranges->size(); ++k) {
            // The order is kept, and entry k is named by its position in messages.
            out.fieldRanges.push_back(
                rangeValue((*ranges)[k], what + ".fieldRanges[" + str(k) + "]"));
        }
    }

    void readMeshes() {
        forEach("meshes", [&](const Json& mesh, const std::string& what, std::size_t) {
            Mesh out;
            out.name = optionalString(mesh, "name", what);
            if (const Json* ours = flowlensExtras(mesh, what)) {
                out.pointLevels = optionalBool(*ours, "pointLevels", what + ".extras.flowlens");
            }
            const Json* primitives = optionalArray(mesh, "primitives", what);
            if (!primitives || primitives->empty()) {
                fail(what + " has no primitives");
            }
            for (std::size_t p = 0; p < primitives->size(); ++p) {
                const std::string pWhat = what + ".primitives[" + str(p) + "]";
                const Json& primitive = requireObject((*primitives)[p], pWhat);
                Primitive prim;
                // 4 is what glTF prescribes for a missing mode: triangles. A point dataset
                // therefore has to state its mode.
                const std::uint64_t mode = optionalUnsigned(primitive, "mode", pWhat).value_or(4);
                if (mode > 6) {
                    fail(pWhat + ".mode " + std::to_string(mode) + " is not a glTF primitive mode");
                }
                // glTF numbers the modes 0 to 6. The cast relies on PrimitiveMode using the same
                // numbers.
                prim.mode = static_cast<PrimitiveMode>(mode);
                const Json* attributes = member(primitive, "attributes");
                if (!attributes || !attributes->is_object() || attributes->empty()) {
                    fail(pWhat + " has no attributes");
                }
                std::optional<std::size_t> count;
                // The JSON library keeps object members sorted by key, so the attributes come out
                // in name order rather than in the order of the file.
                for (auto it = attributes->begin(); it != attributes->end(); ++it) {
                    const std::string aWhat = pWhat + ".attributes." + it.key();
                    if (!it.value().is_number_unsigned()) {
                        fail(aWhat + " must be an accessor index");
                    }
                    const std::size_t index = checkIndex(it.value().get<std::uint64_t>(),
                                                         m_doc.accessors.size(), aWhat, "accessor");
                    const AccessorView& view = m_doc.accessors[index];
                    checkAttribute(it.key(), view, aWhat);
                    // Comparing each count with the one before is enough to make them all equal,
                    // so any attribute's count is the number of vertices.
                    if (count && *count != view.count()) {
                        fail(pWhat + ": its attributes have different counts (" + str(*count) +
                             " and " + str(view.count()) + " for " + it.key() + ")");
                    }
                    count = view.count();
                    prim.attributes.push_back({it.key(), index});
                }
                prim.indices =
                    optionalIndex(primitive, "indices", m_doc.accessors.size(), pWhat, "accessor");
                if (prim.indices) {
                    const AccessorView& view = m_doc.accessors[*prim.indices];
                    // Ruling out floats, signed types and normalised values leaves unsigned
                    // integers of 8, 16 or 32 bits, the types glTF allows for indices.
                    if (view.elementType() != ElementType::Scalar ||
                        view.componentType() == ComponentType::Float ||
                        view.componentType() == ComponentType::Byte ||
                        view.componentType() == ComponentType::Short ||
                        view.normalization() == Normalization::Normalized) {
                        fail(pWhat + ".indices must be an unsigned integer SCALAR accessor");
                    }
                }
                prim.material =
                    optionalIndex(primitive, "material", m_doc.materials.size(), pWhat, "material");
                if (const Json* ours = flowlensExtras(primitive, pWhat)) {
                    readFieldRanges(*ours, pWhat + ".extras." + kExtrasKey, prim);
                }
                out.primitives.push_back(std::move(prim));
            }
            m_doc.meshes.push_back(std::move(out));
        });
    }

    // ---- Animations ----

    // An accessor whose elements the reader reads itself (animation keys): in a head read, it
    // must lie in the common ranges.
    const AccessorView& requireBound(std::size_t accessorIndex, const std::string& what) const {
        const AccessorView& view = m_doc.accessors[accessorIndex];
        // An unbound accessor has a layout but no bytes, and the caller is about to read elements.
        // In a whole read all accessors are bound.
        if (!view.bound()) {
            fail(what + ": accessor " + str(accessorIndex) +
                 " lies in no range read with the head (the common ranges)");
        }
        return view;
    }

    std::vector<float> decodeTimes(std::size_t accessorIndex, const std::string& what) {
        const AccessorView& view = requireBound(accessorIndex, what);
        if (view.elementType() != ElementType::Scalar ||
            view.componentType() != ComponentType::Float) {
            fail(what + ": the input must be a FLOAT SCALAR accessor");
        }
        // Charged before the vector is allocated, so that a refused request costs no memory.
        chargeDecoded(view.count(), what);
        std::vector<float> times(view.count());
        for (std::size_t i = 0; i < view.count(); ++i) {
            times[i] = view.component(i, 0);
            if (!std::isfinite(times[i]) || times[i] < 0.0f) {
                fail(what + ": key time " + str(i) + " is negative or not a finite number");
            }
            // Equal neighbours pass, so two keys may share a time; only a step backwards fails.
            if (i > 0 && times[i] < times[i - 1]) {
                fail(what + ": key times must not decrease (key " + str(i) + ")");
            }
        }
        return times;
    }

    // Keeps the decoded animation data within a few times the file size, so that many channels
    // sharing one large accessor cannot make the reader allocate without bound.
    void chargeDecoded(std::size_t floats, const std::string& what) {
        // Four times the file size plus 1 MiB: a file of 1 MiB may hold keys that take 5 MiB when
        // decoded.
        const std::size_t budget = 4 * fileSize() + (std::size_t(1) << 20);
        // Every element counts as a full vec4 of 16 bytes, also a key time that needs only 4, so
        // 1000 keys with one value each are charged 32,000 bytes.
        const std::size_t bytes = floats * sizeof(glm::vec4);
        // m_decodedBytes never exceeds the budget, so the subtraction cannot wrap, whereas adding
        // to it might.
        if (bytes > budget - m_decodedBytes) {
            fail(what + ": the animation keys of the bundle exceed " + str(budget) +
                 " decoded bytes");
        }
        m_decodedBytes += bytes;
    }

    void readAnimations() {
        forEach("animations", [&](const Json& animation, const std::string& what, std::size_t) {
            Animation out;
            out.name = optionalString(animation, "name", what);
            const Json* samplers = optionalArray(animation, "samplers", what);
            const Json* channels = optionalArray(animation, "channels", what);
            if (!samplers || !channels) {
                fail(what + " needs both samplers and channels");
            }
            // Samplers are decoded through the channels that use them. Two channels with the same
            // sampler each get a copy and are charged for it, and an unused sampler is not
            // decoded.
            for (std::size_t c = 0; c < channels->size(); ++c) {
                const std::string cWhat = what + ".channels[" + str(c) + "]";
                const Json& channel = requireObject((*channels)[c], cWhat);
                const std::size_t samplerIndex =
                    requireIndex(channel, "sampler", samplers->size(), cWhat, "sampler");
                const Json* target = member(channel, "target");
                if (!target) {
                    fail(cWhat + " has no target");
                }
                const std::string tWhat = cWhat + ".target";
                requireObject(*target, tWhat);
                const std::string path = optionalString(*target, "path", tWhat);
                AnimationChannel decoded;
                if (path == "translation") {
                    decoded.path = AnimationPath::Translation;
                } else if (path == "rotation") {
                    decoded.path = AnimationPath::Rotation;
                } else if (path == "scale") {
                    decoded.path = AnimationPath::Scale;
                } else if (path == "weights") {
                    continue; // morph weights have no meaning for point datasets
                } else {
                    failWith(cWhat, ".target.path \"", path, "\" is not a glTF animation path");
                }
                // Checked against m_nodeCount because the nodes themselves are read after the
                // animations.
                auto node = optionalIndex(*target, "node", m_nodeCount, tWhat, "node");
                if (!node) {
                    continue; // glTF allows channels without a node; they animate nothing
                }
                decoded.node = *node;
                const std::string sWhat = what + ".samplers[" + str(samplerIndex) + "]";
                // decoded.path has to be set before this call, as it decides the element type
                // expected and the change of axes.
                decodeSampler(requireObject((*samplers)[samplerIndex], sWhat), sWhat, decoded);
                out.channels.push_back(std::move(decoded));
            }
            m_doc.animations.push_back(std::move(out));
        });
    }

    void decodeSampler(const Json& sampler, const std::string& what, AnimationChannel& channel) {
        // LINEAR is glTF's default. Presence is tested separately, so that a name that is given
        // but unknown fails instead of counting as the default.
        const std::string interpolation = member(sampler, "interpolation")
                                              ? optionalString(sampler, "interpolation", what)
                                              : std::string("LINEAR");
        if (interpolation == "LINEAR") {
            channel.interpolation = Interpolation::Linear;
        } else if (interpolation == "STEP") {
            channel.interpolation = Interpolation::Step;
        } else if (interpolation == "CUBICSPLINE") {
            channel.interpolation = Interpolation::CubicSpline;
        } else {
            fail(what + ".interpolation \"" + interpolation + "\" is not a glTF interpolation");
        }
        const std::size_t input =
            requireIndex(sampler, "input", m_doc.accessors.size(), what, "accessor");
        const std::size_t output =
            requireIndex(sampler, "output", m_doc.accessors.size(), what, "accessor");
        channel.times = decodeTimes(input, what);

        const AccessorView& view = requireBound(output, what);
        const bool rotation = channel.path == AnimationPath::Rotation;
        const ElementType wanted = rotation ? ElementType::Vec4 : ElementType::Vec3;
        // Rotations may be stored as normalised integers, because their components lie between -1
        // and 1; translations and scales are accepted as floats only.
        const bool floatOrNormalized =
            view.componentType() == ComponentType::Float ||
            (rotation && view.normalization() == Normalization::Normalized);
        if (view.elementType() != wanted || !floatOrNormalized) {
            fail(what + ": the output of a " + (rotation ? "rotation" : "translation or scale") +
                 " channel must be a " + (rotation ? "VEC4 FLOAT or normalized" : "VEC3 FLOAT") +
                 " accessor");
        }
        // CUBICSPLINE stores an incoming tangent, the value and an outgoing tangent for each key,
        // so 10 key times go with 30 output values.
        const std::size_t perKey = channel.interpolation == Interpolation::CubicSpline ? 3 : 1;
        if (view.count() != channel.times.size() * perKey) {
            fail(what + ": the output has " + str(view.count()) + " values for " +
                 str(channel.times.size()) + " key times");
        }
        chargeDecoded(view.count(), what);
        channel.values.reserve(view.count());
        for (std::size_t i = 0; i < view.count(); ++i) {
            glm::vec4 v = view.vec4(i, 0.0f);
            // All four components are tested before the change of axes, so no NaN or infinity gets
            // into the channel's values.
            for (glm::length_t k = 0; k < 4; ++k) {
                if (!std::isfinite(v[k])) {
                    fail(what + ": output value " + str(i) + " is not a finite number");
                }
            }
            // Spline tangents pass through the same conversion as values. That is right because
            // the mirror only flips signs, which holds for differences as much as for positions.
            switch (channel.path) {
            case AnimationPath::Translation: {
                const glm::vec3 p = gltfToEnginePosition(glm::vec3(v));
                v = glm::vec4(p, 0.0f);
                break;
            }
            case AnimationPath::Rotation: {
                // The quaternion constructor takes w first while glTF stores x, y, z, w; the next
                // line goes back to the order of the file.
                const glm::quat q = gltfToEngineRotation(glm::quat(v.w, v.x, v.y, v.z));
                v = glm::vec4(q.x, q.y, q.z, q.w);
                break;
            }
            case AnimationPath::Scale:
                v = glm::vec4(gltfToEngineScale(glm::vec3(v)), 0.0f);
                break;
            }
            channel.values.push_back(v);
        }
    }

    // ---- Nodes and the tree ----

    void readComponents(const Json& node, const std::string& what, Node& out) {
        const Json* ours = flowlensExtras(node, what);
        // Nodes without flowlens data are plain glTF nodes and keep an empty component list.
        if (!ours) {
            return;
        }
        const std::string oursWhat = what + ".extras." + kExtrasKey;
        if (const Json* fields = optionalArray(*ours, "fields", oursWhat)) {
            for (std::size_t k = 0; k < fields->size(); ++k) {
                const std::string fWhat = oursWhat + ".fields[" + str(k) + "]";
                const Json& field = requireObject((*fields)[k], fWhat);
                FieldInfo info;
                info.name = optionalString(field, "name", fWhat);
                info.unit = optionalString(field, "unit", fWhat);
                if (const Json* range = member(field, "range")) {
                    info.range = rangeValue(*range, fWhat + ".range");
                }
                out.fields.push_back(std::move(info));
            }
        }
        if (const Json* time = member(*ours, "time")) {
            // Kept as a double, unlike the other numbers here, which become floats, so large times
            // keep their fine steps.
            if (!time->is_number() || !std::isfinite(time->get<double>())) {
                fail(oursWhat + ".time must be a finite number of seconds, not " + time->dump());
            }
            out.time = time->get<double>();
        }
        const Json* components = optionalArray(*ours, "components", oursWhat);
        // Fields and time have been taken by now, so a node may carry them without any component.
        if (!components) {
            return;
        }
        for (std::size_t i = 0; i < components->size(); ++i) {
            const std::string cWhat = oursWhat + ".components[" + str(i) + "]";
            const Json& component = requireObject((*components)[i], cWhat);
            const std::string type = optionalString(component, "type", cWhat);
            const auto kind = parseComponentKind(type);
            // An unknown type fails the bundle instead of being skipped, so a component cannot
            // disappear unnoticed.
            if (!kind) {
                failWith(cWhat, ": unknown component type \"", type,
                         "\"; the known types are Animator, AnimatorManagement and PlaneClipping");
            }
            NodeComponent decoded;
            decoded.kind = *kind;
            // Only an Animator has data of its own; the other kinds are complete with their type.
            if (*kind == ComponentKind::Animator) {
                if (const Json* floats = member(component, "floats")) {
                    decoded.floats = floatMap(*floats, cWhat + ".floats");
                }
                // Needs readAnimations() to have run, as the limit is the decoded list.
                decoded.animation = optionalIndex(component, "animation", m_doc.animations.size(),
                                                  cWhat, "animation");
            }
            out.components.push_back(std::move(decoded));
        }
    }

    void readMatrix(const Json& node, const std::string& what, Node& out) {
        std::array<float, 16> m{};
        // The result can be ignored because the caller has already seen that the member exists; a
        // wrong size or type still fails.
        optionalNumbers(node, "matrix", what, m);
        if (member(node, "translation") || member(node, "rotation") || member(node, "scale")) {
            fail(what + " has both a matrix and translation, rotation or scale");
        }
        // Column-major, as glTF stores it; decomposed into TRS (glTF requires that it can be).
        const glm::vec3 c0(m[0], m[1], m[2]), c1(m[4], m[5], m[6]), c2(m[8], m[9], m[10]);
        // Each column of the upper 3 x 3 part is a rotated axis times its scale, so the column's
        // length is the size of that scale. The sign is lost and is settled next.
        glm::vec3 scale(glm::length(c0), glm::length(c1), glm::length(c2));
        // A negative determinant means an odd number of mirrored axes, which a rotation cannot
        // express, so the sign goes to x. For columns (-2,0,0), (0,3,0), (0,0,4) the determinant
        // is -24, the scale becomes (-2, 3, 4), and dividing by it leaves the identity.
        if (glm::determinant(glm::mat3(c0, c1, c2)) < 0.0f) {
            scale.x = -scale.x;
        }
        glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
        // A scale of 0 would mean dividing by zero, and its axis has no direction left to recover,
        // so the rotation stays the identity.
        if (scale.x != 0.0f && scale.y != 0.0f && scale.z != 0.0f) {
            rotation =
                glm::normalize(glm::quat_cast(glm::mat3(c0 / scale.x, c1 / scale.y, c2 / scale.z)));
        }
        // The fourth column holds the translation. The three parts are found in glTF axes first
        // and converted one by one, just as for a node stored as TRS.
        out.translation = gltfToEnginePosition({m[12], m[13], m[14]});
        out.rotation = gltfToEngineRotation(rotation);
        out.scale = gltfToEngineScale(scale);
    }

    void readNodes() {
        forEach("nodes", [&](const Json& node, const std::string& what, std::size_t) {
            Node out;
            out.name = optionalString(node, "name", what);
            if (const Json* children = optionalArray(node, "children", what)) {
                for (std::size_t i = 0; i < children->size(); ++i) {
                    const Json& child = (*children)[i];
                    // The common case goes first and builds no text for messages. m_nodeCount is
                    // the limit, as a child may come later in the list than its parent.
                    if (child.is_number_unsigned() && child.get<std::uint64_t>() < m_nodeCount) {
                        out.children.push_back(
                            static_cast<std::size_t>(child.get<std::uint64_t>()));
                        continue;
                    }
                    const std::string cWhat = what + ".children[" + str(i) + "]";
                    if (!child.is_number_unsigned()) {
                        fail(cWhat + " must be a node index");
                    }
                    // The index is known to be too large at this point, so the call throws and
                    // serves only for its message.
                    checkIndex(child.get<std::uint64_t>(), m_nodeCount, cWhat, "node");
                }
            }
            out.mesh = optionalIndex(node, "mesh", m_doc.meshes.size(), what, "mesh");
            if (member(node, "matrix")) {
                readMatrix(node, what, out);
            } else {
                // glTF's defaults: no translation, scale 1 and the identity rotation in the order
                // x, y, z, w. optionalNumbers() leaves them alone when a member is absent.
                std::array<float, 3> t{0, 0, 0}, s{1, 1, 1};
                std::array<float, 4> r{0, 0, 0, 1};
                optionalNumbers(node, "translation", what, t);
                optionalNumbers(node, "scale", what, s);
                if (optionalNumbers(node, "rotation", what, r)) {
                    const float length =
                        std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
                    // Written with a negation so that NaN fails too. Zero has no direction, and
                    // very large components overflow to infinity; other lengths are divided out,
                    // so (0, 0, 0, 2) becomes (0, 0, 0, 1).
                    if (!(length > 0.0f) || !std::isfinite(length)) {
                        fail(what + ".rotation is not a unit quaternion");
                    }
                    for (float& v : r) {
                        v /= length;
                    }
                }
                out.translation = gltfToEnginePosition({t[0], t[1], t[2]});
                out.rotation = gltfToEngineRotation(glm::quat(r[3], r[0], r[1], r[2]));
                out.scale = gltfToEngineScale({s[0], s[1], s[2]});
            }
            readComponents(node, what, out);
            m_doc.nodes.push_back(std::move(out));
        });
    }

    void checkTree() {
        const std::size_t n = m_doc.nodes.size();
        // Entry i is the parent of node i, or kNoParent for a root. readScenes() and
        // readAssetList() use it afterwards.
        m_parent.assign(n, kNoParent);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t child : m_doc.nodes[i].children) {
                if (child == i) {
                    fail("node " + str(i) + " lists itself as a child");
                }
                // Also catches a node that lists the same child twice; the message then names that
                // node in both places.
                if (m_parent[child] != kNoParent) {
                    fail("node " + str(child) + " is a child of both node " + str(m_parent[child]) +
                         " and node " + str(i));
                }
                m_parent[child] = i;
            }
        }
        // With one parent per node, walking up ends at a root unless the parents form a cycle.
        std::vector<std::size_t> depth(n, 0);
        // depth counts levels with a root at 1, and 0 means not known yet. Each walk climbs until
        // it meets a root or a node of known depth, which saves climbing the same upper part again
        // and again.
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t steps = 1;
            std::size_t at = i;
            // Nodes on a cycle never get a depth and always have a parent, so a walk caught in one
            // goes on until the step limit reports it.
            while (m_parent[at] != kNoParent && depth[at] == 0) {
                at = m_parent[at];
                if (++steps > GlbReader::kMaxNodeDepth) {
                    fail("node " + str(i) + " is nested deeper than " +
                         str(GlbReader::kMaxNodeDepth) + " levels, or its parents form a cycle");
                }
            }
            // In the chain 0, 1, 2 node 0 gets 0 + 1 = 1. Node 1 climbs one step to the known
            // depth 1 and gets 1 + 1 = 2, and node 2 in the same way 1 + 2 = 3. Where the walk
            // ends at a root of unknown depth, that root counts as 1.
            const std::size_t total = steps - 1 + (depth[at] == 0 ? 1 : depth[at]);
            // A short climb can end at a node that is already deep, so the limit on steps alone
            // would not catch this case.
            if (total > GlbReader::kMaxNodeDepth) {
                fail("node " + str(i) + " is nested deeper than " + str(GlbReader::kMaxNodeDepth) +
                     " levels");
            }
            depth[i] = total;
        }
    }

    void readScenes() {
        const std::size_t sceneCount = arraySize("scenes");
        std::optional<std::size_t> scene =
            optionalIndex(m_json, "scene", sceneCount, "the document", "scene");
        if (!scene && sceneCount > 0) {
            scene = 0; // without a default scene, the first one is shown
        }
        // All scenes are checked, but only the chosen one contributes to sceneRoots. The set of
        // seen nodes is new for each scene, so two scenes may share a root.
        forEach("scenes", [&](const Json& sceneJson, const std::string& what, std::size_t i) {
            std::set<std::size_t> seen;
            const Json* nodes = optionalArray(sceneJson, "nodes", what);
            if (!nodes) {
                return;
            }
            for (std::size_t k = 0; k < nodes->size(); ++k) {
                const std::string nWhat = what + ".nodes[" + str(k) + "]";
                if (!(*nodes)[k].is_number_unsigned()) {
                    fail(nWhat + " must be a node index");
                }
                const std::size_t node =
                    checkIndex((*nodes)[k].get<std::uint64_t>(), m_doc.nodes.size(), nWhat, "node");
                // A node with a parent is drawn through that parent; listed as a root as well, it
                // would appear twice and without its parent's transform.
                if (m_parent[node] != kNoParent) {
                    fail(nWhat + ": node " + str(node) +
                         " is not a root node (its parent is node " + str(m_parent[node]) + ")");
                }
                if (!seen.insert(node).second) {
                    fail(nWhat + ": node " + str(node) + " is listed twice");
                }
                if (scene && *scene == i) {
                    m_doc.sceneRoots.push_back(node);
                }
            }
        });
    }

    void readAssetList() {
        const Json* ours = flowlensExtras(m_json, "the document");
        const Json* list =
            ours ? optionalArray(*ours, "assets", std::string("extras.") + kExtrasKey) : nullptr;
        if (!list) {
            // The assets are derived from what has been decoded, so this must come after nodes,
            // materials and textures. An explicit list that is empty does not get here and gives a
            // bundle without assets.
            m_doc.assets = m_doc.derivedAssets();
            m_doc.assetListSource = AssetListSource::Derived;
            return;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string what =
                std::string("extras.") + kExtrasKey + ".assets[" + str(i) + "]";
            const Json& entry = requireObject((*list)[i], what);
            const std::string type = optionalString(entry, "type", what);
            AssetRef ref;
            if (type == "node") {
                ref = {AssetType::Node,
                       requireIndex(entry, "index", m_doc.nodes.size(), what, "node")};
                // Needs checkTree() to have filled m_parent.
                if (m_parent[ref.index] != kNoParent) {
                    fail(what + ": node " + str(ref.index) +
                         " has a parent; an object template must be a root node");
                }
            } else if (type == "material") {
                ref = {AssetType::Material,
                       requireIndex(entry, "index", m_doc.materials.size(), what, "material")};
            } else if (type == "texture") {
                ref = {AssetType::Texture,
                       requireIndex(entry, "index", m_doc.textures.size(), what, "texture")};
            } else {
                failWith(what, ".type \"", type,
                         "\" must be \"node\", \"material\" or \"texture\"");
            }
            m_doc.assets.push_back(ref);
        }
        m_doc.assetListSource = AssetListSource::Explicit;
    }

    // ---- The index for reading by ranges ----

    std::vector<ByteRange> readRangeList(const Json& list, const std::string& what) {
        if (!list.is_array()) {
            fail(what + " must be an array of [offset, length] pairs");
        }
        // Ranges count from the start of buffer 0, not of the file. Without buffers the limit is 0
        // and any range fails.
        const std::uint64_t limit = m_buffers.empty() ? 0 : m_buffers[0].length;
        std::vector<ByteRange> ranges;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string rWhat = what + "[" + str(i) + "]";
            const Json& pair = list[i];
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
                !pair[1].is_number_unsigned()) {
                fail(rWhat + " must be a pair of non-negative integers [offset, length]");
            }
            const ByteRange range{pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>()};
            // Empty ranges are refused, and the length is compared with the room after the offset,
            // so no sum can wrap.
            if (range.length == 0 || range.offset > limit || range.length > limit - range.offset) {
                failWith(rWhat, ": bytes ", std::to_string(range.offset), " + ",
                         std::to_string(range.length), " do not lie inside buffer 0 (",
                         std::to_string(limit), " bytes)");
            }
            ranges.push_back(range);
        }
        return ranges;
    }

    // The index as the file states it, its ranges inside buffer 0 (nothing else checked yet);
    // nothing when the file has none.
    std::optional<StepRanges> parseStepRanges() {
        const Json* ours = flowlensExtras(m_json, "the document");
        const Json* index = ours ? member(*ours, "stepRanges") : nullptr;
        if (!index) {
            // In a head read nothing can be done without the index, so this is an error there; a
            // whole read simply goes on without one.
            if (m_headOnly) {
                fail("the bundle has no index for reading it by ranges (extras.flowlens."
                     "stepRanges); it is read whole");
            }
            return std::nullopt;
        }
        const std::string what = std::string("extras.") + kExtrasKey + ".stepRanges";
        requireObject(*index, what);
        StepRanges out;
        // Uses the length of the JSON list, since readIndexOnly() calls this before any node has
        // been decoded.
        out.container = requireIndex(*index, "container", arraySize("nodes"), what, "node");
        const Json* steps = optionalArray(*index, "steps", what);
        if (!steps) {
            fail(what + " has no steps");
        }
        for (std::size_t k = 0; k < steps->size(); ++k) {
            out.steps.push_back(readRangeList((*steps)[k], what + ".steps[" + str(k) + "]"));
        }
        // May be left out, which means no common ranges; the steps may not.
        const Json* common = member(*index, "common");
        out.common = common ? readRangeList(*common, what + ".common") : std::vector<ByteRange>{};
        return out;
    }

public:
    // The index of a head, for a reader that reads the common ranges next: the container, the
    // buffers and the index itself are checked, the rest when the head is decoded.
    StepRanges readIndexOnly() {
        // The least that makes the ranges checkable: the JSON, and the length of buffer 0. Views,
        // and with them any decoding, are left out.
        readContainer();
        checkAssetHeader();
        readBuffers();
        // Can be dereferenced without a test, because GlbHead::readIndex() builds this decoder for
        // a head, and in that mode a missing index throws.
        return *parseStepRanges();
    }

private:
    // The index must give each step every byte its meshes use, and the head every byte no step
    // uses: a reader that takes only those ranges then has all the data it decodes.
    void readStepRanges() {
        std::optional<StepRanges> parsed = parseStepRanges();
        if (!parsed) {
            return;
        }
        const std::string what = std::string("extras.") + kExtrasKey + ".stepRanges";
        StepRanges& out = *parsed;
        const std::vector<std::size_t>& children = m_doc.nodes[out.container].children;
        // Entry k describes child k of the container, so the two lists must be equally long;
        // GlbHead relies on this to number its steps.
        if (out.steps.size() != children.size()) {
            failWith(what, ".steps must list one entry for each of the ", str(children.size()),
                     " children of node ", str(out.container));
        }
        // Marks the views that belong to at least one step; the others have to be covered by the
        // common ranges.
        std::vector<char> stepView(m_views.size(), 0);
        const auto covered = [](const std::vector<ByteRange>& ranges, const ByteRange& span) {
            // One range has to hold the whole span. Two neighbouring ranges that only cover it
            // together do not count, just as bytesAt() and decodeStep() want it within one piece.
            return std::any_of(ranges.begin(), ranges.end(), [&](const ByteRange& r) {
                return r.contains(span.offset, span.length);
            });
        };
        for (std::size_t k = 0; k < children.size(); ++k) {
            const std::string sWhat = what + ".steps[" + str(k) + "]";
            for (std::size_t accessor : subtreeAccessors(m_doc, children[k])) {
                const std::size_t view = m_accessorViews[accessor];
                stepView[view] = 1;
                if (!covered(out.steps[k], m_views[view].span)) {
                    failWith(sWhat, ": bufferView ", str(view), " (bytes ",
                             std::to_string(m_views[view].span.offset), " + ",
                             std::to_string(m_views[view].span.length),
                             " of buffer 0), which the step uses, lies outside its ranges");
                }
            }
        }
        for (std::size_t view = 0; view < m_views.size(); ++view) {
            // No later read would bring such a view, since decodeStep() binds only accessors of
            // the steps. A whole read defers nothing and passes here.
            if (!stepView[view] && m_deferred[view]) {
                failWith(what, ".common: bufferView ", str(view),
                         ", which no step uses, was not among the bytes read with the head");
            }
            // Checked in a whole read too, so an index that would fail a reader by ranges is found
            // when the file is read in one go.
            if (!stepView[view] && !covered(out.common, m_views[view].span)) {
                failWith(what, ".common: bufferView ", str(view), " (bytes ",
                         std::to_string(m_views[view].span.offset), " + ",
                         std::to_string(m_views[view].span.length),
                         " of buffer 0), which no step uses, lies outside the common ranges");
            }
        }
        // Stored only after every check has passed, so a document with an index has one that
        // matches its views.
        m_doc.stepRanges = std::move(*parsed);
    }

    // Marks a root in m_parent. It is the largest size_t and cannot be a node index.
    static constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();

    SharedBytes m_bytes;             // the file, or the head of a file read by ranges
    std::uint64_t m_fileSize;        // the whole file's size
    std::vector<FilePiece> m_pieces; // the bytes at hand, m_bytes first
    FileBytes m_use = FileBytes::Kept;
    bool m_headOnly = false; // reading the head of a bundle read by ranges
    // Per view, those whose bytes were not at hand (a head read's time steps); per accessor,
    // its byte offset in its view.
    std::vector<std::optional<DeferredView>> m_deferred;
    std::vector<std::size_t> m_accessorOffsets;
    // The file offsets [from, to) of the plain views (which keep the file's bytes).
    std::vector<std::pair<std::size_t, std::size_t>> m_plainRanges;
    // Names and numbers are copied from it into m_doc, so the document does not need it
    // afterwards.
    Json m_json;
    // Filled list by list; indices inside it refer to positions in its own lists.
    GltfDocument m_doc;
    std::size_t m_jsonOffset = 0;
    std::size_t m_jsonLength = 0;
    bool m_hasBin = false;
    // True only while the chunk after the JSON chunk is being examined, see readContainer().
    bool m_secondChunk = false;
    std::size_t m_binOffset = 0;
    std::size_t m_binLength = 0;
    // The number of nodes in the JSON, known before m_doc.nodes is filled.
    std::size_t m_nodeCount = 0;
    // The memory charged for animation keys, see chargeDecoded(); it has a budget apart from that
    // of decoded buffers.
    std::size_t m_decodedBytes = 0;
    std::size_t m_decodedBufferBytes = 0; // see chargeDecodedBuffer
    // In JSON order, so an index from the file can be used directly; m_views is kept in the same
    // way.
    std::vector<BufferRange> m_buffers;
    std::vector<BufferViewRange> m_views;
    std::vector<std::size_t> m_accessorViews; // the view of each accessor
    std::vector<Decode> m_decodes;            // compressed views checked, decoded after the last
    std::size_t m_nextDecode = 0;             // the next of m_decodes that decodeNext() decodes
    std::vector<std::size_t> m_parent;
};

// Runs one piece of decoding; the error of a bundle that fails it, as read() gives it.
template <class F> std::optional<Failure> guarded(F&& work) {
    // Callers let work() store its result in a variable outside and look at it only when no
    // failure comes back, so a half-built result is not used. The catch for bad_alloc stands
    // before the one for std::exception, its base class, which would take it otherwise.
    try {
        work();
        return std::nullopt;
    } catch (const DecodeError& e) {
        return failure(e.text);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to decode the bundle");
    } catch (const std::exception& e) {
        // A check this decoder lacks: still an error, never a crash.
        return failure(std::string("the bundle could not be decoded: ") + e.what());
    }
}

} // namespace

// With FileBytes::Consumed, pages that held only compressed streams are given up during the
// decoding, so the caller must not read those parts of the buffer afterwards. What the document
// refers to stays.
Result<GltfDocument> GlbReader::read(SharedBytes bytes, FileBytes use) {
    if (!bytes) {
        return failure("no bundle bytes were given");
    }
    std::optional<GltfDocument> document;
    // The decoder lives only inside the lambda, so its JSON tree and working lists are freed
    // before the function returns.
    if (auto error = guarded([&] { document = Decoder(std::move(bytes), use).run(); })) {
        return std::move(*error);
    }
    return std::move(*document);
}

// ---- Reading by ranges -----------------------------------------------------------------------

struct GlbHead::State {
    // Holds unbound accessors for the data of the time steps; decodeStep() returns bound ones
    // beside it and does not put them in here.
    GltfDocument document;
    StepRanges index;
    std::uint64_t fileSize = 0;
    // Added to offsets in buffer 0 to get offsets in the file.
    std::uint64_t dataStart = 0;
    std::vector<std::optional<DeferredView>> deferred; // per view
    std::vector<std::size_t> accessorViews;            // per accessor
    std::vector<std::size_t> accessorOffsets;          // per accessor, in its view
    // Per step: its accessors whose data the head did not hold, and the memory they take.
    std::vector<std::vector<std::size_t>> stepAccessors;
    // Views shared by several accessors of a step count once.
    std::vector<std::size_t> stepBytes;
};

namespace {

// Matches the alignment of ByteBuffer storage, so a view placed at a multiple of it meets the
// 4-byte rule of the filters and suits every component type.
constexpr std::size_t kDecodedAlignment = 16;

std::size_t aligned(std::size_t bytes) {
    // Rounds up: 20 gives (20 + 15) / 16 = 2 blocks, so 32, while 32 stays 32.
    return (bytes + kDecodedAlignment - 1) / kDecodedAlignment * kDecodedAlignment;
}

// The views of `accessors`, each once, in view order.
std::vector<std::size_t> viewsOf(const std::vector<std::size_t>& accessorViews,
                                 const std::vector<std::size_t>& accessors) {
    // Accessors often share an interleaved view, which must be decoded once. read() and
    // decodeStep() both use this list, so their sums agree.
    std::vector<std::size_t> views;
    views.reserve(accessors.size());
    for (std::size_t a : accessors) {
        views.push_back(accessorViews[a]);
    }
    std::sort(views.begin(), views.end());
    views.erase(std::unique(views.begin(), views.end()), views.end());
    return views;
}

std::size_t decodedSize(const DeferredView& view) {
    // A compressed view takes a rounded place in the step's shared buffer. A plain one is used
    // where it was read and counts with its exact length.
    return view.compressed ? aligned(view.compressed->count * view.compressed->stride)
                           : static_cast<std::size_t>(view.span.length);
}

} // namespace

// The special members are defined down here because a unique_ptr to State needs the complete type
// to destroy it. A moved-from head has no state, and its other functions must not be called.
GlbHead::GlbHead(std::unique_ptr<State> state) : m_state(std::move(state)) {}
GlbHead::GlbHead(GlbHead&&) noexcept = default;
GlbHead& GlbHead::operator=(GlbHead&&) noexcept = default;
GlbHead::~GlbHead() = default;

Result<std::uint64_t> GlbHead::headLength(std::span<const std::byte> start,
                                          std::uint64_t fileSize) {
    // The 20 bytes read here are the magic at 0, the version at 4, the total length at 8, the
    // length of the JSON chunk at 12 and its type at 16. The version is left to readContainer().
    if (start.size() < kGlbHeaderSize + kChunkHeaderSize) {
        return failure("the file's first " + std::to_string(start.size()) +
                       " bytes are too few for the GLB header and the JSON chunk's header");
    }
    if (readU32(start.data()) != kGlbMagic) {
        return failure("the file does not start with the GLB magic \"glTF\"");
    }
    if (readU32(start.data() + 8) != fileSize) {
        return failure("the GLB header gives a total length of " +
                       std::to_string(readU32(start.data() + 8)) + " bytes but the file has " +
                       std::to_string(fileSize) + " bytes");
    }
    if (readU32(start.data() + 16) != kChunkJson) {
        return failure("the first chunk is not a JSON chunk");
    }
    const std::uint64_t json = readU32(start.data() + 12);
    if (json > GlbReader::kMaxJsonBytes) {
        return failure("the JSON chunk is " + std::to_string(json) +
                       " bytes, more than the limit of " +
                       std::to_string(GlbReader::kMaxJsonBytes));
    }
    // With 1000 bytes of JSON this is 12 + 8 + 1000 = 1020, and the binary chunk's header makes it
    // 1028. A file that ends with its JSON chunk caps the result at its own size.
    const std::uint64_t head = kGlbHeaderSize + kChunkHeaderSize + json;
    // With the binary chunk's header, when one follows.
    return std::min(fileSize, head + kChunkHeaderSize);
}

Result<StepRanges> GlbHead::readIndex(SharedBytes head, std::uint64_t fileSize) {
    if (!head) {
        return failure("no bundle bytes were given");
    }
    std::optional<StepRanges> index;
    if (auto error = guarded([&] {
            // The head is the only piece, which is enough because readIndexOnly() does not look at
            // views.
            index = Decoder(std::vector<FilePiece>{{0, std::move(head)}}, fileSize).readIndexOnly();
        })) {
        return std::move(*error);
    }
    return std::move(*index);
}

std::vector<ByteRange> GlbHead::toFileRanges(const std::vector<ByteRange>& ranges,
                                             std::uint64_t headBytes) {
    std::vector<ByteRange> out;
    out.reserve(ranges.size());
    for (const ByteRange& r : ranges) {
        // The index counts from the start of buffer 0. With that start at byte 1028 of the file, a
        // range at 100 is found at 1128.
        out.push_back({r.offset + headBytes, r.length});
    }
    return out;
}

Result<GlbHead> GlbHead::read(std::vector<FilePiece> pieces, std::uint64_t fileSize) {
    // The decoder takes the container and the JSON from the first piece, so that one has to begin
    // at byte 0.
    if (pieces.empty() || pieces.front().offset != 0 || !pieces.front().bytes) {
        return failure("the head of the bundle was not given");
    }
    for (const FilePiece& piece : pieces) {
        if (!piece.bytes) {
            return failure("a range of the bundle was given without its bytes");
        }
    }
    auto state = std::make_unique<State>();
    if (auto error = guarded([&] {
            // run() must finish before the take functions are called, since it fills the lists
            // they move out. The steps' missing views do not fail it; they come back as deferred.
            Decoder decoder(std::move(pieces), fileSize);
            state->document = decoder.run();
            state->dataStart = decoder.dataStart();
            state->deferred = decoder.takeDeferredViews();
            state->accessorViews = decoder.takeAccessorViews();
            state->accessorOffsets = decoder.takeAccessorOffsets();
        })) {
        return std::move(*error);
    }
    state->fileSize = fileSize;
    // Always present here, because a head without an index has failed inside run().
    state->index = *state->document.stepRanges;
    const GltfDocument& doc = state->document;
    // The children stand in the same order as the steps of the index, and readStepRanges() has
    // made their numbers equal, so one pass yields one entry per step.
    for (std::size_t child : doc.nodes[state->index.container].children) {
        std::vector<std::size_t> accessors;
        for (std::size_t a : subtreeAccessors(doc, child)) {
            // An accessor whose bytes came with the head is bound in the document already and is
            // left out of the step.
            if (state->deferred[state->accessorViews[a]]) {
                accessors.push_back(a);
            }
        }
        std::size_t bytes = 0;
        // The same sum that decodeStep() later reports as the bytes of the step, so a caller can
        // plan its memory before reading anything.
        for (std::size_t view : viewsOf(state->accessorViews, accessors)) {
            bytes += decodedSize(*state->deferred[view]);
        }
        state->stepAccessors.push_back(std::move(accessors));
        state->stepBytes.push_back(bytes);
    }
    return GlbHead(std::move(state));
}

const GltfDocument& GlbHead::document() const {
    return m_state->document;
}
// Lets the caller change the document, but the accessors must keep their order and layouts,
// because decodeStep() looks them up by index.
GltfDocument& GlbHead::document() {
    return m_state->document;
}
const StepRanges& GlbHead::index() const {
    return m_state->index;
}
std::size_t GlbHead::stepCount() const {
    return m_state->index.steps.size();
}
std::uint64_t GlbHead::fileSize() const {
    return m_state->fileSize;
}
std::uint64_t GlbHead::dataStart() const {
    return m_state->dataStart;
}
std::vector<ByteRange> GlbHead::stepFileRanges(std::size_t step) const {
    // at() throws std::out_of_range for a step that does not exist, and no guarded() catches it
    // here; step must be below stepCount().
    return toFileRanges(m_state->index.steps.at(step), m_state->dataStart);
}
std::size_t GlbHead::stepBytes(std::size_t step) const {
    // As with stepFileRanges(), a step out of range throws instead of returning a failure.
    return m_state->stepBytes.at(step);
}

Result<DecodedStep> GlbHead::decodeStep(std::size_t step,
                                        const std::vector<FilePiece>& pieces) const {
    // Nothing in the state is changed, so a step can be decoded again after its data was dropped,
    // and steps can be taken in any order.
    const State& state = *m_state;
    if (step >= state.stepAccessors.size()) {
        return failure("time step " + std::to_string(step) + " of a bundle of " +
                       std::to_string(state.stepAccessors.size()));
    }
    DecodedStep out;
    out.step = step;
    if (auto error = guarded([&] {
            const std::string what = "time step " + std::to_string(step);
            const std::vector<std::size_t>& accessors = state.stepAccessors[step];
            const std::vector<std::size_t> views = viewsOf(state.accessorViews, accessors);
            // The first pass adds up the places of the compressed views, so that one buffer of the
            // final size serves the whole step and no place moves while others are filled.
            std::size_t decodedBytes = 0;
            for (std::size_t view : views) {
                if (state.deferred[view]->compressed) {
                    decodedBytes += decodedSize(*state.deferred[view]);
                }
            }
            // A step without compressed views needs no buffer of its own and works on the pieces
            // directly.
            const auto decoded =
                decodedBytes > 0 ? std::make_shared<ByteBuffer>(decodedBytes) : nullptr;
            std::size_t used = 0;
            // Where each view's bytes ended up: the buffer and the offset in it. Several accessors
            // may look up the same view.
            std::map<std::size_t, std::pair<SharedBytes, std::size_t>> placed;
            for (std::size_t view : views) {
                const DeferredView& deferred = *state.deferred[view];
                const FilePiece* piece = nullptr;
                for (const FilePiece& p : pieces) {
                    // As in bytesAt(), one piece must hold the whole span. Pieces without bytes
                    // are skipped instead of failing, as long as another one has what is needed.
                    if (p.bytes && deferred.fileOffset >= p.offset &&
                        deferred.span.length <= p.bytes->size() &&
                        deferred.fileOffset - p.offset <= p.bytes->size() - deferred.span.length) {
                        piece = &p;
                        break;
                    }
                }
                if (!piece) {
                    failWith(what, ": bytes ", std::to_string(deferred.fileOffset), " + ",
                             std::to_string(deferred.span.length),
                             " of the file, which bufferView ", str(view), " needs, were not read");
                }
                const auto at = static_cast<std::size_t>(deferred.fileOffset - piece->offset);
                if (!deferred.compressed) {
                    // Shares the piece's buffer, so the piece stays in memory for as long as an
                    // accessor of the step uses it.
                    placed[view] = {piece->bytes, at};
                    out.bytes += static_cast<std::size_t>(deferred.span.length);
                    continue;
                }
                // Works on a copy, as the stored job must stay without pointers for the next call.
                Decode job = *deferred.compressed;
                job.destination = decoded->data() + used;
                job.data = reinterpret_cast<const unsigned char*>(piece->bytes->data() + at);
                if (const int status = decode(job); status != 0) {
                    failDamaged(job, status);
                }
                // Views of 20 and 40 bytes are placed at 0 and 32 and take 32 + 48 = 80 bytes,
                // which is the size the first pass computed.
                placed[view] = {decoded, used};
                used += decodedSize(deferred);
            }
            out.bytes += decodedBytes;
            for (std::size_t a : accessors) {
                const AccessorView& layout = state.document.accessors[a];
                const auto& [bytes, viewAt] = placed.at(state.accessorViews[a]);
                const std::size_t offset = viewAt + state.accessorOffsets[a];
                // readAccessors() could only test the place within the view. For a plain view the
                // address also depends on where the piece begins in the file, so the test is
                // repeated with the final offset.
                if (offset % componentSize(layout.componentType()) != 0) {
                    failWith(what, ": accessor ", str(a),
                             " is not aligned to its component size in the bytes read");
                }
                auto bound = AccessorView::create(bytes, offset, layout.count(), layout.stride(),
                                                  layout.componentType(), layout.elementType(),
                                                  layout.normalization());
                if (!bound) {
                    failWith(what, ": accessor ", str(a), ": ", bound.error());
                }
                // Copied from the head's accessor, because a newly created view does not know the
                // bounds stated in the file.
                bound.value().setStatedBounds(layout.statedMin(), layout.statedMax());
                // Paired with the accessor's index in the document, so the caller can match it
                // with the meshes that refer to it.
                out.accessors.emplace_back(a, std::move(bound).value());
            }
        })) {
        return std::move(*error);
    }
    return out;
}

struct GlbStepReader::State {
    // Uses FileBytes::Kept, so the bytes remain readable for anyone else who holds the buffer.
    explicit State(SharedBytes bytes) : decoder(std::move(bytes), FileBytes::Kept) {}
    Decoder decoder;
    // Tells the first call of step(), which checks the container and the views, from the later
    // ones, which decode.
    bool begun = false;
};

GlbStepReader::GlbStepReader(SharedBytes bytes) {
    // Leaves m_state null, so step() reports completion at once and take() returns this failure.
    if (!bytes) {
        m_result = failure("no bundle bytes were given");
        return;
    }
    m_state = std::make_unique<State>(std::move(bytes));
}

GlbStepReader::~GlbStepReader() = default;

// Does one slice of the work per call and returns true when the result is ready. With three
// compressed views the first call checks, the next three decode one view each, and the fifth
// finishes. One slice is as long as its view is large.
bool GlbStepReader::step() {
    if (!m_state) {
        return true;
    }
    std::optional<GltfDocument> document;
    // The guard surrounds each slice separately, since an exception must not leave step() between
    // slices either.
    auto error = guarded([&] {
        if (!m_state->begun) {
            m_state->begun = true;
            m_state->decoder.begin();
        } else if (!m_state->decoder.decodeNext()) {
            document = m_state->decoder.finish();
        }
    });
    if (error) {
        m_result = std::move(*error);
    } else if (document) {
        m_result = std::move(*document);
    } else {
        return false;
    }
    // Frees the decoder as soon as the outcome is known, whether good or bad; calls after that
    // return true and leave the result alone.
    m_state.reset();
    return true;
}

Result<GltfDocument> GlbStepReader::take() {
    // Moves the result out, so it is to be called once, after step() has returned true.
    return std::move(m_result);
}

Result<GltfDocument> GlbReader::readFile(const std::filesystem::path& path) {
    auto bytes = readWholeFile(path);
    if (!bytes) {
        // Passed on as it is, because readWholeFile() has already named the path; errors of the
        // decoding get the path added below.
        return failure(bytes.error());
    }
    // The buffer was made in this function and is handed over entirely, so no one else can miss
    // the pages that FileBytes::Consumed gives back.
    auto doc = read(std::move(bytes).value(), FileBytes::Consumed);
    if (!doc) {
        return failure("bundle \"" + path.string() + "\": " + doc.error());
    }
    return doc;
}

} // namespace flowlens::gltf
