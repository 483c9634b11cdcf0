#include "platform/assets/data/BundleAssembler.h"

#include "platform/assets/data/PositionQuantisation.h"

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

AssetStatus BundleAssembler::spoolTo(const std::filesystem::path& folder) {
    return m_writer.spoolTo(folder);
}

// What step i hands to step i + 1, in two stages: the order its points are stored in (known
// once it is read), then its stored positions (known once they are quantised).
struct BundleAssembler::Link {
    struct Order {
        bool ok = false;
        std::size_t count = std::numeric_limits<std::size_t>::max();
        // order[i] is the input index of stored point i; null when the points keep their order.
        std::shared_ptr<const std::vector<std::uint32_t>> order;
    };
    struct Stored {
        bool ok = false;
        std::size_t count = 0;
        std::shared_ptr<const ByteBuffer> bytes; // the stored elements
        glm::vec3 low{0.0f}, scale{1.0f};
    };
    std::promise<Order> orderPromise;
    std::shared_future<Order> order = orderPromise.get_future().share();
    std::promise<Stored> storedPromise;
    std::shared_future<Stored> stored = storedPromise.get_future().share();
    bool orderSet = false, storedSet = false;

    void setOrder(Order value) {
        if (!orderSet) {
            orderSet = true;
            orderPromise.set_value(std::move(value));
        }
    }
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
    const std::shared_ptr<Link> mine = linksOf(index).second;
    mine->setOrder({});
    mine->setStored({});
}

template <class ColorAt>
AssetResult<EncodedAttribute> BundleAssembler::colorAttribute(std::size_t count,
                                                              const ColorAt& at) const {
    auto bytes = newBuffer(count * 4);
    auto* out = reinterpret_cast<std::array<std::uint8_t, 4>*>(bytes->data());
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = at(i);
    }
    return GlbStreamWriter::encode(
        AccessorView::create(bytes, 0, count, 4, ComponentType::UnsignedByte, ElementType::Vec4,
                             Normalization::Normalized)
            .value(),
        false, writeOptions(m_options.compress));
}

AssetResult<BundleAssembler::PreparedStep>
BundleAssembler::prepareStep(std::size_t index, const StepPoints& points, const ColorLut* lut) {
    const auto [previous, mine] = linksOf(index);
    // Every way out hands something on, so that the next step never waits for ever: a failure
    // here makes it give up too.
    struct Handoff {
        Link& link;
        ~Handoff() {
            link.setOrder({});
            link.setStored({});
        }
    } handoff{*mine};
    const auto givenUp = [&] {
        return assetError("step " + std::to_string(index) +
                          " was not prepared: an earlier "
                          "step failed");
    };
    try {
        PreparedStep out;
        out.index = index;
        const std::vector<glm::vec3>& input = points.positions;
        const std::size_t n = input.size();
        out.points = n;
        // u16 over the step's own box, in the steps PositionQuantisation chooses.
        std::optional<PositionQuantisation> quantisation;
        if (m_options.compress) {
            quantisation = PositionQuantisation::choose(input);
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

        // The first step of each point count decides the order; later steps of that count keep
        // it, so that equal points stay equal (and shared) and a point keeps its place.
        Link::Order first;
        first.ok = true;
        const Link::Order before = previous ? previous->order.get() : first;
        if (!before.ok) {
            return givenUp();
        }
        std::shared_ptr<const std::vector<std::uint32_t>> orderShared;
        glm::vec3 factor(0.0f);
        if (quantisation) {
            factor = 1.0f / quantisation->step;
            if (n == before.count) {
                orderShared = before.order;
            } else if (n >= kSortMin && n <= std::numeric_limits<std::uint32_t>::max() &&
                       scattered(input, quantisation->high - quantisation->low)) {
                orderShared = std::make_shared<const std::vector<std::uint32_t>>(
                    mortonOrder(input, quantisation->low, factor));
            }
        }
        mine->setOrder({true, n, orderShared});
        static const std::vector<std::uint32_t> kInputOrder;
        const std::vector<std::uint32_t>& order = orderShared ? *orderShared : kInputOrder;

        std::shared_ptr<ByteBuffer> bytes;
        std::size_t elementSize = 12;
        if (!quantisation) {
            bytes = newBuffer(n * 12);
            std::memcpy(bytes->data(), input.data(), n * 12);
            step.low = glm::vec3(0.0f);
            step.scale = glm::vec3(1.0f);
        } else {
            const glm::vec3 low = quantisation->low;
            elementSize = 6;
            bytes = newBuffer(n * 6);
            auto* q = reinterpret_cast<std::uint16_t*>(bytes->data());
            for (std::size_t i = 0; i < n; ++i) {
                const glm::vec3 t = glm::clamp(
                    (input[order.empty() ? i : order[i]] - low) * factor + 0.5f, 0.0f, 65535.0f);
                q[i * 3] = static_cast<std::uint16_t>(t.x);
                q[i * 3 + 1] = static_cast<std::uint16_t>(t.y);
                q[i * 3 + 2] = static_cast<std::uint16_t>(t.z);
            }
            step.low = low;
            step.scale = quantisation->step * 65535.0f;
        }
        // A step whose stored points (and box) equal the previous step's shares its accessor
        // (the previous step's are those of the last step that did not share, or equal them).
        Link::Stored none;
        none.ok = true;
        const Link::Stored last = previous ? previous->stored.get() : none;
        if (!last.ok) {
            return givenUp();
        }
        const std::size_t size = n * elementSize;
        const bool shared = last.bytes && last.count == n && last.low == step.low &&
                            last.scale == step.scale &&
                            std::memcmp(last.bytes->data(), bytes->data(), size) == 0;
        mine->setStored(shared ? last : Link::Stored{true, n, bytes, step.low, step.scale});
        if (!shared) {
            auto encoded = GlbStreamWriter::encode(
                AccessorView::create(
                    bytes, 0, n, elementSize,
                    m_options.compress ? ComponentType::UnsignedShort : ComponentType::Float,
                    ElementType::Vec3,
                    m_options.compress ? Normalization::Normalized : Normalization::Raw)
                    .value(),
                true, writeOptions(m_options.compress));
            if (!encoded) {
                return assetError(encoded.error());
            }
            out.positions = std::move(encoded).value();
        }
        bytes.reset();

        // Point i of the stored step is point source(i) of the input (the positions' order).
        const auto source = [&](std::size_t i) -> std::size_t {
            return order.empty() ? i : order[i];
        };
        AssetResult<EncodedAttribute> colors = EncodedAttribute{};
        if (!points.scalar.empty()) {
            if (lut) {
                colors = colorAttribute(
                    n, [&](std::size_t i) { return (*lut)(points.scalar[source(i)]); });
            } else {
                const float lo = out.scalarMin, hi = out.scalarMax;
                step.scalarLow = lo;
                step.scalarStep = (hi - lo) / 65535.0f;
                const float factorS = hi > lo ? 65535.0f / (hi - lo) : 0.0f;
                step.scalar.resize(n);
                for (std::size_t i = 0; i < n; ++i) {
                    step.scalar[i] = static_cast<std::uint16_t>(std::clamp(
                        (points.scalar[source(i)] - lo) * factorS + 0.5f, 0.0f, 65535.0f));
                }
            }
        } else if (!m_options.color && !points.colors.empty()) {
            colors =
                colorAttribute(n, [&](std::size_t i) { return toBytes(points.colors[source(i)]); });
        } else {
            const auto uniform = toBytes(m_options.color.value_or(m_options.defaultColor));
            colors = colorAttribute(n, [&](std::size_t) { return uniform; });
        }
        if (!colors) {
            return assetError(colors.error());
        }
        if (step.scalar.empty()) {
            out.colors = std::move(colors).value();
        }
        return out;
    } catch (const std::bad_alloc&) {
        return assetError("not enough memory to assemble step " + std::to_string(index));
    }
}

AssetStatus BundleAssembler::commitStep(PreparedStep prepared) {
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
            return assetError(index.error());
        }
        step.positions = index.value();
    } else {
        step.positions = m_steps.back().positions;
    }
    if (prepared.colors) {
        auto index = m_writer.append(*prepared.colors);
        if (!index) {
            return assetError(index.error());
        }
        step.colors = index.value();
    }
    m_steps.push_back(std::move(step));
    return Done{};
}

AssetResult<gltf::StagedBundle> BundleAssembler::stageFile(const ColorMap* scalarMap,
                                                           float fitScale, glm::vec3 fitCentre,
                                                           const std::filesystem::path& path) {
    const std::unique_ptr<ColorLut> lut =
        scalarMap ? std::make_unique<ColorLut>(*scalarMap) : nullptr;
    for (std::size_t s = 0; s < m_steps.size(); ++s) {
        Step& step = m_steps[s];
        if (!step.colors) {
            const std::vector<std::uint16_t>& scalar = step.scalar;
            const auto white = toBytes(glm::vec3(1.0f));
            auto colors = colorAttribute(scalar.size(), [&](std::size_t i) {
                return lut ? (*lut)(step.scalarLow +
                                    step.scalarStep * static_cast<float>(scalar[i]))
                           : white;
            });
            if (!colors) {
                return assetError(colors.error());
            }
            auto index = m_writer.append(colors.value());
            if (!index) {
                return assetError(index.error());
            }
            step.colors = index.value();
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
