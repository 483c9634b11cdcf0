#pragma once
// A small seeded generator whose sequence is fixed by this code alone (SplitMix64), so that
// sampled feature points and generated marker patterns are the same on every machine and
// standard library — unlike the distributions of <random>, whose output is implementation
// defined.
#include <cstdint>

namespace flowlens {

class DeterministicRandom {
public:
    explicit DeterministicRandom(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t nextBits() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), from the top 24 bits (exact in a float).
    float nextFloat() { return static_cast<float>(nextBits() >> 40) / 16777216.0f; }
    float nextFloat(float low, float high) { return low + (high - low) * nextFloat(); }
    bool nextBool() { return (nextBits() >> 63) != 0; }

private:
    std::uint64_t m_state;
};

} // namespace flowlens
