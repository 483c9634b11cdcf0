// The decoder of the plain WebGL 2 page (plain-points.html), the first-frame bench's baseline:
// meshoptimizer's own vertex decoder, built from Debian's source as the app's is, and nothing of
// flowlens besides.
#include <meshoptimizer.h>

#include <emscripten/emscripten.h>

#include <cstddef>

// Decodes `count` vertices of `size` bytes each from the stream src[0, srcSize) into dst; 0 when
// the stream was whole and well formed, else meshoptimizer's negative error.
extern "C" EMSCRIPTEN_KEEPALIVE int plain_decode_vertices(void* dst, std::size_t count,
                                                          std::size_t size,
                                                          const unsigned char* src,
                                                          std::size_t srcSize) {
    return meshopt_decodeVertexBuffer(dst, count, size, src, srcSize);
}
