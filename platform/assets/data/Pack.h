#pragma once
// pack: simulation time steps (PLY, VTK files and collections, OpenFOAM cases: see
// SimulationInput.h) and a colour map -> a dataset bundle and its description, in the server
// layout (the library side of `flowlens pack`).
//
// Output, in `outputFolder`:
//   <datasetName>                       the bundle (glTF binary, no extension)
//   descriptionNameFor(<datasetName>)   the description (DescriptionWriter's layout)
// Both files are written beside their targets and then moved into place together (complete or
// not at all, the description first: a bundle is never there without its own description). All
// input is read and checked before anything appears in the folder, so bad input or a write error
// (a full disk) leaves the folder as it was, an earlier bundle and description of the same name
// included (a folder made for the output goes again).
//
// Steps are read, parsed, quantised, sorted and encoded on a pool of `threads` workers, every
// step in pieces on all of them, a bounded window of steps at a time (WorkerPool,
// BundleAssembler), and appended in order on a thread of their own while the next steps are
// prepared; the appended data goes to an unnamed temporary file beside the bundle, copied into
// the bundle at the end, so memory holds only the steps in flight. Each step is read by the
// importer of its format (Importer.h); those whose reads run one at a time (VTK's) are read one at
// a time. With a scalar and no `range`, series whose importers all have a quick range pass (PLY's
// reads only the scalar) get the scalar's range by a first pass over the files, so that every step
// is coloured as it is read; other inputs keep each step's scalar (16 bits a point) until the end.
// The bundle is the same, byte for byte, for any number of threads.
//
// The bundle: one root node named `rootName` (the dataset name when empty) carrying a
// PlaneClipping component; its child 0 "Data" is the time-step container, with children
// "Step000", "Step001", ... in the order of `inputs`; each step is a POINTS mesh (POSITION,
// COLOR_0 as normalised bytes; see `compress`) drawn with the one shared, unlit point material
// "PointMaterial" (shader `shader`, "_PointSize" = `pointSize`).
//
// Colours: with a `scalarProperty`, each point's scalar is mapped through the colour map
// stretched over `range` (default: the scalar's global minimum..maximum across all steps; values
// outside clamp to the end colours), and the description's "RGBPoints" is the colour map moved
// onto that range (ColorMap::legendPoints). Without a colour map file the built-in presets
// (BuiltinColorMaps.h) are used. Without a scalar, the PLY colours are used (the files must have
// red, green, blue) or, for files without them and wherever `color` is given, one uniform
// colour; a colour map, if given, then goes into the description unchanged, and without one the
// description has no "RGBPoints".
//
// Fields: with two or more (`scalarProperty` and `moreScalars`, or `allFields`), each step's
// mesh also holds every field as an attribute of its own ("_FIELD0", "_FIELD1", ...: normalised
// unsigned values over the step's own range, given in the primitive), sharing the positions, and
// the time-step container lists them (name, unit, range over all steps); 8 bits a point by default
// (`fieldBits`); the colours and the
// description stay those of the first field, so that other viewers still see colours and the
// app shows the first field as it would a dataset of one. A dataset of one field stores none.
//
// Time: steps that the input gives a physical time (a .pvd or .series collection, an OpenFOAM
// case's time folders) carry it in their node (extras.flowlens.time, seconds), and when every
// step has one the description lists them ("StepTimes"); the app shows it beside the step.
// With two steps or more the bundle carries the glTF animation "TimeSteps" (STEP keys on
// the step nodes' scale: shown at their own scale, hidden at 0), each step `stepSeconds` long, so
// that other glTF tools play the series; the app plays the steps itself.
//
// Size: with `fitSize` (metres), the step nodes' transform scales the dataset (uniformly, the
// same for every step) so that the largest side of the box around all steps is `fitSize` metres
// on the default printed marker, and moves that box's centre to the origin. The app scales a
// dataset by the width of the marker it stands on (one model unit spans the marker), so the
// side is fitSize / kDefaultMarkerWidth model units: on a marker of another width the dataset
// scales with it, and in the overlap mode (one model unit spans the two picked points) it spans
// fitSize / kDefaultMarkerWidth times their distance. The points themselves are written as read.
//
// Thread: runs on the caller's thread; progress lines are reported on it.
#include "platform/assets/data/DatasetFiles.h"
#include "platform/assets/data/PointLevels.h"
#include "platform/assets/gltf/GltfDocument.h"
#include "platform/core/Result.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::data {

struct PackOptions {
    // The inputs in order: anything SimulationInput reads (a PLY file is one step).
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path colorMapFile; // may be empty when PLY colours are used
    std::string colorMapName;           // "" = the file's first preset
    std::string scalarProperty; // "" = the input's colours; "NAME" or "NAME:x|y|z|mag" (VTK arrays)
    // Further fields, stored per point beside the colours of `scalarProperty` (which is then
    // field 0): the app switches between them. Each as `scalarProperty`; a name once.
    std::vector<std::string> moreScalars;
    // Their units by place; a missing or empty optional takes the input's, as `unit` does.
    std::vector<std::optional<std::string>> moreUnits;
    // Every array of the first step as a field (scalars as they are, vectors as their
    // magnitude), after those named; without a `scalarProperty` the first becomes it.
    bool allFields = false;
    // The bits of a stored field's value over its step's range: 8 (256 levels, about what a
    // colour map shows over the whole range, at a third of a colour's bytes) or 16 (for ranges
    // narrowed far into the data, at twice the bytes).
    int fieldBits = 8;
    std::string region; // OpenFOAM: the mesh region or patch, "" = internalMesh
    std::optional<std::array<float, 2>> range; // the mapped scalar range, low < high
    std::optional<glm::vec3> color;            // one colour for every point (no scalar)
    std::optional<float> fitSize; // the largest side in metres on the default marker, > 0
    float pointSize = 0.01f;      // "_PointSize": point diameter in model units
    float plyScale = 1.0f;        // the description's "PLYScale"
    // The description's "Unit". None: with a scalar, the unit an OpenFOAM case gives its field
    // (its `dimensions`), else no unit and a warning; without a scalar, no "Unit" member. "": the
    // quantity has no unit (no warning).
    std::optional<std::string> unit;
    std::array<float, 3> overlayOrientation{0.0f, 0.0f, 0.0f};
    std::string datasetName;
    std::string rootName; // "" = datasetName
    std::filesystem::path outputFolder;
    std::string shader = "Points/WorldSize";
    // Compact bundles: positions as u16 normalised in each step's box, in the steps of
    // PositionQuantisation (KHR_mesh_quantization, dequantised by the step node's transform),
    // and meshopt-encoded attribute data
    // (EXT_meshopt_compression). false: float positions, plain buffers.
    bool compress = true;
    float stepSeconds = 0.1f; // each step's time in the bundle's "TimeSteps" animation, > 0
    // Steps of at least this many points are stored by levels, so that a point budget can draw
    // an even part of them; smaller ones keep their spatial order alone.
    std::size_t pointLevelsFrom = kPointLevelsFrom;
    // Worker threads; 0 = WorkerPool::defaultThreads(). The bundle is the same for any number.
    std::size_t threads = 0;
};

struct PackResult {
    std::filesystem::path bundlePath;
    std::filesystem::path descriptionPath;
    std::size_t steps = 0;
    std::size_t points = 0; // over all steps
    float scalarMin = 0.0f; // the scalar's range (0, 0 without a scalar)
    float scalarMax = 0.0f;
    std::size_t bundleBytes = 0;
    // The unit written into the description (none: no "Unit" member).
    std::optional<std::string> unit;
    // The steps' physical times in seconds, in step order, when the input gives every step one
    // (a collection's, an OpenFOAM case's); empty otherwise. Also in the bundle (each step node's
    // extras.flowlens.time) and the description ("StepTimes").
    std::vector<double> stepTimes;
    // The fields stored per point (names, units, ranges over all steps), when there are two or
    // more; empty otherwise (the colours alone, as a dataset of one field keeps).
    std::vector<gltf::FieldInfo> fields;
    // What the user should know about the output, one line each (a scalar without a unit).
    std::vector<std::string> warnings;
    // The box around all steps' points as read (glTF axes); equal corners for no points.
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
};

// The physical width in metres of the marker `flowlens marker` prints by default (the built-in
// room's marker), which `fitSize` is measured on.
inline constexpr float kDefaultMarkerWidth = 0.2f;

// The colour of points when the input has none and no `color` is given.
inline constexpr glm::vec3 kDefaultPointColor{0.8f, 0.8f, 0.8f};

// Called with one line of text per stage ("step 3 of 40: ..."); may be empty.
using PackProgress = std::function<void(const std::string&)>;

Result<PackResult> pack(const PackOptions& options, const PackProgress& progress = {});

} // namespace flowlens::data
