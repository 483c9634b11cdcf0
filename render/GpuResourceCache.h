#pragma once
// GPU copies of meshes and textures, one per key, shared by every draw item that names the key.
//
// Vertex data goes from the caller's pointers straight into one GL buffer per mesh (each stream
// in its own section, at the caller's stride); no CPU copy is kept, so after the upload the
// pointers are no longer needed. A changed version re-uploads under the same key.
//
// Ownership: owns every GL object it hands out; entries live until release*() or the cache's end.
// Thread: the GL thread, with the renderer's context current (also for the destructor).
// Failure: bad input (missing data, a stride shorter than an element, an index out of range, a
// count that disagrees with the cached mesh) is a failure with a text and uploads nothing.
#include "platform/core/Result.h"
#include "render/DrawList.h"
#include "render/GpuStats.h"
#include "render/gl/Gl.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace flowlens::render {

enum class MeshKind { Points, Triangles };

// One field of a points mesh in a GL buffer of its own (FieldColoring).
struct GpuField {
    GLuint buffer = 0;
    GLenum type = GL_UNSIGNED_BYTE;
    std::size_t stride = 0;
};

struct GpuMesh {
    MeshKind kind = MeshKind::Points;
    std::uint64_t version = 0;
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    // 0 for points and for non-indexed triangles.
    GLuint indexBuffer = 0;
    GLenum indexType = GL_UNSIGNED_INT;
    std::size_t vertexCount = 0;
    std::size_t indexCount = 0;
    bool hasNormals = false;
    bool hasTexCoords = false;
    std::size_t bytes = 0;
    // The fields uploaded so far, by their number (buffer 0: not yet).
    std::vector<GpuField> fields;
};

struct GpuTexture {
    GLuint id = 0;
    std::uint64_t version = 0;
    int width = 0;
    int height = 0;
};

// What one mesh upload takes, points and triangles alike (defined with the cache).
struct GpuMeshUpload;

class GpuResourceCache {
public:
    GpuResourceCache() = default;
    ~GpuResourceCache();
    GpuResourceCache(const GpuResourceCache&) = delete;
    GpuResourceCache& operator=(const GpuResourceCache&) = delete;

    // The item's mesh, uploaded when its key is new or its version changed.
    Result<const GpuMesh*> points(const PointsItem& item);
    Result<const GpuMesh*> triangles(const TrianglesItem& item);
    // Field `coloring.field` of the points mesh `key` (uploaded by points() first), uploaded on
    // its first use; freed with the mesh.
    Result<const GpuField*> field(MeshKey key, const FieldColoring& coloring);
    // The texture, uploaded (with mipmaps) when its key is new or its version changed.
    Result<const GpuTexture*> texture(const TextureSource& source);

    // Frees the GL objects of a mesh or texture; an unknown key is no error (returns false).
    bool releaseMesh(MeshKey key);
    bool releaseTexture(TextureKey key);
    void releaseAll();

    GpuStats stats() const;

private:
    // The current upload of `key` checked against an item: the cached mesh, or a failure when
    // it holds the other kind or another vertex count (`unit` names the vertices in the
    // message); nothing when the key has no upload of this version.
    std::optional<Result<const GpuMesh*>> current(MeshKey key, std::uint64_t version, MeshKind kind,
                                                  std::size_t count, const char* unit) const;
    // The one upload path: replaces the entry of the key with a new GL buffer (and index buffer).
    Result<const GpuMesh*> upload(MeshKey key, const GpuMeshUpload& upload);
    void eraseMesh(GpuMesh& mesh);

    std::unordered_map<MeshKey, GpuMesh, GpuKeyHash> m_meshes;
    std::unordered_map<TextureKey, GpuTexture, GpuKeyHash> m_textures;
    std::size_t m_meshUploads = 0;
    std::size_t m_textureUploads = 0;
};

} // namespace flowlens::render
