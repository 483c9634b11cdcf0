#pragma once
// Writing a file so that it is either complete or absent: the bytes go to a temporary file in the
// same folder, which is flushed and then renamed over the target. A failure removes the
// temporary file and leaves an existing target as it was.
//
// Thread: safe for different targets; two writers of the same target leave one complete file.
#include "platform/assets/gltf/AssetResult.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace flowlens::gltf {

AssetStatus writeFileAtomically(const std::filesystem::path& path,
                                std::span<const std::byte> bytes);
AssetStatus writeFileAtomically(const std::filesystem::path& path, std::string_view text);
// The parts one after the other, as one file (no joined copy in memory).
AssetStatus writeFileAtomically(const std::filesystem::path& path,
                                std::span<const std::span<const std::byte>> parts);
// Whatever `fill` writes to the open temporary file `fd` (its error text, which should name the
// target `name` as given, quoted, fails the write and removes the temporary file).
using FileFiller = std::function<AssetStatus(int fd, const std::string& name)>;
AssetStatus writeFileAtomically(const std::filesystem::path& path, const FileFiller& fill);

} // namespace flowlens::gltf
