/*
 * Keeps GL copies of the vertex, field and texture data that draw items point to, and uploads
 * again when a key is new or its version changes. points() and triangles() ask current() for a
 * cached mesh first; on a miss they check the counts, describe each stream as a Section and pass
 * the set to upload(), which replaces the key's old entry. field() adds a buffer to a points mesh
 * that is already cached, so points() has to succeed for that key first. Problems come back as
 * failure texts for the caller to report. Uploads, releases and the destructor all call GL, so the
 * context must be current for them.
 */
#include "render/GpuResourceCache.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

namespace flowlens::render {
namespace {

// These attribute numbers are recorded in each mesh's vertex array, so the vertex shader inputs
// must use the same ones. upload() also recognises normals and texture coordinates by them.
constexpr GLuint kPositionLocation = 0;
constexpr GLuint kColorLocation = 1;
constexpr GLuint kNormalLocation = 2;
constexpr GLuint kTexCoordLocation = 3;
// Keeps every stream's section aligned for any attribute type.
constexpr std::size_t kSectionAlignment = 16;
// GL counts are GLsizei.
constexpr std::size_t kMaxCount = std::size_t(std::numeric_limits<GLsizei>::max());

// One stream as a byte range of the caller's memory and its place in the GL buffer.
struct Section {
    // Borrowed from the caller and read in uploadSections(), so it must stay valid until the
    // upload returns.
    const void* data = nullptr;
    std::size_t stride = 0;
    std::size_t bytes = 0;
    // Stays 0 until uploadSections() lays the sections out one after another.
    std::size_t offset = 0;
    GLuint location = 0;
    GLint components = 0;
    // The float defaults suit every triangle stream; points() overwrites type and normalized for
    // streams stored as integers.
    GLenum type = GL_FLOAT;
    GLboolean normalized = GL_FALSE;
};

struct ColorLayout {
    GLint components;
    GLenum type;
    std::size_t elementSize;
};

struct PositionLayout {
    GLenum type;
    GLboolean normalized;
    std::size_t elementSize;
};

// Three components make the element size: 3 × 2 = 6 bytes for 16-bit forms, 3 × 1 = 3 for 8-bit
// ones. The normalized flag decides what the shader receives: a stored 65535 arrives as 1.0 for
// Unorm16x3 but as 65535.0 for Uint16x3.
PositionLayout positionLayout(PositionFormat format) {
    switch (format) {
    case PositionFormat::Float3:
        break;
    case PositionFormat::Unorm16x3:
        return {GL_UNSIGNED_SHORT, GL_TRUE, 6};
    case PositionFormat::Uint16x3:
        return {GL_UNSIGNED_SHORT, GL_FALSE, 6};
    case PositionFormat::Snorm16x3:
        return {GL_SHORT, GL_TRUE, 6};
    case PositionFormat::Sint16x3:
        return {GL_SHORT, GL_FALSE, 6};
    case PositionFormat::Unorm8x3:
        return {GL_UNSIGNED_BYTE, GL_TRUE, 3};
    case PositionFormat::Uint8x3:
        return {GL_UNSIGNED_BYTE, GL_FALSE, 3};
    case PositionFormat::Snorm8x3:
        return {GL_BYTE, GL_TRUE, 3};
    case PositionFormat::Sint8x3:
        return {GL_BYTE, GL_FALSE, 3};
    }
    return {GL_FLOAT, GL_FALSE, 12};
}

// The element size is components times component size, for example 3 × 2 = 6 bytes for Rgb16Unorm.
// None has no components; points() skips the colour stream in that case and does not ask for a
// layout.
ColorLayout colorLayout(ColorFormat format) {
    switch (format) {
    case ColorFormat::Rgba8Unorm:
        return {4, GL_UNSIGNED_BYTE, 4};
    case ColorFormat::Rgb8Unorm:
        return {3, GL_UNSIGNED_BYTE, 3};
    case ColorFormat::Rgba16Unorm:
        return {4, GL_UNSIGNED_SHORT, 8};
    case ColorFormat::Rgb16Unorm:
        return {3, GL_UNSIGNED_SHORT, 6};
    case ColorFormat::RgbaFloat:
        return {4, GL_FLOAT, 16};
    case ColorFormat::RgbFloat:
        return {3, GL_FLOAT, 12};
    case ColorFormat::None:
        break;
    }
    return {0, GL_FLOAT, 0};
}

// Fills `section` for `count` elements of `elementSize` bytes at `stride` (0 = packed).
Status describe(std::string_view what, const void* data, std::size_t elementSize,
                std::size_t stride, std::size_t count, Section& section) {
    // count must be at least 1 here, because the size is worked out from count - 1, which would
    // wrap for 0. checkCount() ensures this for mesh streams, and a cached mesh's vertexCount has
    // passed the same check.
    if (data == nullptr) {
        return failure(std::string(what) + " are missing for the upload");
    }
    if (stride == 0) {
        stride = elementSize;
    }
    // A shorter stride would make neighbouring elements overlap. Past this test stride is also
    // known to be above zero, which the division below relies on.
    if (stride < elementSize) {
        return failure(std::string(what) + " have a stride of " + std::to_string(stride) +
                       " bytes, shorter than one element (" + std::to_string(elementSize) +
                       " bytes)");
    }
    // The stride is later passed to GL as a GLsizei. The size limit is tested by dividing, since
    // multiplying stride by count could overflow before the comparison was made.
    if (stride > std::size_t(std::numeric_limits<GLsizei>::max()) ||
        count - 1 > (std::size_t(std::numeric_limits<GLsizeiptr>::max()) - elementSize) / stride) {
        return failure(std::string(what) + " are too large for one GL buffer");
    }
    section.data = data;
    section.stride = stride;
    // The last element counts without its padding, so nothing is read beyond the end of an
    // interleaved array. Three float positions at stride 16 take 16 × 2 + 12 = 44 bytes, not 48.
    section.bytes = stride * (count - 1) + elementSize;
    return Done{};
}

// Checks that every index names one of `vertexCount` vertices.
template <class Index>
Status indicesInRange(const void* data, std::size_t count, std::size_t vertexCount) {
    // Index must match the stream's IndexFormat, since the raw bytes are reinterpreted as that
    // type. This runs before any upload because an index past the end would make GL fetch vertices
    // outside the buffer. With 4 vertices, index 3 passes and index 4 is refused.
    const auto* indices = static_cast<const Index*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::size_t(indices[i]) >= vertexCount) {
            return failure("index " + std::to_string(i) + " is " + std::to_string(indices[i]) +
                           ", outside the " + std::to_string(vertexCount) + " vertices");
        }
    }
    return Done{};
}

// A count of 0 means "as uploaded" and is accepted by current() on a cache hit. Once an upload is
// needed, whether for a new key or a changed version, there is nothing to take the count from, so
// 0 is refused.
Status checkCount(std::size_t count) {
    if (count == 0) {
        return failure("the first upload needs a vertex count above 0");
    }
    if (count > kMaxCount) {
        return failure("vertex count " + std::to_string(count) + " is above the GL limit");
    }
    return Done{};
}

// Creates the vertex array and the vertex buffer with every section; `mesh` gets the objects.
Status uploadSections(std::array<Section, 4> sections, std::size_t used, GpuMesh& mesh) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < used; ++i) {
        // Rounds up to the next multiple of 16. Ten packed Unorm8x3 positions take 30 bytes, so
        // the colours after them start at (30 + 15) / 16 × 16 = 32.
        total = (total + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
        sections[i].offset = total;
        if (sections[i].bytes >
            std::size_t(std::numeric_limits<GLsizeiptr>::max()) - total - kSectionAlignment) {
            return failure("the mesh is too large for one GL buffer");
        }
        total += sections[i].bytes;
    }
    // GL keeps errors until they are read. Emptying the queue first means that an error found
    // after the upload belongs to this upload and not to an earlier call.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenVertexArrays(1, &mesh.vertexArray);
    glBindVertexArray(mesh.vertexArray);
    glGenBuffers(1, &mesh.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
    // Reserves the whole buffer without data; the loop then copies each stream into its own range,
    // so the streams need not be adjacent in the caller's memory.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(total), nullptr, GL_STATIC_DRAW);
    for (std::size_t i = 0; i < used; ++i) {
        const Section& s = sections[i];
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(s.offset), GLsizeiptr(s.bytes), s.data);
        glEnableVertexAttribArray(s.location);
        // GL stores the buffer currently bound to GL_ARRAY_BUFFER along with the attribute, so
        // both the vertex array and the vertex buffer must be bound at this call.
        glVertexAttribPointer(s.location, s.components, s.type, s.normalized, GLsizei(s.stride),
                              gl::bufferOffset(s.offset));
    }
    mesh.bytes = total;
    // On failure the objects already created stay in `mesh`, and upload() deletes them.
    if (glGetError() != GL_NO_ERROR) {
        return failure("the GL driver refused a vertex buffer of " + std::to_string(total) +
                       " bytes");
    }
    return Done{};
}

// Creates the index buffer of `mesh` (its vertex array bound).
Status uploadIndices(const IndexStream& indices, std::size_t count, GpuMesh& mesh) {
    const std::size_t indexSize = indices.format == IndexFormat::UInt16 ? 2 : 4;
    mesh.indexType = indices.format == IndexFormat::UInt16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    mesh.indexCount = count;
    glGenBuffers(1, &mesh.indexBuffer);
    // The index buffer binding is part of the vertex array's state. With the mesh's vertex array
    // bound, this attaches the indices to it, and drawing later needs just the vertex array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(count * indexSize), indices.data,
                 GL_STATIC_DRAW);
    mesh.bytes += count * indexSize;
    if (glGetError() != GL_NO_ERROR) {
        return failure("the GL driver refused an index buffer of " +
                       std::to_string(count * indexSize) + " bytes");
    }
    return Done{};
}

// A stream of `item` as a section at `location`.
Status addSection(std::array<Section, 4>& sections, std::size_t& used, std::string_view what,
                  const void* data, std::size_t elementSize, std::size_t stride, std::size_t count,
                  GLuint location, GLint components) {
    // `used` moves on only after success, so the filled sections stay contiguous from the front
    // and a caller can reach the one just added at used - 1 to set its type.
    Section& section = sections[used];
    Status described = describe(what, data, elementSize, stride, count, section);
    if (!described) {
        return described;
    }
    section.location = location;
    section.components = components;
    ++used;
    return Done{};
}

} // namespace

// Everything one mesh upload needs, gathered by points() or triangles() for upload(). It holds
// pointers into the item's streams rather than copies, so it must not outlive the item.
struct GpuMeshUpload {
    MeshKind kind = MeshKind::Points;
    std::uint64_t version = 0;
    std::size_t vertexCount = 0;
    std::array<Section, 4> sections{};
    std::size_t used = 0;
    // Triangles drawn by index: the indices and their count.
    const IndexStream* indices = nullptr;
    std::size_t indexCount = 0;
};

GpuResourceCache::~GpuResourceCache() {
    releaseAll();
}

// Has three outcomes: nullopt when an upload is needed, a failure when the cached mesh contradicts
// the item, or the cached mesh. The version is compared first, so under a bumped version a key may
// change its count or even switch between points and triangles.
std::optional<Result<const GpuMesh*>> GpuResourceCache::current(MeshKey key, std::uint64_t version,
                                                                MeshKind kind, std::size_t count,
                                                                const char* unit) const {
    const auto found = m_meshes.find(key);
    if (found == m_meshes.end() || found->second.version != version) {
        return std::nullopt;
    }
    const GpuMesh& cached = found->second;
    if (cached.kind != kind) {
        return failure("mesh key " + std::to_string(key.value) +
                       (kind == MeshKind::Points ? " holds triangles, not points"
                                                 : " holds points, not triangles"));
    }
    // 0 accepts whatever was uploaded. Any other count must match: if 100 points were uploaded, an
    // item with 120 and the same version is refused, not drawn with old data.
    if (count != 0 && count != cached.vertexCount) {
        return failure("mesh key " + std::to_string(key.value) + " was uploaded with " +
                       std::to_string(cached.vertexCount) + " " + unit + " but the item has " +
                       std::to_string(count) + "; bump meshVersion to upload new data");
    }
    return Result<const GpuMesh*>(&cached);
}

Result<const GpuMesh*> GpuResourceCache::upload(MeshKey key, const GpuMeshUpload& upload) {
    const auto found = m_meshes.find(key);
    // The old mesh goes before the new one is built, along with its field buffers, so fields need
    // their values again after a version change. If the new upload then fails, the key has no
    // entry and the next request tries again.
    if (found != m_meshes.end()) {
        eraseMesh(found->second);
        m_meshes.erase(found);
    }
    GpuMesh mesh;
    mesh.kind = upload.kind;
    mesh.version = upload.version;
    mesh.vertexCount = upload.vertexCount;
    for (std::size_t i = 0; i < upload.used; ++i) {
        // Remembers which optional streams this mesh received, because later frames may pass null
        // pointers for them.
        mesh.hasNormals = mesh.hasNormals || upload.sections[i].location == kNormalLocation;
        mesh.hasTexCoords = mesh.hasTexCoords || upload.sections[i].location == kTexCoordLocation;
    }
    Status done = uploadSections(upload.sections, upload.used, mesh);
    if (done && upload.indices != nullptr) {
        done = uploadIndices(*upload.indices, upload.indexCount, mesh);
    }
    // Unbinds on success and failure alike, so that a later index buffer binding cannot change
    // this mesh's vertex array.
    glBindVertexArray(0);
    if (!done) {
        // Deletes whatever was created before the failure; names that are still 0 are skipped.
        eraseMesh(mesh);
        return failure(done.error());
    }
    ++m_meshUploads;
    return Result<const GpuMesh*>(&m_meshes.emplace(key, mesh).first->second);
}

// A cache hit returns before any stream is looked at, which is why the pointers may be null by
// then. Input refused before upload() leaves an older version of the mesh in the cache untouched.
Result<const GpuMesh*> GpuResourceCache::points(const PointsItem& item) {
    if (auto cached =
            current(item.mesh, item.meshVersion, MeshKind::Points, item.count, "points")) {
        return *cached;
    }
    if (Status counted = checkCount(item.count); !counted) {
        return failure(counted.error());
    }
    GpuMeshUpload upload;
    upload.kind = MeshKind::Points;
    upload.version = item.meshVersion;
    upload.vertexCount = item.count;
    // Quantised positions go as they are stored, dequantised by the model matrix.
    const PositionLayout layout = positionLayout(item.positions.format);
    Status streams =
        addSection(upload.sections, upload.used, "positions", item.positions.data,
                   layout.elementSize, item.positions.stride, item.count, kPositionLocation, 3);
    if (streams) {
        Section& positions = upload.sections[upload.used - 1];
        positions.type = layout.type;
        positions.normalized = layout.normalized;
    }
    if (streams && item.colors.format != ColorFormat::None) {
        const ColorLayout layout = colorLayout(item.colors.format);
        streams = addSection(upload.sections, upload.used, "colours", item.colors.data,
                             layout.elementSize, item.colors.stride, item.count, kColorLocation,
                             layout.components);
        Section& colors = upload.sections[upload.used - 1];
        colors.type = layout.type;
        // Integer colours are scaled to 0..1, so a byte of 255 reaches the shader as 1.0; float
        // colours pass through unchanged.
        colors.normalized = layout.type == GL_FLOAT ? GL_FALSE : GL_TRUE;
    }
    if (!streams) {
        return failure(streams.error());
    }
    return this->upload(item.mesh, upload);
}

Result<const GpuMesh*> GpuResourceCache::triangles(const TrianglesItem& item) {
    if (auto cached = current(item.mesh, item.meshVersion, MeshKind::Triangles, item.vertexCount,
                              "vertices")) {
        return *cached;
    }
    if (Status counted = checkCount(item.vertexCount); !counted) {
        return failure(counted.error());
    }
    // The data pointer alone decides whether the mesh is indexed; an index count without data is
    // ignored.
    const bool indexed = item.indices.data != nullptr;
    const std::size_t drawCount = indexed ? item.indices.count : item.vertexCount;
    // Each triangle takes three entries. A quad of 4 vertices passes with 6 indices, but without
    // indices it is refused because 4 % 3 is 1.
    if (drawCount == 0 || drawCount % 3 != 0 || drawCount > kMaxCount) {
        return failure(std::string(indexed ? "index" : "vertex") + " count " +
                       std::to_string(drawCount) + " is not a positive multiple of 3");
    }
    if (indexed) {
        const Status inRange =
            item.indices.format == IndexFormat::UInt16
                ? indicesInRange<std::uint16_t>(item.indices.data, drawCount, item.vertexCount)
                : indicesInRange<std::uint32_t>(item.indices.data, drawCount, item.vertexCount);
        if (!inRange) {
            return failure(inRange.error());
        }
    }
    GpuMeshUpload upload;
    upload.kind = MeshKind::Triangles;
    upload.version = item.meshVersion;
    upload.vertexCount = item.vertexCount;
    upload.indices = indexed ? &item.indices : nullptr;
    upload.indexCount = indexed ? drawCount : 0;
    // Triangle positions are taken as three packed or strided floats (12 bytes) without consulting
    // positions.format.
    Status streams = addSection(upload.sections, upload.used, "positions", item.positions.data, 12,
                                item.positions.stride, item.vertexCount, kPositionLocation, 3);
    // Normals and texture coordinates are optional: a null pointer leaves the stream out, and the
    // mesh's hasNormals or hasTexCoords stays false.
    if (streams && item.normals.data != nullptr) {
        streams = addSection(upload.sections, upload.used, "normals", item.normals.data, 12,
                             item.normals.stride, item.vertexCount, kNormalLocation, 3);
    }
    if (streams && item.texCoords.data != nullptr) {
        streams =
            addSection(upload.sections, upload.used, "texture coordinates", item.texCoords.data, 8,
                       item.texCoords.stride, item.vertexCount, kTexCoordLocation, 2);
    }
    if (!streams) {
        return failure(streams.error());
    }
    return this->upload(item.mesh, upload);
}

// Works on whichever version of the mesh is cached and takes no version of its own; replacing the
// mesh in upload() is what discards old fields.
Result<const GpuField*> GpuResourceCache::field(MeshKey key, const FieldColoring& coloring) {
    const auto found = m_meshes.find(key);
    if (found == m_meshes.end() || found->second.kind != MeshKind::Points) {
        return failure("mesh key " + std::to_string(key.value) + " holds no points for a field");
    }
    GpuMesh& mesh = found->second;
    // Fields are numbered by the dataset; a mesh holds a handful.
    constexpr std::uint32_t kMostFields = 4096;
    // The list is indexed by field number and grows to fit it, so this bound keeps one large
    // number from causing a huge allocation.
    if (coloring.field >= kMostFields) {
        return failure("field " + std::to_string(coloring.field) + " is beyond the " +
                       std::to_string(kMostFields) + " a mesh may have");
    }
    // A slot may exist without a buffer, because uploading a higher field number first creates
    // empty slots below it.
    if (coloring.field < mesh.fields.size() && mesh.fields[coloring.field].buffer != 0) {
        return Result<const GpuField*>(&mesh.fields[coloring.field]);
    }
    const bool wide = coloring.values.format == FieldFormat::Unorm16;
    Section section;
    // One value is needed per uploaded point, so the count comes from the cached mesh and not from
    // the item, whose count may be 0 by now.
    Status described = describe("field values", coloring.values.data, wide ? 2 : 1,
                                coloring.values.stride, mesh.vertexCount, section);
    if (!described) {
        return failure(described.error());
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    GpuField uploaded;
    uploaded.type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    // Kept for setting up the attribute later: this buffer is filled here but not attached to the
    // mesh's vertex array.
    uploaded.stride = section.stride;
    glGenBuffers(1, &uploaded.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, uploaded.buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(section.bytes), section.data, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteBuffers(1, &uploaded.buffer);
        return failure("the GL driver refused a field buffer of " + std::to_string(section.bytes) +
                       " bytes");
    }
    if (mesh.fields.size() <= coloring.field) {
        // If field 5 comes first, the list grows to 6 entries and 0 to 4 keep buffer 0 until they
        // are asked for. Growing may move the entries, so a GpuField pointer from an earlier call
        // should not be held across this one.
        mesh.fields.resize(coloring.field + 1);
    }
    mesh.fields[coloring.field] = uploaded;
    mesh.bytes += section.bytes;
    return Result<const GpuField*>(&mesh.fields[coloring.field]);
}

Result<const GpuTexture*> GpuResourceCache::texture(const TextureSource& source) {
    auto found = m_textures.find(source.key);
    // An equal version is a hit without comparing size or pixels, so a caller that changes either
    // must change the version too.
    if (found != m_textures.end() && found->second.version == source.version) {
        return Result<const GpuTexture*>(&found->second);
    }
    const std::string name = "texture " + std::to_string(source.key.value);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (source.width <= 0 || source.height <= 0 || source.width > maxSize ||
        source.height > maxSize) {
        return failure(name + " has a size of " + std::to_string(source.width) + " x " +
                       std::to_string(source.height) + " (1 to " + std::to_string(maxSize) +
                       " a side)");
    }
    if (source.rgba == nullptr) {
        return failure(name + " has no pixels for the upload");
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    // Starts from the cached texture if there is one, so a new version keeps the same GL name and,
    // at an unchanged size, its storage as well.
    GpuTexture texture = found != m_textures.end() ? found->second : GpuTexture{};
    const bool sameSize =
        texture.id != 0 && texture.width == source.width && texture.height == source.height;
    if (texture.id == 0) {
        glGenTextures(1, &texture.id);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    // RGBA8 rows are width × 4 bytes, a multiple of 4 at any width, so this alignment adds no
    // padding between tightly packed rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (sameSize) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, source.width, source.height, GL_RGBA,
                        GL_UNSIGNED_BYTE, source.rgba);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, source.width, source.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, source.rgba);
    }
    // Must follow every pixel upload: the smaller levels are derived from level 0, and the mipmap
    // filter below would otherwise sample old or absent ones.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Leaves texture unit 0 active with nothing bound to its 2D target, so textures for a draw
    // have to be bound after this call.
    glBindTexture(GL_TEXTURE_2D, 0);
    texture.version = source.version;
    texture.width = source.width;
    texture.height = source.height;
    if (glGetError() != GL_NO_ERROR) {
        // A failed update also loses the earlier version, since both share one GL name. The entry
        // is erased so that no deleted name remains in the cache.
        glDeleteTextures(1, &texture.id);
        m_textures.erase(source.key);
        return failure("the GL driver refused " + name);
    }
    ++m_textureUploads;
    GpuTexture& stored = m_textures[source.key];
    stored = texture;
    return Result<const GpuTexture*>(&stored);
}

// Returns false for an unknown key. Pointers handed out earlier for this mesh or its fields are
// invalid afterwards.
bool GpuResourceCache::releaseMesh(MeshKey key) {
    auto found = m_meshes.find(key);
    if (found == m_meshes.end()) {
        return false;
    }
    eraseMesh(found->second);
    m_meshes.erase(found);
    return true;
}

bool GpuResourceCache::releaseTexture(TextureKey key) {
    auto found = m_textures.find(key);
    if (found == m_textures.end()) {
        return false;
    }
    glDeleteTextures(1, &found->second.id);
    m_textures.erase(found);
    return true;
}

// The upload counters are not reset, so they keep counting over the cache's whole life. Calling
// this again is harmless because both maps are then empty.
void GpuResourceCache::releaseAll() {
    for (auto& [key, mesh] : m_meshes) {
        eraseMesh(mesh);
    }
    m_meshes.clear();
    for (auto& [key, texture] : m_textures) {
        glDeleteTextures(1, &texture.id);
    }
    m_textures.clear();
}

// Field buffers count as vertex buffers, and their bytes are already part of mesh.bytes. Texture
// memory is not in bufferBytes. The upload counters cover successful mesh and texture uploads,
// including replaced ones, but not field uploads.
GpuStats GpuResourceCache::stats() const {
    GpuStats stats;
    stats.meshes = m_meshes.size();
    for (const auto& [key, mesh] : m_meshes) {
        stats.vertexBuffers += mesh.vertexBuffer != 0 ? 1 : 0;
        stats.indexBuffers += mesh.indexBuffer != 0 ? 1 : 0;
        for (const GpuField& field : mesh.fields) {
            stats.vertexBuffers += field.buffer != 0 ? 1 : 0;
        }
        stats.bufferBytes += mesh.bytes;
    }
    stats.textures = m_textures.size();
    stats.meshUploads = m_meshUploads;
    stats.textureUploads = m_textureUploads;
    return stats;
}

// Also handles a half-built mesh from a failed upload, where some names are still 0. It leaves the
// map entry itself to the caller.
void GpuResourceCache::eraseMesh(GpuMesh& mesh) {
    if (mesh.vertexArray != 0) {
        glDeleteVertexArrays(1, &mesh.vertexArray);
    }
    if (mesh.vertexBuffer != 0) {
        glDeleteBuffers(1, &mesh.vertexBuffer);
    }
    if (mesh.indexBuffer != 0) {
        glDeleteBuffers(1, &mesh.indexBuffer);
    }
    for (const GpuField& field : mesh.fields) {
        if (field.buffer != 0) {
            glDeleteBuffers(1, &field.buffer);
        }
    }
    // Clears the names so that a second call on the same mesh deletes nothing; GL may already have
    // given those names to new objects.
    mesh = GpuMesh{};
}

} // namespace flowlens::render
