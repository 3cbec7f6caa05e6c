// quillet_bench: Quillet against muparser (plain doubles, bytecode), muparserX
// (variant values, like Quillet's) and the same expressions compiled as C++,
// in one binary and one run.
//
// Two modes of evaluation, each iteration first changing variables, then
// reading the result:
//   one     the expression's first variable changes (a value that moves)
//   every   every variable of the expression changes (a formula over the
//           rows of a table: no part of the last result can be kept)
//
// For each expression:
//   Quillet/<i>, QuilletAll/<i>      assignments through the public API, then Result()
//   muParser/<i>, muParserAll/<i>    plain stores to the bound doubles, then Eval()
//   muParserX/<i>                    the bound value changes, then Eval() (mode one)
//   Native/<i>, NativeAll/<i>        the expression as a C++ function reading the same
//                                    stores from memory: the floor
//   QuilletCompile/<i>     SetExpression and Compile on an engine constructed once
//   muParserCompile/<i>    SetExpr and the first Eval (which parses) on a parser set up once
//   muParserXCompile/<i>   the same with muparserX
// plus QuilletNewEngine: constructing an engine alone, with its allocations.
//
// Rows (a formula over a table): rows 1-10 over kTableRows rows of Double
// columns, values in each expression's domain, one call per iteration (real
// time, since muparser spreads its bulk mode over cores):
//   QuilletRows/<i>     EvaluateRows over the columns into a double column (one thread)
//   QuilletRows2/<i>    the same with TRowOptions::Threads = 2
//   muParserBulk/<i>    muparser's bulk mode, Eval(results, n), variables defined on the columns
//   NativeRows/<i>      the native function in a plain loop over the same columns
//
// Rows 1-10 are the classic comparison; 11-13 time the fixed cost (`a`) and
// the Integer path (Integer variables and literals; muparser computes the
// same numbers in doubles and cannot express `div`: there a peer shows "-").
//
// Every expression is first evaluated in every engine with the values both
// modes use; a difference beyond 1e-12 relative aborts the run. Expressions
// that use a built-in the engine does not implement yet (error 4106) are
// skipped with a note. Global operator new is replaced by a counting version,
// so each evaluation benchmark reports the heap allocations per evaluation in
// steady state ("allocs_per_eval"). The summary closes the run: both modes,
// the native column, and every target with its verdict.
// Default minimum time: 0.2 s per benchmark; any --benchmark_min_time given
// on the command line overrides it.
#include <benchmark/benchmark.h>
#include <muParser.h>
#include <mpParser.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "uFormion.h"

// ---------------------------------------------------------------------------
// Allocation counting: every form of operator new counts one allocation.

namespace {

std::atomic<uint64_t> g_allocations{0};

void* CountedAlloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t alignment) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    if (posix_memalign(&p, align, size == 0 ? 1 : size) == 0) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return CountedAlignedAlloc(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return CountedAlignedAlloc(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return CountedAlignedAlloc(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return CountedAlignedAlloc(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// ---------------------------------------------------------------------------
// The variables, their two values and the expressions.

// Each variable alternates between two values, so every evaluation sees a
// changed value and no result cache can answer. Integer cases use the
// integer values.
struct TVariableValues {
    char name;
    double value;
    double other;
    int32_t integer;
    int32_t otherInteger;
};

constexpr TVariableValues kValues[] = {
    {'x', 1.1, 1.2, 11, 12}, {'y', 2.3, 2.4, 23, 24}, {'a', 1.7, 1.8, 17, 18},
    {'b', 0.9, 1.0, 9, 10},  {'c', 3.1, 3.2, 31, 32},
};
constexpr size_t kVariableCount = std::size(kValues);
enum TPosition : size_t { X, Y, A, B, C };  // in kValues

// The expressions as C++: what a compiler makes of them, reading the
// variables from memory. Pi and E are the engines' own Doubles.
constexpr double kPi = 3.141592653589793, kE = 2.718281828459045;
double Square(double v) { return v * v; }

double Native1(const double* v) { return v[A] + v[B] * 2 - v[C] / 3; }
double Native2(const double* v) { return (v[Y] + v[X] / v[Y]) * (v[X] - v[Y] / v[X]); }
double Native3(const double* v) { return ((1.23 * Square(v[X])) / v[Y]) - 123.123; }
double Native4(const double* v) { return std::sin(2 * v[X]) + std::cos(kPi / v[Y]); }
double Native5(const double* v) { return std::sqrt(111.111 - std::sin(2 * v[X]) + std::cos(kPi / v[Y]) / 333.333); }
double Native6(const double* v) {
    const double x = v[X], y = v[Y];
    return x + (std::cos(y - std::sin(2 / x * kPi)) - std::sin(x - std::cos(2 * y / kPi))) - y;
}
double Native7(const double* v) {
    return std::max(3.33, std::min(std::sqrt(1 - std::sin(2 * v[X]) + std::cos(kPi / v[Y]) / 3), 1.11));
}
double Native8(const double* v) {
    const double a = v[A], b = v[B];
    return 1 / (a * std::sqrt(2 * kPi)) * std::pow(kE, -0.5 * Square((b - a) / a));
}
double Native9(const double* v) {
    const double a = v[A];
    return (((((((7 * a + 6) * a + 5) * a + 4) * a + 3) * a + 2) * a + 1) * a + 0.1);
}
double Native10(const double* v) { return v[A] / ((v[A] + v[B]) * (v[A] - v[B])) / v[B]; }
double Native11(const double* v) { return v[A]; }
int32_t NativeInteger12(const int32_t* v) { return v[A] * 3 + v[B]; }
int32_t NativeInteger13(const int32_t* v) { return (v[A] + v[B]) / 2; }

struct TCase {
    const char* label;      // as the comparison writes it
    const char* quillet;    // Quillet's spelling (names are case-insensitive)
    const char* muparser;   // muparser's spelling (_pi, _e), or nullptr: not expressible
    const char* muparserx;  // muparserX's spelling, or nullptr
    char varied;            // the variable that changes in mode one
    double (*native)(const double*);
    int32_t (*nativeInteger)(const int32_t*);  // Integer cases: values assigned as integers
    bool readAsDouble = false;  // an Integer case's result read as most clients read it: AsFloat()
    bool Integer() const { return nativeInteger != nullptr; }
};

const TCase kCases[] = {
    {"a+b*2-c/3", "a+b*2-c/3", "a+b*2-c/3", "a+b*2-c/3", 'a', Native1, nullptr},
    {"(y + x / y) * (x - y / x)", "(y + x / y) * (x - y / x)", "(y + x / y) * (x - y / x)",
     "(y + x / y) * (x - y / x)", 'x', Native2, nullptr},
    {"((1.23 * x^2) / y) - 123.123", "((1.23 * x^2) / y) - 123.123", "((1.23 * x^2) / y) - 123.123",
     "((1.23 * x^2) / y) - 123.123", 'x', Native3, nullptr},
    {"sin(2 * x) + cos(pi / y)", "Sin(2 * x) + Cos(Pi / y)", "sin(2 * x) + cos(_pi / y)", "sin(2 * x) + cos(pi / y)",
     'x', Native4, nullptr},
    {"sqrt(111.111 - sin(2 * x) + cos(pi / y) / 333.333)", "Sqrt(111.111 - Sin(2 * x) + Cos(Pi / y) / 333.333)",
     "sqrt(111.111 - sin(2 * x) + cos(_pi / y) / 333.333)", "sqrt(111.111 - sin(2 * x) + cos(pi / y) / 333.333)", 'x',
     Native5, nullptr},
    {"x + (cos(y - sin(2 / x * pi)) - sin(x - cos(2 * y / pi))) - y",
     "x + (Cos(y - Sin(2 / x * Pi)) - Sin(x - Cos(2 * y / Pi))) - y",
     "x + (cos(y - sin(2 / x * _pi)) - sin(x - cos(2 * y / _pi))) - y",
     "x + (cos(y - sin(2 / x * pi)) - sin(x - cos(2 * y / pi))) - y", 'x', Native6, nullptr},
    {"max(3.33, min(sqrt(1 - sin(2 * x) + cos(pi / y) / 3), 1.11))",
     "Max(3.33, Min(Sqrt(1 - Sin(2 * x) + Cos(Pi / y) / 3), 1.11))",
     "max(3.33, min(sqrt(1 - sin(2 * x) + cos(_pi / y) / 3), 1.11))",
     "max(3.33, min(sqrt(1 - sin(2 * x) + cos(pi / y) / 3), 1.11))", 'x', Native7, nullptr},
    {"1/(a*sqrt(2*pi))*e^(-0.5*((b-a)/a)^2)", "1/(a*Sqrt(2*Pi))*E^(-0.5*((b-a)/a)^2)",
     "1/(a*sqrt(2*_pi))*_e^(-0.5*((b-a)/a)^2)", "1/(a*sqrt(2*pi))*e^(-0.5*((b-a)/a)^2)", 'a', Native8, nullptr},
    {"(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)",
     "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", 'a', Native9,
     nullptr},
    {"a/((a+b)*(a-b))/b", "a/((a+b)*(a-b))/b", "a/((a+b)*(a-b))/b", "a/((a+b)*(a-b))/b", 'a', Native10, nullptr},
    {"a", "a", "a", "a", 'a', Native11, nullptr},
    {"a*3+b (Integer)", "a*3+b", "a*3+b", "a*3+b", 'a', nullptr, NativeInteger12},
    {"(a+b) div 2 (Integer)", "(a+b) div 2", nullptr, nullptr, 'a', nullptr, NativeInteger13},
    {"a*3+b (Integer, read as Double)", "a*3+b", "a*3+b", "a*3+b", 'a', nullptr, NativeInteger12, true},
};
constexpr int kCaseCount = static_cast<int>(std::size(kCases));
// Rows (0-based) the targets name.
constexpr int kClassicRows = 10;  // rows 1-10
constexpr int kArithmeticRows[] = {0, 1, 2, 9};
constexpr int kFixedCostRow = 10, kIntegerRow = 11, kIntegerDivRow = 12, kIntegerAsDoubleRow = 13;

enum class TMode { One, Every };

size_t PositionOf(char name) {
    for (size_t i = 0; i < kVariableCount; ++i)
        if (kValues[i].name == name) return i;
    std::fprintf(stderr, "quillet_bench: no values for variable '%c'\n", name);
    std::abort();
}

// The values in play at one iteration: the first or the other value of each
// variable that the mode changes; the rest keep their first value.
double ValueOf(const TCase& c, size_t position, bool other) {
    const TVariableValues& v = kValues[position];
    if (c.Integer()) return other ? v.otherInteger : v.integer;
    return other ? v.other : v.value;
}

// The variables an expression reads (positions in kValues), as Quillet finds them.
std::vector<size_t> UsedVariables(const TCase& c) {
    quillet::TFormion engine;
    engine.SetExpression(c.quillet);
    engine.Compile();
    std::vector<size_t> used;
    for (size_t i = 0; i < kVariableCount; ++i)
        if (engine.Variables().Find(std::string(1, kValues[i].name))) used.push_back(i);
    return used;
}

// The positions each iteration changes in a mode.
std::vector<size_t> ChangedVariables(const TCase& c, TMode mode) {
    if (mode == TMode::Every) return UsedVariables(c);
    return {PositionOf(c.varied)};
}

// One Quillet engine compiled for a case, its variables at their first values.
struct TQuilletRig {
    quillet::TFormion engine;
    std::vector<quillet::TVariable*> variables;  // by position in kValues (nullptr: not read)
    const TCase& c;

    explicit TQuilletRig(const TCase& cs) : variables(kVariableCount, nullptr), c(cs) {
        engine.SetExpression(c.quillet);
        engine.Compile();
        for (size_t i = 0; i < kVariableCount; ++i) {
            variables[i] = engine.Variables().Find(std::string(1, kValues[i].name));
            if (variables[i]) Assign(i, false);
        }
    }
    void Assign(size_t position, bool other) {
        const double v = ValueOf(c, position, other);
        if (c.Integer())
            variables[position]->SetAsInteger(static_cast<int32_t>(v));
        else
            variables[position]->SetAsFloat(v);
    }
    double Read() {
        return c.Integer() && !c.readAsDouble ? engine.Result().AsInteger() : engine.Result().AsFloat();
    }
};

// One muparser parser for a case, bound to its own doubles.
struct TMuRig {
    mu::Parser parser;
    double values[kVariableCount];
    const TCase& c;

    explicit TMuRig(const TCase& cs) : c(cs) {
        for (size_t i = 0; i < kVariableCount; ++i) {
            values[i] = ValueOf(c, i, false);
            parser.DefineVar(std::string(1, kValues[i].name), &values[i]);
        }
        parser.SetExpr(c.muparser);
    }
    void Assign(size_t position, bool other) { values[position] = ValueOf(c, position, other); }
    double Read() { return parser.Eval(); }
};

// One muparserX parser for a case (real-valued packages), bound to its own values.
struct TMuXRig {
    mup::ParserX parser{mup::pckALL_NON_COMPLEX};
    mup::Value values[kVariableCount];
    const TCase& c;

    explicit TMuXRig(const TCase& cs) : c(cs) {
        for (size_t i = 0; i < kVariableCount; ++i) {
            Assign(i, false);
            parser.DefineVar(std::string(1, kValues[i].name), mup::Variable(&values[i]));
        }
        parser.SetExpr(c.muparserx);
    }
    void Assign(size_t position, bool other) {
        const double v = ValueOf(c, position, other);
        if (c.Integer())
            values[position] = static_cast<mup::int_type>(v);
        else
            values[position] = static_cast<mup::float_type>(v);
    }
    double Read() {
        const mup::IValue& result = parser.Eval();
        return result.GetType() == 'i' ? static_cast<double>(result.GetInteger()) : result.GetFloat();
    }
};

// The native functions, reading their variables from memory.
struct TNativeRig {
    double values[kVariableCount];
    int32_t integers[kVariableCount];
    const TCase& c;

    explicit TNativeRig(const TCase& cs) : c(cs) {
        for (size_t i = 0; i < kVariableCount; ++i) Assign(i, false);
    }
    void Assign(size_t position, bool other) {
        const double v = ValueOf(c, position, other);
        values[position] = v;
        integers[position] = static_cast<int32_t>(v);
    }
    double Read() { return c.Integer() ? c.nativeInteger(integers) : c.native(values); }
};

// ---------------------------------------------------------------------------
// Correctness first.

enum class TCheck { Agree, Skip };

bool Close(double a, double b) {
    if (a == b) return true;
    return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

[[noreturn]] void Abort(const TCase& c, const std::string& why) {
    std::fprintf(stderr, "quillet_bench: ABORT on '%s': %s\n", c.label, why.c_str());
    std::exit(1);
}

// A rig at the values of one iteration: the mode's variables at their first
// or other values.
template <class Rig>
double Evaluated(Rig& rig, const std::vector<size_t>& changed, bool other) {
    for (size_t position : changed) rig.Assign(position, other);
    return rig.Read();
}

// Evaluates the case in every engine at the values both modes use.
TCheck CheckCase(const TCase& c) {
    const std::vector<size_t> one = ChangedVariables(c, TMode::One), every = ChangedVariables(c, TMode::Every);
    const struct {
        const std::vector<size_t>* changed;
        bool other;
        const char* what;
    } states[] = {{&one, false, "first values"}, {&one, true, "the varied variable's other value"},
                  {&every, true, "every variable's other value"}};
    for (const auto& state : states) {
        double q = 0;
        try {
            TQuilletRig rig(c);
            q = Evaluated(rig, *state.changed, state.other);
        } catch (const quillet::EExpressionError& e) {
            if (e.Code() == quillet::E_C_FUNCTIONERROR) {
                std::printf("note: skipping '%s': Quillet reports error 4106 (%s), a built-in it needs is probably not "
                            "implemented yet\n",
                            c.label, e.what());
                return TCheck::Skip;
            }
            Abort(c, "Quillet error " + std::to_string(e.Code()) + " at " + std::to_string(e.Pos()) + ": " +
                         e.what());
        } catch (const std::exception& e) {
            Abort(c, std::string("Quillet failure: ") + e.what());
        }
        auto expect = [&](const char* peer, double m) {
            if (Close(q, m)) return;
            char text[240];
            std::snprintf(text, sizeof text, "at %s, Quillet gives %.17g and %s %.17g", state.what, q, peer, m);
            Abort(c, text);
        };
        TNativeRig native(c);
        expect("the native function", Evaluated(native, *state.changed, state.other));
        if (c.muparser) {
            try {
                TMuRig rig(c);
                expect("muparser", Evaluated(rig, *state.changed, state.other));
            } catch (const mu::Parser::exception_type& e) {
                Abort(c, "muparser error: " + e.GetMsg());
            }
        }
        if (c.muparserx) {
            try {
                TMuXRig rig(c);
                expect("muparserX", Evaluated(rig, *state.changed, state.other));
            } catch (const mup::ParserError& e) {
                Abort(c, "muparserX error: " + e.GetMsg());
            }
        }
    }
    return TCheck::Agree;
}

// ---------------------------------------------------------------------------
// The benchmarks.

void SetAllocationsPerIteration(benchmark::State& state, uint64_t before, uint64_t after) {
    state.counters["allocs_per_eval"] =
        benchmark::Counter(static_cast<double>(after - before) / static_cast<double>(state.iterations()));
}

// The values one iteration stores, from the first or the other set, in a loop
// of the same shape for every engine.
template <class Target, class Value>
struct TStores {
    std::vector<Target> targets;
    std::vector<Value> first, other;

    template <class Rig, class Slot>
    TStores(Rig& rig, const std::vector<size_t>& changed, Slot slot) {
        for (size_t position : changed) {
            targets.push_back(slot(rig, position));
            first.push_back(static_cast<Value>(ValueOf(rig.c, position, false)));
            other.push_back(static_cast<Value>(ValueOf(rig.c, position, true)));
        }
    }
    const Value* Values(bool flip) const { return flip ? other.data() : first.data(); }
};

// Each iteration: the mode's variables take their other values (every second
// iteration their first), then the result is read. Warmed up first: whatever
// an engine does once (allocating a value stack, translating a program that
// it evaluates again and again) is not steady state.
constexpr int kWarmUpEvaluations = 64;

template <class Rig, class Store, class Read>
void Iterate(benchmark::State& state, Rig& rig, const std::vector<size_t>& changed, Store store, Read read) {
    double warm = 0;
    for (int i = 0; i < kWarmUpEvaluations; ++i) warm += Evaluated(rig, changed, i % 2 == 0);
    benchmark::DoNotOptimize(warm);
    bool flip = false;
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        flip = !flip;
        store(flip);
        auto result = read();
        benchmark::DoNotOptimize(result);
    }
    const uint64_t after = g_allocations.load(std::memory_order_relaxed);
    SetAllocationsPerIteration(state, before, after);
    state.SetLabel(rig.c.label);
}

// Quillet gets its public API's assignments: what a client pays.
template <TMode Mode>
void QuilletEval(benchmark::State& state, const TCase* c) {
    TQuilletRig rig(*c);
    const std::vector<size_t> changed = ChangedVariables(*c, Mode);
    quillet::TFormion& engine = rig.engine;
    auto run = [&](auto kind, auto assign, auto read) {
        using Value = decltype(kind);
        TStores<quillet::TVariable*, Value> stores(rig, changed,
                                                  [](TQuilletRig& r, size_t position) { return r.variables[position]; });
        auto store = [&](bool flip) {
            const Value* values = stores.Values(flip);
            for (size_t i = 0, n = stores.targets.size(); i < n; ++i) assign(*stores.targets[i], values[i]);
        };
        Iterate(state, rig, changed, store, read);
    };
    if (c->Integer() && c->readAsDouble)
        run(int32_t{}, [](quillet::TVariable& v, int32_t x) { v.SetAsInteger(x); },
            [&] { return engine.Result().AsFloat(); });
    else if (c->Integer())
        run(int32_t{}, [](quillet::TVariable& v, int32_t x) { v.SetAsInteger(x); },
            [&] { return engine.Result().AsInteger(); });
    else
        run(double{}, [](quillet::TVariable& v, double x) { v.SetAsFloat(x); }, [&] { return engine.Result().AsFloat(); });
}

// Plain stores to the values an evaluator reads through pointers; the memory
// clobber makes it read them again.
template <class Value, class Rig, class Read>
void StoreAndRead(benchmark::State& state, Rig& rig, const std::vector<size_t>& changed, Value* values, Read read) {
    TStores<Value*, Value> stores(rig, changed, [values](Rig&, size_t position) { return values + position; });
    Iterate(
        state, rig, changed,
        [&](bool flip) {
            const Value* v = stores.Values(flip);
            for (size_t i = 0, n = stores.targets.size(); i < n; ++i) *stores.targets[i] = v[i];
            benchmark::ClobberMemory();
        },
        read);
}

template <TMode Mode>
void MuParserEval(benchmark::State& state, const TCase* c) {
    TMuRig rig(*c);
    StoreAndRead(state, rig, ChangedVariables(*c, Mode), rig.values, [&] { return rig.parser.Eval(); });
}

// The compiled expressions, fed as muparser is.
template <TMode Mode>
void NativeEval(benchmark::State& state, const TCase* c) {
    TNativeRig rig(*c);
    const std::vector<size_t> changed = ChangedVariables(*c, Mode);
    if (c->Integer()) {
        int32_t* values = rig.integers;
        benchmark::DoNotOptimize(static_cast<const void*>(values));  // escapes: the clobber reaches it
        StoreAndRead(state, rig, changed, values, [&] { return c->nativeInteger(values); });
    } else {
        double* values = rig.values;
        benchmark::DoNotOptimize(static_cast<const void*>(values));
        StoreAndRead(state, rig, changed, values, [&] { return c->native(values); });
    }
}

void MuParserXEval(benchmark::State& state, const TCase* c) {
    TMuXRig rig(*c);
    const std::vector<size_t> changed = ChangedVariables(*c, TMode::One);
    Iterate(
        state, rig, changed,
        [&](bool flip) {
            for (size_t position : changed) rig.Assign(position, flip);
        },
        [&] { return rig.Read(); });
}

// Compilation alone: the engine is constructed once, and each text is set
// anew (an unchanged text would keep its compiled program).
void QuilletCompile(benchmark::State& state, const TCase* c) {
    quillet::TFormion engine;
    const std::string text = c->quillet;
    for (auto _ : state) {
        engine.SetExpression(std::string());
        engine.SetExpression(text);
        bool compiled = engine.Compile();
        benchmark::DoNotOptimize(compiled);
    }
    state.SetLabel(c->label);
}

void MuParserCompile(benchmark::State& state, const TCase* c) {
    TMuRig rig(*c);
    for (auto _ : state) {
        rig.parser.SetExpr(c->muparser);
        double result = rig.parser.Eval();
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(c->label);
}

void MuParserXCompile(benchmark::State& state, const TCase* c) {
    TMuXRig rig(*c);
    for (auto _ : state) {
        rig.parser.SetExpr(c->muparserx);
        double result = rig.parser.Eval().GetFloat();
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(c->label);
}

void QuilletNewEngine(benchmark::State& state) {
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        quillet::TFormion engine;
        benchmark::DoNotOptimize(engine);
    }
    const uint64_t after = g_allocations.load(std::memory_order_relaxed);
    SetAllocationsPerIteration(state, before, after);
}

// ---------------------------------------------------------------------------
// Rows: a formula over a table.

constexpr size_t kTableRows = 1000000;

// Where each variable's values lie: inside every classic expression's domain
// (positive divisors, a - b away from 0, roots of non-negative numbers).
struct TRange {
    double low, high;
};
constexpr TRange kRanges[kVariableCount] = {{0.5, 2.0}, {2.0, 3.0}, {1.5, 2.5}, {0.5, 1.0}, {1.0, 10.0}};

// The table: one column per variable of kValues, made once, the same for every run.
const std::vector<std::vector<double>>& TableColumns() {
    static const std::vector<std::vector<double>> columns = [] {
        std::mt19937_64 random(20240611);
        std::vector<std::vector<double>> made(kVariableCount);
        for (size_t i = 0; i < kVariableCount; ++i) {
            std::uniform_real_distribution<double> values(kRanges[i].low, kRanges[i].high);
            made[i].resize(kTableRows);
            for (double& v : made[i]) v = values(random);
        }
        return made;
    }();
    return columns;
}

std::vector<quillet::TColumn> QuilletColumns(const TCase& c, size_t rows) {
    std::vector<quillet::TColumn> columns;
    for (size_t position : UsedVariables(c))
        columns.emplace_back(std::string_view(&kValues[position].name, 1),
                             std::span(TableColumns()[position]).first(rows));
    return columns;
}

// Allocations of one EvaluateRows call over the first `rows` rows.
uint64_t AllocationsOfCall(quillet::TFormion& engine, const TCase& c, size_t rows, std::vector<double>& results) {
    const std::vector<quillet::TColumn> columns = QuilletColumns(c, rows);
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    quillet::EvaluateRows(engine, columns, std::span(results).first(rows));
    return g_allocations.load(std::memory_order_relaxed) - before;
}

template <uint32_t Threads>
void QuilletRows(benchmark::State& state, const TCase* c) {
    quillet::TFormion engine;
    engine.SetExpression(c->quillet);
    const std::vector<quillet::TColumn> columns = QuilletColumns(*c, kTableRows);
    std::vector<double> results(kTableRows);
    quillet::TRowOptions options;
    options.Threads = Threads;
    quillet::EvaluateRows(engine, columns, results, options);  // warm
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        const quillet::TRowReport report = quillet::EvaluateRows(engine, columns, results, options);
        if (!report.Errors.empty()) {
            state.SkipWithError("a row failed");
            break;
        }
        benchmark::DoNotOptimize(results.data());
    }
    const uint64_t after = g_allocations.load(std::memory_order_relaxed);
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(after - before) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTableRows));
    state.SetLabel(c->label);
}

void MuParserBulk(benchmark::State& state, const TCase* c) {
    mu::Parser parser;
    for (size_t i = 0; i < kVariableCount; ++i)
        parser.DefineVar(std::string(1, kValues[i].name), const_cast<double*>(TableColumns()[i].data()));
    parser.SetExpr(c->muparser);
    std::vector<double> results(kTableRows);
    parser.Eval(results.data(), static_cast<int>(kTableRows));  // warm
    for (auto _ : state) {
        parser.Eval(results.data(), static_cast<int>(kTableRows));
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTableRows));
    state.SetLabel(c->label);
}

void NativeRows(benchmark::State& state, const TCase* c) {
    const std::vector<size_t> used = UsedVariables(*c);
    std::vector<const double*> columns;
    for (size_t position : used) columns.push_back(TableColumns()[position].data());
    std::vector<double> results(kTableRows);
    double v[kVariableCount] = {};
    for (auto _ : state) {
        for (size_t row = 0; row < kTableRows; ++row) {
            for (size_t k = 0; k < used.size(); ++k) v[used[k]] = columns[k][row];
            results[row] = c->native(v);
        }
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTableRows));
    state.SetLabel(c->label);
}

// Within `tolerance` of the larger magnitude, or of 1 for small values: a sum
// that cancels to near 0 keeps only the absolute error of its terms.
bool CloseRow(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The three agree on every 997th row before anything is timed: Quillet with
// the native function to 1e-12, muparser (whose trigonometry over a million
// rows strays further) to 1e-9.
TCheck CheckRows(const TCase& c) {
    std::vector<double> quillet(kTableRows), mu(kTableRows);
    quillet::TFormion engine;
    engine.SetExpression(c.quillet);
    const quillet::TRowReport report = quillet::EvaluateRows(engine, QuilletColumns(c, kTableRows), quillet);
    if (!report.Errors.empty())
        Abort(c, "rows: row " + std::to_string(report.Errors[0].Row) + " fails: " + report.Errors[0].Message);
    mu::Parser parser;
    for (size_t i = 0; i < kVariableCount; ++i)
        parser.DefineVar(std::string(1, kValues[i].name), const_cast<double*>(TableColumns()[i].data()));
    parser.SetExpr(c.muparser);
    parser.Eval(mu.data(), static_cast<int>(kTableRows));
    double v[kVariableCount] = {};
    for (size_t row = 0; row < kTableRows; row += 997) {
        for (size_t i = 0; i < kVariableCount; ++i) v[i] = TableColumns()[i][row];
        const double native = c.native(v);
        if (!CloseRow(quillet[row], native, 1e-12) || !CloseRow(mu[row], native, 1e-9)) {
            char text[200];
            std::snprintf(text, sizeof text, "rows: at row %zu Quillet gives %.17g, muparser %.17g, native %.17g", row,
                          quillet[row], mu[row], native);
            Abort(c, text);
        }
    }
    return TCheck::Agree;
}

// ---------------------------------------------------------------------------
// The summary: the console output as usual, and every run's time collected.

struct TMeasure {
    double nsSum = 0;
    int runs = 0;
    double medianNs = -1;  // from the median aggregate, when repetitions are asked for
    double allocsPerEval = -1;
    double allocsPerCall = -1;
    double realNsSum = 0;  // wall-clock time, for what runs on several threads
    double medianRealNs = -1;

    double Ns() const { return medianNs >= 0 ? medianNs : runs > 0 ? nsSum / runs : -1; }
    double RealNs() const { return medianRealNs >= 0 ? medianRealNs : runs > 0 ? realNsSum / runs : -1; }
};

double ToNanoseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond: return value;
        case benchmark::kMicrosecond: return value * 1e3;
        case benchmark::kMillisecond: return value * 1e6;
        case benchmark::kSecond: return value * 1e9;
    }
    return value;
}

class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            TMeasure& measure = measures_[run.run_name.function_name];
            const double ns = ToNanoseconds(run.GetAdjustedCPUTime(), run.time_unit);
            const double realNs = ToNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    measure.medianNs = ns;
                    measure.medianRealNs = realNs;
                }
                continue;
            }
            measure.nsSum += ns;
            measure.realNsSum += realNs;
            ++measure.runs;
            auto counter = run.counters.find("allocs_per_eval");
            if (counter != run.counters.end()) measure.allocsPerEval = counter->second.value;
            counter = run.counters.find("allocs_per_call");
            if (counter != run.counters.end()) measure.allocsPerCall = counter->second.value;
        }
    }

    const TMeasure* Find(const std::string& name) const {
        auto it = measures_.find(name);
        return it == measures_.end() || it->second.Ns() < 0 ? nullptr : &it->second;
    }

private:
    std::map<std::string, TMeasure> measures_;
};

// The figures of one row, by benchmark name.
struct TRow {
    const TMeasure *quillet, *mu, *muX, *native;
    const TMeasure *quilletAll, *muAll, *nativeAll;
    const TMeasure *compile, *muCompile, *muXCompile;
};

TRow RowOf(const TSummaryReporter& reporter, int i) {
    const std::string id = "/" + std::to_string(i + 1);
    auto find = [&](const char* name) { return reporter.Find(name + id); };
    return {find("Quillet"),  find("muParser"),      find("muParserX"),      find("Native"),
            find("QuilletAll"), find("muParserAll"), find("NativeAll"),      find("QuilletCompile"),
            find("muParserCompile"), find("muParserXCompile")};
}

double RatioOf(const TMeasure* q, const TMeasure* peer) {
    return q && peer && peer->Ns() > 0 ? q->Ns() / peer->Ns() : -1;
}

std::string Figure(const TMeasure* m) {
    if (!m) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", m->Ns());
    return text;
}

std::string RatioText(double r) {
    if (r < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", r);
    return text;
}

// One target: the worst ratio among the rows it covers, against its limit.
struct TTarget {
    TTarget(std::string w, double l) : what(std::move(w)), limit(l) {}
    std::string what;
    double limit;
    double worst = -1;
    std::string where;  // the row of the worst ratio
    int measured = 0;

    void Add(double ratio, int row) {
        if (ratio < 0) return;
        ++measured;
        if (ratio > worst) {
            worst = ratio;
            where = "row " + std::to_string(row + 1);
        }
    }
    bool Met() const { return measured > 0 && worst <= limit; }
};

void PrintSummary(const TSummaryReporter& reporter, const std::vector<int>& measured) {
    std::vector<TRow> rows(kCaseCount);
    std::vector<bool> present(kCaseCount, false);
    for (int i : measured) {
        rows[i] = RowOf(reporter, i);
        present[i] = true;
    }

    std::printf("\nSummary: CPU time per evaluation in ns; one: the first variable changes, every: every variable "
                "changes; native: the expression compiled as C++\n");
    std::printf("%-3s %-40s | %8s %8s %9s %7s %6s %6s %6s | %8s %8s %7s %6s %6s | %7s\n", "#", "expression", "Quillet",
                "muParser", "muParserX", "native", "Q/mu", "Q/muX", "Q/nat", "Quillet", "muParser", "native", "Q/mu",
                "Q/nat", "Q alloc");
    std::printf("%-3s %-40s | %-56s | %-42s |\n", "", "", "one", "every");
    for (int i : measured) {
        const TRow& r = rows[i];
        if (!r.quillet && !r.mu && !r.muX && !r.native && !r.quilletAll && !r.muAll && !r.nativeAll) continue;
        double allocs = -1;
        for (const TMeasure* m : {r.quillet, r.quilletAll})
            if (m) allocs = std::max(allocs, m->allocsPerEval);
        char allocText[32] = "-";
        if (allocs >= 0) std::snprintf(allocText, sizeof allocText, "%.3f", allocs);
        std::printf("%-3d %-40.40s | %8s %8s %9s %7s %6s %6s %6s | %8s %8s %7s %6s %6s | %7s\n", i + 1, kCases[i].label,
                    Figure(r.quillet).c_str(), Figure(r.mu).c_str(), Figure(r.muX).c_str(), Figure(r.native).c_str(),
                    RatioText(RatioOf(r.quillet, r.mu)).c_str(), RatioText(RatioOf(r.quillet, r.muX)).c_str(),
                    RatioText(RatioOf(r.quillet, r.native)).c_str(), Figure(r.quilletAll).c_str(),
                    Figure(r.muAll).c_str(), Figure(r.nativeAll).c_str(),
                    RatioText(RatioOf(r.quilletAll, r.muAll)).c_str(),
                    RatioText(RatioOf(r.quilletAll, r.nativeAll)).c_str(), allocText);
    }

    std::printf("\nCompilation (ns; peers: SetExpr and the first Eval on a parser set up once)\n");
    std::printf("%-3s %-40s %9s %9s %9s %6s\n", "#", "expression", "Quillet", "muParser", "muParserX", "Q/mu");
    for (int i : measured) {
        const TRow& r = rows[i];
        if (!r.compile && !r.muCompile && !r.muXCompile) continue;
        std::printf("%-3d %-40.40s %9s %9s %9s %6s\n", i + 1, kCases[i].label, Figure(r.compile).c_str(),
                    Figure(r.muCompile).c_str(), Figure(r.muXCompile).c_str(),
                    RatioText(RatioOf(r.compile, r.muCompile)).c_str());
    }

    // The targets, each with the worst ratio of the rows it covers.
    TTarget one("Quillet/muparser, one variable changing, rows 1-10", 1.0);
    TTarget every("Quillet/muparser, every variable changing, rows 1-10", 1.0);
    TTarget native("Quillet/native, every variable changing, rows 1, 2, 3, 10", 2.0);
    TTarget variants("Quillet/muparserX, one variable changing, rows 1-10", 0.2);
    TTarget compile("Quillet/muparser, compilation, rows 1-10", 1.0);
    TTarget fixedCost("`a`: Quillet/muparser, both modes (row 11)", 1.0);
    TTarget integer("`a*3+b`, Integer variables: Quillet/muparser (doubles), both modes, both reads (rows 12, 14)",
                    1.0);
    TTarget integerDiv("`(a+b) div 2`, Integer variables: Quillet over row 12's Quillet, both modes (row 13)", 1.2);
    TTarget allocations("heap allocations per evaluation, Quillet, every row and mode (worst count)", 0.0);
    for (int i = 0; i < kClassicRows; ++i) {
        if (!present[i]) continue;
        one.Add(RatioOf(rows[i].quillet, rows[i].mu), i);
        every.Add(RatioOf(rows[i].quilletAll, rows[i].muAll), i);
        variants.Add(RatioOf(rows[i].quillet, rows[i].muX), i);
        compile.Add(RatioOf(rows[i].compile, rows[i].muCompile), i);
    }
    for (int i : kArithmeticRows)
        if (present[i]) native.Add(RatioOf(rows[i].quilletAll, rows[i].nativeAll), i);
    for (auto [row, target] :
         {std::pair{kFixedCostRow, &fixedCost}, {kIntegerRow, &integer}, {kIntegerAsDoubleRow, &integer}}) {
        if (!present[row]) continue;
        target->Add(RatioOf(rows[row].quillet, rows[row].mu), row);
        target->Add(RatioOf(rows[row].quilletAll, rows[row].muAll), row);
    }
    if (present[kIntegerRow] && present[kIntegerDivRow]) {
        integerDiv.Add(RatioOf(rows[kIntegerDivRow].quillet, rows[kIntegerRow].quillet), kIntegerDivRow);
        integerDiv.Add(RatioOf(rows[kIntegerDivRow].quilletAll, rows[kIntegerRow].quilletAll), kIntegerDivRow);
    }
    for (int i : measured)
        for (const TMeasure* m : {rows[i].quillet, rows[i].quilletAll})
            if (m) allocations.Add(m->allocsPerEval, i);

    std::printf("\nTargets (one run)\n");
    int missed = 0;
    auto verdict = [&](bool known, bool met, const std::string& what, const std::string& figure) {
        const char* word = !known ? "unmeasured" : met ? "met" : "MISSED";
        if (known && !met) ++missed;
        std::printf("  %-10s %-80s %s\n", word, what.c_str(), figure.c_str());
    };
    for (const TTarget* t : {&one, &every, &native, &variants, &compile, &fixedCost, &integer, &integerDiv, &allocations}) {
        char figure[96];
        std::snprintf(figure, sizeof figure, "worst %.3g (%s), limit %.3g", t->worst, t->where.c_str(), t->limit);
        verdict(t->measured > 0, t->Met(), t->what, t->measured > 0 ? figure : "");
    }
    if (const TMeasure* engine = reporter.Find("QuilletNewEngine")) {
        char figure[96];
        std::snprintf(figure, sizeof figure, "%.0f ns, %.1f allocations; limits 1000 ns, 10", engine->Ns(),
                      engine->allocsPerEval);
        verdict(true, engine->Ns() <= 1000 && engine->allocsPerEval <= 10, "engine construction", figure);
    } else {
        verdict(false, false, "engine construction", "");
    }
    if (missed > 0)
        std::printf("%d target(s) missed.\n", missed);
    else
        std::printf("Every measured target met.\n");
}

// Rows: ns per row (wall clock), the ratios, and the issue's row targets.
// `fixedAllocations` holds the allocations of one call at 1,000 rows and at
// kTableRows rows (from the first measured row), so "none per row" is seen.
void PrintRowSummary(const TSummaryReporter& reporter, const std::vector<int>& rowsMeasured,
                     std::pair<uint64_t, uint64_t> fixedAllocations) {
    auto perRow = [](const TMeasure* m) -> double { return m ? m->RealNs() / static_cast<double>(kTableRows) : -1; };
    auto figure = [](double ns) {
        char text[32] = "-";
        if (ns >= 0) std::snprintf(text, sizeof text, "%.2f", ns);
        return std::string(text);
    };
    auto ratio = [](double a, double b) { return a >= 0 && b > 0 ? a / b : -1; };
    std::printf("\nRows: %zu rows of Double columns per call, wall-clock ns per row; Quillet on one thread (Q1) and "
                "two (Q2), muparser's bulk mode with its OpenMP threads, native: the C++ function in a plain loop\n",
                kTableRows);
    std::printf("%-3s %-40s %8s %8s %8s %8s %7s %7s %7s %7s\n", "#", "expression", "Q1", "Q2", "muBulk", "native",
                "Q1/nat", "Q2/mu", "Q1/Q2", "allocs");
    TTarget arithmetic("Rows: Quillet (one thread)/native loop, rows 1, 2, 3, 10", 1.5);
    TTarget calls("Rows: Quillet (one thread)/native loop, rows 4-8", 1.2);
    TTarget bulk("Rows: Quillet (two threads)/muparser bulk, rows 1-10", 0.25);
    // Measured as one thread's time over two threads' (at least 1.7): the
    // worst is the smallest, so the target takes its inverse (at most 1/1.7).
    TTarget speedup("Rows: one thread's time / two threads', rows 4-8 (shown inverted: limit 1/1.7)", 1 / 1.7);
    double worstAllocs = -1;
    for (int i : rowsMeasured) {
        const std::string id = "/" + std::to_string(i + 1);
        const TMeasure* q = reporter.Find("QuilletRows" + id);
        const TMeasure* q2 = reporter.Find("QuilletRows2" + id);
        const double qRow = perRow(q), q2Row = perRow(q2), muRow = perRow(reporter.Find("muParserBulk" + id)),
                     nativeRow = perRow(reporter.Find("NativeRows" + id));
        char allocs[32] = "-";
        for (const TMeasure* m : {q, q2}) {
            if (!m || m->allocsPerCall < 0) continue;
            worstAllocs = std::max(worstAllocs, m->allocsPerCall);
            std::snprintf(allocs, sizeof allocs, "%.1f", worstAllocs);
        }
        std::printf("%-3d %-40.40s %8s %8s %8s %8s %7s %7s %7s %7s\n", i + 1, kCases[i].label, figure(qRow).c_str(),
                    figure(q2Row).c_str(), figure(muRow).c_str(), figure(nativeRow).c_str(),
                    RatioText(ratio(qRow, nativeRow)).c_str(), RatioText(ratio(q2Row, muRow)).c_str(),
                    RatioText(ratio(qRow, q2Row)).c_str(), allocs);
        if (std::find(std::begin(kArithmeticRows), std::end(kArithmeticRows), i) != std::end(kArithmeticRows))
            arithmetic.Add(ratio(qRow, nativeRow), i);
        if (i >= 3 && i <= 7) {
            calls.Add(ratio(qRow, nativeRow), i);
            speedup.Add(ratio(q2Row, qRow), i);
        }
        bulk.Add(ratio(q2Row, muRow), i);
    }
    std::printf("\nRow targets (one run)\n");
    int missed = 0;
    for (const TTarget* t : {&arithmetic, &calls, &bulk, &speedup}) {
        const bool met = t->Met();
        if (t->measured > 0 && !met) ++missed;
        char text[96] = "";
        if (t->measured > 0)
            std::snprintf(text, sizeof text, "worst %.3g (%s), limit %.3g", t->worst, t->where.c_str(), t->limit);
        std::printf("  %-10s %-80s %s\n", t->measured == 0 ? "unmeasured" : met ? "met" : "MISSED", t->what.c_str(), text);
    }
    char text[120];
    const bool fixed = fixedAllocations.first == fixedAllocations.second;
    std::snprintf(text, sizeof text, "%llu per call at 1,000 rows, %llu at %zu; worst while timed %.1f",
                  static_cast<unsigned long long>(fixedAllocations.first),
                  static_cast<unsigned long long>(fixedAllocations.second), kTableRows, worstAllocs);
    if (!fixed) ++missed;
    std::printf("  %-10s %-80s %s\n", fixed ? "met" : "MISSED", "Rows: 0 heap allocations per row, a fixed number per call",
                text);
    if (missed > 0)
        std::printf("%d row target(s) missed.\n", missed);
    else
        std::printf("Every measured row target met.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A short run by default; a --benchmark_min_time given later overrides it.
    std::vector<char*> args;
    args.push_back(argv[0]);
    std::string defaultMinTime = "--benchmark_min_time=0.2";
    args.push_back(defaultMinTime.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // The counter must see allocations, or every "0 allocations" would be vacuous.
    const uint64_t allocationsBefore = g_allocations.load();
    {
        std::unique_ptr<double> probe(new double(1));
        benchmark::DoNotOptimize(probe.get());
    }
    if (g_allocations.load() == allocationsBefore) {
        std::fprintf(stderr, "quillet_bench: the replaced operator new is not in use\n");
        return 1;
    }

    std::vector<int> measured;
    for (int i = 0; i < kCaseCount; ++i)
        if (CheckCase(kCases[i]) == TCheck::Agree) measured.push_back(i);
    std::printf("%zu of %d expressions agree between Quillet and its peers (1e-12 relative)\n", measured.size(),
                kCaseCount);
    std::fflush(stdout);

    for (int i : measured) {
        const std::string id = "/" + std::to_string(i + 1);
        const TCase* c = &kCases[i];
        auto add = [&](const char* name, void (*run)(benchmark::State&, const TCase*)) {
            benchmark::RegisterBenchmark((name + id).c_str(), run, c);
        };
        add("Quillet", QuilletEval<TMode::One>);
        if (c->muparser) add("muParser", MuParserEval<TMode::One>);
        if (c->muparserx) add("muParserX", MuParserXEval);
        add("Native", NativeEval<TMode::One>);
        add("QuilletAll", QuilletEval<TMode::Every>);
        if (c->muparser) add("muParserAll", MuParserEval<TMode::Every>);
        add("NativeAll", NativeEval<TMode::Every>);
    }
    for (int i : measured) {
        const std::string id = "/" + std::to_string(i + 1);
        const TCase* c = &kCases[i];
        benchmark::RegisterBenchmark(("QuilletCompile" + id).c_str(), QuilletCompile, c);
        if (c->muparser) benchmark::RegisterBenchmark(("muParserCompile" + id).c_str(), MuParserCompile, c);
        if (c->muparserx) benchmark::RegisterBenchmark(("muParserXCompile" + id).c_str(), MuParserXCompile, c);
    }
    benchmark::RegisterBenchmark("QuilletNewEngine", QuilletNewEngine);

    // Rows 1-10 over a table, where all three agree.
    std::vector<int> rowsMeasured;
    for (int i : measured)
        if (i < kClassicRows && kCases[i].muparser && CheckRows(kCases[i]) == TCheck::Agree) rowsMeasured.push_back(i);
    std::pair<uint64_t, uint64_t> fixedAllocations{0, 0};
    if (!rowsMeasured.empty()) {
        const TCase& c = kCases[rowsMeasured.front()];
        quillet::TFormion engine;
        engine.SetExpression(c.quillet);
        std::vector<double> results(kTableRows);
        AllocationsOfCall(engine, c, kTableRows, results);  // warm
        fixedAllocations = {AllocationsOfCall(engine, c, 1000, results), AllocationsOfCall(engine, c, kTableRows, results)};
    }
    for (int i : rowsMeasured) {
        const std::string id = "/" + std::to_string(i + 1);
        const TCase* c = &kCases[i];
        using TRun = void (*)(benchmark::State&, const TCase*);
        const std::pair<const char*, TRun> runs[] = {
            {"QuilletRows", QuilletRows<1>},
            {"QuilletRows2", QuilletRows<2>},
            {"muParserBulk", MuParserBulk},
            {"NativeRows", NativeRows}};
        for (const auto& [name, run] : runs)
            benchmark::RegisterBenchmark((name + id).c_str(), run, c)->UseRealTime()->Unit(benchmark::kMillisecond);
    }

    // Colours only on a terminal, as the library's own console reporter does.
    TSummaryReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    PrintSummary(reporter, measured);
    PrintRowSummary(reporter, rowsMeasured, fixedAllocations);
    benchmark::Shutdown();
    return 0;
}
