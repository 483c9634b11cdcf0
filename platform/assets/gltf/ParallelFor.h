#pragma once
// ParallelFor: how a tool hands work in pieces to its threads (pack's WorkerPool gives one).
//
// A ParallelFor runs body(0) .. body(count - 1), in any order and on any of its threads (the
// caller's included), and returns once every piece has run; an exception of a piece is passed on
// once all have run, that of the lowest piece when several throw. Callers split their work into
// pieces that do not depend on the number of threads, so that the result is the same for any.
// An empty ParallelFor (forEachPiece's default) runs the pieces in order on the calling thread.
//
// Thread: as the ParallelFor's owner says; body must be safe to run on several threads at once.
#include <cstddef>
#include <functional>

namespace flowlens::gltf {

using PieceBody = std::function<void(std::size_t piece)>;
using ParallelFor = std::function<void(std::size_t count, const PieceBody& body)>;

inline void forEachPiece(const ParallelFor& parallel, std::size_t count, const PieceBody& body) {
    if (count == 0) {
        return;
    }
    if (parallel && count > 1) {
        parallel(count, body);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        body(i);
    }
}

} // namespace flowlens::gltf
