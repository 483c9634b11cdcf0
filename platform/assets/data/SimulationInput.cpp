#include "platform/assets/data/SimulationInput.h"

#include "platform/assets/data/VtkInputModule.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace flowlens::data {

namespace {

namespace fs = std::filesystem;
using gltf::assetError;
using gltf::AssetResult;

// A .ply file given as it is: read here, without the VTK input module.
bool isPlyFile(const fs::path& input) {
    std::string ext = input.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::error_code error;
    return ext == ".ply" && !fs::is_directory(input, error);
}

AssetResult<std::vector<InputStep>> stepsOf(const fs::path& input) {
    if (isPlyFile(input)) {
        std::error_code error;
        if (!fs::is_regular_file(input, error)) {
            return assetError("the input \"" + input.string() +
                              "\" does not exist or is not a file");
        }
        InputStep step;
        step.kind = InputStep::Kind::Ply;
        step.file = input;
        step.label = input.string();
        return std::vector<InputStep>{std::move(step)};
    }
    auto reader = VtkInputModule::reader();
    if (!reader) {
        return assetError(reader.error());
    }
    return reader.value()->steps(input);
}

} // namespace

AssetResult<std::vector<InputStep>>
SimulationInput::expand(const std::vector<std::filesystem::path>& inputs) {
    std::vector<InputStep> all;
    for (const fs::path& input : inputs) {
        auto steps = stepsOf(input);
        if (!steps) {
            return assetError(steps.error());
        }
        for (InputStep& step : steps.value()) {
            all.push_back(std::move(step));
        }
    }
    return all;
}

AssetResult<PlyPoints> SimulationInput::read(const InputStep& step,
                                             const SimulationRequest& request,
                                             const gltf::ParallelFor& parallel,
                                             PlyPoints recycled) {
    if (step.kind == InputStep::Kind::Ply) {
        PlyRequest ply;
        ply.scalarProperty = request.scalar;
        ply.colors = request.colors;
        return PlyReader::readFile(step.file, ply, parallel, std::move(recycled));
    }
    auto reader = VtkInputModule::reader();
    if (!reader) {
        return assetError(reader.error());
    }
    return reader.value()->read(step, request);
}

AssetResult<std::string> SimulationInput::describe(const std::vector<std::filesystem::path>& inputs,
                                                   const std::string& region) {
    auto steps = expand(inputs);
    if (!steps) {
        return assetError(steps.error());
    }
    std::ostringstream out;
    out << steps.value().size() << " time step(s):\n";
    for (std::size_t i = 0; i < steps.value().size(); ++i) {
        const InputStep& step = steps.value()[i];
        out << "  " << i << ": " << step.label;
        if (step.time && step.kind != InputStep::Kind::OpenFoam) { // OpenFOAM labels hold it
            out << " (time " << *step.time << ")";
        }
        out << "\n";
    }
    const InputStep& first = steps.value().front();
    if (first.kind == InputStep::Kind::Ply) {
        PlyRequest request;
        auto ply = PlyReader::readFile(first.file, request);
        if (!ply) {
            return assetError(ply.error());
        }
        out << "step 0: " << ply.value().positions.size() << " points; vertex properties:";
        for (const std::string& name : ply.value().propertyNames) {
            out << " " << name;
        }
        out << "\n";
        return out.str();
    }
    auto reader = VtkInputModule::reader();
    if (!reader) {
        return assetError(reader.error());
    }
    auto details = reader.value()->describeStep(first, region);
    if (!details) {
        return assetError(details.error());
    }
    out << details.value();
    return out.str();
}

} // namespace flowlens::data
