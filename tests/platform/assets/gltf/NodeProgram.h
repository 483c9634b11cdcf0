#pragma once
// Runs a program of an npm package under node, for tests: the Khronos glTF validator and
// gltfpack. A package is looked for in an environment variable (its folder) and then under
// <build dir>/npm/node_modules/<package>, where `npm install --prefix <build dir>/npm <package>`
// puts it; scripts/install-test-tools.sh installs both into .tools/ and scripts/test.sh names
// them in the variables. Without node or the package a run reports Unavailable, and tests skip.
#include <filesystem>
#include <string>
#include <vector>

namespace flowlens::gltf::testing {

struct NodeRun {
    enum class Outcome { Passed, Failed, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    std::string output; // what the program wrote (standard output and error), or why it did not run
};

// The folder of npm package `name`, from $`variable` or the build folder's npm/; empty when it
// is not installed.
std::filesystem::path findNodePackage(const char* variable, const char* name);

// Runs `node` with `arguments` (the script first), stopped after `seconds`; Passed when it exits
// with 0. Unavailable when node is not installed.
NodeRun runNode(const std::vector<std::string>& arguments, int seconds);

} // namespace flowlens::gltf::testing
