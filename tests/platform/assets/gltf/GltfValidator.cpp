/*
 * Turns a list of bundle files into one node run of the validator script and hands that run's
 * output and outcome back in the validator's own result type.
 */
#include "tests/platform/assets/gltf/GltfValidator.h"

#include "tests/platform/assets/gltf/NodeProgram.h"

namespace flowlens::gltf::testing {

ValidatorRun runGltfValidator(const std::vector<std::filesystem::path>& files) {
    ValidatorRun run;
    const std::filesystem::path package =
        findNodePackage("FLOWLENS_GLTF_VALIDATOR", "gltf-validator");
    // The outcome keeps its default, Unavailable, so the caller can skip; just the reason is
    // filled in.
    if (package.empty()) {
        run.output =
            "the npm package gltf-validator is not installed; install it with: npm install "
            "--prefix " FLOWLENS_BUILD_DIR "/npm gltf-validator";
        return run;
    }
    // The script takes the package folder first, then the files.
    std::vector<std::string> args = {FLOWLENS_VALIDATOR_SCRIPT, package.string()};
    for (const auto& f : files) {
        args.push_back(f.string());
    }
    const NodeRun node = runNode(args, 60);
    run.output = node.output;
    run.outcome = node.outcome == NodeRun::Outcome::Passed   ? ValidatorRun::Outcome::Passed
                  : node.outcome == NodeRun::Outcome::Failed ? ValidatorRun::Outcome::Failed
                                                             : ValidatorRun::Outcome::Unavailable;
    return run;
}

} // namespace flowlens::gltf::testing
