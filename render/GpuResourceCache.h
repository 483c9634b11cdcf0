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
// count that disagrees with the cached mesh) returns null with a text and uploads nothing.
#include "render/DrawList.h"
#include "render/GpuStats.h"
#include "render/gl/Gl.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace flowlens::render {

enum class MeshKind { Points, Triangles };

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
};

struct GpuTexture {
    GLuint id = 0;
    std::uint64_t version = 0;
    int width = 0;
    int height = 0;
};

class GpuResourceCache {
public:
    GpuResourceCache() = default;
    ~GpuResourceCache();
    GpuResourceCache(const GpuResourceCache&) = delete;
    GpuResourceCache& operator=(const GpuResourceCache&) = delete;

    // The item's mesh, uploaded when its key is new or its version changed.
    const GpuMesh* points(const PointsItem& item, std::string& error);
    const GpuMesh* triangles(const TrianglesItem& item, std::string& error);
    // The texture, uploaded (with mipmaps) when its key is new or its version changed.
    const GpuTexture* texture(const TextureSource& source, std::string& error);

    // Frees the GL objects of a mesh or texture; an unknown key is no error (returns false).
    bool releaseMesh(MeshKey key);
    bool releaseTexture(TextureKey key);
    void releaseAll();

    GpuStats stats() const;

private:
    // Checks a current upload of `key` against an item: the cached mesh, or nullptr with `error`
    // set when it holds the other kind or another vertex count (`unit` names the vertices in
    // the message).
    const GpuMesh* checkCurrent(MeshKey key, const GpuMesh& cached, MeshKind kind,
                                std::size_t count, const char* unit, std::string& error) const;
    void eraseMesh(GpuMesh& mesh);

    std::unordered_map<MeshKey, GpuMesh> m_meshes;
    std::unordered_map<TextureKey, GpuTexture> m_textures;
    std::size_t m_meshUploads = 0;
    std::size_t m_textureUploads = 0;
};

} // namespace flowlens::render
