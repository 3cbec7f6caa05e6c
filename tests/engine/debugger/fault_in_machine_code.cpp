// A program that stops in machine code: its code is translated, then an
// unmasked inexact result raises SIGFPE inside it. Run under a debugger, the
// backtrace from there must come back through the machine code to
// ReadResultInMachineCode and main.
#include <cfenv>
#include <cstdio>

#include "uFormion.h"

namespace {

__attribute__((noinline)) double ReadResultInMachineCode(quillet::TFormion& engine) {
    const double value = engine.Result().AsFloat();
    asm volatile("" ::: "memory");  // not a tail call: this frame stays
    return value;
}

}  // namespace

int main() {
    quillet::TFormion engine;
    engine.SetMachineCodeAfterRuns(16);
    engine.SetExpression("y / 3 + Sin(x)");
    engine.Compile();
    quillet::TVariable& x = *engine.Variables().Find("x");
    quillet::TVariable& y = *engine.Variables().Find("y");
    for (int k = 0; k < 40; ++k) {
        x.SetAsFloat(0.5 + k % 5);
        y.SetAsFloat(3.0 * (k % 4));  // exact quotients
        engine.Result();
    }
    if (engine.LaneRun() != quillet::TLaneRun::Guarded) return 2;
    x.SetAsFloat(1);
    y.SetAsFloat(1);  // 1 / 3 is inexact
    feenableexcept(FE_INEXACT);
    std::printf("%g\n", ReadResultInMachineCode(engine));
    return 1;  // the fault should have stopped it
}
