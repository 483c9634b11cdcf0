#include "platform/assets/data/Pack.h"

#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/DescriptionWriter.h"
#include "platform/assets/data/PlyReader.h"
#include "platform/assets/data/SimulationInput.h"
#include "platform/assets/gltf/AtomicFile.h"
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/DatasetLayout.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "platform/assets/gltf/GltfDocument.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace flowlens::data {

namespace {

using gltf::assetError;
using gltf::AssetResult;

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

// The uniform scale and the centre (glTF axes) that `fitSize` asks for: identity without it.
struct Fit {
    float scale = 1.0f;
    glm::vec3 centre{0.0f};
};

Fit fitOf(const PackOptions& options, const PackResult& result) {
    if (!options.fitSize) {
        return {};
    }
    const glm::vec3 extent = result.boundsMax - result.boundsMin;
    const float largest = std::max({extent.x, extent.y, extent.z});
    return {largest > 0.0f ? *options.fitSize / largest : 1.0f,
            (result.boundsMin + result.boundsMax) * 0.5f};
}

// Colours through a table: kLutSize entries spread evenly over the mapped range, so that a
// point costs a multiply and a lookup instead of a colour-space blend.
class ColorLut {
public:
    static constexpr std::size_t kLutSize = 4096;
    explicit ColorLut(const ColorMap& map) : m_low(map.minValue()), m_high(map.maxValue()) {
        m_entries.resize(kLutSize);
        for (std::size_t i = 0; i < kLutSize; ++i) {
            const float v = i + 1 == kLutSize ? m_high
                                              : m_low + (m_high - m_low) * static_cast<float>(i) /
                                                            float(kLutSize - 1);
            const glm::vec3 c = map.map(v);
            m_entries[i] = {toByte(c.r), toByte(c.g), toByte(c.b), 255};
        }
        m_scale = m_high > m_low ? float(kLutSize - 1) / (m_high - m_low) : 0.0f;
    }
    const std::array<std::uint8_t, 4>& operator()(float value) const {
        const float t = (value - m_low) * m_scale + 0.5f;
        const std::size_t i = t > 0.0f         ? std::min(static_cast<std::size_t>(t), kLutSize - 1)
                              : m_high > m_low ? 0
                                               : kLutSize - 1;
        return m_entries[i];
    }

private:
    float m_low = 0.0f, m_high = 0.0f, m_scale = 0.0f;
    std::vector<std::array<std::uint8_t, 4>> m_entries;
};

std::shared_ptr<gltf::ByteBuffer> newBuffer(std::size_t size) {
    return std::make_shared<gltf::ByteBuffer>(size);
}

// One step's POSITION accessor and its node transform (engine axes): plain floats with the fit
// alone, or u16 normalised over the step's own box with the dequantisation folded into the
// transform (glTF: p = fit.scale * (low + extent * q / 65535 - fit.centre)).
gltf::AccessorView positionAccessor(const std::vector<glm::vec3>& points, bool quantise,
                                    const Fit& fit, gltf::Node& node) {
    using namespace gltf;
    const std::size_t n = points.size();
    if (!quantise) {
        auto bytes = newBuffer(n * 12);
        std::memcpy(bytes->data(), points.data(), n * 12);
        node.scale = glm::vec3(fit.scale);
        node.translation = gltfToEnginePosition(-fit.centre * fit.scale);
        return AccessorView::create(bytes, 0, n, 12, ComponentType::Float, ElementType::Vec3,
                                    Normalization::Raw)
            .value();
    }
    glm::vec3 low(std::numeric_limits<float>::max()), high(std::numeric_limits<float>::lowest());
    for (const glm::vec3& p : points) {
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    glm::vec3 extent = high - low;
    glm::vec3 factor(0.0f);
    for (int c = 0; c < 3; ++c) {
        if (extent[c] > 0.0f) {
            factor[c] = 65535.0f / extent[c];
        } else {
            extent[c] = 1.0f; // a flat axis: every q is 0, any scale will do
        }
    }
    auto bytes = newBuffer(n * 6);
    auto* q = reinterpret_cast<std::uint16_t*>(bytes->data());
    for (std::size_t i = 0; i < n; ++i) {
        const glm::vec3 t = glm::clamp((points[i] - low) * factor + 0.5f, 0.0f, 65535.0f);
        q[i * 3] = static_cast<std::uint16_t>(t.x);
        q[i * 3 + 1] = static_cast<std::uint16_t>(t.y);
        q[i * 3 + 2] = static_cast<std::uint16_t>(t.z);
    }
    node.scale = extent * fit.scale;
    node.translation = gltfToEnginePosition((low - fit.centre) * fit.scale);
    return AccessorView::create(bytes, 0, n, 6, ComponentType::UnsignedShort, ElementType::Vec3,
                                Normalization::Normalized)
        .value();
}

// "TimeSteps": a glTF animation that shows one step at a time, so that generic glTF viewers play
// the series. Each step node's scale is its own scale while the step is shown and 0 otherwise,
// with STEP keys; all channels end at steps x stepSeconds so that they loop together. The app
// plays the steps itself (no Animator refers to this animation).
void addTimeStepAnimation(const PackOptions& options, gltf::GltfDocument& doc) {
    const std::vector<std::size_t>& steps = doc.nodes[1].children;
    if (steps.size() < 2) {
        return;
    }
    const float dt = options.stepSeconds;
    const float end = dt * static_cast<float>(steps.size());
    gltf::Animation animation;
    animation.name = "TimeSteps";
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const glm::vec4 shown(doc.nodes[steps[s]].scale, 0.0f);
        const glm::vec4 hidden(0.0f);
        gltf::AnimationChannel channel;
        channel.node = steps[s];
        channel.path = gltf::AnimationPath::Scale;
        channel.interpolation = gltf::Interpolation::Step;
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

// Builds the bundle document from the steps read so far. POSITION data is the PLY coordinates
// as they are: PLY and glTF are both right-handed.
gltf::GltfDocument buildDocument(const PackOptions& options, const std::vector<PlyPoints>& steps,
                                 const std::optional<ColorMap>& scalarMap,
                                 const PackResult& result) {
    using namespace gltf;
    GltfDocument doc;
    Material material;
    material.name = "PointMaterial";
    material.shader = options.shader;
    material.floats[kPointSizeProperty] = options.pointSize;
    material.lighting = Lighting::Unlit;
    doc.materials.push_back(material);

    Node root;
    root.name = options.rootName.empty() ? options.datasetName : options.rootName;
    root.children = {1};
    root.components.push_back({ComponentKind::PlaneClipping, {}, std::nullopt});
    Node container;
    container.name = "Data";
    doc.nodes.push_back(root);
    doc.nodes.push_back(container);

    const Fit fit = fitOf(options, result);
    const auto lut = scalarMap ? std::make_unique<ColorLut>(*scalarMap) : nullptr;
    const glm::vec3 uniform = options.color.value_or(kDefaultPointColor);
    const std::array<std::uint8_t, 4> uniformBytes{toByte(uniform.r), toByte(uniform.g),
                                                   toByte(uniform.b), 255};
    // Steps whose points equal an earlier step's share its POSITION accessor (and transform).
    std::unordered_multimap<std::size_t, std::size_t> stepsByHash;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const PlyPoints& step = steps[s];
        const std::size_t n = step.positions.size();
        Node node;
        node.name = stepName(s);
        std::optional<std::size_t> positions;
        const std::size_t hash = std::hash<std::string_view>()(std::string_view(
            reinterpret_cast<const char*>(step.positions.data()), n * sizeof(glm::vec3)));
        const auto [first, last] = stepsByHash.equal_range(hash);
        for (auto it = first; it != last && !positions; ++it) {
            if (steps[it->second].positions == step.positions) {
                const Node& same = doc.nodes[doc.nodes[1].children[it->second]];
                positions = *doc.meshes[*same.mesh].primitives[0].attribute("POSITION");
                node.translation = same.translation;
                node.scale = same.scale;
            }
        }
        if (!positions) {
            doc.accessors.push_back(positionAccessor(step.positions, options.compress, fit, node));
            positions = doc.accessors.size() - 1;
            stepsByHash.emplace(hash, s);
        }
        auto colorBytes = newBuffer(n * 4);
        auto* out = reinterpret_cast<std::array<std::uint8_t, 4>*>(colorBytes->data());
        const bool own = !lut && !options.color && !step.colors.empty();
        for (std::size_t i = 0; i < n; ++i) {
            if (lut) {
                out[i] = (*lut)(step.scalar[i]);
            } else if (own) {
                const glm::vec3& c = step.colors[i];
                out[i] = {toByte(c.r), toByte(c.g), toByte(c.b), 255};
            } else {
                out[i] = uniformBytes;
            }
        }
        doc.accessors.push_back(AccessorView::create(colorBytes, 0, n, 4,
                                                     ComponentType::UnsignedByte, ElementType::Vec4,
                                                     Normalization::Normalized)
                                    .value());
        Primitive points;
        points.mode = PrimitiveMode::Points;
        points.attributes = {{"POSITION", *positions}, {"COLOR_0", doc.accessors.size() - 1}};
        points.material = 0;
        doc.meshes.push_back({stepName(s), {points}});
        node.mesh = doc.meshes.size() - 1;
        doc.nodes.push_back(node);
        doc.nodes[1].children.push_back(doc.nodes.size() - 1);
    }
    addTimeStepAnimation(options, doc);
    doc.sceneRoots = {0};
    return doc;
}

} // namespace

AssetResult<PackResult> pack(const PackOptions& options, const PackProgress& progress) {
    const auto report = [&](const std::string& line) {
        if (progress) {
            progress(line);
        }
    };
    if (auto name = checkDatasetName(options.datasetName); !name) {
        return assetError(name.error());
    }
    if (options.plyFiles.empty()) {
        return assetError("no input files were given");
    }
    if (!std::isfinite(options.pointSize) || options.pointSize <= 0.0f) {
        return assetError("the point size must be a positive number");
    }
    if (!std::isfinite(options.stepSeconds) || options.stepSeconds <= 0.0f) {
        return assetError("the time of a step must be a positive number of seconds");
    }
    const bool useScalar = !options.scalarProperty.empty();
    if (options.range &&
        !(std::isfinite((*options.range)[0]) && std::isfinite((*options.range)[1]) &&
          (*options.range)[0] < (*options.range)[1])) {
        return assetError("the range must be two finite numbers, the low one first");
    }
    if (options.color) {
        if (useScalar) {
            return assetError("a uniform colour and colouring by \"" + options.scalarProperty +
                              "\" exclude each other");
        }
        for (int c = 0; c < 3; ++c) {
            if (!((*options.color)[c] >= 0.0f && (*options.color)[c] <= 1.0f)) {
                return assetError("the colour's red, green and blue must lie in 0..1");
            }
        }
    }
    if (options.fitSize && !(std::isfinite(*options.fitSize) && *options.fitSize > 0.0f)) {
        return assetError("the size to fit must be a positive number");
    }

    std::optional<ColorMap> colorMap;
    if (!options.colorMapFile.empty() || useScalar) {
        auto map = options.colorMapFile.empty()
                       ? ColorMap::parsePreset(builtinColorMapPresets(), options.colorMapName,
                                               "built-in presets")
                       : ColorMap::readPreset(options.colorMapFile, options.colorMapName);
        if (!map) {
            return assetError(map.error());
        }
        colorMap = std::move(map).value();
        report("colour map \"" + colorMap->name() + "\" (" + colorMap->colorSpace() + ") with " +
               std::to_string(colorMap->points().size()) + " points");
    }

    auto inputSteps = SimulationInput::expand(options.plyFiles);
    if (!inputSteps) {
        return assetError(inputSteps.error());
    }
    const std::vector<InputStep>& sources = inputSteps.value();
    SimulationRequest request;
    request.scalar = options.scalarProperty;
    request.region = options.region;
    request.colors = useScalar || options.color ? PlyColors::Ignore : PlyColors::IfPresent;
    std::vector<PlyPoints> steps;
    PackResult result;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    glm::vec3 boxMin(std::numeric_limits<float>::infinity());
    glm::vec3 boxMax(-std::numeric_limits<float>::infinity());
    for (std::size_t s = 0; s < sources.size(); ++s) {
        auto points = SimulationInput::read(sources[s], request);
        if (!points) {
            return assetError(points.error());
        }
        for (float v : points.value().scalar) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        for (const glm::vec3& p : points.value().positions) {
            boxMin = glm::min(boxMin, p);
            boxMax = glm::max(boxMax, p);
        }
        result.points += points.value().positions.size();
        report("step " + std::to_string(s + 1) + " of " + std::to_string(sources.size()) + ": " +
               sources[s].label + " (" + std::to_string(points.value().positions.size()) +
               " points)");
        steps.push_back(std::move(points).value());
    }
    result.steps = steps.size();
    if (result.points > 0) {
        result.boundsMin = boxMin;
        result.boundsMax = boxMax;
    }

    std::optional<ColorMap> scalarMap;
    DatasetDescription description;
    description.plyScale = options.plyScale;
    description.overlayOrientation = options.overlayOrientation;
    if (useScalar) {
        result.scalarMin = low;
        result.scalarMax = high;
        report("\"" + options.scalarProperty + "\" ranges from " +
               DescriptionWriter::formatNumber(low) + " to " +
               DescriptionWriter::formatNumber(high));
        if (options.range) {
            low = (*options.range)[0];
            high = (*options.range)[1];
            report("mapping the colours over " + DescriptionWriter::formatNumber(low) + " to " +
                   DescriptionWriter::formatNumber(high));
        }
        scalarMap = colorMap->rescaled(low, high);
        description.rgbPoints = scalarMap->legendPoints();
    } else if (colorMap) {
        description.rgbPoints = colorMap->points();
    }
    auto descriptionText = DescriptionWriter::write(description);
    if (!descriptionText) {
        return assetError(descriptionText.error());
    }

    const gltf::GltfDocument doc = buildDocument(options, steps, scalarMap, result);
    steps.clear();
    gltf::GlbWriteOptions write;
    write.meshopt = options.compress;
    auto bytes = gltf::GlbWriter::write(doc, write);
    if (!bytes) {
        return assetError(bytes.error());
    }
    std::error_code error;
    std::filesystem::create_directories(options.outputFolder, error);
    if (error) {
        return assetError("cannot create the output folder \"" + options.outputFolder.string() +
                          "\": " + error.message());
    }
    result.bundlePath = options.outputFolder / options.datasetName;
    result.descriptionPath = options.outputFolder / descriptionNameFor(options.datasetName);
    result.bundleBytes = bytes.value().size();
    report("writing " + result.bundlePath.string() + " (" + std::to_string(result.bundleBytes) +
           " bytes, " + std::to_string(result.points) + " points)");
    if (auto written = gltf::writeFileAtomically(result.bundlePath, bytes.value()); !written) {
        return assetError(written.error());
    }
    report("writing " + result.descriptionPath.string());
    if (auto written = gltf::writeFileAtomically(result.descriptionPath, descriptionText.value());
        !written) {
        return assetError(written.error());
    }
    return result;
}

} // namespace flowlens::data
