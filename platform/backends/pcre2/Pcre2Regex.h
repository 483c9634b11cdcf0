#pragma once
// The Regex service on PCRE2 (8-bit code units, no UTF), with the JIT compiler where the machine
// has it and the interpreter otherwise.
//
// Limits bound every search: `matchLimit` counts the engine's backtracking steps (under the JIT
// too), `depthLimit` and `heapLimitKiB` bound the interpreter's memory, `jitStackBytes` the JIT's
// stack. A search that reaches one ends with an error text naming the limit.
//
// Thread: compile() and the patterns it returns may be used from any thread; every search has its
// own match data, match context and JIT stack.
#include "platform/services/Regex.h"

#include <cstddef>
#include <cstdint>

namespace flowlens {

struct Pcre2Limits {
    std::uint32_t matchLimit = 10'000'000;
    std::uint32_t depthLimit = 100'000;
    std::uint32_t heapLimitKiB = 64 * 1024;
    std::size_t jitStackBytes = std::size_t{1024} * 1024;
};

class Pcre2Regex final : public Regex {
public:
    explicit Pcre2Regex(Pcre2Limits limits = {}) : m_limits(limits) {}

    // Newlines are LF only, so "." matches CR; the pattern may not switch on UTF.
    RegexCompilation compile(std::string_view pattern) const override;

private:
    Pcre2Limits m_limits;
};

} // namespace flowlens
