#pragma once
// Runs the Khronos glTF validator on bundle files, for tests: `node validate_glb.js` with the
// npm package "gltf-validator". The package is looked for in $FLOWLENS_GLTF_VALIDATOR (the
// package folder) and then under <build dir>/npm/node_modules/gltf-validator, where
//   npm install --prefix <build dir>/npm gltf-validator
// puts it. Without node or the package the run reports Unavailable, and tests skip.
#include <filesystem>
#include <string>
#include <vector>

namespace flowlens::gltf::testing {

struct ValidatorRun {
    enum class Outcome { Passed, Failed, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    std::string output; // the validator's report, or why it could not run
};

ValidatorRun runGltfValidator(const std::vector<std::filesystem::path>& files);

} // namespace flowlens::gltf::testing
