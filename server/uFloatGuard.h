// The floating-point state the engine relies on, set for the duration of a call
// and the caller's own state given back on every way out.
//
// Automation hosts differ: some run with 53-bit x87 precision, some unmask the
// invalid, zero-divide or overflow exceptions. The engine needs all exceptions
// masked (it detects faults from the results), 64-bit x87 precision for its
// extended arithmetic, and rounding to nearest; a DLL must neither depend on the
// host's state nor change it.
//
// Reading the control words costs more than a whole member that computes nothing
// (STMXCSR alone takes about 10 ns on some processors), so the members whose
// common case only stores or reads a Double payload (IParserVariable.AsFloat put
// over a Double, IParserResult.AsFloat of a Double) serve that case unguarded:
// no floating-point instruction runs there that the state could change or that
// could change the state. Every other case of them, and every other member, runs
// under the guard.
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
    static constexpr uint16_t kX87Masks = 0x3F;

    TFloatGuard() noexcept { Enter(caller_); }
    ~TFloatGuard() { Leave(caller_); }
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
        // A flag the caller left pending cannot fire inside the engine: its
        // word masks every exception.
        if (saved.x87Changed) SetX87(kEngineX87Control);
        if (saved.mxcsrChanged) SetMxcsr(kEngineMxcsr | (saved.mxcsr & kMxcsrFlags));
    }
    static void Leave(const TFloatState& saved) noexcept {
        // MXCSR comes back whole, its flags included.
        if (saved.x87Changed) SetX87(saved.x87Control);
        if (saved.mxcsrChanged) SetMxcsr(saved.mxcsr);
    }
    // Flags raised under masked exceptions would fire once a word that unmasks
    // them is loaded, so they are cleared first then, and only then: fnclex costs
    // more than the rest of the guard.
    static void SetX87(uint16_t control) noexcept {
        if ((control & kX87Masks) != kX87Masks) __asm__ __volatile__("fnclex" : : : "memory");
        __asm__ __volatile__("fldcw %0" : : "m"(control) : "memory");
    }
    static void SetMxcsr(uint32_t value) noexcept { __asm__ __volatile__("ldmxcsr %0" : : "m"(value) : "memory"); }

    TFloatState caller_;
};

// Names the guard of the call that is running the engine, for the calls out of
// it, and gives the previous one back: calls nest when a sink calls back in. A
// slot per server object rather than per thread: thread-local storage costs more
// than the whole guard in a MinGW DLL.
class TActiveFloatGuard {
public:
    TActiveFloatGuard(const TFloatGuard*& slot, const TFloatGuard& guard) noexcept
        : slot_(slot), previous_(slot) {
        slot_ = &guard;
    }
    ~TActiveFloatGuard() { slot_ = previous_; }
    TActiveFloatGuard(const TActiveFloatGuard&) = delete;
    TActiveFloatGuard& operator=(const TActiveFloatGuard&) = delete;

private:
    const TFloatGuard*& slot_;
    const TFloatGuard* previous_;
};

// While the engine calls out to client code (an event sink), the client runs in
// the state the caller of `guard`'s call set, and the engine's state is back when
// it returns. Without a guard nothing changes.
class TFloatCallOut {
public:
    explicit TFloatCallOut(const TFloatGuard* guard) noexcept : guard_(guard) {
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
    const TFloatGuard* guard_;
};

}  // namespace quillet::server
