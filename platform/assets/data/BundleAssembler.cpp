#include "platform/assets/data/BundleAssembler.h"

#include "platform/assets/data/PointLevels.h"
#include "platform/assets/data/PositionQuantisation.h"
#include "platform/assets/data/SpatialOrder.h"

#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/DatasetLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string_view>

namespace flowlens::data {

namespace {

using namespace gltf;

std::string stepName(std::size_t index) {
    std::string number = std::to_string(index);
    if (number.size() < 3) {
        number.insert(0, 3 - number.size(), '0');
    }
    return "Step" + number;
}

std::uint8_t toByte(float channel) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
}

std::array<std::uint8_t, 4> toBytes(const glm::vec3& c) {
    return {toByte(c.r), toByte(c.g), toByte(c.b), 255};
}

// Node 1, "Data", holds the steps: the bundle gets the index for reading a step at a time.
GlbWriteOptions writeOptions(bool compress) {
    GlbWriteOptions options;
    options.meshopt = compress;
    options.stepContainer = 1;
    return options;
}

std::shared_ptr<ByteBuffer> newBuffer(std::size_t size) {
    return std::make_shared<ByteBuffer>(size);
}

// Points at least this many may be sorted: below it a sort saves little and costs a copy.
constexpr std::size_t kSortMin = 4096;
// Points a piece of a step's work takes.
constexpr std::size_t kPiece = std::size_t(1) << 16;

std::size_t piecesOf(std::size_t count) {
    return (count + kPiece - 1) / kPiece;
}

// `body(i)` for every point, in pieces on `parallel`.
template <class Body> void forEachPoint(const ParallelFor& parallel, std::size_t count, Body body) {
    forEachPiece(parallel, piecesOf(count), [&](std::size_t piece) {
        const std::size_t end = std::min(count, (piece + 1) * kPiece);
        for (std::size_t i = piece * kPiece; i < end; ++i) {
            body(i);
        }
    });
}

// "TimeSteps": a glTF animation that shows one step at a time, so that generic glTF viewers play
// the series. Each step node's scale is its own scale while the step is shown and 0 otherwise,
// with STEP keys; all channels end at steps x stepSeconds so that they loop together. The app
// plays the steps itself (no Animator refers to this animation).
void addTimeStepAnimation(float dt, GltfDocument& doc) {
    const std::vector<std::size_t>& steps = doc.nodes[1].children;
    if (steps.size() < 2) {
        return;
    }
    const float end = dt * static_cast<float>(steps.size());
    Animation animation;
    animation.name = "TimeSteps";
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const glm::vec4 shown(doc.nodes[steps[s]].scale, 0.0f);
        const glm::vec4 hidden(0.0f);
        AnimationChannel channel;
        channel.node = steps[s];
        channel.path = AnimationPath::Scale;
        channel.interpolation = Interpolation::Step;
        const float from = dt * static_cast<float>(s);
        if (s > 0) {
            channel.times.push_back(0.0f);
            channel.values.push_back(hidden);
        }
        channel.times.push_back(from);
        channel.values.push_back(shown);
        channel.times.push_back(s + 1 < steps.size() ? from + dt : end);
        channel.values.push_back(hidden);
        if (s + 1 < steps.size()) {
            channel.times.push_back(end);
            channel.values.push_back(hidden);
        }
        animation.channels.push_back(std::move(channel));
    }
    doc.animations.push_back(std::move(animation));
}

} // namespace

ColorLut::ColorLut(const ColorMap& map) : m_low(map.minValue()) {
    const float high = map.maxValue();
    m_entries.resize(kSize);
    for (std::size_t i = 0; i < kSize; ++i) {
        const float v = i + 1 == kSize ? high
                                       : m_low + (high - m_low) * static_cast<float>(i) /
                                                     static_cast<float>(kSize - 1);
        m_entries[i] = toBytes(map.map(v));
    }
    m_scale = high > m_low ? static_cast<float>(kSize - 1) / (high - m_low) : 0.0f;
}

const std::array<std::uint8_t, 4>& ColorLut::operator()(float value) const {
    const float t = (value - m_low) * m_scale + 0.5f;
    return m_entries[t > 0.0f ? std::min(static_cast<std::size_t>(t), kSize - 1) : 0];
}

BundleAssembler::BundleAssembler(AssemblerOptions options)
    : m_options(std::move(options)), m_writer(writeOptions(m_options.compress)) {
    Material material;
    material.name = "PointMaterial";
    material.shader = m_options.shader;
    material.floats[kPointSizeProperty] = m_options.pointSize;
    material.lighting = Lighting::Unlit;
    m_doc.materials.push_back(material);
    Node root;
    root.name = m_options.rootName;
    root.children = {1};
    root.components.push_back({ComponentKind::PlaneClipping, {}, std::nullopt});
    Node container;
    container.name = "Data";
    m_doc.nodes.push_back(root);
    m_doc.nodes.push_back(container);
    m_doc.sceneRoots = {0};
}

BundleAssembler::~BundleAssembler() = default;

Status BundleAssembler::spoolTo(const std::filesystem::path& folder) {
    return m_writer.spoolTo(folder);
}

// What step i hands to step i + 1: its stored positions (known once they are quantised and in
// their order), so that a step whose stored positions equal them shares their accessor. Nothing
// else goes from step to step: each step finds its own order.
struct BundleAssembler::Link {
    struct Stored {
        bool ok = false;
        std::size_t count = 0;
        std::shared_ptr<const ByteBuffer> bytes; // the stored elements
        glm::vec3 low{0.0f}, scale{1.0f};
    };
    std::promise<Stored> storedPromise;
    std::shared_future<Stored> stored = storedPromise.get_future().share();
    bool storedSet = false;

    void setStored(Stored value) {
        if (!storedSet) {
            storedSet = true;
            storedPromise.set_value(std::move(value));
        }
    }
};

std::pair<std::shared_ptr<BundleAssembler::Link>, std::shared_ptr<BundleAssembler::Link>>
BundleAssembler::linksOf(std::size_t index) {
    const std::lock_guard lock(m_linksMutex);
    const auto link = [&](std::size_t i) {
        std::shared_ptr<Link>& slot = m_links[i];
        if (!slot) {
            slot = std::make_shared<Link>();
        }
        return slot;
    };
    return {index > 0 ? link(index - 1) : nullptr, link(index)};
}

void BundleAssembler::abandonStep(std::size_t index) {
    linksOf(index).second->setStored({});
}

template <class ColorAt>
Result<EncodedAttribute> BundleAssembler::colorAttribute(std::size_t count, const ColorAt& at,
                                                         const ParallelFor& parallel) const {
    auto bytes = newBuffer(count * 4);
    auto* out = reinterpret_cast<std::array<std::uint8_t, 4>*>(bytes->data());
    forEachPoint(parallel, count, [&](std::size_t i) { out[i] = at(i); });
    return GlbStreamWriter::encode(
        AccessorView::create(bytes, 0, count, 4, ComponentType::UnsignedByte, ElementType::Vec4,
                             Normalization::Normalized)
            .value(),
        false, writeOptions(m_options.compress), parallel);
}

Result<BundleAssembler::PreparedStep> BundleAssembler::prepareStep(std::size_t index,
                                                                   const StepPoints& points,
                                                                   const ColorLut* lut,
                                                                   const ParallelFor& parallel) {
    const auto [previous, mine] = linksOf(index);
    // Every way out hands something on, so that the next step never waits for ever: a failure
    // here makes it give up too.
    struct Handoff {
        Link& link;
        ~Handoff() { link.setStored({}); }
    } handoff{*mine};
    try {
        PreparedStep out;
        out.index = index;
        const std::vector<glm::vec3>& input = points.positions;
        const std::size_t n = input.size();
        out.points = n;
        // u16 over the step's own box, in the steps PositionQuantisation chooses.
        std::optional<PositionQuantisation> quantisation;
        if (m_options.compress) {
            quantisation = PositionQuantisation::choose(input, parallel);
            out.boxMin = quantisation->low;
            out.boxMax = quantisation->high;
        } else if (n > 0) {
            out.boxMin = glm::vec3(std::numeric_limits<float>::max());
            out.boxMax = glm::vec3(std::numeric_limits<float>::lowest());
            for (const glm::vec3& p : input) {
                out.boxMin = glm::min(out.boxMin, p);
                out.boxMax = glm::max(out.boxMax, p);
            }
        }
        if (!points.scalar.empty()) {
            const auto [lo, hi] = std::minmax_element(points.scalar.begin(), points.scalar.end());
            out.scalarMin = *lo;
            out.scalarMax = *hi;
        }
        Step& step = out.step;

        // The stored positions, first in the input's order: u16 over the box with two bytes of
        // padding (the codec's stride, one 64-bit word a point), or the floats as read.
        std::shared_ptr<ByteBuffer> bytes;
        std::size_t stride = 12;
        if (!quantisation) {
            bytes = newBuffer(n * 12);
            std::memcpy(bytes->data(), input.data(), n * 12);
            step.low = glm::vec3(0.0f);
            step.scale = glm::vec3(1.0f);
        } else {
            const glm::vec3 low = quantisation->low;
            const glm::vec3 factor = 1.0f / quantisation->step;
            stride = 8;
            bytes = m_blocks.get(n * 8);
            auto* q = reinterpret_cast<std::uint16_t*>(bytes->data());
            forEachPoint(parallel, n, [&](std::size_t i) {
                const glm::vec3 t = glm::clamp((input[i] - low) * factor + 0.5f, 0.0f, 65535.0f);
                q[i * 4] = static_cast<std::uint16_t>(t.x);
                q[i * 4 + 1] = static_cast<std::uint16_t>(t.y);
                q[i * 4 + 2] = static_cast<std::uint16_t>(t.z);
                q[i * 4 + 3] = 0;
            });
            step.low = low;
            step.scale = quantisation->step * 65535.0f;
        }
        // The colours in the input's order, four bytes a point (a scalar whose range is not
        // known yet as 16 bits over the step's own range), to go with the points; none for one
        // colour everywhere.
        enum class Colours { Mapped, Kept, Input, Uniform };
        const Colours colours = !points.scalar.empty() ? (lut ? Colours::Mapped : Colours::Kept)
                                : !m_options.color && !points.colors.empty() ? Colours::Input
                                                                             : Colours::Uniform;
        std::shared_ptr<ByteBuffer> payload;
        if (colours != Colours::Uniform) {
            payload = m_blocks.get(n * 4);
            auto* rgba = reinterpret_cast<std::array<std::uint8_t, 4>*>(payload->data());
            auto* word = reinterpret_cast<std::uint32_t*>(payload->data());
            if (colours == Colours::Mapped) {
                forEachPoint(parallel, n,
                             [&](std::size_t i) { rgba[i] = (*lut)(points.scalar[i]); });
            } else if (colours == Colours::Input) {
                forEachPoint(parallel, n,
                             [&](std::size_t i) { rgba[i] = toBytes(points.colors[i]); });
            } else {
                const float lo = out.scalarMin, hi = out.scalarMax;
                step.scalarLow = lo;
                step.scalarStep = (hi - lo) / 65535.0f;
                const float factorS = hi > lo ? 65535.0f / (hi - lo) : 0.0f;
                forEachPoint(parallel, n, [&](std::size_t i) {
                    word[i] = static_cast<std::uint32_t>(
                        std::clamp((points.scalar[i] - lo) * factorS + 0.5f, 0.0f, 65535.0f));
                });
            }
        }
        // The stored fields' values in the input's order: the scalar, then the further ones.
        const std::size_t fieldCount = m_options.fields;
        const auto fieldValues = [&](std::size_t k) -> const std::vector<float>& {
            return k == 0 ? points.scalar : points.fields[k - 1];
        };
        for (std::size_t k = 0; k < fieldCount; ++k) {
            if ((k > 0 && points.fields.size() < k) || fieldValues(k).size() != n) {
                return failure("step " + std::to_string(index) + " lacks the values of field " +
                               std::to_string(k) + " at its points");
            }
        }
        // Scattered points are stored along a Hilbert curve through their own box, each step in
        // its own order, their colours moved with them; points in grid or cell order keep
        // theirs. With fields the sort moves each point's index instead, and the colours and
        // every field follow it.
        std::shared_ptr<ByteBuffer> order;
        if (quantisation && n >= kSortMin && n <= std::numeric_limits<std::uint32_t>::max() &&
            liesScattered(input, quantisation->high - quantisation->low, parallel)) {
            const auto scratch = m_blocks.get(n * kSortScratchPerPoint);
            std::uint32_t* moved =
                payload ? reinterpret_cast<std::uint32_t*>(payload->data()) : nullptr;
            if (fieldCount > 0) {
                order = m_blocks.get(n * 4);
                moved = reinterpret_cast<std::uint32_t*>(order->data());
                forEachPoint(parallel, n,
                             [&](std::size_t i) { moved[i] = static_cast<std::uint32_t>(i); });
            }
            sortAlongHilbertCurve(reinterpret_cast<std::uint64_t*>(bytes->data()), moved, n,
                                  scratch->data(), parallel);
            if (order && payload) {
                const auto sorted = m_blocks.get(n * 4);
                const auto* from = reinterpret_cast<const std::uint32_t*>(payload->data());
                auto* to = reinterpret_cast<std::uint32_t*>(sorted->data());
                forEachPoint(parallel, n, [&](std::size_t i) { to[i] = from[moved[i]]; });
                payload = sorted;
            }
        }
        // Large steps by levels: every prefix of a half, a quarter, ... of the points is every
        // 2nd, 4th, ... point of that order, an even part of the step for a point budget.
        std::optional<LevelOrder> levels;
        if (n >= m_options.levelsFrom && n > 1) {
            levels.emplace(n);
            const auto gather = [&](std::shared_ptr<ByteBuffer>& data, std::size_t size) {
                auto ordered = m_blocks.get(n * size);
                const std::byte* from = data->data();
                std::byte* to = ordered->data();
                forEachPoint(parallel, n, [&](std::size_t j) {
                    std::memcpy(to + j * size, from + levels->source(j) * size, size);
                });
                data = std::move(ordered);
            };
            gather(bytes, stride);
            if (payload) {
                gather(payload, 4);
            }
            step.levels = true;
        }
        const auto* sortedFrom =
            order ? reinterpret_cast<const std::uint32_t*>(order->data()) : nullptr;
        // The input's point stored at place j: through the spatial order, then the levels.
        const auto inputOf = [&](std::size_t j) -> std::size_t {
            const std::size_t spatial = levels ? levels->source(j) : j;
            return sortedFrom ? sortedFrom[spatial] : spatial;
        };
        const bool reordered = sortedFrom != nullptr || levels.has_value();
        // The fields in groups, each group one attribute of 4 bytes a point: four 8-bit values
        // (VEC4) or two 16-bit ones (VEC2), each over the step's own range; the last group's
        // unused places stay 0. One stream for every four fields keeps the codec's work (and
        // the stride's padding) that of a colour.
        const bool wide = m_options.fieldBits > 8;
        const std::size_t perGroup = wide ? 2 : 4;
        const float top = wide ? 65535.0f : 255.0f;
        for (std::size_t k = 0; k < fieldCount; ++k) {
            const std::vector<float>& values = fieldValues(k);
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            out.fieldRanges.push_back({n > 0 ? *lo : 0.0f, n > 0 ? *hi : 0.0f});
        }
        for (std::size_t first = 0; first < fieldCount; first += perGroup) {
            auto group = newBuffer(n * 4);
            std::memset(group->data(), 0, n * 4);
            auto* q16 = reinterpret_cast<std::uint16_t*>(group->data());
            auto* q8 = reinterpret_cast<std::uint8_t*>(group->data());
            for (std::size_t k = first; k < std::min(fieldCount, first + perGroup); ++k) {
                const std::vector<float>& values = fieldValues(k);
                const std::array<float, 2> range = out.fieldRanges[k];
                const float factor = range[1] > range[0] ? top / (range[1] - range[0]) : 0.0f;
                const std::size_t place = k - first;
                // In the input's order (reading the values in turn); a sorted step's points
                // then take their group's element in one pass.
                forEachPoint(parallel, n, [&](std::size_t i) {
                    const float q = std::clamp((values[i] - range[0]) * factor + 0.5f, 0.0f, top);
                    if (wide) {
                        q16[i * 2 + place] = static_cast<std::uint16_t>(q);
                    } else {
                        q8[i * 4 + place] = static_cast<std::uint8_t>(q);
                    }
                });
            }
            if (reordered) {
                auto sorted = newBuffer(n * 4);
                const auto* from = reinterpret_cast<const std::uint32_t*>(group->data());
                auto* to = reinterpret_cast<std::uint32_t*>(sorted->data());
                forEachPoint(parallel, n, [&](std::size_t j) { to[j] = from[inputOf(j)]; });
                group = std::move(sorted);
            }
            auto encoded = GlbStreamWriter::encode(
                AccessorView::create(
                    group, 0, n, 4,
                    wide ? ComponentType::UnsignedShort : ComponentType::UnsignedByte,
                    wide ? ElementType::Vec2 : ElementType::Vec4, Normalization::Normalized)
                    .value(),
                false, writeOptions(m_options.compress), parallel);
            if (!encoded) {
                return failure(encoded.error());
            }
            out.fields.push_back(std::move(encoded).value());
        }
        order.reset();
        // A step whose stored points (and box) equal the previous step's shares its accessor
        // (the previous step's are those of the last step that did not share, or equal them).
        Link::Stored none;
        none.ok = true;
        const Link::Stored last = previous ? previous->stored.get() : none;
        if (!last.ok) {
            return failure("step " + std::to_string(index) +
                           " was not prepared: an earlier step failed");
        }
        const bool shared = last.bytes && last.count == n && last.low == step.low &&
                            last.scale == step.scale &&
                            std::memcmp(last.bytes->data(), bytes->data(), n * stride) == 0;
        mine->setStored(shared ? last : Link::Stored{true, n, bytes, step.low, step.scale});
        if (!shared) {
            auto encoded = GlbStreamWriter::encode(
                AccessorView::create(
                    bytes, 0, n, stride,
                    m_options.compress ? ComponentType::UnsignedShort : ComponentType::Float,
                    ElementType::Vec3,
                    m_options.compress ? Normalization::Normalized : Normalization::Raw)
                    .value(),
                true, writeOptions(m_options.compress), parallel);
            if (!encoded) {
                return failure(encoded.error());
            }
            out.positions = std::move(encoded).value();
        }
        bytes.reset();

        if (colours == Colours::Kept) {
            const auto* word = reinterpret_cast<const std::uint32_t*>(payload->data());
            step.scalar.resize(n);
            forEachPoint(parallel, n, [&](std::size_t i) {
                step.scalar[i] = static_cast<std::uint16_t>(word[i]);
            });
            return out;
        }
        Result<EncodedAttribute> encodedColours = EncodedAttribute{};
        if (colours == Colours::Uniform) {
            const auto uniform = toBytes(m_options.color.value_or(m_options.defaultColor));
            encodedColours = colorAttribute(
                n, [&](std::size_t) { return uniform; }, parallel);
        } else {
            encodedColours = GlbStreamWriter::encode(
                AccessorView::create(payload, 0, n, 4, ComponentType::UnsignedByte,
                                     ElementType::Vec4, Normalization::Normalized)
                    .value(),
                false, writeOptions(m_options.compress), parallel);
        }
        if (!encodedColours) {
            return failure(encodedColours.error());
        }
        out.colors = std::move(encodedColours).value();
        return out;
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to assemble step " + std::to_string(index));
    }
}

Status BundleAssembler::commitStep(PreparedStep prepared) {
    {
        // Step index - 1's link was only for this step's preparation, which is done.
        const std::lock_guard lock(m_linksMutex);
        if (prepared.index > 0) {
            m_links.erase(prepared.index - 1);
        }
    }
    Step step = std::move(prepared.step);
    step.time = prepared.time;
    if (prepared.positions) {
        auto index = m_writer.append(*prepared.positions);
        if (!index) {
            return failure(index.error());
        }
        step.positions = index.value();
    } else {
        step.positions = m_steps.back().positions;
    }
    if (prepared.colors) {
        auto index = m_writer.append(*prepared.colors);
        if (!index) {
            return failure(index.error());
        }
        step.colors = index.value();
    }
    for (const EncodedAttribute& field : prepared.fields) {
        auto index = m_writer.append(field);
        if (!index) {
            return failure(index.error());
        }
        step.fieldAccessors.push_back(index.value());
    }
    step.fieldRanges = std::move(prepared.fieldRanges);
    m_steps.push_back(std::move(step));
    return Done{};
}

void BundleAssembler::setFields(std::vector<gltf::FieldInfo> fields) {
    m_doc.nodes[1].fields = std::move(fields);
}

Result<gltf::StagedBundle> BundleAssembler::stageFile(const ColorMap* scalarMap, float fitScale,
                                                      glm::vec3 fitCentre,
                                                      const std::filesystem::path& path,
                                                      const ParallelFor& parallel) {
    const std::unique_ptr<ColorLut> lut =
        scalarMap ? std::make_unique<ColorLut>(*scalarMap) : nullptr;
    for (std::size_t s = 0; s < m_steps.size(); ++s) {
        Step& step = m_steps[s];
        if (!step.colors) {
            const std::vector<std::uint16_t>& scalar = step.scalar;
            const auto white = toBytes(glm::vec3(1.0f));
            auto colors = colorAttribute(
                scalar.size(),
                [&](std::size_t i) {
                    return lut ? (*lut)(step.scalarLow +
                                        step.scalarStep * static_cast<float>(scalar[i]))
                               : white;
                },
                parallel);
            if (!colors) {
                return failure(colors.error());
            }
            auto index = m_writer.append(colors.value());
            if (!index) {
                return failure(index.error());
            }
            step.colors = index.value();
            std::vector<std::uint16_t>().swap(step.scalar);
        }
        Primitive points;
        points.mode = PrimitiveMode::Points;
        points.attributes = {{"POSITION", step.positions}, {"COLOR_0", *step.colors}};
        for (std::size_t g = 0; g < step.fieldAccessors.size(); ++g) {
            points.attributes.push_back({fieldGroupAttributeName(g), step.fieldAccessors[g]});
        }
        points.fieldRanges = step.fieldRanges;
        points.material = 0;
        m_doc.meshes.push_back({stepName(s), {points}});
        m_doc.meshes.back().pointLevels = step.levels;
        // glTF: p = fitScale * (low + scale * q - fitCentre); the node holds it in engine axes.
        Node node;
        node.name = stepName(s);
        node.mesh = m_doc.meshes.size() - 1;
        node.scale = step.scale * fitScale;
        node.translation = gltfToEnginePosition((step.low - fitCentre) * fitScale);
        node.time = step.time;
        m_doc.nodes.push_back(node);
        m_doc.nodes[1].children.push_back(m_doc.nodes.size() - 1);
    }
    addTimeStepAnimation(m_options.stepSeconds, m_doc);
    {
        const std::lock_guard lock(m_linksMutex);
        m_links.clear();
    }
    return m_writer.stageFile(m_doc, path);
}

} // namespace flowlens::data
