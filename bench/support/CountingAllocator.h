#pragma once
// Replaces the global operator new and delete with ones that count allocations, so a benchmark
// can show that a frame allocates nothing. Include it in exactly one source file of a benchmark
// executable (the replacement functions must be defined once per program).
//
// Thread: the count is atomic; read it with allocationCount() before and after the measured code.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace flowlens::bench {
inline std::atomic<unsigned long long> g_allocations{0};
inline unsigned long long allocationCount() {
    return g_allocations.load();
}
} // namespace flowlens::bench

void* operator new(std::size_t size) {
    flowlens::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    flowlens::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
