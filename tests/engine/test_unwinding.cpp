// A hardware exception raised in machine code, or in a built-in it called,
// reaches the caller: the system's unwinder walks through the machine code's
// frame by the records the engine registered for it. Each case unmasks one
// floating-point exception around a read of the result; the handler masks it
// again in the faulting context and lets the code go on, so the read still
// gives the exact value.
#include <gtest/gtest.h>

#include <functional>

#if defined(_WIN64)
#define QUILLET_UNWINDING_TEST 1
#include <windows.h>

#include <excpt.h>
#elif defined(__x86_64__) && defined(__linux__)
#define QUILLET_UNWINDING_TEST 1
#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>
#include <unwind.h>
#endif

#include "test_support.h"
#include "uFormion.h"

namespace quillet {
namespace {

#if defined(QUILLET_UNWINDING_TEST)
// The floating-point exceptions in the x87 control word and in MXCSR's
// mask bits (MXCSR's masks are these shifted left by 7).
constexpr unsigned kInexact = 0x20, kAll = 0x3F;

struct TFaultSeen {
    int faults = 0;          // how often the handler ran
    bool passed = false;     // its walk reached the function that read the result
    bool inModule = false;   // the first fault was raised in a module's code (a built-in), not in machine code
};
TFaultSeen gSeen;
TFormion* gEngine = nullptr;
double gValue = 0;

// What the handler walks back to; it may not be inlined or end in a jump.
__attribute__((noinline)) void ReadResult() {
    gValue = gEngine->Result().AsFloat();
    asm volatile("" ::: "memory");
}

unsigned ReadMxcsr() {
    unsigned v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
void WriteMxcsr(unsigned v) { asm volatile("ldmxcsr %0" : : "m"(v)); }
unsigned short ReadX87() {
    unsigned short v;
    asm volatile("fnstcw %0" : "=m"(v));
    return v;
}
void WriteX87(unsigned short v) { asm volatile("fnclex\n\tfldcw %0" : : "m"(v)); }

// Runs `read` with `unmasked` exceptions faulting in both units.
void WithFaults(unsigned unmasked, const std::function<void()>& read) {
    const unsigned mxcsr = ReadMxcsr();
    const unsigned short x87 = ReadX87();
    WriteMxcsr((mxcsr & ~0x3Fu) & ~(unmasked << 7));
    WriteX87(static_cast<unsigned short>(x87 & ~unmasked));
    read();
    WriteMxcsr(mxcsr);
    WriteX87(x87);
}

#if defined(_WIN64)

// Walks from the faulting context as a debugger does: a frame the system
// has a function table entry for is unwound by it; one it has none for is a
// leaf (its return address at rsp), which is sound only inside a module.
bool WalkReachesReadResult(CONTEXT context) {
    for (int depth = 0; depth < 64 && context.Rip; ++depth) {
        DWORD64 base = 0;
        RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(context.Rip, &base, nullptr);
        if (!function) {
            HMODULE module = nullptr;
            if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    reinterpret_cast<const char*>(context.Rip), &module))
                return false;  // code outside any module with nothing registered: a guess
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        if (base + function->BeginAddress == reinterpret_cast<DWORD64>(&ReadResult)) return true;
        void* data = nullptr;
        DWORD64 frame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, function, &context, &data, &frame, nullptr);
    }
    return false;
}

extern "C" LONG QuilletTestFilter(EXCEPTION_POINTERS* pointers, void*) {
    CONTEXT& context = *pointers->ContextRecord;
    if (++gSeen.faults == 1) {
        gSeen.passed = WalkReachesReadResult(context);
        HMODULE module = nullptr;
        gSeen.inModule = GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const char*>(pointers->ExceptionRecord->ExceptionAddress), &module);
    }
    context.MxCsr = (context.MxCsr | (kAll << 7)) & ~kAll;
    context.FltSave.MxCsr = context.MxCsr;
    context.FltSave.ControlWord |= kAll;
    context.FltSave.StatusWord &= ~0xFF;
    return EXCEPTION_CONTINUE_EXECUTION;  // reached at all: the dispatch found this frame's handler
}

__attribute__((noinline)) void ReadHandled() {
    __try1(QuilletTestFilter)
    ReadResult();
    __except1
}
#else

_Unwind_Reason_Code Step(struct _Unwind_Context* context, void*) {
    const void* function = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(_Unwind_GetIP(context)));
    if (function == reinterpret_cast<void*>(&ReadResult)) gSeen.passed = true;
    return _URC_NO_REASON;
}

void OnFault(int, siginfo_t*, void* raw) {
    auto* context = static_cast<ucontext_t*>(raw);
    if (++gSeen.faults == 1) {
        _Unwind_Backtrace(&Step, nullptr);
        Dl_info info{};
        gSeen.inModule = dladdr(reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]), &info) != 0;
    }
    auto* fp = context->uc_mcontext.fpregs;
    fp->mxcsr = (fp->mxcsr | (kAll << 7)) & ~kAll;
    fp->cwd |= kAll;
    fp->swd &= ~0xFF;
}

__attribute__((noinline)) void ReadHandled() {
    struct sigaction action {}, before{};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &before);
    ReadResult();
    sigaction(SIGFPE, &before, nullptr);
}
#endif

TEST(UnwindingTest, AFaultInMachineCodeOrABuiltInItCallsReachesTheCaller) {
    const struct {
        const char* text;
        double x, y;
        unsigned unmasked;
        TLaneRun lane;  // where its machine code runs
        bool inBuiltIn;  // where the fault is raised
        const char* where;
    } rows[] = {
        // Code without calls makes the same frame as code with them.
        {"y / 3 + x", 1, 1, kInexact, TLaneRun::Machine, false, "machine code without calls"},
        // The quotient is inexact in the machine code itself, inside the
        // frame it makes because it calls Sin (which comes after).
        {"y / 3 + Sin(x)", 1, 1, kInexact, TLaneRun::Guarded, false, "machine code"},
        // The built-ins' results are inexact: the fault is raised inside
        // them, and the walk comes back through the machine code that called
        // them.
        {"ArcTan(x) * 2", 2, 0, kInexact, TLaneRun::Guarded, true, "a built-in"},
        {"Sin(x) * 2", 2, 0, kInexact, TLaneRun::Guarded, true, "a built-in"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        engine.SetMachineCodeAfterRuns(test::kQuickMachineCode);
        engine.SetExpression(row.text);
        ASSERT_TRUE(engine.Compile());
        TVariable* x = engine.Variables().Find("x");
        TVariable* y = engine.Variables().Find("y");
        for (int k = 0; k < 2 * test::kQuickMachineCode; ++k) {
            x->SetAsFloat(0.5 + k % 5);
            if (y) y->SetAsFloat(1 + k % 3);
            engine.Result();
        }
        ASSERT_EQ(engine.LaneRun(), row.lane);
        x->SetAsFloat(row.x);
        if (y) y->SetAsFloat(row.y);
        gEngine = &engine;
        gSeen = {};
        WithFaults(row.unmasked, ReadHandled);
        EXPECT_GE(gSeen.faults, 1) << "no fault reached the caller from " << row.where;
        EXPECT_TRUE(gSeen.passed) << "the walk from " << row.where << " did not reach the caller";
        EXPECT_EQ(gSeen.inModule, row.inBuiltIn) << "the fault was not raised in " << row.where;
        EXPECT_EQ(gValue, engine.Result().AsFloat());
    }
}

#else
TEST(UnwindingTest, AFaultInMachineCodeOrABuiltInItCallsReachesTheCaller) {
    GTEST_SKIP() << "no machine code on this processor";
}
#endif

}  // namespace
}  // namespace quillet
