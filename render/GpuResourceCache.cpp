#include "render/GpuResourceCache.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

namespace flowlens::render {
namespace {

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
    const void* data = nullptr;
    std::size_t stride = 0;
    std::size_t bytes = 0;
    std::size_t offset = 0;
    GLuint location = 0;
    GLint components = 0;
    GLenum type = GL_FLOAT;
    GLboolean normalized = GL_FALSE;
};

struct ColorLayout {
    GLint components;
    GLenum type;
    std::size_t elementSize;
};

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
bool describe(std::string_view what, const void* data, std::size_t elementSize, std::size_t stride,
              std::size_t count, Section& section, std::string& error) {
    if (data == nullptr) {
        error = std::string(what) + " are missing for the upload";
        return false;
    }
    if (stride == 0) {
        stride = elementSize;
    }
    if (stride < elementSize) {
        error = std::string(what) + " have a stride of " + std::to_string(stride) +
                " bytes, shorter than one element (" + std::to_string(elementSize) + " bytes)";
        return false;
    }
    if (stride > std::size_t(std::numeric_limits<GLsizei>::max()) ||
        count - 1 > (std::size_t(std::numeric_limits<GLsizeiptr>::max()) - elementSize) / stride) {
        error = std::string(what) + " are too large for one GL buffer";
        return false;
    }
    section.data = data;
    section.stride = stride;
    section.bytes = stride * (count - 1) + elementSize;
    return true;
}

// Checks that every index names one of `vertexCount` vertices.
template <class Index>
bool indicesInRange(const void* data, std::size_t count, std::size_t vertexCount,
                    std::string& error) {
    const auto* indices = static_cast<const Index*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::size_t(indices[i]) >= vertexCount) {
            error = "index " + std::to_string(i) + " is " + std::to_string(indices[i]) +
                    ", outside the " + std::to_string(vertexCount) + " vertices";
            return false;
        }
    }
    return true;
}

bool checkCount(std::size_t count, std::string& error) {
    if (count == 0) {
        error = "the first upload needs a vertex count above 0";
        return false;
    }
    if (count > kMaxCount) {
        error = "vertex count " + std::to_string(count) + " is above the GL limit";
        return false;
    }
    return true;
}

// Creates the vertex array and the vertex buffer with every section; `mesh` gets the objects.
bool uploadSections(std::array<Section, 4>& sections, std::size_t used, GpuMesh& mesh,
                    std::string& error) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < used; ++i) {
        total = (total + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
        sections[i].offset = total;
        if (sections[i].bytes >
            std::size_t(std::numeric_limits<GLsizeiptr>::max()) - total - kSectionAlignment) {
            error = "the mesh is too large for one GL buffer";
            return false;
        }
        total += sections[i].bytes;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenVertexArrays(1, &mesh.vertexArray);
    glBindVertexArray(mesh.vertexArray);
    glGenBuffers(1, &mesh.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(total), nullptr, GL_STATIC_DRAW);
    for (std::size_t i = 0; i < used; ++i) {
        const Section& s = sections[i];
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(s.offset), GLsizeiptr(s.bytes), s.data);
        glEnableVertexAttribArray(s.location);
        glVertexAttribPointer(s.location, s.components, s.type, s.normalized, GLsizei(s.stride),
                              reinterpret_cast<const void*>(s.offset));
    }
    mesh.bytes = total;
    if (glGetError() != GL_NO_ERROR) {
        error = "the GL driver refused a vertex buffer of " + std::to_string(total) + " bytes";
        return false;
    }
    return true;
}

} // namespace

GpuResourceCache::~GpuResourceCache() {
    releaseAll();
}

const GpuMesh* GpuResourceCache::checkCurrent(MeshKey key, const GpuMesh& cached, MeshKind kind,
                                              std::size_t count, const char* unit,
                                              std::string& error) const {
    if (cached.kind != kind) {
        error = "mesh key " + std::to_string(key) +
                (kind == MeshKind::Points ? " holds triangles, not points"
                                          : " holds points, not triangles");
        return nullptr;
    }
    if (count != 0 && count != cached.vertexCount) {
        error = "mesh key " + std::to_string(key) + " was uploaded with " +
                std::to_string(cached.vertexCount) + " " + unit + " but the item has " +
                std::to_string(count) + "; bump meshVersion to upload new data";
        return nullptr;
    }
    return &cached;
}

const GpuMesh* GpuResourceCache::points(const PointsItem& item, std::string& error) {
    auto found = m_meshes.find(item.mesh);
    if (found != m_meshes.end() && found->second.version == item.meshVersion) {
        return checkCurrent(item.mesh, found->second, MeshKind::Points, item.count, "points",
                            error);
    }
    if (!checkCount(item.count, error)) {
        return nullptr;
    }
    std::array<Section, 4> sections{};
    std::size_t used = 0;
    Section& positions = sections[used++];
    const bool unorm16 = item.positions.format == PositionFormat::Unorm16x3;
    if (!describe("positions", item.positions.data, unorm16 ? 6 : 12, item.positions.stride,
                  item.count, positions, error)) {
        return nullptr;
    }
    positions.location = kPositionLocation;
    positions.components = 3;
    if (unorm16) {
        positions.type = GL_UNSIGNED_SHORT;
        positions.normalized = GL_TRUE;
    }
    const bool hasColors = item.colors.format != ColorFormat::None;
    if (hasColors) {
        const ColorLayout layout = colorLayout(item.colors.format);
        Section& colors = sections[used++];
        if (!describe("colours", item.colors.data, layout.elementSize, item.colors.stride,
                      item.count, colors, error)) {
            return nullptr;
        }
        colors.location = kColorLocation;
        colors.components = layout.components;
        colors.type = layout.type;
        colors.normalized = layout.type == GL_FLOAT ? GL_FALSE : GL_TRUE;
    }
    if (found != m_meshes.end()) {
        eraseMesh(found->second);
        m_meshes.erase(found);
    }
    GpuMesh mesh;
    mesh.kind = MeshKind::Points;
    mesh.version = item.meshVersion;
    mesh.vertexCount = item.count;
    const bool ok = uploadSections(sections, used, mesh, error);
    glBindVertexArray(0);
    if (!ok) {
        eraseMesh(mesh);
        return nullptr;
    }
    ++m_meshUploads;
    return &m_meshes.emplace(item.mesh, mesh).first->second;
}

const GpuMesh* GpuResourceCache::triangles(const TrianglesItem& item, std::string& error) {
    auto found = m_meshes.find(item.mesh);
    if (found != m_meshes.end() && found->second.version == item.meshVersion) {
        return checkCurrent(item.mesh, found->second, MeshKind::Triangles, item.vertexCount,
                            "vertices", error);
    }
    if (!checkCount(item.vertexCount, error)) {
        return nullptr;
    }
    const bool indexed = item.indices.data != nullptr;
    const std::size_t drawCount = indexed ? item.indices.count : item.vertexCount;
    if (drawCount == 0 || drawCount % 3 != 0 || drawCount > kMaxCount) {
        error = std::string(indexed ? "index" : "vertex") + " count " + std::to_string(drawCount) +
                " is not a positive multiple of 3";
        return nullptr;
    }
    if (indexed) {
        const bool inRange = item.indices.format == IndexFormat::UInt16
                                 ? indicesInRange<std::uint16_t>(item.indices.data, drawCount,
                                                                 item.vertexCount, error)
                                 : indicesInRange<std::uint32_t>(item.indices.data, drawCount,
                                                                 item.vertexCount, error);
        if (!inRange) {
            return nullptr;
        }
    }
    std::array<Section, 4> sections{};
    std::size_t used = 0;
    Section& positions = sections[used++];
    if (!describe("positions", item.positions.data, 12, item.positions.stride, item.vertexCount,
                  positions, error)) {
        return nullptr;
    }
    positions.location = kPositionLocation;
    positions.components = 3;
    if (item.normals.data != nullptr) {
        Section& normals = sections[used++];
        if (!describe("normals", item.normals.data, 12, item.normals.stride, item.vertexCount,
                      normals, error)) {
            return nullptr;
        }
        normals.location = kNormalLocation;
        normals.components = 3;
    }
    if (item.texCoords.data != nullptr) {
        Section& uvs = sections[used++];
        if (!describe("texture coordinates", item.texCoords.data, 8, item.texCoords.stride,
                      item.vertexCount, uvs, error)) {
            return nullptr;
        }
        uvs.location = kTexCoordLocation;
        uvs.components = 2;
    }
    if (found != m_meshes.end()) {
        eraseMesh(found->second);
        m_meshes.erase(found);
    }
    GpuMesh mesh;
    mesh.kind = MeshKind::Triangles;
    mesh.version = item.meshVersion;
    mesh.vertexCount = item.vertexCount;
    mesh.indexCount = indexed ? drawCount : 0;
    mesh.hasNormals = item.normals.data != nullptr;
    mesh.hasTexCoords = item.texCoords.data != nullptr;
    bool ok = uploadSections(sections, used, mesh, error);
    if (ok && indexed) {
        const std::size_t indexSize = item.indices.format == IndexFormat::UInt16 ? 2 : 4;
        mesh.indexType =
            item.indices.format == IndexFormat::UInt16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
        glGenBuffers(1, &mesh.indexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(drawCount * indexSize), item.indices.data,
                     GL_STATIC_DRAW);
        mesh.bytes += drawCount * indexSize;
        if (glGetError() != GL_NO_ERROR) {
            error = "the GL driver refused an index buffer of " +
                    std::to_string(drawCount * indexSize) + " bytes";
            ok = false;
        }
    }
    glBindVertexArray(0);
    if (!ok) {
        eraseMesh(mesh);
        return nullptr;
    }
    ++m_meshUploads;
    return &m_meshes.emplace(item.mesh, mesh).first->second;
}

const GpuTexture* GpuResourceCache::texture(const TextureSource& source, std::string& error) {
    auto found = m_textures.find(source.key);
    if (found != m_textures.end() && found->second.version == source.version) {
        return &found->second;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (source.width <= 0 || source.height <= 0 || source.width > maxSize ||
        source.height > maxSize) {
        error = "texture " + std::to_string(source.key) + " has a size of " +
                std::to_string(source.width) + " x " + std::to_string(source.height) + " (1 to " +
                std::to_string(maxSize) + " a side)";
        return nullptr;
    }
    if (source.rgba == nullptr) {
        error = "texture " + std::to_string(source.key) + " has no pixels for the upload";
        return nullptr;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    GpuTexture texture = found != m_textures.end() ? found->second : GpuTexture{};
    const bool sameSize =
        texture.id != 0 && texture.width == source.width && texture.height == source.height;
    if (texture.id == 0) {
        glGenTextures(1, &texture.id);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (sameSize) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, source.width, source.height, GL_RGBA,
                        GL_UNSIGNED_BYTE, source.rgba);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, source.width, source.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, source.rgba);
    }
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    texture.version = source.version;
    texture.width = source.width;
    texture.height = source.height;
    if (glGetError() != GL_NO_ERROR) {
        error = "the GL driver refused texture " + std::to_string(source.key);
        glDeleteTextures(1, &texture.id);
        m_textures.erase(source.key);
        return nullptr;
    }
    ++m_textureUploads;
    GpuTexture& stored = m_textures[source.key];
    stored = texture;
    return &stored;
}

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

GpuStats GpuResourceCache::stats() const {
    GpuStats stats;
    stats.meshes = m_meshes.size();
    for (const auto& [key, mesh] : m_meshes) {
        stats.vertexBuffers += mesh.vertexBuffer != 0 ? 1 : 0;
        stats.indexBuffers += mesh.indexBuffer != 0 ? 1 : 0;
        stats.bufferBytes += mesh.bytes;
    }
    stats.textures = m_textures.size();
    stats.meshUploads = m_meshUploads;
    stats.textureUploads = m_textureUploads;
    return stats;
}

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
    mesh = GpuMesh{};
}

} // namespace flowlens::render
