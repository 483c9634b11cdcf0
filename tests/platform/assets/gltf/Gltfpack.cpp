/*
 * Builds gltfpack's command line, runs its cli.js under node and returns that run unchanged.
 */
#include "tests/platform/assets/gltf/Gltfpack.h"

namespace flowlens::gltf::testing {

NodeRun runGltfpack(const std::filesystem::path& input, const std::filesystem::path& output,
                    const std::vector<std::string>& options) {
    const std::filesystem::path package = findNodePackage("FLOWLENS_GLTFPACK", "gltfpack");
    // Node is not started in this case; the output holds the reason.
    if (package.empty()) {
        NodeRun run;
        run.output = "the npm package gltfpack is not installed (scripts/install-test-tools.sh)";
        return run;
    }
    std::vector<std::string> args = {(package / "cli.js").string(), "-i", input.string(), "-o",
                                     output.string()};
    // The options follow the input and output arguments, in the caller's order.
    args.insert(args.end(), options.begin(), options.end());
    return runNode(args, 120);
}

} // namespace flowlens::gltf::testing
