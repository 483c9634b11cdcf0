#pragma once
// A cap on a number of bytes as an error text writes it: "64 MB" in whole megabytes (1024 × 1024
// bytes, rounded), or "256 bytes" below one megabyte.
//
// Thread: a pure function.
#include <cstdint>
#include <string>

namespace flowlens {

inline std::string capSizeText(std::uint64_t capBytes) {
    constexpr std::uint64_t kMegabyte = std::uint64_t{1024} * 1024;
    return capBytes >= kMegabyte ? std::to_string((capBytes + kMegabyte / 2) / kMegabyte) + " MB"
                                 : std::to_string(capBytes) + " bytes";
}

} // namespace flowlens
