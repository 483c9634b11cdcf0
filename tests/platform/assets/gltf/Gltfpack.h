#pragma once
// Runs npm's gltfpack (meshoptimizer's glTF packer, a WebAssembly build) on a file, for tests of
// reading other tools' compressed bundles. The package is looked for in $FLOWLENS_GLTFPACK and
// then under <build dir>/npm/node_modules/gltfpack (see NodeProgram.h); without it the run
// reports Unavailable and tests skip.
#include "tests/platform/assets/gltf/NodeProgram.h"

#include <filesystem>
#include <string>
#include <vector>

namespace flowlens::gltf::testing {

// gltfpack -i `input` -o `output` with `options` (such as "-cc", "-kn").
NodeRun runGltfpack(const std::filesystem::path& input, const std::filesystem::path& output,
                    const std::vector<std::string>& options);

} // namespace flowlens::gltf::testing
