#pragma once
// The vertex codec of EXT_meshopt_compression (meshoptimizer's vertex buffer encoding, version
// 0), encoded here so that one stream can be encoded in pieces on several threads, which
// meshoptimizer's encoder cannot: a stream is a header byte, blocks of up to 256 vertices, each
// byte of a vertex stored as its difference to the same byte of the vertex before, and a tail
// holding the first vertex. A piece of whole blocks needs nothing of the pieces before it but
// the raw vertex before its first one, so the pieces are encoded at once and joined in order.
// The bytes are exactly those meshopt_encodeVertexBuffer writes for the same vertices, however
// the stream is cut into pieces (a test holds them to Debian's libmeshoptimizer), and
// meshoptimizer's decoder reads them.
//
// The vertices are read `sourceStride` bytes apart, `elementSize` bytes each, and encoded as
// `vertexSize` bytes (a multiple of 4, at most 256) whose bytes past the element are zero: a
// view is encoded at its padded stride without a padded copy of it.
//
// Thread: pure; the pieces run through the ParallelFor given (in order on the calling thread
// without one). Failure: none; the caller checks the sizes (vertexSize as above, elementSize at
// most vertexSize and sourceStride).
#include "platform/assets/gltf/ParallelFor.h"

#include <cstddef>
#include <vector>

namespace flowlens::gltf {

struct VertexSource {
    const std::byte* data = nullptr;
    std::size_t count = 0;
    std::size_t sourceStride = 0;
    std::size_t elementSize = 0;
    std::size_t vertexSize = 0;
};

std::vector<unsigned char> encodeMeshoptVertices(const VertexSource& source,
                                                 const ParallelFor& parallel = {});

} // namespace flowlens::gltf
