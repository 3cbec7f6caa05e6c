// The floating-point state the engine relies on, set for the duration of a call
// and the caller's own state given back on every way out.
//
// Automation hosts differ: some run with 53-bit x87 precision, some unmask the
// invalid, zero-divide or overflow exceptions. The engine needs all exceptions
// masked (it detects faults from the results), 64-bit x87 precision for its
// extended arithmetic, and rounding to nearest; a DLL must neither depend on the
// host's state nor change it.
#pragma once

#include <cstdint>

namespace quillet::server {

// What a guard changed, and the caller's control words to give back.
struct TFloatState {
    uint16_t x87Control;
    uint32_t mxcsr;
    bool x87Changed;
    bool mxcsrChanged;
};

class TFloatGuard {
public:
    // x87: all six exceptions masked, 64-bit precision, round to nearest.
    static constexpr uint16_t kEngineX87Control = 0x037F;
    // SSE: all six exceptions masked, round to nearest, no flush-to-zero or
    // denormals-are-zero.
    static constexpr uint32_t kEngineMxcsr = 0x1F80;
    static constexpr uint32_t kMxcsrFlags = 0x3F;

    TFloatGuard() noexcept : outer_(active_) {
        Enter(caller_);
        active_ = this;
    }
    ~TFloatGuard() {
        active_ = outer_;
        Leave(caller_);
    }
    TFloatGuard(const TFloatGuard&) = delete;
    TFloatGuard& operator=(const TFloatGuard&) = delete;

private:
    friend class TFloatCallOut;

    // Only what differs is written: a host already in the engine's state (the
    // common case) pays two stores and two compares per call.
    static void Enter(TFloatState& saved) noexcept {
        __asm__ __volatile__("fnstcw %0" : "=m"(saved.x87Control));
        __asm__ __volatile__("stmxcsr %0" : "=m"(saved.mxcsr));
        saved.x87Changed = saved.x87Control != kEngineX87Control;
        saved.mxcsrChanged = (saved.mxcsr & ~kMxcsrFlags) != kEngineMxcsr;
        // The x87 status flags are cleared with the control word, so a flag the
        // caller left pending cannot fire inside the engine.
        if (saved.x87Changed) SetX87(kEngineX87Control);
        if (saved.mxcsrChanged) SetMxcsr(kEngineMxcsr | (saved.mxcsr & kMxcsrFlags));
    }
    static void Leave(const TFloatState& saved) noexcept {
        // Flags the engine raised under masked exceptions must not fire once the
        // caller's unmasked control word is back: cleared first. MXCSR comes
        // back whole, its flags included.
        if (saved.x87Changed) SetX87(saved.x87Control);
        if (saved.mxcsrChanged) SetMxcsr(saved.mxcsr);
    }
    static void SetX87(uint16_t control) noexcept {
        __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control) : "memory");
    }
    static void SetMxcsr(uint32_t value) noexcept { __asm__ __volatile__("ldmxcsr %0" : : "m"(value) : "memory"); }

    TFloatState caller_;
    TFloatGuard* outer_;
    // The innermost guard of this thread: calls nest when a sink calls back in.
    static inline thread_local TFloatGuard* active_ = nullptr;
};

// While the engine calls out to client code (an event sink), the client runs in
// the state its caller set, and the engine's state is back when it returns.
class TFloatCallOut {
public:
    TFloatCallOut() noexcept : guard_(TFloatGuard::active_) {
        if (!guard_) return;
        const TFloatState& caller = guard_->caller_;
        if (caller.x87Changed) TFloatGuard::SetX87(caller.x87Control);
        if (caller.mxcsrChanged) TFloatGuard::SetMxcsr(caller.mxcsr & ~TFloatGuard::kMxcsrFlags);
    }
    ~TFloatCallOut() {
        if (!guard_) return;
        if (guard_->caller_.x87Changed) TFloatGuard::SetX87(TFloatGuard::kEngineX87Control);
        if (guard_->caller_.mxcsrChanged) TFloatGuard::SetMxcsr(TFloatGuard::kEngineMxcsr);
    }
    TFloatCallOut(const TFloatCallOut&) = delete;
    TFloatCallOut& operator=(const TFloatCallOut&) = delete;

private:
    TFloatGuard* guard_;
};

}  // namespace quillet::server
