// Replaces the global operator new by one that counts, so a test can say that
// a loop allocates nothing. The definitions are not inline: include this
// header in exactly one source file of a test program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace quillet::test {
inline std::atomic<long> g_allocations{0};
// The allocations made through operator new so far in this program.
inline long Allocations() noexcept { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace quillet::test

// The array forms call these by default, so they are counted too.
void* operator new(std::size_t size) {
    quillet::test::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
