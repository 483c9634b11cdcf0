// flowlens: fluid-flow simulations in augmented reality.
//
//   flowlens run     the app (a desktop window when a display is there, headless otherwise)
//   flowlens demo    a scripted tour against sample datasets served on 127.0.0.1
//   flowlens serve   a folder of datasets served on 127.0.0.1 as a dataset directory
//   flowlens pack    a dataset bundle and its description from simulation time steps
//   flowlens sample  sample datasets from a small flow solver
//   flowlens calibrate  a camera's intrinsics from pictures of a chessboard
//   flowlens marker  a marker of the database written for printing at its true size
#include "cli/CalibrateCommand.h"
#include "cli/Commands.h"
#include "cli/MarkerCommand.h"

#include <CLI/CLI.hpp>

#ifdef FLOWLENS_HAS_APP_RUN
#include "app/run/AppRun.h"
#include "app/run/Serve.h"
#endif

// Registers each subcommand with the options object it fills, parses the command line once, then
// hands the filled object to the one subcommand that was named. That command's result is the
// process's exit status.
int main(int argc, char** argv) {
    CLI::App app{"flowlens: fluid-flow simulations in augmented reality"};
    // Exactly one subcommand per call: a bare `flowlens` is a parse error, so the dispatch below
    // can count on one having been chosen.
    app.require_subcommand(1);

    // add_option() and add_flag() keep references to these members and write to them during the
    // parse, so the object must stay alive and in place until then. A member whose option isn't
    // given keeps the initial value from its struct.
    flowlens::cli::PackCommand pack;
    auto* packCmd = app.add_subcommand("pack", "Build a dataset bundle and its description");
    // Positional and required. ExistingPath accepts files and folders alike, which the OpenFOAM
    // case folders need, and turns a mistyped path into a parse error before any packing starts.
    packCmd
        ->add_option("inputs", pack.inputs,
                     "Time steps in order: PLY, VTK (.vtu .vtp .vti .vts .vtr .vtm .vtk), "
                     "collections (.pvd .series) or OpenFOAM case folders")
        ->required()
        ->check(CLI::ExistingPath);
    packCmd->add_flag("--list", pack.list, "Print the inputs' time steps and arrays, then stop");
    packCmd->add_option(
        "--name", pack.name,
        "Dataset name, the bundle's file name, e.g. cavity.glb (letters, digits, - _ .)");
    packCmd->add_option("--out", pack.output, "Output folder (the server layout)");
    packCmd->add_option("--colormap", pack.colorMap,
                        "Colour-map preset JSON file (default: the built-in presets)");
    packCmd->add_option("--preset", pack.preset, "Preset name in the colour-map file");
    // The order given matters: the first array colours the points, the further ones become stored
    // fields, and --unit is matched to them by position.
    packCmd->add_option("--scalar", pack.scalars,
                        "PLY property or VTK point/cell array to colour by (NAME:x|y|z: a "
                        "vector's component; a vector alone or NAME:mag gives its magnitude); "
                        "given again, each further one is stored as a field the app can show");
    packCmd->add_flag("--all-fields", pack.allFields,
                      "Store every array of the input as a field (vectors as their magnitude)");
    // Any other number, 12 for example, is refused by the parser, so runPack() sees 8, 16 or the
    // struct's own default.
    packCmd
        ->add_option("--field-bits", pack.fieldBits,
                     "Bits of a stored field's value: 8, or 16 for colour ranges narrowed far "
                     "into the data (twice the bytes)")
        ->check(CLI::IsMember({8, 16}));
    packCmd->add_option("--region", pack.region, "OpenFOAM mesh region or patch (internalMesh)");
    // Takes exactly two values after the one option: `--range 0 5` parses, `--range 0` is an
    // error.
    packCmd
        ->add_option("--range", pack.range, "The mapped scalar range: LO HI (default: the data's)")
        ->expected(2);
    packCmd->add_option("--color", pack.color, "One colour for every point: R G B from 0 to 1")
        ->expected(3);
    packCmd->add_option("--fit", pack.fit,
                        "Scale and centre the dataset so that its largest side is this many "
                        "metres on the default printed marker (0.2 m wide)");
    packCmd->add_flag(
        "--no-compress", pack.noCompress,
        "Plain float positions and buffers instead of quantised, meshopt-encoded ones");
    packCmd->add_option("--step-seconds", pack.stepSeconds,
                        "Each time step's length in the animation other glTF tools play");
    packCmd->add_option("--point-size", pack.pointSize, "Point diameter in model units");
    packCmd->add_option("--ply-scale", pack.plyScale,
                        "The description's PLYScale: a positive factor on the app's point size");
    // Pairs with --scalar by position: `--scalar p --scalar T --unit Pa --unit K` gives Pa to p
    // and K to T.
    packCmd->add_option("--unit", pack.units,
                        "The legend's unit for this dataset, e.g. Pa (\"\" for none; default: "
                        "the unit an OpenFOAM case gives the field); given again, for the "
                        "further --scalar fields in their order");
    // Three values, x y z, belong to one use of the option; fewer are a parse error.
    packCmd
        ->add_option("--orientation", pack.orientation,
                     "The description's OverlayOrientation: x y z in degrees")
        ->expected(3);

    flowlens::cli::SampleCommand sample;
    auto* sampleCmd = app.add_subcommand("sample", "Make sample datasets from a flow solver");
    // Not required: with no names given the list stays as the struct made it, which the help text
    // describes as all samples.
    sampleCmd->add_option("names", sample.names, "Samples to make (default: all)");
    sampleCmd->add_option("--out", sample.output, "Output folder (the server layout)");
    sampleCmd->add_flag("--small", sample.small, "Fewer points and time steps");

    // This command and the marker command register their own options and keep them in the object
    // itself, so the same object that got addOptions() must be the one run() is called on below.
    flowlens::cli::CalibrateCommand calibrate;
    auto* calibrateCmd = app.add_subcommand(
        "calibrate", "Calibrate a camera from pictures of a chessboard (for run --intrinsics)");
    calibrate.addOptions(*calibrateCmd);

    flowlens::cli::MarkerCommand marker;
    auto* markerCmd = app.add_subcommand(
        "marker", "Write a marker for printing at its true size (for run --camera)");
    marker.addOptions(*markerCmd);

#ifdef FLOWLENS_HAS_APP_RUN
    // These three subcommands exist only in a build with FLOWLENS_HAS_APP_RUN. Without it their
    // names are unknown to the parser and end as a parse error, and the matching branches after
    // the parse are left out too, so the two blocks must be kept in step.
    flowlens::AppOptions run;
    auto* runCmd = app.add_subcommand("run", "Run the app");
    flowlens::addRunOptions(*runCmd, run);
    flowlens::DemoOptions demo;
    auto* demoCmd = app.add_subcommand("demo", "Run the scripted demo tour headless");
    flowlens::addDemoOptions(*demoCmd, demo);
    flowlens::ServeOptions serve;
    auto* serveCmd = app.add_subcommand("serve", "Serve a folder of datasets on 127.0.0.1");
    flowlens::addServeOptions(*serveCmd, serve);
#endif

    // The macro returns from main by itself when parsing throws: it prints the error or the
    // requested help and gives CLI11's exit status. Code below it therefore runs only after a
    // successful parse, with the options filled in.
    CLI11_PARSE(app, argc, argv);
    // A CLI::App converts to true once it has been parsed, so each test asks whether this
    // subcommand was the one named.
    if (*packCmd) {
        return flowlens::cli::runPack(pack);
    }
    if (*sampleCmd) {
        return flowlens::cli::runSample(sample);
    }
    if (*calibrateCmd) {
        return calibrate.run();
    }
    if (*markerCmd) {
        return marker.run();
    }
#ifdef FLOWLENS_HAS_APP_RUN
    if (*runCmd) {
        return flowlens::runApp(run);
    }
    if (*demoCmd) {
        return flowlens::runDemo(demo);
    }
    if (*serveCmd) {
        return flowlens::runServe(serve);
    }
#endif
    // Each subcommand registered above has its own branch and the parser demands one, so this is
    // reached only when a subcommand is added without a branch here.
    return 2;
}
