// A small table whose rows are read without a lock. Rows are appended under the
// table's lock and never change once published (until Clear), so a reader that sees
// the count also sees the rows below it. The caches of late-bound calls use it: they
// are read on every call, and a lock of the platform costs more than the lookup.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

namespace quillet::server {

template <typename Row, size_t Capacity>
class TPublishedRows {
public:
    TPublishedRows() = default;
    TPublishedRows(const TPublishedRows&) = delete;
    TPublishedRows& operator=(const TPublishedRows&) = delete;

    // The first published row that match accepts, or null.
    template <typename Match>
    Row* Find(Match match) noexcept {
        const size_t n = count_.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            if (match(rows_[i])) return &rows_[i];
        return nullptr;
    }

    // The row that match accepts: the one published meanwhile, or a new one that fill
    // sets in full. Null when the table is full. When fill throws, nothing is
    // published and the exception propagates.
    template <typename Match, typename Fill>
    Row* Append(Match match, Fill fill) {
        TExclusive hold(lock_);
        if (Row* row = Find(match)) return row;
        const size_t n = count_.load(std::memory_order_relaxed);
        if (n == Capacity) return nullptr;
        fill(rows_[n]);
        count_.store(n + 1, std::memory_order_release);
        return &rows_[n];
    }

    // Empties the table; rows handed out before must no longer be read.
    void Clear() noexcept {
        TExclusive hold(lock_);
        const size_t n = count_.exchange(0);
        for (size_t i = 0; i < n; ++i) rows_[i] = Row{};
    }

private:
    class TExclusive {
    public:
        explicit TExclusive(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
        ~TExclusive() { ReleaseSRWLockExclusive(&lock_); }
        TExclusive(const TExclusive&) = delete;
        TExclusive& operator=(const TExclusive&) = delete;

    private:
        SRWLOCK& lock_;
    };

    SRWLOCK lock_ = SRWLOCK_INIT;
    Row rows_[Capacity];
    std::atomic<size_t> count_{0};
};

}  // namespace quillet::server
