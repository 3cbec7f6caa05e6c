// Executable memory shared by every engine of the process: arenas mapped
// twice (one view to write, one to run), each holding the machine code of
// many programs, each program's sized to what it wrote. The DLL lives in
// other people's processes: a mapping per program would spend their address
// space and the system's mapping count, so many programs share one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

struct TCodeArena;

// A program's piece of an arena: written through `write`, run at `run`.
struct TCodeBlock {
    unsigned char* write = nullptr;
    const unsigned char* run = nullptr;
    size_t size = 0;
    TCodeArena* arena = nullptr;
    explicit operator bool() const noexcept { return run != nullptr; }
};

namespace codepool {

// An arena's size, the unit blocks are counted in, and the most executable
// memory the process's engines hold together (past it, programs stay with
// the lanes' own runs).
constexpr size_t kArenaBytes = size_t{2} << 20;
constexpr size_t kUnitBytes = 64;
constexpr size_t kMostBytes = size_t{512} << 20;

// A block of at least `size` bytes (at most an arena's), or an empty one
// where the limit is reached or the system gives no executable memory.
TCodeBlock Allocate(size_t size) noexcept;
// Keeps the first `used` bytes of a block and gives back the rest.
void Shrink(TCodeBlock& block, size_t used) noexcept;
// Gives a block back; an arena left empty is unmapped.
void Release(TCodeBlock& block) noexcept;

struct TStatistics {
    size_t arenas = 0;           // mapped now (each is two views)
    size_t mappedBytes = 0;      // their size
    size_t usedBytes = 0;        // held by blocks
    size_t releaseFailures = 0;  // arenas the system would not unmap (kept for reuse)
};
TStatistics Statistics() noexcept;
// Whether these bytes stand anywhere in executable memory the pool holds (for tests).
bool Holds(const void* bytes, size_t size) noexcept;

}  // namespace codepool

}  // namespace quillet
