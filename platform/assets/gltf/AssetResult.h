#pragma once
// The result type of the asset layer: the project's Result (platform/core/Result.h) under the
// names the glTF and data code uses.
#include "platform/core/Result.h"

#include <string>
#include <utility>

namespace flowlens::gltf {

template <class T> using AssetResult = Result<T>;
using AssetError = Failure;
using flowlens::Done;
using AssetStatus = Status;

inline AssetError assetError(std::string text) {
    return failure(std::move(text));
}

} // namespace flowlens::gltf
