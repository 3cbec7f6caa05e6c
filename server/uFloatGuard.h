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

// A thread's floating-point state: the whole x87 environment (control, status
// and tag words, last instruction and operand pointers, as fnstenv stores it)
// and the SSE control and status register.
struct TFloatState {
    uint16_t x87[14];
    uint32_t mxcsr;
    // Whether x87 holds the whole environment or only the control word (x87[0]): the
    // whole one is needed only when exception flags are pending, and storing and
    // loading it costs hundreds of nanoseconds per call.
    bool whole;
};

class TFloatGuard {
public:
    // x87: all six exceptions masked, 64-bit precision, round to nearest.
    static constexpr uint16_t kEngineX87Control = 0x037F;
    // SSE: all six exceptions masked, round to nearest, no flush-to-zero or
    // denormals-are-zero; status flags clear.
    static constexpr uint32_t kEngineMxcsr = 0x1F80;

    TFloatGuard() noexcept : outer_(active_) {
        SaveAndEnter(caller_);
        active_ = this;
    }
    ~TFloatGuard() {
        active_ = outer_;
        Restore(caller_);
    }
    TFloatGuard(const TFloatGuard&) = delete;
    TFloatGuard& operator=(const TFloatGuard&) = delete;

private:
    friend class TFloatCallOut;

    // Out of line on purpose: the x87 register stack is empty at a call, which is
    // what restoring a whole saved environment (its tag word included) needs.
    [[gnu::noinline]] static void SaveAndEnter(TFloatState& saved) noexcept {
        // The status flags are cleared too, so the caller's pending flags cannot
        // fire inside the engine and the engine's cannot fire in the caller.
        uint16_t status = 0;
        __asm__ __volatile__("fnstsw %0" : "=m"(status) : : "memory");
        saved.whole = (status & 0x3F) != 0;
        if (saved.whole) {
            __asm__ __volatile__("fnstenv %0\n\tfnclex\n\tfldcw %1"
                                 : "=m"(saved.x87)
                                 : "m"(kEngineX87Control)
                                 : "memory");
        } else {
            // No flags pending: the control word and the tag word (empty at a call)
            // are all there is to give back.
            __asm__ __volatile__("fnstcw %0" : "=m"(saved.x87[0]) : : "memory");
            if (saved.x87[0] != kEngineX87Control)
                __asm__ __volatile__("fldcw %0" : : "m"(kEngineX87Control) : "memory");
        }
        __asm__ __volatile__("stmxcsr %0" : "=m"(saved.mxcsr) : : "memory");
        uint32_t engine = kEngineMxcsr;
        __asm__ __volatile__("ldmxcsr %0" : : "m"(engine) : "memory");
    }
    [[gnu::noinline]] static void Restore(const TFloatState& saved) noexcept {
        if (saved.whole) {
            __asm__ __volatile__("fnclex\n\tfldenv %0" : : "m"(saved.x87) : "memory");
        } else {
            uint16_t control = 0;
            __asm__ __volatile__("fnclex\n\tfnstcw %0" : "=m"(control) : : "memory");
            if (control != saved.x87[0]) __asm__ __volatile__("fldcw %0" : : "m"(saved.x87[0]) : "memory");
        }
        __asm__ __volatile__("ldmxcsr %0" : : "m"(saved.mxcsr) : "memory");
    }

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
        TFloatGuard::SaveAndEnter(engine_);
        TFloatGuard::Restore(guard_->caller_);
    }
    ~TFloatCallOut() {
        if (guard_) TFloatGuard::Restore(engine_);
    }
    TFloatCallOut(const TFloatCallOut&) = delete;
    TFloatCallOut& operator=(const TFloatCallOut&) = delete;

private:
    TFloatGuard* guard_;
    TFloatState engine_;
};

}  // namespace quillet::server
