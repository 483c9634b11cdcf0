#include "platform/assets/data/Pack.h"

#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/BundleAssembler.h"
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/DescriptionWriter.h"
#include "platform/assets/data/PlyReader.h"
#include "platform/assets/data/SimulationInput.h"
#include "platform/assets/gltf/AtomicFile.h"
#include "platform/assets/gltf/GlbWriter.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace flowlens::data {

namespace {

using gltf::assetError;
using gltf::AssetResult;

// PLY steps in flight at most: the one being assembled and the next, read and parsed on a
// worker thread meanwhile; more buy little and each costs a step of memory.
constexpr std::size_t kReadAhead = 2;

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
    if (!options.unit.empty() && !DescriptionWriter::isValidUnit(options.unit)) {
        return assetError("the unit \"" + options.unit +
                          "\" is not one the legend can show: 1 to 32 bytes without quotes, "
                          "backslashes or control characters");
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
    AssemblerOptions assembly;
    assembly.rootName = options.rootName.empty() ? options.datasetName : options.rootName;
    assembly.shader = options.shader;
    assembly.pointSize = options.pointSize;
    assembly.compress = options.compress;
    assembly.stepSeconds = options.stepSeconds;
    assembly.color = options.color;
    assembly.defaultColor = kDefaultPointColor;
    BundleAssembler assembler(assembly);
    // With the range given, each step is coloured as it is read; otherwise its scalar waits for
    // the range of all steps.
    std::unique_ptr<ColorLut> earlyLut;
    if (useScalar && options.range) {
        earlyLut = std::make_unique<ColorLut>(
            colorMap->rescaled((*options.range)[0], (*options.range)[1]));
    }
    PackResult result;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    glm::vec3 boxMin(std::numeric_limits<float>::infinity());
    glm::vec3 boxMax(-std::numeric_limits<float>::infinity());
    // The next PLY step is read and parsed on a worker thread while this one is assembled;
    // VTK's readers run on this thread. Steps are assembled in order all the same.
    const std::size_t ahead =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kReadAhead);
    std::deque<std::future<AssetResult<PlyPoints>>> pending;
    std::size_t next = 0;
    const auto launch = [&] {
        while (next < sources.size() && pending.size() < ahead) {
            const InputStep& source = sources[next++];
            const auto policy =
                source.kind == InputStep::Kind::Ply ? std::launch::async : std::launch::deferred;
            pending.push_back(std::async(
                policy, [&source, &request] { return SimulationInput::read(source, request); }));
        }
    };
    for (std::size_t s = 0; s < sources.size(); ++s) {
        launch();
        auto points = pending.front().get();
        pending.pop_front();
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
        if (auto added = assembler.addStep(points.value(), earlyLut.get()); !added) {
            return assetError(added.error());
        }
        ++result.steps;
    }
    if (result.points > 0) {
        result.boundsMin = boxMin;
        result.boundsMax = boxMax;
    }

    std::optional<ColorMap> scalarMap;
    DatasetDescription description;
    description.plyScale = options.plyScale;
    description.unit = options.unit;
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

    const Fit fit = fitOf(options, result);
    std::error_code error;
    std::filesystem::create_directories(options.outputFolder, error);
    if (error) {
        return assetError("cannot create the output folder \"" + options.outputFolder.string() +
                          "\": " + error.message());
    }
    result.bundlePath = options.outputFolder / options.datasetName;
    result.descriptionPath = options.outputFolder / descriptionNameFor(options.datasetName);
    report("writing " + result.bundlePath.string() + " (" + std::to_string(result.points) +
           " points)");
    auto written = assembler.finishFile(scalarMap ? &*scalarMap : nullptr, fit.scale, fit.centre,
                                        result.bundlePath);
    if (!written) {
        return assetError(written.error());
    }
    result.bundleBytes = written.value();
    report("writing " + result.descriptionPath.string());
    if (auto written = gltf::writeFileAtomically(result.descriptionPath, descriptionText.value());
        !written) {
        return assetError(written.error());
    }
    return result;
}

} // namespace flowlens::data
