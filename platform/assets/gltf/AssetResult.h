#pragma once
// The result of an asset operation that can fail on outside input (a file, a bundle, a PLY file,
// a colour map): either a value or an error text that says what is wrong, such as
// "accessor 3: byteOffset 64 + 12 x 100 bytes runs past the end of bufferView 1 (800 bytes)".
//
// Asset code never lets an exception cross its boundary for bad input; it returns a failure.
// Reading the value of a failure (or the error of a success) is a programming error and throws
// flowlens::MissingObjectError naming the error text.
#include "platform/core/Errors.h"

#include <string>
#include <utility>
#include <variant>

namespace flowlens::gltf {

// The failure side of an AssetResult: a clear, complete sentence for a person.
struct AssetError {
    std::string text;
};

// The value of an operation that returns nothing on success.
struct Done {};

template <class T> class AssetResult {
public:
    AssetResult(T value) : m_state(std::move(value)) {}
    AssetResult(AssetError error) : m_state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<T>(checkedValue()); }
    T& value() & { return std::get<T>(checkedValue()); }
    T&& value() && { return std::get<T>(std::move(checkedValue())); }

    // The error text; "" for a success.
    const std::string& error() const {
        static const std::string kNone;
        return ok() ? kNone : std::get<AssetError>(m_state).text;
    }

private:
    std::variant<T, AssetError>& checkedValue() {
        if (!ok()) {
            throw MissingObjectError("AssetResult::value() called on a failure: " + error());
        }
        return m_state;
    }
    const std::variant<T, AssetError>& checkedValue() const {
        if (!ok()) {
            throw MissingObjectError("AssetResult::value() called on a failure: " + error());
        }
        return m_state;
    }

    std::variant<T, AssetError> m_state;
};

using AssetStatus = AssetResult<Done>;

inline AssetError assetError(std::string text) {
    return AssetError{std::move(text)};
}

} // namespace flowlens::gltf
