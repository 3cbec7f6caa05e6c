// What a client's way of using the API costs: one formula over the rows of a
// table (every variable changes before each result is read), written the way
// docs/engine.md recommends (Usage/KeptPointers) and in the ways that cost
// more, one change at a time. The guide's "Speed" section cites these rows.
//
//   Usage/KeptPointers     the variables found once; SetAsFloat; Result().AsFloat()
//   Usage/NameLookup       Variables().Find(name) for every assignment
//   Usage/SetValueVariant  SetValue(Variant(x)) instead of SetAsFloat(x)
//   Usage/Evaluate         Evaluate() instead of Result()
//   Usage/AsString         Result().AsString() instead of AsFloat()
//   Usage/MixedKinds       one variable holds Integers, the others Doubles
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "uFormion.h"

namespace {

constexpr const char* kFormula = "a+b*2-c/3";
constexpr std::array<const char*, 3> kNames = {"a", "b", "c"};
// Each variable alternates between two values, so no result can be kept.
constexpr std::array<double, 3> kFirst = {1.7, 0.9, 3.1};
constexpr std::array<double, 3> kOther = {1.8, 1.0, 3.2};
constexpr std::array<int32_t, 2> kIntegers = {17, 18};  // Usage/MixedKinds: the values of a
// Whatever the engine does once (a value stack; machine code, which comes
// once it pays, within the benchmark's own first iterations) is not what a
// row costs.
constexpr int kWarmUpRows = 64;

struct TRig {
    quillet::TFormion engine;
    std::array<quillet::TVariable*, 3> variables{};

    TRig() {
        engine.SetExpression(kFormula);
        engine.Compile();
        for (size_t i = 0; i < kNames.size(); ++i) variables[i] = engine.Variables().Find(kNames[i]);
    }
};

// Each iteration assigns one row's values (assign(rig, i, value)), then reads
// the result (read(rig)).
template <class Assign, class Read>
void Rows(benchmark::State& state, Assign assign, Read read) {
    TRig rig;
    bool flip = false;
    auto row = [&] {
        flip = !flip;
        const std::array<double, 3>& values = flip ? kOther : kFirst;
        for (size_t i = 0; i < values.size(); ++i) assign(rig, i, values[i]);
        return read(rig);
    };
    for (int i = 0; i < kWarmUpRows; ++i) benchmark::DoNotOptimize(row());
    for (auto _ : state) benchmark::DoNotOptimize(row());
}

void SetFloat(TRig& rig, size_t i, double value) { rig.variables[i]->SetAsFloat(value); }
double ReadFloat(TRig& rig) { return rig.engine.Result().AsFloat(); }

void KeptPointers(benchmark::State& state) { Rows(state, SetFloat, ReadFloat); }

void NameLookup(benchmark::State& state) {
    Rows(
        state, [](TRig& rig, size_t i, double value) { rig.engine.Variables().Find(kNames[i])->SetAsFloat(value); },
        ReadFloat);
}

void SetValueVariant(benchmark::State& state) {
    Rows(
        state, [](TRig& rig, size_t i, double value) { rig.variables[i]->SetValue(quillet::Variant(value)); },
        ReadFloat);
}

void Evaluate(benchmark::State& state) {
    Rows(state, SetFloat, [](TRig& rig) { return quillet::VarToDouble(rig.engine.Evaluate()); });
}

void AsString(benchmark::State& state) {
    Rows(state, SetFloat, [](TRig& rig) { return rig.engine.Result().AsString(); });
}

void MixedKinds(benchmark::State& state) {
    Rows(
        state,
        [](TRig& rig, size_t i, double value) {
            if (i == 0)
                rig.variables[i]->SetAsInteger(kIntegers[value == kFirst[0] ? 0 : 1]);
            else
                rig.variables[i]->SetAsFloat(value);
        },
        ReadFloat);
}

BENCHMARK(KeptPointers)->Name("Usage/KeptPointers");
BENCHMARK(NameLookup)->Name("Usage/NameLookup");
BENCHMARK(SetValueVariant)->Name("Usage/SetValueVariant");
BENCHMARK(Evaluate)->Name("Usage/Evaluate");
BENCHMARK(AsString)->Name("Usage/AsString");
BENCHMARK(MixedKinds)->Name("Usage/MixedKinds");

}  // namespace
