#include "app/web/WebProgram.h"

#include "platform/backends/web/WebJs.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace flowlens::web {
namespace {

int run(const std::vector<std::string>& args, const WebProgramHooks& hooks) {
    AppOptions options;
    std::string error;
    if (!parsePageOptions(args, options, error)) {
        std::fprintf(stderr, "flowlens: %s\n", error.c_str());
        return 2;
    }
    std::optional<std::string> script;
    if (!options.script.empty()) {
        script = readWholeFile(options.script);
        if (!script) {
            std::fprintf(stderr, "flowlens: cannot read the script %s\n", options.script.c_str());
            return 2;
        }
    }
    // Static: the interactive run never returns, and the session must outlive main()'s frame.
    static WebSession session;
    if (!session.build(options, error)) {
        std::fprintf(stderr, "flowlens: %s\n", error.c_str());
        return 1;
    }
    if (hooks.built) {
        hooks.built(session);
    }
    if (!script) {
        session.runInteractive();
        return 0;
    }
    const int code = session.runScript(*script);
    if (code == 0 && hooks.afterScript) {
        return hooks.afterScript(session);
    }
    return code;
}

} // namespace

int runWebProgram(int argc, char** argv, const WebProgramHooks& hooks) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = run(args, hooks);
    std::fflush(stdout);
    std::fflush(stderr);
    flowlens_run_finished(code);
    return code;
}

} // namespace flowlens::web
