#include "platform/assets/data/Pack.h"

#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/BundleAssembler.h"
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/DescriptionWriter.h"
#include "platform/assets/data/SimulationInput.h"
#include "platform/assets/data/WorkerPool.h"
#include "platform/assets/gltf/AtomicFile.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "platform/assets/gltf/SpoolFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace flowlens::data {

namespace {

// The input bytes of the steps in flight at most, beyond the first two: each step in flight costs
// a few times its input in memory, so big steps (a million points and more) go two at a time,
// each worked on in pieces by every thread, one being read while the other is finished.
constexpr std::uintmax_t kMaxInputInFlight = std::uintmax_t(64) << 20;
constexpr std::size_t kStepsAlwaysInFlight = 2;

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
    // One model unit spans the marker the dataset stands on.
    const float modelUnits = *options.fitSize / kDefaultMarkerWidth;
    return {largest > 0.0f ? modelUnits / largest : 1.0f,
            (result.boundsMin + result.boundsMax) * 0.5f};
}

// The unit of a scalar that was given none: the one the input states (an OpenFOAM case's
// dimensions), or none, with a warning, rather than the app's default unit, which would be wrong
// for most quantities.
std::string unitOf(const ImportRequest& request, const std::vector<InputStep>& sources,
                   const std::vector<const Importer*>& importers,
                   const std::function<void(const std::string&)>& report,
                   std::vector<std::string>& warnings) {
    if (!sources.empty()) {
        if (auto unit = importers.front()->scalarUnit(sources.front(), request)) {
            report("\"" + request.scalar + "\" " +
                   (unit->empty() ? std::string("has no unit") : "is in " + *unit) +
                   " (as the input states)");
            return *unit;
        }
    }
    warnings.push_back("\"" + request.scalar +
                       "\" has no unit: the legend shows none (give the unit with --unit)");
    return "";
}

// The properties of a PLY vertex that are its place, colour or normal, not a quantity.
bool isGeometryProperty(const std::string& name) {
    static const std::set<std::string> kGeometry = {
        "x",    "y",     "z",           "red",           "green",
        "blue", "alpha", "diffuse_red", "diffuse_green", "diffuse_blue",
        "nx",   "ny",    "nz"};
    return kGeometry.count(name) != 0;
}

std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

} // namespace

Result<PackResult> pack(const PackOptions& options, const PackProgress& progress) {
    const auto report = [&](const std::string& line) {
        if (progress) {
            progress(line);
        }
    };
    if (auto name = checkDatasetName(options.datasetName); !name) {
        return failure(name.error());
    }
    if (options.inputs.empty()) {
        return failure("no input files were given");
    }
    if (options.unit && !options.unit->empty() && !DescriptionWriter::isValidUnit(*options.unit)) {
        return failure("the unit \"" + *options.unit +
                       "\" is not one the legend can show: 1 to 32 bytes without quotes, "
                       "backslashes or control characters");
    }
    if (!std::isfinite(options.pointSize) || options.pointSize <= 0.0f) {
        return failure("the point size must be a positive number");
    }
    if (!std::isfinite(options.plyScale) || options.plyScale <= 0.0f) {
        return failure("the PLYScale must be a positive number (the factor on the app's point "
                       "size)");
    }
    for (const float angle : options.overlayOrientation) {
        if (!std::isfinite(angle)) {
            return failure("the orientation must be three finite angles in degrees");
        }
    }
    if (!std::isfinite(options.stepSeconds) || options.stepSeconds <= 0.0f) {
        return failure("the time of a step must be a positive number of seconds");
    }
    const bool useScalar = !options.scalarProperty.empty() || options.allFields;
    if (options.fieldBits != 8 && options.fieldBits != 16) {
        return failure("a field's values are stored in 8 or 16 bits");
    }
    if (options.moreUnits.size() > options.moreScalars.size()) {
        return failure("more units were given than fields");
    }
    for (const auto& unit : options.moreUnits) {
        if (unit && !unit->empty() && !DescriptionWriter::isValidUnit(*unit)) {
            return failure("the unit \"" + *unit +
                           "\" is not one the legend can show: 1 to 32 bytes without quotes, "
                           "backslashes or control characters");
        }
    }
    if (options.range &&
        !(std::isfinite((*options.range)[0]) && std::isfinite((*options.range)[1]) &&
          (*options.range)[0] < (*options.range)[1])) {
        return failure("the range must be two finite numbers, the low one first");
    }
    if (options.color) {
        if (useScalar) {
            return failure("a uniform colour and colouring by \"" +
                           (options.scalarProperty.empty() ? std::string("every field")
                                                           : options.scalarProperty) +
                           "\" exclude each other");
        }
        for (int c = 0; c < 3; ++c) {
            if (!((*options.color)[c] >= 0.0f && (*options.color)[c] <= 1.0f)) {
                return failure("the colour's red, green and blue must lie in 0..1");
            }
        }
    }
    if (options.fitSize && !(std::isfinite(*options.fitSize) && *options.fitSize > 0.0f)) {
        return failure("the size to fit must be a positive number");
    }

    std::optional<ColorMap> colorMap;
    if (!options.colorMapFile.empty() || useScalar) {
        auto map = options.colorMapFile.empty()
                       ? ColorMap::parsePreset(builtinColorMapPresets(), options.colorMapName,
                                               "built-in presets")
                       : ColorMap::readPreset(options.colorMapFile, options.colorMapName);
        if (!map) {
            return failure(map.error());
        }
        colorMap = std::move(map).value();
        report("colour map \"" + colorMap->name() + "\" (" + colorMap->colorSpace() + ") with " +
               std::to_string(colorMap->points().size()) + " points");
    }

    auto inputSteps = SimulationInput::expand(options.inputs);
    if (!inputSteps) {
        return failure(inputSteps.error());
    }
    const std::vector<InputStep>& sources = inputSteps.value();
    // The bundle or the description written over one of the inputs (`--name step.ply --out .`,
    // a colour map named like the description) replaced it: the input was lost.
    {
        std::vector<std::filesystem::path> inputs = options.inputs;
        for (const InputStep& step : sources) {
            inputs.push_back(step.file);
        }
        if (!options.colorMapFile.empty()) {
            inputs.push_back(options.colorMapFile);
        }
        for (const std::filesystem::path& output :
             {options.outputFolder / options.datasetName,
              options.outputFolder / descriptionNameFor(options.datasetName)}) {
            for (const std::filesystem::path& input : inputs) {
                std::error_code ec;
                if (std::filesystem::equivalent(output, input, ec)) {
                    return failure("writing " + output.string() + " would replace the input " +
                                   input.string() + "; choose another --name or --out");
                }
            }
        }
    }
    // Each step's importer, and a lock for each importer whose reads run one at a time.
    std::vector<const Importer*> importers;
    std::map<const Importer*, std::mutex> serialReads;
    for (const InputStep& step : sources) {
        auto importer = SimulationInput::importerOf(step);
        if (!importer) {
            return failure(importer.error());
        }
        importers.push_back(importer.value());
        if (importer.value()->concurrency() == ReadConcurrency::OneAtATime) {
            serialReads.try_emplace(importer.value());
        }
    }
    // The fields: the scalar, the further ones named, and with allFields every other array.
    std::vector<std::string> fieldNames;
    if (!options.scalarProperty.empty()) {
        fieldNames.push_back(options.scalarProperty);
    }
    for (const std::string& name : options.moreScalars) {
        if (std::find(fieldNames.begin(), fieldNames.end(), name) != fieldNames.end()) {
            return failure("the field \"" + name + "\" is asked for twice");
        }
        if (name.empty()) {
            return failure("a field needs a name");
        }
        fieldNames.push_back(name);
    }
    if (fieldNames.empty() && !options.moreScalars.empty()) {
        return failure("further fields need a first one to colour by (--scalar)");
    }
    if (options.allFields && !sources.empty()) {
        ImportRequest listing;
        listing.region = options.region;
        auto arrays = importers.front()->arrays(sources.front(), listing);
        if (!arrays) {
            return failure(arrays.error());
        }
        for (const ArrayInfo& array : arrays.value()) {
            if (isGeometryProperty(array.name) ||
                std::find(fieldNames.begin(), fieldNames.end(), array.name) != fieldNames.end()) {
                continue;
            }
            fieldNames.push_back(array.name);
        }
        if (fieldNames.empty()) {
            return failure(sources.front().label + " has no arrays to store as fields");
        }
        report("fields: " + joinedNames(fieldNames));
    }
    const std::size_t storedFields = fieldNames.size() >= 2 ? fieldNames.size() : 0;
    ImportRequest request;
    request.scalar = fieldNames.empty() ? std::string() : fieldNames.front();
    if (storedFields > 0) {
        request.fields.assign(fieldNames.begin() + 1, fieldNames.end());
    }
    request.region = options.region;
    request.colors = useScalar || options.color ? PointColors::Ignore : PointColors::IfPresent;
    AssemblerOptions assembly;
    assembly.rootName = options.rootName.empty() ? options.datasetName : options.rootName;
    assembly.shader = options.shader;
    assembly.pointSize = options.pointSize;
    assembly.compress = options.compress;
    assembly.stepSeconds = options.stepSeconds;
    assembly.levelsFrom = options.pointLevelsFrom;
    assembly.color = options.color;
    assembly.defaultColor = kDefaultPointColor;
    assembly.fields = storedFields;
    assembly.fieldBits = options.fieldBits;
    BundleAssembler assembler(assembly);

    // The spool of the bundle's data goes into the output folder, so that the final copy stays
    // on one file system; a folder made here goes again if the pack fails.
    std::error_code error;
    const bool folderExisted = std::filesystem::is_directory(options.outputFolder, error);
    std::filesystem::create_directories(options.outputFolder, error);
    if (error) {
        return failure("cannot create the output folder \"" + options.outputFolder.string() +
                       "\": " + error.message());
    }
    struct FolderGuard {
        const std::filesystem::path& folder;
        bool keep;
        ~FolderGuard() {
            if (!keep) {
                std::error_code ignored;
                std::filesystem::remove(folder, ignored); // only if still empty
            }
        }
    } folderGuard{options.outputFolder, folderExisted};
    if (auto spooled = assembler.spoolTo(options.outputFolder); !spooled) {
        return failure(spooled.error());
    }

    const std::size_t threads =
        options.threads > 0 ? options.threads : WorkerPool::defaultThreads();
    // Set on the first failure: tasks not started yet give up at once.
    std::atomic<bool> stop{false};
    std::unique_ptr<ColorLut> lut;
    PackResult result;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    glm::vec3 boxMin(std::numeric_limits<float>::infinity());
    glm::vec3 boxMax(-std::numeric_limits<float>::infinity());
    std::vector<std::array<float, 2>> fieldRanges; // the stored fields' over all steps

    // The points of a step read before, whose memory the next step read takes: a series' steps
    // are alike, and memory fresh from the kernel costs more than the reading.
    std::mutex spareMutex;
    std::vector<StepPoints> spare;
    const auto takeSpare = [&] {
        const std::lock_guard lock(spareMutex);
        StepPoints points;
        if (!spare.empty()) {
            points = std::move(spare.back());
            spare.pop_back();
        }
        return points;
    };
    const auto giveSpare = [&](StepPoints points) {
        const std::lock_guard lock(spareMutex);
        spare.push_back(std::move(points));
    };
    // The pool's pieces, for its tasks (set once the pool is there).
    gltf::ParallelFor parallel;

    // Reads step `s` through its importer, one at a time where the importer asks for that.
    const auto readStep = [&](std::size_t s, const auto& call) {
        const auto serial = serialReads.find(importers[s]);
        if (serial == serialReads.end()) {
            return call(*importers[s], sources[s]);
        }
        const std::lock_guard lock(serial->second);
        return call(*importers[s], sources[s]);
    };

    // Steps are read, parsed, quantised, sorted and encoded on the pool, each in pieces on all
    // its threads, a bounded window of them at a time, and appended in order on a thread of
    // their own, so that the writing of one step goes on while the next are prepared.
    const auto prepare = [&](std::size_t s) -> Result<BundleAssembler::PreparedStep> {
        try {
            if (stop) {
                assembler.abandonStep(s);
                return failure("cancelled");
            }
            Result<StepPoints> points =
                readStep(s, [&](const Importer& importer, const InputStep& step) {
                    return importer.readInPieces(step, request, parallel, takeSpare());
                });
            if (!points) {
                assembler.abandonStep(s);
                return failure(points.error());
            }
            auto prepared = assembler.prepareStep(s, points.value(), lut.get(), parallel);
            giveSpare(std::move(points).value());
            return prepared;
        } catch (const std::bad_alloc&) {
            assembler.abandonStep(s);
            return failure("not enough memory to read " + sources[s].label);
        } catch (const std::exception& e) {
            assembler.abandonStep(s);
            return failure("cannot read " + sources[s].label + ": " + e.what());
        }
    };
    const auto inputBytes = [&](std::size_t s) {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(sources[s].file, ignored);
        return ignored ? std::uintmax_t(0) : size;
    };
    // Declared after everything its tasks use, so that it finishes them before those go.
    WorkerPool pool(threads);
    parallel = pool.parallel();

    // Colours are made as each step is read when the mapped range is known beforehand: given,
    // or found by a first pass over the inputs where every importer has a quick one (PLY reads
    // only the scalar), which costs far less than keeping every step's scalar until the end.
    // Other inputs keep theirs (16 bits a point).
    const bool quickRanges =
        std::all_of(importers.begin(), importers.end(),
                    [](const Importer* importer) { return importer->hasQuickScalarRange(); });
    if (useScalar && !options.range && quickRanges) {
        std::vector<std::future<Result<std::array<float, 2>>>> ranges;
        ranges.reserve(sources.size());
        for (std::size_t s = 0; s < sources.size(); ++s) {
            ranges.push_back(pool.submit([s, &readStep, &request, &stop, &parallel] {
                if (stop) {
                    return Result<std::array<float, 2>>(failure("cancelled"));
                }
                return readStep(s, [&](const Importer& importer, const InputStep& step) {
                    return importer.scalarRangeInPieces(step, request, parallel);
                });
            }));
        }
        for (auto& range : ranges) {
            auto found = range.get();
            if (!found) {
                stop = true;
                return failure(found.error());
            }
            low = std::min(low, found.value()[0]);
            high = std::max(high, found.value()[1]);
        }
        lut = std::make_unique<ColorLut>(colorMap->rescaled(low, high));
    } else if (useScalar && options.range) {
        lut = std::make_unique<ColorLut>(
            colorMap->rescaled((*options.range)[0], (*options.range)[1]));
    }

    // The steps themselves, a bounded window of them at a time.
    const std::size_t window = threads + 1;
    std::deque<std::pair<std::future<Result<BundleAssembler::PreparedStep>>, std::uintmax_t>>
        inFlight;
    std::uintmax_t bytesInFlight = 0;
    std::size_t next = 0;
    // The append of the step before (in step order: each waits for the one before it).
    std::future<Status> appending;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        while (next < sources.size() && inFlight.size() < window &&
               (inFlight.size() < kStepsAlwaysInFlight ||
                bytesInFlight + inputBytes(next) <= kMaxInputInFlight)) {
            const std::uintmax_t bytes = inputBytes(next);
            inFlight.emplace_back(pool.submit([&prepare, index = next] { return prepare(index); }),
                                  bytes);
            bytesInFlight += bytes;
            ++next;
        }
        auto prepared = inFlight.front().first.get();
        bytesInFlight -= inFlight.front().second;
        inFlight.pop_front();
        if (!prepared) {
            stop = true;
            return failure(prepared.error());
        }
        const BundleAssembler::PreparedStep& step = prepared.value();
        if (useScalar) {
            low = std::min(low, step.scalarMin);
            high = std::max(high, step.scalarMax);
        }
        if (step.points > 0) {
            boxMin = glm::min(boxMin, step.boxMin);
            boxMax = glm::max(boxMax, step.boxMax);
            fieldRanges.resize(step.fieldRanges.size(), {std::numeric_limits<float>::infinity(),
                                                         -std::numeric_limits<float>::infinity()});
            for (std::size_t k = 0; k < step.fieldRanges.size(); ++k) {
                fieldRanges[k][0] = std::min(fieldRanges[k][0], step.fieldRanges[k][0]);
                fieldRanges[k][1] = std::max(fieldRanges[k][1], step.fieldRanges[k][1]);
            }
        }
        result.points += step.points;
        report("step " + std::to_string(s + 1) + " of " + std::to_string(sources.size()) + ": " +
               sources[s].label + " (" + std::to_string(step.points) + " points)");
        if (appending.valid()) {
            if (auto added = appending.get(); !added) {
                stop = true;
                return failure(added.error());
            }
        }
        const std::optional<double> time = sources[s].time;
        if (time && std::isfinite(*time)) {
            prepared.value().time = time;
            result.stepTimes.push_back(*time);
        }
        auto ready = std::make_shared<BundleAssembler::PreparedStep>(std::move(prepared).value());
        appending = std::async(std::launch::async, [&assembler, ready] {
            return assembler.commitStep(std::move(*ready));
        });
        ++result.steps;
    }
    if (appending.valid()) {
        if (auto added = appending.get(); !added) {
            stop = true;
            return failure(added.error());
        }
    }
    if (result.points > 0) {
        result.boundsMin = boxMin;
        result.boundsMax = boxMax;
    }

    std::optional<ColorMap> scalarMap;
    DatasetDescription description;
    description.plyScale = options.plyScale;
    description.unit = options.unit;
    if (useScalar && !description.unit) {
        description.unit = unitOf(request, sources, importers, report, result.warnings);
    }
    result.unit = description.unit;
    description.overlayOrientation = options.overlayOrientation;
    // Times go into the description only when every step has one: a list that skipped steps
    // would give the later ones the wrong times.
    if (result.stepTimes.size() == result.steps) {
        description.stepTimes = result.stepTimes;
    } else {
        result.stepTimes.clear();
    }
    if (useScalar) {
        result.scalarMin = low;
        result.scalarMax = high;
        report("\"" + request.scalar + "\" ranges from " + DescriptionWriter::formatNumber(low) +
               " to " + DescriptionWriter::formatNumber(high));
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
        return failure(descriptionText.error());
    }
    if (storedFields > 0) {
        for (std::size_t k = 0; k < storedFields; ++k) {
            gltf::FieldInfo field;
            field.name = fieldNames[k];
            if (k == 0) {
                field.unit = description.unit.value_or("");
            } else if (k - 1 < options.moreUnits.size() && options.moreUnits[k - 1]) {
                field.unit = *options.moreUnits[k - 1];
            } else {
                ImportRequest one = request;
                one.scalar = fieldNames[k];
                one.fields.clear();
                field.unit = unitOf(one, sources, importers, report, result.warnings);
            }
            if (k < fieldRanges.size() && fieldRanges[k][0] <= fieldRanges[k][1]) {
                field.range = fieldRanges[k];
            }
            result.fields.push_back(std::move(field));
        }
        assembler.setFields(result.fields);
    }

    const Fit fit = fitOf(options, result);
    result.bundlePath = options.outputFolder / options.datasetName;
    result.descriptionPath = options.outputFolder / descriptionNameFor(options.datasetName);
    // A folder in the place of either file would fail its move into place; found out before
    // anything is written.
    for (const std::filesystem::path& target : {result.bundlePath, result.descriptionPath}) {
        std::error_code ec;
        if (std::filesystem::is_directory(target, ec)) {
            return failure("cannot write " + target.string() + ": a folder of that name is there");
        }
    }
    // Both files are written beside their targets first, and then moved into place together,
    // the description first: a failure at any step (a full disk while the description is
    // written) leaves the folder as it was, the earlier bundle and description both, and a bundle
    // never stands beside another dataset's description.
    report("writing " + result.bundlePath.string() + " (" + std::to_string(result.points) +
           " points)");
    auto bundle = assembler.stageFile(scalarMap ? &*scalarMap : nullptr, fit.scale, fit.centre,
                                      result.bundlePath, parallel);
    if (!bundle) {
        return failure(bundle.error());
    }
    result.bundleBytes = bundle.value().size;
    report("writing " + result.descriptionPath.string());
    auto describing =
        gltf::StagedFile::stage(result.descriptionPath, [&](int fd, const std::string& name) {
            return gltf::writeAllTo(fd,
                                    std::as_bytes(std::span(descriptionText.value().data(),
                                                            descriptionText.value().size())),
                                    name);
        });
    if (!describing) {
        return failure(describing.error());
    }
    if (auto placed = gltf::commitTogether(describing.value(), bundle.value().file); !placed) {
        return failure(placed.error());
    }
    folderGuard.keep = true;
    return result;
}

} // namespace flowlens::data
