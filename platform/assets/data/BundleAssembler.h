#pragma once
// BundleAssembler: builds a dataset bundle one time step at a time, for pack.
//
// A step goes in two parts. prepareStep() turns its points into its POSITION data at once (u16
// over the step's box when compact, floats otherwise) and its colours into COLOR_0 when they are
// known already (the input's own, a uniform colour, or a scalar mapped through a lookup table
// over a range known beforehand), puts scattered points in their own place order (SpatialOrder,
// colours moved with them), and encodes both (GlbStreamWriter::encode). Its work is cut into
// pieces of a fixed size that run on every thread of the ParallelFor given, and several steps
// may be prepared at once; the one thing a step takes from the step before it is whether its
// stored points equal the previous step's (then they share one accessor), handed on inside the
// assembler, so the result is the same whatever the threads and their timing. commitStep()
// then appends a prepared step to the output, on one thread, in step order. A scalar whose range
// is not known yet is kept (16 bits a point) until finish() maps it through a colour lookup
// table.
//
// finish() sets every step node's transform (the dequantisation and the fit), adds the
// "TimeSteps" animation and writes the bundle (the layout of Pack.h).
//
// Thread: prepareStep() and abandonStep() from any thread, each index once; a step's
// prepareStep() may wait for the step before it to have its stored points, so the caller must
// start step i - 1's before or with step i's (a pool that starts tasks in order does).
// Everything else on one thread at a time.
#include "platform/assets/data/BlockRecycler.h"
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/PointLevels.h"
#include "platform/assets/data/StepPoints.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "platform/assets/gltf/GltfDocument.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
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
    // The fields each step stores beside its colours (a dataset of several): the scalar, then
    // StepPoints::fields in order; 0 stores none.
    std::size_t fields = 0;
    // The bits of a stored field's value: 8 or 16 (normalised unsigned bytes or shorts).
    int fieldBits = 8;
    // Steps of at least this many points are stored by levels (PointLevels.h), so that a point
    // budget draws an even part of them; smaller ones keep their spatial order alone.
    std::size_t levelsFrom = kPointLevelsFrom;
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
        std::optional<double> time; // seconds, the step node's extras.flowlens.time
        // The stored fields: accessor indices and each one's value range in this step.
        std::vector<std::size_t> fieldAccessors;
        std::vector<std::array<float, 2>> fieldRanges;
        bool levels = false; // stored by levels
    };

public:
    explicit BundleAssembler(AssemblerOptions options);
    ~BundleAssembler();

    // Appended data goes to an unnamed file in `folder` (GlbStreamWriter::spoolTo).
    Status spoolTo(const std::filesystem::path& folder);

    // A step made ready for commitStep(), holding its encoded data.
    struct PreparedStep {
        std::size_t index = 0;
        std::size_t points = 0;
        // The box around the points as read (glTF axes) and the scalar's range (0, 0 without
        // one).
        glm::vec3 boxMin{0.0f}, boxMax{0.0f};
        float scalarMin = 0.0f, scalarMax = 0.0f;
        // The step's physical time in seconds, when the input gives one (set before commitStep).
        std::optional<double> time;
        // Each stored field's least and greatest value in this step.
        std::vector<std::array<float, 2>> fieldRanges;

    private:
        friend class BundleAssembler;
        Step step;
        std::optional<gltf::EncodedAttribute> positions; // empty: the previous step's
        std::optional<gltf::EncodedAttribute> colors;    // empty: the scalar is kept
        std::vector<gltf::EncodedAttribute> fields;
    };

    // Step `index` (0, 1, 2, ... each once). `lut`: the colour map over the mapped range, or
    // null when the range is not known yet (the scalar is then kept for finish()). Fails on
    // memory, or when step index - 1 failed or was abandoned.
    // The step's work is done in pieces on `parallel` (the same bytes for any threads).
    Result<PreparedStep> prepareStep(std::size_t index, const StepPoints& step, const ColorLut* lut,
                                     const gltf::ParallelFor& parallel = {});
    // Step `index` will not be prepared (its input failed): the steps after it give up too.
    void abandonStep(std::size_t index);
    // Appends the steps in index order, each after its prepareStep(). Fails on a write error.
    Status commitStep(PreparedStep step);

    // The stored fields as the time-step container lists them (names, units, whole ranges), one
    // for each of AssemblerOptions::fields; before stageFile().
    void setFields(std::vector<gltf::FieldInfo> fields);

    // `scalarMap` colours the steps whose scalars were kept; `fitScale` and `fitCentre` (glTF
    // axes) place the whole dataset.
    // ... and writes it beside `path`, where its commit() puts it (see StagedFile).
    Result<gltf::StagedBundle> stageFile(const ColorMap* scalarMap, float fitScale,
                                         glm::vec3 fitCentre, const std::filesystem::path& path,
                                         const gltf::ParallelFor& parallel = {});

private:
    struct Link;
    // The links between step index - 1 and step index (null for step 0), made on first use.
    std::pair<std::shared_ptr<Link>, std::shared_ptr<Link>> linksOf(std::size_t index);

    // A COLOR_0 attribute of `count` bytes colours, `at(i)` giving colour i (defined in the
    // source file, the only user).
    template <class ColorAt>
    Result<gltf::EncodedAttribute> colorAttribute(std::size_t count, const ColorAt& at,
                                                  const gltf::ParallelFor& parallel) const;

    AssemblerOptions m_options;
    gltf::GltfDocument m_doc; // everything but the accessors, which go to m_writer
    gltf::GlbStreamWriter m_writer;
    std::vector<Step> m_steps;
    std::mutex m_linksMutex;
    std::map<std::size_t, std::shared_ptr<Link>> m_links;
    // The steps' large buffers (stored points, colours, the sort's records), one step's handed
    // on to the next: a few steps' worth, for steps of up to about ten million points.
    BlockRecycler m_blocks{std::size_t(2) << 30};
};

} // namespace flowlens::data
