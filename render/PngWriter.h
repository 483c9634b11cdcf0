#pragma once
// Writes an Image as a PNG file.
//
// The file appears whole or not at all: the picture is encoded in memory, written to a temporary
// file beside the target (of an unpredictable name, made afresh: see gltf/AtomicFile.h) and
// renamed over it.
// Thread: any. Failure: the text names the path and the cause.
#include "platform/core/Result.h"
#include "render/Image.h"

#include <filesystem>
#include <string>

namespace flowlens::render {

Status writePng(const std::filesystem::path& path, const Image& image);

} // namespace flowlens::render
