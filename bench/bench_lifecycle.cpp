// What a short-lived engine costs: create, compile, N evaluations with every
// variable changing, destroy; with machine code made when it pays (the
// default) and without any (the lanes' own runs), for N = 1, 17, 100, 1000
// and 5000. A client that makes an engine per formula and evaluates it a few
// dozen times must not pay for a translation.
//
//   Lifecycle/<row>/<N>          the default
//   LifecycleNoMachine/<row>/<N> machine code never made
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <string>

#include "uFormion.h"

namespace {

const char* const kTexts[] = {
    "a+b*2-c/3",
    "(y + x / y) * (x - y / x)",
    "((1.23 * x^2) / y) - 123.123",
    "Sin(2 * x) + Cos(Pi / y)",
    "Sqrt(111.111 - Sin(2 * x) + Cos(Pi / y) / 333.333)",
    "x + (Cos(y - Sin(2 / x * Pi)) - Sin(x - Cos(2 * y / Pi))) - y",
    "Max(3.33, Min(Sqrt(1 - Sin(2 * x) + Cos(Pi / y) / 3), 1.11))",
    "1/(a*Sqrt(2*Pi))*E^(-0.5*((b-a)/a)^2)",
    "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)",
    "a/((a+b)*(a-b))/b",
};

void Lifecycle(benchmark::State& state, const char* text, bool machineCode) {
    const auto evaluations = static_cast<int>(state.range(0));
    for (auto _ : state) {
        quillet::TFormion engine;
        if (!machineCode) engine.SetMachineCodeAfterRuns(INT32_MAX);
        engine.SetExpression(text);
        engine.Compile();
        quillet::TVariables& variables = engine.Variables();
        double sum = 0;
        for (int k = 0; k < evaluations; ++k) {
            for (int32_t i = 0; i < variables.Count(); ++i) variables.Item(i).SetAsFloat(1.25 + (k + i) % 5);
            sum += engine.Result().AsFloat();
        }
        benchmark::DoNotOptimize(sum);
    }
}

[[maybe_unused]] const bool kRegistered = [] {
    for (size_t row = 0; row < std::size(kTexts); ++row) {
        for (bool machineCode : {true, false}) {
            const std::string name =
                std::string(machineCode ? "Lifecycle/" : "LifecycleNoMachine/") + std::to_string(row + 1);
            auto* b = benchmark::RegisterBenchmark(name.c_str(), Lifecycle, kTexts[row], machineCode);
            for (int n : {1, 17, 100, 1000, 5000}) b->Arg(n);
            b->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
