// What a short-lived engine costs: create, compile, N evaluations with every
// variable changing, destroy; with machine code made when it pays (the
// default) and without any (the lanes' own runs), for N = 1, 17, 100, 1000
// and 5000. A client that makes an engine per formula and evaluates it a few
// dozen times must not pay for a translation.
//
//   Lifecycle/<row>/<N>          the default
//   LifecycleNoMachine/<row>/<N> machine code never made
//   LongestEvaluation/<instructions>  over 5000 evaluations of a text that
//                                long, the usual (median) one and how much
//                                longer the slowest took (translation
//                                included where it happens), in the
//                                thread's processor time
//
// With QUILLET_LIVE_PROGRAMS=N in the environment, LivePrograms/N keeps N
// translated programs alive in one process and reports the executable
// memory they hold, then what destroying every other one, and then all of
// them, gives back (N = 1000000 takes a minute and a few GiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "uCodePool.h"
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

// The thread's own processor time in microseconds: a shared machine's
// other work does not count as a stall.
double ThreadMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// About `instructions` instructions of products and quotients over x and y.
std::string LongText(int instructions) {
    std::string text = "x*y";
    for (int i = 3; i < instructions; i += 4) text += i % 8 == 3 ? " + x*1.5" : " - y/2.5";
    return text;
}

void LongestEvaluation(benchmark::State& state) {
    const std::string text = LongText(static_cast<int>(state.range(0)));
    std::vector<double> times(5000);
    for (auto _ : state) {
        quillet::TFormion engine;
        engine.SetExpression(text);
        engine.Compile();
        quillet::TVariable& x = *engine.Variables().Find("x");
        quillet::TVariable& y = *engine.Variables().Find("y");
        double sum = 0;
        for (size_t k = 0; k < times.size(); ++k) {
            x.SetAsFloat(1.25 + static_cast<double>(k % 5));
            y.SetAsFloat(2.5 + static_cast<double>(k % 3));
            const double start = ThreadMicroseconds();
            sum += engine.Result().AsFloat();
            times[k] = ThreadMicroseconds() - start;
        }
        benchmark::DoNotOptimize(sum);
    }
    // The stall: how much longer the slowest evaluation took than a usual one.
    std::sort(times.begin(), times.end());
    state.counters["usual_us"] = times[times.size() / 2];
    state.counters["stall_us"] = times.back() - times[times.size() / 2];
}

void LivePrograms(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        const quillet::codepool::TStatistics before = quillet::codepool::Statistics();
        std::vector<std::unique_ptr<quillet::TFormion>> engines(count);
        for (size_t i = 0; i < count; ++i) {
            auto& engine = engines[i] = std::make_unique<quillet::TFormion>();
            engine->SetMachineCodeAfterRuns(16);
            engine->SetExpression(kTexts[i % std::size(kTexts)]);
            engine->Compile();
            quillet::TVariables& variables = engine->Variables();
            for (int k = 0; k < 17; ++k) {
                for (int32_t v = 0; v < variables.Count(); ++v) variables.Item(v).SetAsFloat(1.25 + (k + v) % 5);
                benchmark::DoNotOptimize(engine->Result().AsFloat());
            }
        }
        const quillet::codepool::TStatistics live = quillet::codepool::Statistics();
        for (size_t i = 0; i < count; i += 2) engines[i].reset();
        const quillet::codepool::TStatistics half = quillet::codepool::Statistics();
        engines.clear();
        const quillet::codepool::TStatistics after = quillet::codepool::Statistics();
        state.counters["mappings"] = 2.0 * static_cast<double>(live.arenas - before.arenas);  // two views each
        state.counters["mapped_per_used"] = static_cast<double>(live.mappedBytes) / static_cast<double>(live.usedBytes);
        state.counters["used_bytes_per_program"] =
            static_cast<double>(live.usedBytes - before.usedBytes) / static_cast<double>(count);
        state.counters["half_used_share"] = static_cast<double>(half.usedBytes - before.usedBytes) /
                                            static_cast<double>(live.usedBytes - before.usedBytes);
        state.counters["arenas_after"] = static_cast<double>(after.arenas);
        state.counters["used_after"] = static_cast<double>(after.usedBytes - before.usedBytes);
        state.counters["release_failures"] = static_cast<double>(after.releaseFailures);
    }
}

[[maybe_unused]] const bool kRegistered = [] {
    benchmark::RegisterBenchmark("LongestEvaluation", LongestEvaluation)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    if (const char* live = std::getenv("QUILLET_LIVE_PROGRAMS"))
        benchmark::RegisterBenchmark("LivePrograms", LivePrograms)
            ->Arg(std::atol(live))
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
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
