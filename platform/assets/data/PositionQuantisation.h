#pragma once
// PositionQuantisation: how a compact bundle stores one time step's points as 16-bit integers,
// q = round((p - low) / step) on each axis, p = low + step * q on loading.
//
// The step is the same on every axis, the largest side of the step's box over 65535, so that no
// axis is kept finer than the others (finer steps on a short axis buy nothing visible and cost
// bytes). Where the points lie on a lattice along an axis (structured grids, the sample flows),
// that axis takes the lattice spacing over the largest power of two that is not finer than that
// step: the lattice's coordinates become multiples of that power of two, which the codec stores
// in a fraction of the bytes, and come back exact. Such a step is below twice the uniform one.
// Either way every stored point lies within half its axis's step of the point read.
//
// Thread: pure functions; safe anywhere. The passes over the points run in pieces on the
// ParallelFor given, with the same result for any number of threads.
#include "platform/assets/gltf/ParallelFor.h"

#include <glm/glm.hpp>

#include <vector>

namespace flowlens::data {

struct PositionQuantisation {
    glm::vec3 low{0.0f};  // the box's minimum corner: q = 0
    glm::vec3 high{0.0f}; // and its maximum corner
    glm::vec3 step{1.0f}; // per axis; 1 on a flat axis (every q is 0 there)

    // The quantisation of `points` (not empty), in their own axes.
    static PositionQuantisation choose(const std::vector<glm::vec3>& points,
                                       const gltf::ParallelFor& parallel = {});
};

} // namespace flowlens::data
