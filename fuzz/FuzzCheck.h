#pragma once
// What the fuzz targets share: a rule of the code under test that must hold (a broken one stops
// the run with a crash report, as a sanitizer's finding does), and a sink for what a target reads
// so that the reads are not optimised away.
#include <cstdint>

namespace flowlens::fuzz {

inline void require(bool rule) {
    if (!rule) {
        __builtin_trap();
    }
}

inline void keep(double value) {
    static volatile double sink;
    sink = sink + value;
}

} // namespace flowlens::fuzz
