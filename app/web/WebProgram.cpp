/*
 * Takes the web program from its arguments to an exit code. runWebProgram() hands the arguments to
 * run(), which either shows a marker picture and stops, or parses the options, loads any script,
 * builds the session and runs it. An interactive run loops for good, so an exit code reaches the
 * page only from the marker, failure and script paths.
 */
#include "app/web/WebProgram.h"

#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/backends/web/WebJs.h"
#include "render/PngWriter.h"

#include <emscripten/emscripten.h>

#include <algorithm>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The page shows a picture of the program's full-screen (the marker, for a try-out).
// clang-format off
EM_JS(void, flowlens_show_picture, (const char* path, double widthMetres), {
    var file = UTF8ToString(path);
    if (Module.onShowPicture) Module.onShowPicture(FS.readFile(file), widthMetres);
});
// clang-format on

namespace flowlens::web {
namespace {

// The page with `marker=1` (--show-marker): the marker database's first marker, for a second
// device to show while a phone tracks it; nothing else runs. The set `set` names (the
// room's by default).
int showMarker(const std::string& set) {
    SimulatedEnvironment environment = defaultEnvironment();
    const std::optional<MarkerSet> named = set.empty() ? MarkerSet::Room : markerSetNamed(set);
    if (!named) {
        std::fprintf(stderr, "flowlens: --marker takes room or phone, not \"%s\"\n", set.c_str());
        return 2;
    }
    useMarkerSet(environment, *named);
    if (environment.markers.empty()) {
        std::fprintf(stderr, "flowlens: the marker database is empty\n");
        return 1;
    }
    // A reference into the local environment, which has to outlive its use below.
    const EnvironmentMarker& marker = environment.markers.front();
    render::Image image;
    image.width = marker.picture.width;
    image.height = marker.picture.height;
    image.rgba.assign(marker.picture.rgba.begin(), marker.picture.rgba.end());
    const std::string path = "/run/marker.png";
    if (const Status written = render::writePng(path, image); !written) {
        std::fprintf(stderr, "flowlens: %s\n", written.error().c_str());
        return 1;
    }
    // The page reads the file back by its path, so this must follow a successful write.
    // marker.width is the printed width in metres, unlike the pixel width of the picture.
    flowlens_show_picture(path.c_str(), marker.width);
    return 0;
}

int run(const std::vector<std::string>& args, const WebProgramHooks& hooks) {
    // Checked before the options are parsed, so the other arguments are not validated in this
    // mode.
    if (std::find(args.begin(), args.end(), "--show-marker") != args.end()) {
        const auto set = std::find(args.begin(), args.end(), "--marker");
        // "--marker phone" yields "phone"; a trailing "--marker" with no value yields "", which
        // means the room's set. The set + 1 test keeps from dereferencing the end.
        return showMarker(set != args.end() && set + 1 != args.end() ? *(set + 1) : "");
    }
    const Result<AppOptions> parsed = parsePageOptions(args);
    if (!parsed) {
        std::fprintf(stderr, "flowlens: %s\n", parsed.error().c_str());
        return 2;
    }
    const AppOptions& options = parsed.value();
    // Stays unset for an interactive run. An empty script file still sets it, to "", and so counts
    // as a scripted run.
    std::optional<std::string> script;
    if (!options.script.empty()) {
        Result<std::string> text = readWholeFile(options.script);
        if (!text) {
            std::fprintf(stderr, "flowlens: cannot read the script %s (%s)\n",
                         options.script.c_str(), text.error().c_str());
            return 2;
        }
        script = std::move(text).value();
    }
    // Static: the interactive run never returns, and the session must outlive main()'s frame.
    static WebSession session;
    if (const Status built = session.build(options); !built) {
        std::fprintf(stderr, "flowlens: %s\n", built.error().c_str());
        return 1;
    }
    // Hooks are optional, and calling an empty std::function would throw or abort.
    if (hooks.built) {
        hooks.built(session);
    }
    if (!script) {
        session.runInteractive();
        return 0;
    }
    const int code = session.runScript(*script);
    // A failed script keeps its own code and skips the hook, whose result would otherwise replace
    // it.
    if (code == 0 && hooks.afterScript) {
        return hooks.afterScript(session);
    }
    return code;
}

} // namespace

int runWebProgram(int argc, char** argv, const WebProgramHooks& hooks) {
    // Skips the program's name, so argc must be at least 1.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = run(args, hooks);
    // Flushed before the page is told the code, so that the output is already out when it reacts.
    std::fflush(stdout);
    std::fflush(stderr);
    flowlens_run_finished(code);
    return code;
}

} // namespace flowlens::web
