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
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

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

// The step nodes' transform for `fitSize` (engine axes), from the box around all points in
// glTF axes.
void fitTransform(const PackOptions& options, const PackResult& result, gltf::Node& node) {
    if (!options.fitSize) {
        return;
    }
    const glm::vec3 extent = result.boundsMax - result.boundsMin;
    const float largest = std::max({extent.x, extent.y, extent.z});
    const float scale = largest > 0.0f ? *options.fitSize / largest : 1.0f;
    const glm::vec3 centre = (result.boundsMin + result.boundsMax) * 0.5f;
    node.scale = glm::vec3(scale);
    node.translation = gltf::gltfToEnginePosition(-centre * scale);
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

    for (std::size_t s = 0; s < steps.size(); ++s) {
        const PlyPoints& step = steps[s];
        std::vector<float> positions;
        positions.reserve(step.positions.size() * 3);
        for (const glm::vec3& p : step.positions) {
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }
        std::vector<std::uint8_t> colors;
        colors.reserve(step.positions.size() * 4);
        const glm::vec3 uniform = options.color.value_or(kDefaultPointColor);
        const bool own = !scalarMap && !options.color && !step.colors.empty();
        for (std::size_t i = 0; i < step.positions.size(); ++i) {
            const glm::vec3 c = scalarMap ? scalarMap->map(step.scalar[i])
                                : own     ? step.colors[i]
                                          : uniform;
            colors.insert(colors.end(), {toByte(c.r), toByte(c.g), toByte(c.b), 255});
        }
        doc.accessors.push_back(AccessorView::fromFloats(positions, ElementType::Vec3));
        doc.accessors.push_back(
            AccessorView::fromUnsignedBytes(colors, ElementType::Vec4, Normalization::Normalized));
        Primitive points;
        points.mode = PrimitiveMode::Points;
        points.attributes = {{"POSITION", doc.accessors.size() - 2},
                             {"COLOR_0", doc.accessors.size() - 1}};
        points.material = 0;
        doc.meshes.push_back({stepName(s), {points}});
        Node node;
        node.name = stepName(s);
        node.mesh = doc.meshes.size() - 1;
        fitTransform(options, result, node);
        doc.nodes.push_back(node);
        doc.nodes[1].children.push_back(doc.nodes.size() - 1);
    }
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
    auto bytes = gltf::GlbWriter::write(doc);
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
