#pragma once
// BundleAssembler: builds a dataset bundle one time step at a time, for pack.
//
// addStep() turns a step's points into its POSITION accessor at once (u16 over the step's box
// when compact, floats otherwise; equal to the previous new step's points: that accessor is
// shared) and its colours into COLOR_0 when they are known already (the input's own, a uniform
// colour, or a scalar mapped over a range given beforehand), and hands both to a
// GlbStreamWriter, which encodes them there and then: the step's data is not kept. A scalar whose
// range is not known yet is kept as floats until finish() maps it through a colour lookup table.
//
// finish() sets every step node's transform (the dequantisation and the fit), adds the
// "TimeSteps" animation and writes the bundle (the layout of Pack.h).
//
// Thread: one assembler per pack call, used on one thread.
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/PlyReader.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "platform/assets/gltf/GltfDocument.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::data {

struct AssemblerOptions {
    std::string rootName;
    std::string shader;
    float pointSize = 0.01f;
    bool compress = true;
    float stepSeconds = 0.1f;
    std::optional<glm::vec3> color; // every point in this colour
    glm::vec3 defaultColor{0.8f};   // points without colours
};

// A map of data values to bytes: kSize entries spread evenly over the map's range, so that a
// point costs a multiply and a lookup instead of a colour-space blend.
class ColorLut {
public:
    static constexpr std::size_t kSize = 4096;
    explicit ColorLut(const ColorMap& map);
    const std::array<std::uint8_t, 4>& operator()(float value) const;

private:
    float m_low = 0.0f, m_scale = 0.0f;
    std::vector<std::array<std::uint8_t, 4>> m_entries;
};

class BundleAssembler {
public:
    explicit BundleAssembler(AssemblerOptions options);

    // `lut`: the colour map over the mapped range, or null when the range is not known yet (the
    // step's scalar is then kept for finish()).
    gltf::AssetStatus addStep(const PlyPoints& step, const ColorLut* lut);

    // `scalarMap` colours the steps whose scalars were kept; `fitScale` and `fitCentre` (glTF
    // axes) place the whole dataset.
    // ... and writes it to `path` atomically; returns the file's size.
    gltf::AssetResult<std::size_t> finishFile(const ColorMap* scalarMap, float fitScale,
                                              glm::vec3 fitCentre,
                                              const std::filesystem::path& path);

private:
    struct Step {
        std::size_t positions = 0; // accessor index
        glm::vec3 low{0.0f};       // dequantisation (glTF axes): p = low + scale * q, q in 0..1
        glm::vec3 scale{1.0f};
        std::optional<std::size_t> colors; // accessor index, once known
        // The scalar, kept until the range is known: u16 over the step's own range (the lookup
        // table's step over the whole range is coarser than that).
        std::vector<std::uint16_t> scalar;
        float scalarLow = 0.0f, scalarStep = 0.0f;
    };

    gltf::AssetResult<std::size_t> positionAccessor(const std::vector<glm::vec3>& points,
                                                    Step& step);
    // A COLOR_0 accessor of `count` bytes colours, `at(i)` giving colour i (defined in the
    // source file, the only user).
    template <class ColorAt>
    gltf::AssetResult<std::size_t> colorAccessor(std::size_t count, const ColorAt& at);

    AssemblerOptions m_options;
    gltf::GltfDocument m_doc; // everything but the accessors, which go to m_writer
    gltf::GlbStreamWriter m_writer;
    std::vector<Step> m_steps;
    // The most recent new positions, to find a step whose points equal them.
    gltf::AccessorView m_lastPositions;
    std::size_t m_lastStep = 0;
    // Compact bundles store scattered points in a spatial order (the codec packs neighbours far
    // better): m_order[i] is the input index of stored point i, for steps of m_orderCount
    // points; empty when they keep their own order.
    std::vector<std::uint32_t> m_order;
    std::size_t m_orderCount = std::numeric_limits<std::size_t>::max();
};

} // namespace flowlens::data
