// The program of the web build. The page (flowlens-page.js) starts it with arguments made from
// its address and, for a scripted run, the script in the page's file system.
#include "app/web/WebSession.h"
#include "platform/backends/web/WebJs.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int run(const std::vector<std::string>& args) {
    flowlens::web::WebOptions options;
    std::string error;
    if (!flowlens::web::parseWebOptions(args, options, error)) {
        std::fprintf(stderr, "flowlens: %s\n", error.c_str());
        return 2;
    }
    std::string script;
    if (!options.script.empty()) {
        std::ifstream in(options.script, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "flowlens: cannot read the script %s\n", options.script.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        script = text.str();
    }
    // Static: the interactive run never returns, and the session must outlive main()'s frame.
    static flowlens::web::WebSession session;
    if (!session.build(options, error)) {
        std::fprintf(stderr, "flowlens: %s\n", error.c_str());
        return 1;
    }
    if (options.script.empty()) {
        session.runInteractive();
        return 0;
    }
    return session.runScript(script);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = run(args);
    std::fflush(stdout);
    std::fflush(stderr);
    flowlens_run_finished(code);
    return code;
}
