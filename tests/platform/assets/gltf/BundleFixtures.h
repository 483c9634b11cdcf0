#pragma once
// Small bundles for the gltf tests: a dataset document built in memory (engine axes), the
// chiral L point set, and helpers to take a GLB apart and put it back together after editing
// its JSON, so that a test can break one field at a time.
#include "platform/assets/gltf/GltfDocument.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flowlens::gltf::testing {

// The L: the long arm along +x (5 points, 0..4), the short arm along +y (2 more points, 1..2),
// corner at the origin, in engine axes.
std::vector<glm::vec3> lShapePoints();

struct DatasetOptions {
    std::size_t steps = 3;
    std::size_t pointsPerStep = 7; // the L for step 0; more points are a line along z
    float pointSize = 0.01f;
    bool withAnimation = true;
    // The steps' physical times (extras.flowlens.time); steps beyond the list have none.
    std::vector<double> times = {};
};

// A dataset template "Cylinder" (PlaneClipping, Animator, AnimatorManagement) with child 0
// "Data" holding "Step000", "Step001", ...; each step a POINTS mesh with POSITION and COLOR_0
// (normalised bytes) drawn with the one unlit point material "PointMaterial".
GltfDocument makeDataset(const DatasetOptions& options = {});

// The colour of point i of step s in makeDataset, as bytes.
std::array<std::uint8_t, 4> datasetColor(std::size_t step, std::size_t point);

std::vector<std::byte> writeGlb(const GltfDocument& document);

// A 2 x 2 PNG, rows from the top: red, green; blue, white.
std::vector<std::byte> tinyPng();

// The head of a grey PNG of `side` x `side` pixels without pixel data: its size is read, its
// decoding fails.
std::vector<std::byte> pngHead(std::uint32_t side);

// A GLB from a JSON text and a binary chunk (padded as GLB wants; no BIN chunk when empty).
std::vector<std::byte> makeGlb(const std::string& json, const std::vector<std::byte>& bin = {});

struct GlbParts {
    nlohmann::json json;
    std::vector<std::byte> bin;
};
// Splits a well-formed GLB (as GlbWriter makes it).
GlbParts splitGlb(const std::vector<std::byte>& glb);
// The GLB with its JSON changed by `edit`.
std::vector<std::byte> editGlb(const std::vector<std::byte>& glb,
                               const std::function<void(nlohmann::json&)>& edit);

void putU32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value);
std::uint32_t getU32(const std::vector<std::byte>& bytes, std::size_t at);

} // namespace flowlens::gltf::testing
