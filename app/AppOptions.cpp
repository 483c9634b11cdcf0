/*
 * Turns the page's argument list into an AppOptions whose values have been checked.
 * parsePageOptions lays down the page's defaults, then walks the arguments once, each option
 * overwriting its field. The result goes through checkAppOptions, which judges the texts and their
 * combinations and uses parseScreenSize for the frame size. Problems come back as a failure with a
 * message for the user, and the first one found ends the work.
 */
#include "app/AppOptions.h"

#include <cstdlib>
#include <sstream>

namespace flowlens {

bool parseScreenSize(const std::string& text, ScreenSize& size) {
    int w = 0;
    int h = 0;
    char x = 0;
    std::istringstream in(text);
    // The stream reads a number, one character and a number, so "540x960" gives 540, 'x' and 960.
    // The limits are compared only once all three were read.
    if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || w < 64 || h < 64 || w > 8192 ||
        h > 8192) {
        return false;
    }
    // Written only on success, so a refused text leaves the caller's size as it was.
    size = ScreenSize{w, h};
    return true;
}

Status checkAppOptions(const AppOptions& o) {
    ScreenSize size;
    if (!parseScreenSize(o.size, size)) {
        return failure("--size takes WxH in pixels, such as 540x960, not \"" + o.size + "\"");
    }
    // An empty decimal or marker means the option was not given and passes; tracking has no such
    // empty form.
    if (!o.decimal.empty() && o.decimal != "," && o.decimal != ".") {
        return failure("--decimal takes \".\" or \",\", not \"" + o.decimal + "\"");
    }
    if (o.tracking != "oracle" && o.tracking != "vision") {
        return failure("--tracking takes oracle or vision, not \"" + o.tracking + "\"");
    }
    if (!o.marker.empty() && o.marker != "room" && o.marker != "phone") {
        return failure("--marker takes room or phone, not \"" + o.marker + "\"");
    }
    // The links are opened in the browser, which takes only web addresses.
    for (const auto& [option, value] : {std::pair{"--research-group", &o.researchGroup},
                                        std::pair{"--institution", &o.institution}}) {
        if (!value->empty() && value->rfind("https://", 0) != 0 &&
            value->rfind("http://", 0) != 0) {
            return failure(std::string(option) + " takes an http or https address, not \"" +
                           *value + "\"");
        }
    }
    if (!o.intrinsics.empty() && o.camera.empty()) {
        return failure("--intrinsics describes the camera given with --camera");
    }
    if (o.xr && !o.camera.empty()) {
        return failure("--xr and --camera are two ways of finding the marker: give one");
    }
    return Done{};
}

Result<AppOptions> parsePageOptions(const std::vector<std::string>& args) {
    AppOptions o;
    o.dataDir = kPageDataFolder;
    o.phone = true;
    o.pointBudgetM = kPhonePointBudgetM;
    o.followScreen = true;
    // The number after args[i], within low..high, into `out` (i moved past it).
    const auto number = [&](std::size_t& i, double low, double high, double& out) {
        char* end = nullptr;
        // With no argument left, the value becomes low - 1, which lies outside the range.
        const double value =
            i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : low - 1.0;
        // The missing argument is tested first, because `end` is still null then. An `end` at the
        // start means no number was read, and text left after it refuses "2x". The negated range
        // test also refuses NaN, for which both comparisons are false.
        if (i + 1 >= args.size() || end == args[i + 1].c_str() || *end != '\0' ||
            !(value >= low && value <= high)) {
            return false;
        }
        out = value;
        ++i;
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // Picks the field that takes the next argument as text; null leaves the name to the flags
        // and numbers below.
        std::string* value = name == "--script"           ? &o.script
                             : name == "--datasets"       ? &o.datasets
                             : name == "--research-group" ? &o.researchGroup
                             : name == "--institution"    ? &o.institution
                             : name == "--data-dir"       ? &o.dataDir
                             : name == "--decimal"        ? &o.decimal
                             : name == "--size"           ? &o.size
                             : name == "--intrinsics"     ? &o.intrinsics
                             : name == "--marker"         ? &o.marker
                                                          : nullptr;
        if (value) {
            if (i + 1 >= args.size()) {
                return failure(name + " needs a value");
            }
            *value = args[++i];
            // `name` still refers to the option, though `i` has moved on to its value. Once --size
            // has cleared followScreen, later options keep it false.
            o.followScreen = o.followScreen && name != "--size";
        } else if (name == "--offline") {
            o.offline = true;
        } else if (name == "--desktop") {
            o.phone = false;
        } else if (name == "--back-control") {
            o.backControl = true;
        } else if (name == "--xr") {
            o.xr = true;
        } else if (name == "--camera") {
            o.camera = kBrowserCamera;
        } else if (name == "--point-budget") {
            // Millions of points a frame; 0 draws every point.
            if (!number(i, 0.0, 100000.0, o.pointBudgetM)) {
                return failure(
                    "--point-budget needs a number of millions of points from 0 to 100000");
            }
        } else if (name == "--step-memory") {
            // The window of time steps in MB, for a phone whose tab holds less.
            if (!number(i, 1.0, 1048576.0, o.stepMemoryMB)) {
                return failure("--step-memory needs a size in MB from 1 to 1048576");
            }
        } else {
            return failure("unknown option " + name);
        }
    }
    // Checked after the loop, so that pairs such as --intrinsics and --camera may come in either
    // order.
    TRY(checkAppOptions(o));
    return o;
}

} // namespace flowlens
