/*
 * Carries parsed command options over to the data library and its results back to the terminal.
 * runPack fills a data::PackOptions and calls data::pack once; runSample calls data::makeSample
 * for each name in turn. Both hand over progress as the callback, which prints to stderr, and pass
 * a success to report, which prints to stdout. A failure prints its error and returns 1.
 */
#include "cli/Commands.h"

#include "platform/assets/data/Pack.h"
#include "platform/assets/data/Sample.h"
#include "platform/assets/data/SimulationInput.h"

#include <cstdio>

namespace flowlens::cli {

namespace {
void progress(const std::string& line) {
    std::fprintf(stderr, "  %s\n", line.c_str());
    std::fflush(stderr);
}

void report(const data::PackResult& result) {
    std::printf("wrote %s (%zu time steps, %zu points, %zu bytes) and %s\n",
                result.bundlePath.string().c_str(), result.steps, result.points, result.bundleBytes,
                result.descriptionPath.string().c_str());
}
} // namespace

int runPack(const PackCommand& command) {
    data::PackOptions options;
    for (const auto& file : command.inputs) {
        options.inputs.emplace_back(file);
    }
    // Listing returns before anything is packed and uses only the inputs and the region; the other
    // options have no effect on it.
    if (command.list) {
        const auto text = data::SimulationInput::describe(options.inputs, command.region);
        if (!text) {
            std::fprintf(stderr, "flowlens pack: %s\n", text.error().c_str());
            return 1;
        }
        std::fputs(text.value().c_str(), stdout);
        return 0;
    }
    options.region = command.region;
    options.compress = !command.noCompress;
    options.stepSeconds = command.stepSeconds;
    options.datasetName = command.name;
    options.outputFolder = command.output;
    options.colorMapFile = command.colorMap;
    options.colorMapName = command.preset;
    // The first scalar is kept apart from the rest: a, b, c becomes scalarProperty a and
    // moreScalars b, c. The guard is needed because front() on an empty vector is undefined.
    if (!command.scalars.empty()) {
        options.scalarProperty = command.scalars.front();
        options.moreScalars.assign(command.scalars.begin() + 1, command.scalars.end());
    }
    options.allFields = command.allFields;
    options.fieldBits = command.fieldBits;
    // Units are split the same way as the scalars so that positions match: K, Pa gives unit K for
    // the first scalar and Pa for the second.
    for (std::size_t i = 0; i < command.units.size(); ++i) {
        if (i == 0) {
            options.unit = command.units[0];
        } else {
            options.moreUnits.push_back(command.units[i]);
        }
    }
    // A range of any size but two leaves options.range at its default.
    if (command.range.size() == 2) {
        options.range = std::array<float, 2>{command.range[0], command.range[1]};
    }
    if (command.color.size() == 3) {
        options.color = glm::vec3(command.color[0], command.color[1], command.color[2]);
    }
    if (command.fit != 0.0f) {
        options.fitSize = command.fit;
    }
    options.pointSize = command.pointSize;
    options.plyScale = command.plyScale;
    // Stops at the shorter of three and the values given, so missing angles keep the defaults of
    // PackOptions.
    for (std::size_t i = 0; i < 3 && i < command.orientation.size(); ++i) {
        options.overlayOrientation[i] = command.orientation[i];
    }
    const auto result = data::pack(options, progress);
    if (!result) {
        std::fprintf(stderr, "flowlens pack: %s\n", result.error().c_str());
        return 1;
    }
    report(result.value());
    // Warnings come after the result and do not change the exit code.
    for (const std::string& warning : result.value().warnings) {
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    }
    if (command.name.find('.') == std::string::npos) {
        std::fprintf(stderr,
                     "note: a name ending in .glb (\"%s.glb\") lets glTF tools open the bundle "
                     "without renaming it\n",
                     command.name.c_str());
    }
    return 0;
}

int runSample(const SampleCommand& command) {
    const std::vector<std::string> names =
        command.names.empty() ? data::sampleNames() : command.names;
    for (const auto& name : names) {
        std::fprintf(stderr, "making sample \"%s\"\n", name.c_str());
        data::SampleOptions options;
        options.name = name;
        options.outputFolder = command.output;
        options.size = command.small ? data::SampleSize::Small : data::SampleSize::Full;
        const auto result = data::makeSample(options, progress);
        if (!result) {
            std::fprintf(stderr, "flowlens sample: %s\n", result.error().c_str());
            // The first failure ends the run; samples made before it stay on disk and the
            // remaining names are not tried.
            return 1;
        }
        report(result.value());
    }
    return 0;
}

} // namespace flowlens::cli
