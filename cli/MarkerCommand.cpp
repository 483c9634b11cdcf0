/*
 * Prints one marker of an environment to a PDF or PNG at a chosen physical width. run() loads the
 * environment, swaps in the requested marker set, finds the marker by its database index and
 * passes its picture and size to a MarkerSheet, which does the drawing and writing. Exit code 2
 * means an option was refused, 1 that loading or writing failed.
 */
#include "cli/MarkerCommand.h"

#include "cli/MarkerSheet.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>

namespace flowlens::cli {

void MarkerCommand::addOptions(CLI::App& command) {
    command.add_option("--out", output, "The file to write: .pdf (a printable page) or .png")
        ->required();
    command.add_option("--index", index, "The marker's index in the marker database");
    command.add_option("--env", environment,
                       "The environment file whose marker to print (default: the built-in room)");
    command
        .add_option("--marker", markerSet,
                    "Which marker: the environment's own (room) or the textured one phones "
                    "track (phone)")
        ->check(CLI::IsMember({"room", "phone"}));
    command.add_option("--width-mm", widthMm,
                       "The printed width in millimetres (default: the marker's width in the "
                       "environment)");
    command.add_option("--dpi", dpi, "The PNG's resolution in dots per inch")
        ->check(CLI::Range(30, 2400));
}

int MarkerCommand::run() const {
    SimulatedEnvironment env;
    if (environment.empty()) {
        env = defaultEnvironment();
    } else {
        Result<SimulatedEnvironment> loaded = loadEnvironmentFile(environment);
        if (!loaded) {
            std::fprintf(stderr, "marker: %s\n", loaded.error().c_str());
            return 1;
        }
        env = std::move(loaded).value();
    }
    // The set must be applied before the search below, which looks through env.markers as
    // useMarkerSet leaves them. The name is checked again here because run() also works on fields
    // set without the parser.
    if (const std::optional<MarkerSet> set = markerSetNamed(markerSet)) {
        useMarkerSet(env, *set);
    } else {
        std::fprintf(stderr, "marker: --marker takes room or phone, not \"%s\"\n",
                     markerSet.c_str());
        return 2;
    }
    // Points into env.markers, so `env` must not be changed from here on. The loop does not break,
    // so if two markers share an index the last one is used.
    const EnvironmentMarker* marker = nullptr;
    for (const EnvironmentMarker& m : env.markers) {
        if (m.databaseIndex == index) {
            marker = &m;
        }
    }
    if (!marker) {
        std::string known;
        for (const EnvironmentMarker& m : env.markers) {
            known += (known.empty() ? "" : ", ") + std::to_string(m.databaseIndex);
        }
        std::fprintf(stderr, "marker: no marker %d in the environment (it has %s)\n", index,
                     known.empty() ? "none" : known.c_str());
        return 2;
    }
    // 0 is the option's default: the environment's width.
    if (widthMm != 0.0 &&
        !(widthMm >= MarkerSheet::kMinWidthMm && widthMm <= MarkerSheet::kMaxWidthMm)) {
        std::fprintf(stderr, "marker: --width-mm must be at least %g and at most %g\n",
                     MarkerSheet::kMinWidthMm, MarkerSheet::kMaxWidthMm);
        return 2;
    }
    MarkerSheet sheet;
    sheet.picture = marker->picture;
    // The environment stores metres and the sheet takes millimetres: a width of 0.2 becomes 200. A
    // width from the environment skips the range test above, but write() checks the final value.
    sheet.widthMm = widthMm > 0.0 ? widthMm : marker->width * 1000.0;
    sheet.dpi = dpi;
    // write() picks the format from the extension of `output`.
    if (const Status written = sheet.write(output); !written) {
        std::fprintf(stderr, "marker: %s\n", written.error().c_str());
        return 1;
    }
    const double environmentMm = marker->width * 1000.0;
    std::printf("marker: marker %d written to %s, %.1f mm wide: print it at actual size (no "
                "fitting to the page)\n",
                index, output.c_str(), sheet.widthMm);
    // The tolerance hides float rounding, as 0.2 m comes out near 200.000003 mm. Printing that
    // marker with --width-mm 150 differs by 50, and the note suggests a "width" of 0.1500.
    if (std::abs(sheet.widthMm - environmentMm) > 0.05) {
        std::printf("marker: the environment gives this marker %.1f mm; set its \"width\" to "
                    "%.4f (metres) for poses at the printed size\n",
                    environmentMm, sheet.widthMm / 1000.0);
    }
    return 0;
}

} // namespace flowlens::cli
