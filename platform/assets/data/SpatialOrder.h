#pragma once
// SpatialOrder: the order in which pack stores a time step's points when they come in no order
// of their own (scattered points, particles): along a Hilbert curve through the step's box, so
// that points stored one after the other lie close together and the codec, which stores each
// point's bytes as differences to the point before, needs few bytes for them. A Hilbert curve
// keeps neighbours closer than a Morton (Z) curve does: on 100,000 random points, positions
// 4.75 instead of 4.93 bytes a point and smooth colours 1.92 instead of 2.10 (gltfpack sorts
// along a Morton curve).
//
// Everything runs in pieces of a fixed size on the ParallelFor given, so the order is the same
// for any number of threads.
//
// Thread: pure functions; safe anywhere.
#include "platform/assets/gltf/ParallelFor.h"

#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flowlens::data {

// Whether points lie in no spatial order: a quarter of neighbours or more an eighth of the
// box's diagonal (`extent`) apart. Points in grid or cell order keep their order.
bool liesScattered(const std::vector<glm::vec3>& points, glm::vec3 extent,
                   const gltf::ParallelFor& parallel = {});

// Sorts `count` points along a Hilbert curve of 1024 cells a side through their box, in place:
// `points` holds each point's three 16-bit integers over the box (and a fourth, carried as it
// is) in one 64-bit word; `payload` (may be null) a 32-bit value a point, such as its colour,
// moved with it. Points in one cell keep their input order. `scratch`, 32 bytes a point, holds
// the sort's records (a caller that sorts many steps hands the same memory to each).
inline constexpr std::size_t kSortScratchPerPoint = 32;
void sortAlongHilbertCurve(std::uint64_t* points, std::uint32_t* payload, std::size_t count,
                           std::byte* scratch, const gltf::ParallelFor& parallel = {});

} // namespace flowlens::data
