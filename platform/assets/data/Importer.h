#pragma once
// Importer: one input format of `flowlens pack` (PLY, VTK files and OpenFOAM cases, ...) behind
// one interface. SimulationInput picks the importer of each input by its extension, or, for a
// folder or a file whose extension no importer names, by asking each importer's probe, and
// expands the input into time steps; pack then reads each step through the importer that made
// it.
//
// An importer is found by name (InputStep::importer) because a step may be made by another
// importer than the one that reads it: a VTK time collection may list PLY files.
//
// Adding a format: a class deriving from Importer, listed in Importers.cpp, with its own tests.
// Heavy dependencies stay out of the program: the importer's reading side goes into a module
// loaded on first use (VtkImporter and VtkInputModule show how).
//
// Failure: every call returns a Result whose error names the file and what is wrong; none
// throws for bad input.
// Thread: importers are stateless objects living for the whole process. Every call is safe from
// any thread, except that steps of an importer whose concurrency() is OneAtATime are read (read,
// arrays, describe, scalarRange) one at a time: the caller keeps one lock per such importer.
#include "platform/assets/data/StepPoints.h"
#include "platform/assets/gltf/ParallelFor.h"
#include "platform/core/Result.h"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens::data {

// One time step of an input, as the importer that read the input describes it.
struct InputStep {
    std::string importer;       // the name of the importer that reads the step
    std::string format;         // how that importer reads `file`; no one else looks at it
    std::filesystem::path file; // the file the importer opens (its size paces pack's reads)
    std::optional<double> time; // from the collection or the case
    bool labelHasTime = false;  // `label` names the time already (listings leave it out)
    std::string label;          // for progress lines and errors
};

// What pack asks of a step.
struct ImportRequest {
    std::string scalar; // "NAME" or "NAME:x|y|z|mag|<n>", "" for none
    std::string region; // the mesh region where an input has several (OpenFOAM); "" = the default
    PointColors colors = PointColors::IfPresent;
    // Further point values to read beside `scalar`, in the same forms (StepPoints::fields).
    std::vector<std::string> fields = {};
};

// One array of values over a step's points or cells: a scalar (1 component) or a vector.
struct ArrayInfo {
    enum class Association { Point, Cell };
    std::string name;
    Association association = Association::Point;
    int components = 1;
    // Its least and greatest value (the magnitude's for a vector), when the importer reads them
    // while it lists the arrays; none when that would take a read of the whole step.
    std::optional<std::array<double, 2>> range;
};

enum class ReadConcurrency { Parallel, OneAtATime };

class Importer {
public:
    virtual ~Importer() = default;

    // A short name for messages and for InputStep::importer ("PLY", "VTK").
    virtual std::string_view name() const = 0;
    // The file extensions that pick this importer, lower case with the dot (".ply").
    virtual std::span<const std::string_view> extensions() const = 0;
    // Whether `input` (a folder, or a file no importer's extension names) is of this format, from
    // its first bytes or its layout. Cheap: never loads a module.
    virtual bool probe(const std::filesystem::path& input) const = 0;

    // The time steps of `input`, in time order.
    virtual Result<std::vector<InputStep>> steps(const std::filesystem::path& input) const = 0;
    // The arrays a step offers (`request.region` chooses the part of the input).
    virtual Result<std::vector<ArrayInfo>> arrays(const InputStep& step,
                                                  const ImportRequest& request) const = 0;
    // One step's points, colours and the asked-for scalar.
    virtual Result<StepPoints> read(const InputStep& step, const ImportRequest& request) const = 0;
    // The text of `pack --list` about a first step: its points, parts and arrays.
    virtual Result<std::string> describe(const InputStep& step,
                                         const ImportRequest& request) const = 0;

    virtual ReadConcurrency concurrency() const { return ReadConcurrency::Parallel; }

    // Whether scalarRange() costs far less than read(): pack then finds a series' range by a first
    // pass and colours every step as it reads it, instead of keeping every step's scalar.
    virtual bool hasQuickScalarRange() const { return false; }
    // The least and the greatest value of `request.scalar` in the step; by default from read().
    virtual Result<std::array<float, 2>> scalarRange(const InputStep& step,
                                                     const ImportRequest& request) const;
    // The unit the input states for the array `request.scalar` reads ("Pa", "m/s"; "" for a
    // quantity without one), or none when the input states none (most formats). Cheap: never
    // reads the step's data.
    virtual std::optional<std::string> scalarUnit(const InputStep& step,
                                                  const ImportRequest& request) const {
        (void)step;
        (void)request;
        return std::nullopt;
    }

    // read() and scalarRange() as pack calls them: the work in pieces on `parallel` (pack's
    // threads, the same result for any), the points into the memory of `recycled` (those of a
    // step read before, overwritten rather than allocated afresh). By default read() and
    // scalarRange(), for an importer that reads otherwise.
    virtual Result<StepPoints> readInPieces(const InputStep& step, const ImportRequest& request,
                                            const gltf::ParallelFor& parallel,
                                            StepPoints recycled) const;
    virtual Result<std::array<float, 2>>
    scalarRangeInPieces(const InputStep& step, const ImportRequest& request,
                        const gltf::ParallelFor& parallel) const;
};

} // namespace flowlens::data
