/*
 * Matches each input path to an importer and passes the work on to it. Paths go through
 * importerFor and the chosen importer's steps() into one flat list. From there a step carries its
 * importer by name, which importerOf turns back into the object for read and describe.
 */
#include "platform/assets/data/SimulationInput.h"

#include "platform/assets/data/InputProbe.h"
#include "platform/assets/data/PlyImporter.h"
#include "platform/assets/data/VtkImporter.h"
#include "platform/core/QuotedPath.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <system_error>

namespace flowlens::data {

namespace {

namespace fs = std::filesystem;

std::string knownExtensions() {
    std::string list;
    for (const Importer* importer : SimulationInput::importers()) {
        for (const std::string_view ext : importer->extensions()) {
            list += (list.empty() ? "" : ", ") + std::string(ext);
        }
    }
    return list;
}

} // namespace

// Function-local statics, built on the first call, keep the span and the importer pointers valid
// after the return. The order counts beyond the probes: importerFor takes the first importer that
// lists an extension.
std::span<const Importer* const> SimulationInput::importers() {
    static const PlyImporter ply;
    static const VtkImporter vtk;
    static const std::array<const Importer*, 2> all{&ply, &vtk};
    return all;
}

const Importer* SimulationInput::importerNamed(std::string_view name) {
    for (const Importer* importer : importers()) {
        if (importer->name() == name) {
            return importer;
        }
    }
    return nullptr;
}

Result<const Importer*> SimulationInput::importerFor(const fs::path& input) {
    std::error_code error;
    // With the error_code overloads a failed lookup gives false instead of throwing, so a path
    // that cannot be examined gets the same message as a missing one.
    const bool folder = fs::is_directory(input, error);
    if (!folder && !fs::is_regular_file(input, error)) {
        return failure("the input " + quotedPath(input) + " does not exist or is not a file");
    }
    // A matching extension settles the choice without a look at the contents. Folders skip this,
    // so a folder named run.ply still has to pass a probe.
    if (!folder) {
        const std::string ext = inputExtension(input);
        for (const Importer* importer : importers()) {
            const auto names = importer->extensions();
            if (!ext.empty() && std::find(names.begin(), names.end(), ext) != names.end()) {
                return importer;
            }
        }
    }
    for (const Importer* importer : importers()) {
        if (importer->probe(input)) {
            return importer;
        }
    }
    if (folder) {
        return failure("the folder " + quotedPath(input) +
                       " is not an input pack reads (an OpenFOAM case folder has "
                       "system/controlDict)");
    }
    return failure("the input " + quotedPath(input) + " is not a kind pack reads (" +
                   knownExtensions() +
                   ", an OpenFOAM case folder, or a file of one of these kinds by its first "
                   "bytes)");
}

Result<std::vector<InputStep>> SimulationInput::expand(const std::vector<fs::path>& inputs) {
    std::vector<InputStep> all;
    for (const fs::path& input : inputs) {
        // The inner TRY yields the importer, the outer one its steps. The first input that fails
        // ends the whole expansion, and the steps gathered so far are dropped. No inputs give an
        // empty list, not an error.
        for (InputStep& step : TRY(TRY(importerFor(input))->steps(input))) {
            all.push_back(std::move(step));
        }
    }
    return all;
}

Result<const Importer*> SimulationInput::importerOf(const InputStep& step) {
    if (const Importer* importer = importerNamed(step.importer)) {
        return importer;
    }
    return failure("the step " + step.label + " names no importer pack has (\"" + step.importer +
                   "\")");
}

Result<StepPoints> SimulationInput::read(const InputStep& step, const ImportRequest& request) {
    return TRY(importerOf(step))->read(step, request);
}

Result<std::string> SimulationInput::describe(const std::vector<fs::path>& inputs,
                                              const std::string& region) {
    const std::vector<InputStep> steps = TRY(expand(inputs));
    // Reached with no inputs, or when none yielded a step; front() below needs at least one.
    if (steps.empty()) {
        return failure("no input files were given");
    }
    std::ostringstream out;
    out << steps.size() << " time step(s):\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const InputStep& step = steps[i];
        out << "  " << i << ": " << step.label;
        // A label that already states the time would otherwise show it twice.
        if (step.time && !step.labelHasTime) {
            out << " (time " << *step.time << ")";
        }
        out << "\n";
    }
    const InputStep& first = steps.front();
    out << TRY(TRY(importerOf(first))->describe(first, {"", region, PointColors::Ignore}));
    return out.str();
}

} // namespace flowlens::data
