#pragma once
// makeSample: sample datasets computed by FlowSolver, for the demo (the library side of
// `flowlens sample`).
//
//   flow_past_cylinder  flow past a cylinder at Reynolds number 120 on a 200 x 80 lattice, run
//                       until it sheds a von Karman vortex street, then 40 time steps; the
//                       flow plane lies flat (x right, z forward) with the speed as height,
//                       coloured by speed in m/s for an inflow of 1 m/s (the app's legend
//                       unit) with a blue-grey-red map. Root node "Cylinder".
//   lid_driven_cavity   a square cavity whose lid slides to the right, Reynolds number 400,
//                       100 x 100 lattice, 30 time steps of the main vortex spinning up; an
//                       upright slab of three layers, coloured by speed in m/s for a lid at
//                       1 m/s (clipped at half the lid's speed). Root node "Cavity".
//
// Both are 1 model unit wide. The time steps are written as binary PLY files (x, y, z, speed in
// m/s, vorticity in lattice units) into a temporary folder, which is removed afterwards, and packed
// with pack() exactly as a user's files would be; the output is the server layout in
// `outputFolder`. SampleSize::Small runs a coarse lattice for a few steps (for tests).
//
// Thread: runs on the caller's thread.
#include "platform/assets/data/Pack.h"
#include "platform/core/Result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace flowlens::data {

enum class SampleSize { Full, Small };

struct SampleOptions {
    std::string name; // one of sampleNames()
    std::filesystem::path outputFolder;
    SampleSize size = SampleSize::Full;
    // A colour map preset file; empty = the built-in presets.
    std::filesystem::path colorMapFile;
};

const std::vector<std::string>& sampleNames();

Result<PackResult> makeSample(const SampleOptions& options, const PackProgress& progress = {});

} // namespace flowlens::data
