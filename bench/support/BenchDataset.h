#pragma once
// The benches' own datasets: a bundle of point steps written by pack's assembler into a folder,
// with its description beside it (NAME.glb and NAME.json), as `flowlens pack` writes them.
//
// Failure: a step, the spool or the file that cannot be written is said on stderr and the
// function returns false. Thread: any one thread.
#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/BundleAssembler.h"
#include "platform/assets/data/ColorMap.h"
#include "platform/assets/data/DescriptionWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

namespace flowlens::bench {

struct BenchDataset {
    std::filesystem::path folder;
    std::string name; // without an extension
    data::AssemblerOptions options;
    // The range of the scalars the points are coloured by (cool to warm).
    float scalarLow = 0.0f;
    float scalarHigh = 1.0f;
};

// Makes step `s` in `step`, which is kept from the previous call (a step whose positions are the
// previous step's may leave it as it is); true: the points are coloured by their scalars, false:
// they keep the assembler's own colour.
using FillStep = std::function<bool(std::size_t s, data::StepPoints& step)>;

inline bool writeBenchDataset(const BenchDataset& d, std::size_t steps, const FillStep& fill) {
    auto map = data::ColorMap::parsePreset(data::builtinColorMapPresets(),
                                           std::string(data::kCoolToWarmPreset), "built-in");
    if (!map) {
        std::fprintf(stderr, "colour map: %s\n", map.error().c_str());
        return false;
    }
    const data::ColorMap colors = std::move(map).value().rescaled(d.scalarLow, d.scalarHigh);
    const data::ColorLut lut(colors);
    data::BundleAssembler assembler(d.options);
    if (auto spooled = assembler.spoolTo(d.folder); !spooled) {
        std::fprintf(stderr, "spool: %s\n", spooled.error().c_str());
        return false;
    }
    data::StepPoints step;
    for (std::size_t s = 0; s < steps; ++s) {
        const bool coloured = fill(s, step);
        auto prepared = assembler.prepareStep(s, step, coloured ? &lut : nullptr);
        if (!prepared) {
            std::fprintf(stderr, "step %zu: %s\n", s, prepared.error().c_str());
            return false;
        }
        if (auto committed = assembler.commitStep(std::move(prepared).value()); !committed) {
            std::fprintf(stderr, "step %zu: %s\n", s, committed.error().c_str());
            return false;
        }
    }
    auto staged = assembler.stageFile(nullptr, 0.2f, glm::vec3(0.5f), d.folder / (d.name + ".glb"));
    if (!staged) {
        std::fprintf(stderr, "bundle: %s\n", staged.error().c_str());
        return false;
    }
    if (auto committed = staged.value().file.commit(); !committed) {
        std::fprintf(stderr, "bundle: %s\n", committed.error().c_str());
        return false;
    }
    data::DatasetDescription description;
    description.plyScale = 1.0f;
    description.rgbPoints = colors.legendPoints();
    auto text = data::DescriptionWriter::write(description);
    if (!text) {
        std::fprintf(stderr, "description: %s\n", text.error().c_str());
        return false;
    }
    std::ofstream(d.folder / (d.name + ".json")) << text.value();
    return true;
}

} // namespace flowlens::bench
