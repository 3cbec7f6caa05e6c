#include "uCodePool.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <new>

#include "uPlatform.h"

namespace quillet {

namespace {

constexpr size_t kUnits = codepool::kArenaBytes / codepool::kUnitBytes;
constexpr size_t kWords = kUnits / 64;

}  // namespace

// One mapping and which of its units are taken, one bit a unit. The
// records are a fixed table (the pool never allocates on the heap, so a
// translation in a client's loop does not either); the pool's lock guards
// them all.
struct TCodeArena {
    platform::TCodeMapping mapping;  // size 0: not mapped
    platform::TUnwindRecord unwind;  // how to unwind through its code
    uint64_t taken[kWords];          // the head's units included
    size_t used;                     // units taken by blocks
    bool retired;                    // shares its pages with another process since a fork: never written again

    void Mark(size_t first, size_t count, bool on) {
        for (size_t u = first; u < first + count; ++u) {
            const uint64_t bit = uint64_t{1} << (u % 64);
            taken[u / 64] = on ? taken[u / 64] | bit : taken[u / 64] & ~bit;
        }
        used = on ? used + count : used - count;
    }
    // The first run of `count` free units, or kUnits.
    size_t Find(size_t count) const {
        if (kUnits - used < count) return kUnits;
        size_t run = 0;
        for (size_t word = 0; word < kWords; ++word) {
            if (taken[word] == ~uint64_t{0}) {
                run = 0;
                continue;
            }
            if (taken[word] == 0 && run + 64 < count) {  // a whole free word
                run += 64;
                continue;
            }
            for (size_t bit = 0; bit < 64; ++bit) {
                if ((taken[word] >> bit) & 1) {
                    run = 0;
                } else if (++run == count) {
                    return word * 64 + bit + 1 - count;
                }
            }
        }
        return kUnits;
    }
};

namespace {

constexpr size_t kMostArenas = codepool::kMostBytes / codepool::kArenaBytes;

struct TPool {
    std::mutex lock;
    TCodeArena arenas[kMostArenas];
    size_t mapped = 0;  // arenas mapped now
    size_t releaseFailures = 0;
};

TPool& Pool();

// A fork leaves the arenas shared between parent and child. The parent moves
// its own to pages of its own; the child never writes into the ones it
// inherited (it cannot know when the parent has finished copying them), and
// gives each back once its code there is gone. So neither process writes
// into code the other runs.
void PrepareFork() { Pool().lock.lock(); }
void AfterForkInParent() {
    TPool& pool = Pool();
    for (TCodeArena& arena : pool.arenas) {
        // Where the system refuses, the parent too leaves the arena as it is.
        if (arena.mapping.size != 0 && !platform::MoveCode(arena.mapping)) arena.retired = true;
    }
    pool.lock.unlock();
}
void AfterForkInChild() {
    TPool& pool = Pool();
    for (TCodeArena& arena : pool.arenas)
        if (arena.mapping.size != 0) arena.retired = true;
    pool.lock.unlock();
}

TPool& Pool() {
    // Never destroyed: blocks may be released while the process exits.
    alignas(TPool) static unsigned char storage[sizeof(TPool)];
    static TPool* pool = [] {
        auto* p = new (storage) TPool();
        platform::OnFork(PrepareFork, AfterForkInParent, AfterForkInChild);
        return p;
    }();
    return *pool;
}

size_t Units(size_t bytes) { return (bytes + codepool::kUnitBytes - 1) / codepool::kUnitBytes; }

// The units at an arena's start that hold what the unwinder reads, not code.
constexpr size_t kHeadUnits = (platform::kUnwindHeadBytes + codepool::kUnitBytes - 1) / codepool::kUnitBytes;
static_assert(kHeadUnits > 0 && kHeadUnits < 64);

// Maps an arena and describes it to the unwinder; false, with nothing
// mapped, where the system refuses either.
bool MapArena(TPool& pool, TCodeArena& arena) {
    if (!platform::MapCode(codepool::kArenaBytes, arena.mapping)) return false;
    if (!platform::RegisterUnwind(arena.unwind, arena.mapping)) {
        // Code the unwinder cannot walk through is not run; a mapping the
        // system then keeps is lost to us, and counted.
        if (!platform::UnmapCode(arena.mapping)) ++pool.releaseFailures;
        arena.mapping = {};
        return false;
    }
    std::fill(std::begin(arena.taken), std::end(arena.taken), 0);
    arena.taken[0] = (uint64_t{1} << kHeadUnits) - 1;
    arena.used = 0;
    arena.retired = false;
    return true;
}

TCodeBlock BlockAt(TCodeArena& arena, size_t first, size_t units) {
    const size_t offset = first * codepool::kUnitBytes;
    return {arena.mapping.write + offset, arena.mapping.run + offset, units * codepool::kUnitBytes, &arena};
}

size_t FirstUnit(const TCodeBlock& block) {
    return static_cast<size_t>(block.write - block.arena->mapping.write) / codepool::kUnitBytes;
}

}  // namespace

namespace codepool {

TCodeBlock Allocate(size_t size) noexcept {
    const size_t units = Units(size);
    if (units == 0 || units > kUnits - kHeadUnits) return {};
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    TCodeArena* unmapped = nullptr;
    for (TCodeArena& arena : pool.arenas) {
        if (arena.mapping.size == 0) {
            if (!unmapped) unmapped = &arena;
            continue;
        }
        if (arena.retired) continue;
        const size_t first = arena.Find(units);
        if (first == kUnits) continue;
        arena.Mark(first, units, true);
        return BlockAt(arena, first, units);
    }
    if (!unmapped || !MapArena(pool, *unmapped)) return {};
    ++pool.mapped;
    unmapped->Mark(kHeadUnits, units, true);
    return BlockAt(*unmapped, kHeadUnits, units);
}

void Shrink(TCodeBlock& block, size_t used) noexcept {
    if (!block) return;
    const size_t keep = Units(used), have = Units(block.size);
    if (keep >= have) return;
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    block.arena->Mark(FirstUnit(block) + keep, have - keep, false);
    block.size = keep * kUnitBytes;
}

void Release(TCodeBlock& block) noexcept {
    if (!block) return;
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    TCodeArena& arena = *block.arena;
    arena.Mark(FirstUnit(block), Units(block.size), false);
    block = {};
    // An empty arena goes back to the system, but the last one, kept for
    // the next program (mapping one costs more than translating a small
    // program) unless it is retired; one the system refuses to unmap is
    // kept for reuse.
    if (arena.used != 0 || (pool.mapped == 1 && !arena.retired)) return;
    if (!platform::UnmapCode(arena.mapping)) {
        ++pool.releaseFailures;
        return;
    }
    platform::ForgetUnwind(arena.unwind);  // nothing runs there any more
    arena.mapping = {};
    --pool.mapped;
}

TStatistics Statistics() noexcept {
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    TStatistics s;
    for (const TCodeArena& arena : pool.arenas) {
        if (arena.mapping.size == 0) continue;
        ++s.arenas;
        s.mappedBytes += arena.mapping.size;
        s.usedBytes += arena.used * kUnitBytes;
    }
    s.releaseFailures = pool.releaseFailures;
    return s;
}

bool Holds(const void* bytes, size_t size) noexcept {
    TPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    const auto* wanted = static_cast<const unsigned char*>(bytes);
    for (const TCodeArena& arena : pool.arenas) {
        if (arena.mapping.size == 0) continue;
        const unsigned char* end = arena.mapping.run + arena.mapping.size;
        if (std::search(arena.mapping.run, end, wanted, wanted + size) != end) return true;
    }
    return false;
}

}  // namespace codepool

}  // namespace quillet
