#pragma once
// BundleAssembler: builds the document of a dataset bundle one time step at a time, for pack.
//
// addStep() turns a step's points into its POSITION accessor at once (u16 over the step's box
// when compact, floats otherwise; equal to an earlier step's: that accessor is shared) and its
// colours into COLOR_0 when they are known already (the input's own, a uniform colour, or a
// scalar mapped over a range given beforehand); a scalar whose range is not known yet is kept as
// floats until finish() maps it through a colour lookup table. So the points of one step are
// held only while it is added.
//
// finish() sets every step node's transform (the dequantisation and the fit), adds the
// "TimeSteps" animation and returns the document (the layout of Pack.h).
//
// Thread: one assembler per pack call, used on one thread.
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/PlyReader.h"
#include "platform/assets/gltf/GltfDocument.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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
    void addStep(const PlyPoints& step, const ColorLut* lut);

    // `scalarMap` colours the steps whose scalars were kept; `fitScale` and `fitCentre` (glTF
    // axes) place the whole dataset.
    gltf::GltfDocument finish(const ColorMap* scalarMap, float fitScale, glm::vec3 fitCentre);

private:
    struct Step {
        std::size_t positions = 0; // accessor index
        glm::vec3 low{0.0f};       // dequantisation (glTF axes): p = low + extent * q
        glm::vec3 extent{1.0f};
        std::optional<std::size_t> colors; // accessor index, once known
        std::vector<float> scalar;         // kept until finish()
    };

    std::size_t positionAccessor(const std::vector<glm::vec3>& points, Step& step);
    // A COLOR_0 accessor of `count` bytes colours, `at(i)` giving colour i (defined in the
    // source file, the only user).
    template <class ColorAt> std::size_t colorAccessor(std::size_t count, const ColorAt& at);

    AssemblerOptions m_options;
    gltf::GltfDocument m_doc;
    std::vector<Step> m_steps;
    // Steps by a hash of their points, to find equal ones.
    std::unordered_multimap<std::size_t, std::size_t> m_stepsByHash;
};

} // namespace flowlens::data
