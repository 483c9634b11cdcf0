#include "app/AppOptions.h"

#include <cstdlib>
#include <sstream>

namespace flowlens {

bool parseScreenSize(const std::string& text, ScreenSize& size) {
    int w = 0;
    int h = 0;
    char x = 0;
    std::istringstream in(text);
    if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || w < 64 || h < 64 || w > 8192 ||
        h > 8192) {
        return false;
    }
    size = ScreenSize{w, h};
    return true;
}

std::string checkAppOptions(const AppOptions& o) {
    ScreenSize size;
    if (!parseScreenSize(o.size, size)) {
        return "--size takes WxH in pixels, such as 540x960, not \"" + o.size + "\"";
    }
    if (!o.decimal.empty() && o.decimal != "," && o.decimal != ".") {
        return "--decimal takes \".\" or \",\", not \"" + o.decimal + "\"";
    }
    if (o.tracking != "oracle" && o.tracking != "vision") {
        return "--tracking takes oracle or vision, not \"" + o.tracking + "\"";
    }
    // The links are opened in the browser, which takes only web addresses.
    for (const auto& [option, value] : {std::pair{"--research-group", &o.researchGroup},
                                        std::pair{"--institution", &o.institution}}) {
        if (!value->empty() && value->rfind("https://", 0) != 0 &&
            value->rfind("http://", 0) != 0) {
            return std::string(option) + " takes an http or https address, not \"" + *value + "\"";
        }
    }
    if (!o.intrinsics.empty() && o.camera.empty()) {
        return "--intrinsics describes the camera given with --camera";
    }
    if (o.xr && !o.camera.empty()) {
        return "--xr and --camera are two ways of finding the marker: give one";
    }
    return "";
}

bool parsePageOptions(const std::vector<std::string>& args, AppOptions& o, std::string& error) {
    o.dataDir = kPageDataFolder;
    o.phone = true;
    o.followScreen = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        std::string* value = name == "--script"           ? &o.script
                             : name == "--datasets"       ? &o.datasets
                             : name == "--research-group" ? &o.researchGroup
                             : name == "--institution"    ? &o.institution
                             : name == "--data-dir"       ? &o.dataDir
                             : name == "--decimal"        ? &o.decimal
                             : name == "--size"           ? &o.size
                             : name == "--intrinsics"     ? &o.intrinsics
                                                          : nullptr;
        if (value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            *value = args[++i];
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
        } else if (name == "--step-memory") {
            // The window of time steps in MB, for a phone whose tab holds less.
            char* end = nullptr;
            const double mb = i + 1 < args.size() ? std::strtod(args[i + 1].c_str(), &end) : 0.0;
            if (i + 1 >= args.size() || end == args[i + 1].c_str() || *end != '\0' ||
                !(mb >= 1.0 && mb <= 1048576.0)) {
                error = "--step-memory needs a size in MB from 1 to 1048576";
                return false;
            }
            o.stepMemoryMB = mb;
            ++i;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    error = checkAppOptions(o);
    return error.empty();
}

} // namespace flowlens
