#pragma once
// Writing a file that appears whole or not at all: the bytes go to a file beside it, which takes
// the name only once every byte is on disk. A failed write leaves neither the file nor the one
// beside it, and a file already there as it was. The file beside it has an unpredictable name
// and is made anew (gltf::createTemporaryBeside), so nothing planted there is written through.
//
// Thread: any (one writer per path). Failure: a text naming the path and the cause.
#include "platform/core/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace flowlens::cli {

Status writeWholeFile(const std::filesystem::path& path, const char* data, std::size_t size);

} // namespace flowlens::cli
