#include "platform/assets/data/BundleAssembler.h"

#include "platform/assets/data/PositionQuantisation.h"

#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/DatasetLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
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

std::shared_ptr<ByteBuffer> newBuffer(std::size_t size) {
    return std::make_shared<ByteBuffer>(size);
}

bool sameBytes(const AccessorView& view, const std::byte* data, std::size_t size) {
    return view.count() * view.elementSize() == size &&
           std::memcmp(view.elementData(0), data, size) == 0;
}

// Points at least this many may be sorted: below it a sort saves little and costs a copy.
constexpr std::size_t kSortMin = 4096;

// The bits of a 16-bit value spread to every third bit of 48.
std::uint64_t spread3(std::uint64_t v) {
    v &= 0x1f'ffffull;
    v = (v | v << 32) & 0x1f'0000'0000'ffffull;
    v = (v | v << 16) & 0x1f'0000'ff00'00ffull;
    v = (v | v << 8) & 0x100f'00f0'0f00'f00full;
    v = (v | v << 4) & 0x10c3'0c30'c30c'30c3ull;
    v = (v | v << 2) & 0x1249'2492'4924'9249ull;
    return v;
}

// Whether points lie in no spatial order (a quarter of neighbours or more an eighth of the box's
// diagonal apart): the codec then sees large deltas between neighbours, which a sort by place
// makes small. Points in grid or cell order stay as they are.
bool scattered(const std::vector<glm::vec3>& points, glm::vec3 extent) {
    const float far = glm::dot(extent, extent) / 64.0f; // squared
    std::size_t count = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const glm::vec3 d = points[i] - points[i - 1];
        count += glm::dot(d, d) > far ? 1 : 0;
    }
    return count * 4 >= points.size();
}

// The points' order along a Morton curve over their quantised places.
std::vector<std::uint32_t> mortonOrder(const std::vector<glm::vec3>& points, glm::vec3 low,
                                       glm::vec3 factor) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const glm::vec3 t = glm::clamp((points[i] - low) * factor + 0.5f, 0.0f, 65535.0f);
        keys[i] = {spread3(static_cast<std::uint64_t>(t.x)) |
                       spread3(static_cast<std::uint64_t>(t.y)) << 1 |
                       spread3(static_cast<std::uint64_t>(t.z)) << 2,
                   static_cast<std::uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::uint32_t> order(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        order[i] = keys[i].second;
    }
    return order;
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
    : m_options(std::move(options)), m_writer(GlbWriteOptions{m_options.compress}) {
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

AssetResult<std::size_t> BundleAssembler::positionAccessor(const std::vector<glm::vec3>& points,
                                                           Step& step) {
    const std::size_t n = points.size();
    std::shared_ptr<ByteBuffer> bytes;
    std::size_t elementSize = 12;
    if (!m_options.compress) {
        bytes = newBuffer(n * 12);
        std::memcpy(bytes->data(), points.data(), n * 12);
        step.low = glm::vec3(0.0f);
        step.scale = glm::vec3(1.0f);
    } else {
        // u16 over the step's own box, in the steps PositionQuantisation chooses.
        const PositionQuantisation quantisation = PositionQuantisation::choose(points);
        const glm::vec3 low = quantisation.low;
        const glm::vec3 factor = 1.0f / quantisation.step;
        // The first step of each point count decides the order; later steps of that count keep
        // it, so that equal points stay equal (and shared) and a point keeps its place.
        if (n != m_orderCount) {
            m_orderCount = n;
            m_order.clear();
            if (n >= kSortMin && n <= std::numeric_limits<std::uint32_t>::max() &&
                scattered(points, quantisation.high - low)) {
                m_order = mortonOrder(points, low, factor);
            }
        }
        elementSize = 6;
        bytes = newBuffer(n * 6);
        auto* q = reinterpret_cast<std::uint16_t*>(bytes->data());
        for (std::size_t i = 0; i < n; ++i) {
            const glm::vec3 t = glm::clamp(
                (points[m_order.empty() ? i : m_order[i]] - low) * factor + 0.5f, 0.0f, 65535.0f);
            q[i * 3] = static_cast<std::uint16_t>(t.x);
            q[i * 3 + 1] = static_cast<std::uint16_t>(t.y);
            q[i * 3 + 2] = static_cast<std::uint16_t>(t.z);
        }
        step.low = low;
        step.scale = quantisation.step * 65535.0f;
    }
    // A step whose stored points (and box) equal the previous new step's shares its accessor.
    const std::size_t size = n * elementSize;
    if (!m_steps.empty() && m_lastPositions.count() == n) {
        const Step& other = m_steps[m_lastStep];
        if (other.low == step.low && other.scale == step.scale &&
            sameBytes(m_lastPositions, bytes->data(), size)) {
            return other.positions;
        }
    }
    m_lastPositions =
        AccessorView::create(
            bytes, 0, n, elementSize,
            m_options.compress ? ComponentType::UnsignedShort : ComponentType::Float,
            ElementType::Vec3, m_options.compress ? Normalization::Normalized : Normalization::Raw)
            .value();
    m_lastStep = m_steps.size();
    return m_writer.addVertexAttribute(m_lastPositions, true);
}

template <class ColorAt>
AssetResult<std::size_t> BundleAssembler::colorAccessor(std::size_t count, const ColorAt& at) {
    auto bytes = newBuffer(count * 4);
    auto* out = reinterpret_cast<std::array<std::uint8_t, 4>*>(bytes->data());
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = at(i);
    }
    return m_writer.addVertexAttribute(
        AccessorView::create(bytes, 0, count, 4, ComponentType::UnsignedByte, ElementType::Vec4,
                             Normalization::Normalized)
            .value(),
        false);
}

AssetStatus BundleAssembler::addStep(const PlyPoints& points, const ColorLut* lut) {
    Step step;
    auto positions = positionAccessor(points.positions, step);
    if (!positions) {
        return assetError(positions.error());
    }
    step.positions = positions.value();
    const std::size_t n = points.positions.size();
    // Point i of the stored step is point source(i) of the input (the positions' order).
    const std::vector<std::uint32_t>& order = m_order;
    const auto source = [&](std::size_t i) -> std::size_t { return order.empty() ? i : order[i]; };
    AssetResult<std::size_t> colors = std::size_t(0);
    if (!points.scalar.empty()) {
        if (lut) {
            colors =
                colorAccessor(n, [&](std::size_t i) { return (*lut)(points.scalar[source(i)]); });
        } else {
            const auto [lo, hi] = std::minmax_element(points.scalar.begin(), points.scalar.end());
            step.scalarLow = *lo;
            step.scalarStep = (*hi - *lo) / 65535.0f;
            const float factor = *hi > *lo ? 65535.0f / (*hi - *lo) : 0.0f;
            step.scalar.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                step.scalar[i] = static_cast<std::uint16_t>(
                    std::clamp((points.scalar[source(i)] - *lo) * factor + 0.5f, 0.0f, 65535.0f));
            }
        }
    } else if (!m_options.color && !points.colors.empty()) {
        colors = colorAccessor(n, [&](std::size_t i) { return toBytes(points.colors[source(i)]); });
    } else {
        const auto uniform = toBytes(m_options.color.value_or(m_options.defaultColor));
        colors = colorAccessor(n, [&](std::size_t) { return uniform; });
    }
    if (!colors) {
        return assetError(colors.error());
    }
    if (step.scalar.empty()) {
        step.colors = colors.value();
    }
    m_steps.push_back(std::move(step));
    return Done{};
}

AssetResult<std::size_t> BundleAssembler::finishFile(const ColorMap* scalarMap, float fitScale,
                                                     glm::vec3 fitCentre,
                                                     const std::filesystem::path& path) {
    const std::unique_ptr<ColorLut> lut =
        scalarMap ? std::make_unique<ColorLut>(*scalarMap) : nullptr;
    for (std::size_t s = 0; s < m_steps.size(); ++s) {
        Step& step = m_steps[s];
        if (!step.colors) {
            const std::vector<std::uint16_t>& scalar = step.scalar;
            const auto white = toBytes(glm::vec3(1.0f));
            auto colors = colorAccessor(scalar.size(), [&](std::size_t i) {
                return lut ? (*lut)(step.scalarLow +
                                    step.scalarStep * static_cast<float>(scalar[i]))
                           : white;
            });
            if (!colors) {
                return assetError(colors.error());
            }
            step.colors = colors.value();
            std::vector<std::uint16_t>().swap(step.scalar);
        }
        Primitive points;
        points.mode = PrimitiveMode::Points;
        points.attributes = {{"POSITION", step.positions}, {"COLOR_0", *step.colors}};
        points.material = 0;
        m_doc.meshes.push_back({stepName(s), {points}});
        // glTF: p = fitScale * (low + scale * q - fitCentre); the node holds it in engine axes.
        Node node;
        node.name = stepName(s);
        node.mesh = m_doc.meshes.size() - 1;
        node.scale = step.scale * fitScale;
        node.translation = gltfToEnginePosition((step.low - fitCentre) * fitScale);
        m_doc.nodes.push_back(node);
        m_doc.nodes[1].children.push_back(m_doc.nodes.size() - 1);
    }
    addTimeStepAnimation(m_options.stepSeconds, m_doc);
    m_lastPositions = AccessorView();
    return m_writer.finishFile(m_doc, path);
}

} // namespace flowlens::data
