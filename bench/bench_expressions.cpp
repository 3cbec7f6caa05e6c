// quillet_bench: Quillet against muparser (plain doubles, bytecode) and
// muparserX (variant values, like Quillet's) on the same expressions, in one
// binary and one run.
//
// For each expression:
//   Quillet/<i>            evaluation: one variable changes, the result is read
//   muParser/<i>           the same with muparser: the bound double changes, then Eval()
//   muParserX/<i>          the same with muparserX: the bound value changes, then Eval()
//   QuilletCompile/<i>     SetExpression and Compile on an engine constructed once
//   muParserCompile/<i>    SetExpr and the first Eval (which parses) on a parser set up once
//   muParserXCompile/<i>   the same with muparserX
// plus QuilletNewEngine: constructing an engine alone, with its allocations.
//
// Rows 1-10 are the classic comparison; 11-13 time the fixed cost (`a`) and
// the Integer path (Integer variables and literals), which muparser cannot
// express exactly (`div`): there a peer shows "-".
//
// Every expression is first evaluated once in every engine with the same
// values; a difference beyond 1e-12 relative aborts the run. Expressions that
// use a built-in the engine does not implement yet (error 4106) are skipped
// with a note. Global operator new is replaced by a counting version, so each
// evaluation benchmark reports the heap allocations per evaluation in steady
// state ("allocs_per_eval"). A summary table with the ratios closes the run.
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
#include <iterator>
#include <map>
#include <memory>
#include <new>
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
// The expressions, in each engine's spelling, and the variable each
// evaluation changes (the first variable of the expression).

struct TCase {
    const char* label;      // as the comparison writes it
    const char* quillet;    // Quillet's spelling (names are case-insensitive)
    const char* muparser;   // muparser's spelling (_pi, _e), or nullptr: not expressible
    const char* muparserx;  // muparserX's spelling, or nullptr
    char varied;
    bool integer = false;   // Integer variables: values assigned and read as integers
    bool targeted = true;   // counts toward the ratio targets
};

const TCase kCases[] = {
    {"a+b*2-c/3", "a+b*2-c/3", "a+b*2-c/3", "a+b*2-c/3", 'a'},
    {"(y + x / y) * (x - y / x)", "(y + x / y) * (x - y / x)", "(y + x / y) * (x - y / x)",
     "(y + x / y) * (x - y / x)", 'x'},
    {"((1.23 * x^2) / y) - 123.123", "((1.23 * x^2) / y) - 123.123", "((1.23 * x^2) / y) - 123.123",
     "((1.23 * x^2) / y) - 123.123", 'x'},
    {"sin(2 * x) + cos(pi / y)", "Sin(2 * x) + Cos(Pi / y)", "sin(2 * x) + cos(_pi / y)", "sin(2 * x) + cos(pi / y)",
     'x'},
    {"sqrt(111.111 - sin(2 * x) + cos(pi / y) / 333.333)", "Sqrt(111.111 - Sin(2 * x) + Cos(Pi / y) / 333.333)",
     "sqrt(111.111 - sin(2 * x) + cos(_pi / y) / 333.333)", "sqrt(111.111 - sin(2 * x) + cos(pi / y) / 333.333)", 'x'},
    {"x + (cos(y - sin(2 / x * pi)) - sin(x - cos(2 * y / pi))) - y",
     "x + (Cos(y - Sin(2 / x * Pi)) - Sin(x - Cos(2 * y / Pi))) - y",
     "x + (cos(y - sin(2 / x * _pi)) - sin(x - cos(2 * y / _pi))) - y",
     "x + (cos(y - sin(2 / x * pi)) - sin(x - cos(2 * y / pi))) - y", 'x'},
    {"max(3.33, min(sqrt(1 - sin(2 * x) + cos(pi / y) / 3), 1.11))",
     "Max(3.33, Min(Sqrt(1 - Sin(2 * x) + Cos(Pi / y) / 3), 1.11))",
     "max(3.33, min(sqrt(1 - sin(2 * x) + cos(_pi / y) / 3), 1.11))",
     "max(3.33, min(sqrt(1 - sin(2 * x) + cos(pi / y) / 3), 1.11))", 'x'},
    {"1/(a*sqrt(2*pi))*e^(-0.5*((b-a)/a)^2)", "1/(a*Sqrt(2*Pi))*E^(-0.5*((b-a)/a)^2)",
     "1/(a*sqrt(2*_pi))*_e^(-0.5*((b-a)/a)^2)", "1/(a*sqrt(2*pi))*e^(-0.5*((b-a)/a)^2)", 'a'},
    {"(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)",
     "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", 'a'},
    {"a/((a+b)*(a-b))/b", "a/((a+b)*(a-b))/b", "a/((a+b)*(a-b))/b", "a/((a+b)*(a-b))/b", 'a'},
    {"a", "a", "a", "a", 'a', false, false},
    {"a*3+b (Integer)", "a*3+b", "a*3+b", "a*3+b", 'a', true, false},
    {"(a+b) div 2 (Integer)", "(a+b) div 2", nullptr, nullptr, 'a', true, false},
};
constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);

// The variables, their starting values and, for the varied one, the value
// it alternates with: every evaluation sees a changed value, so no result
// cache can answer. Integer cases use the integer values.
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

const TVariableValues& ValuesOf(char name) {
    for (const auto& v : kValues)
        if (v.name == name) return v;
    std::fprintf(stderr, "quillet_bench: no values for variable '%c'\n", name);
    std::abort();
}

double StartValue(const TCase& c, const TVariableValues& v) { return c.integer ? v.integer : v.value; }
double OtherValue(const TCase& c, const TVariableValues& v) { return c.integer ? v.otherInteger : v.other; }

// What Quillet must give where no peer can say: the cases are simple enough
// to compute here.
double Reference(const TCase& c, double varied) {
    const TVariableValues& b = ValuesOf('b');
    if (std::string(c.quillet) == "(a+b) div 2") return static_cast<double>((static_cast<int32_t>(varied) + b.integer) / 2);
    std::fprintf(stderr, "quillet_bench: no reference for '%s'\n", c.label);
    std::abort();
}

// One Quillet engine compiled for a case, its variables at their starting values.
struct TQuilletRig {
    quillet::TFormion engine;
    quillet::TVariable* varied = nullptr;
    bool integer;

    explicit TQuilletRig(const TCase& c) : integer(c.integer) {
        engine.SetExpression(c.quillet);
        engine.Compile();
        for (const auto& v : kValues)
            if (quillet::TVariable* variable = engine.Variables().Find(std::string(1, v.name))) {
                if (integer)
                    variable->SetAsInteger(v.integer);
                else
                    variable->SetAsFloat(v.value);
            }
        varied = engine.Variables().Find(std::string(1, c.varied));
        if (!varied) {
            std::fprintf(stderr, "quillet_bench: '%s' has no variable '%c'\n", c.quillet, c.varied);
            std::abort();
        }
    }
};

// One muparser parser for a case, bound to its own doubles.
struct TMuRig {
    mu::Parser parser;
    double values[std::size(kValues)];
    double* varied = nullptr;

    explicit TMuRig(const TCase& c) {
        for (size_t i = 0; i < std::size(kValues); ++i) {
            values[i] = StartValue(c, kValues[i]);
            parser.DefineVar(std::string(1, kValues[i].name), &values[i]);
            if (kValues[i].name == c.varied) varied = &values[i];
        }
        parser.SetExpr(c.muparser);
    }
};

// One muparserX parser for a case (real-valued packages), bound to its own values.
struct TMuXRig {
    mup::ParserX parser{mup::pckALL_NON_COMPLEX};
    mup::Value values[std::size(kValues)];
    mup::Value* varied = nullptr;
    bool integer;

    explicit TMuXRig(const TCase& c) : integer(c.integer) {
        for (size_t i = 0; i < std::size(kValues); ++i) {
            Assign(values[i], StartValue(c, kValues[i]));
            parser.DefineVar(std::string(1, kValues[i].name), mup::Variable(&values[i]));
            if (kValues[i].name == c.varied) varied = &values[i];
        }
        parser.SetExpr(c.muparserx);
    }
    void Assign(mup::Value& target, double v) const {
        if (integer)
            target = static_cast<mup::int_type>(v);
        else
            target = static_cast<mup::float_type>(v);
    }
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

void Expect(const TCase& c, const char* peer, double value, double q, double m) {
    if (Close(q, m)) return;
    char text[200];
    std::snprintf(text, sizeof text, "with %c = %.17g, Quillet gives %.17g and %s %.17g", c.varied, value, q, peer, m);
    Abort(c, text);
}

// Evaluates the case in every engine at both values of the varied variable.
TCheck CheckCase(const TCase& c) {
    const TVariableValues& varied = ValuesOf(c.varied);
    for (double value : {StartValue(c, varied), OtherValue(c, varied)}) {
        double q = 0;
        try {
            TQuilletRig rig(c);
            if (c.integer)
                rig.varied->SetAsInteger(static_cast<int32_t>(value));
            else
                rig.varied->SetAsFloat(value);
            q = rig.engine.Result().AsFloat();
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
        if (!c.muparser) Expect(c, "the reference", value, q, Reference(c, value));
        if (c.muparser) {
            try {
                TMuRig rig(c);
                *rig.varied = value;
                Expect(c, "muparser", value, q, rig.parser.Eval());
            } catch (const mu::Parser::exception_type& e) {
                Abort(c, "muparser error: " + e.GetMsg());
            }
        }
        if (c.muparserx) {
            try {
                TMuXRig rig(c);
                rig.Assign(*rig.varied, value);
                const mup::IValue& result = rig.parser.Eval();
                Expect(c, "muparserX", value, q,
                       result.GetType() == 'i' ? static_cast<double>(result.GetInteger()) : result.GetFloat());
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

void QuilletEval(benchmark::State& state, const TCase* c) {
    TQuilletRig rig(*c);
    const TVariableValues& values = ValuesOf(c->varied);
    // Warm up: whatever the engine allocates once (its value stack) is not steady state.
    double warm = rig.engine.Result().AsFloat();
    if (c->integer)
        rig.varied->SetAsInteger(values.otherInteger);
    else
        rig.varied->SetAsFloat(values.other);
    warm += rig.engine.Result().AsFloat();
    benchmark::DoNotOptimize(warm);
    bool flip = false;
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    if (c->integer) {
        for (auto _ : state) {
            flip = !flip;
            rig.varied->SetAsInteger(flip ? values.otherInteger : values.integer);
            int32_t result = rig.engine.Result().AsInteger();
            benchmark::DoNotOptimize(result);
        }
    } else {
        for (auto _ : state) {
            flip = !flip;
            rig.varied->SetAsFloat(flip ? values.value : values.other);
            double result = rig.engine.Result().AsFloat();
            benchmark::DoNotOptimize(result);
        }
    }
    const uint64_t after = g_allocations.load(std::memory_order_relaxed);
    SetAllocationsPerIteration(state, before, after);
    state.SetLabel(c->label);
}

void MuParserEval(benchmark::State& state, const TCase* c) {
    TMuRig rig(*c);
    const TVariableValues& values = ValuesOf(c->varied);
    const double first = StartValue(*c, values), second = OtherValue(*c, values);
    double warm = rig.parser.Eval();  // the first Eval parses
    *rig.varied = second;
    warm += rig.parser.Eval();
    benchmark::DoNotOptimize(warm);
    bool flip = false;
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        flip = !flip;
        *rig.varied = flip ? first : second;
        benchmark::ClobberMemory();  // the parser reads the double through its pointer
        double result = rig.parser.Eval();
        benchmark::DoNotOptimize(result);
    }
    const uint64_t after = g_allocations.load(std::memory_order_relaxed);
    SetAllocationsPerIteration(state, before, after);
    state.SetLabel(c->label);
}

void MuParserXEval(benchmark::State& state, const TCase* c) {
    TMuXRig rig(*c);
    const TVariableValues& values = ValuesOf(c->varied);
    const double first = StartValue(*c, values), second = OtherValue(*c, values);
    double warm = rig.parser.Eval().GetFloat();  // the first Eval parses
    rig.Assign(*rig.varied, second);
    warm += rig.parser.Eval().GetFloat();
    benchmark::DoNotOptimize(warm);
    bool flip = false;
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        flip = !flip;
        rig.Assign(*rig.varied, flip ? first : second);
        double result = rig.parser.Eval().GetFloat();
        benchmark::DoNotOptimize(result);
    }
    const uint64_t after = g_allocations.load(std::memory_order_relaxed);
    SetAllocationsPerIteration(state, before, after);
    state.SetLabel(c->label);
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
// The summary: the console output as usual, and every run's time collected.

struct TMeasure {
    double nsSum = 0;
    int runs = 0;
    double medianNs = -1;  // from the median aggregate, when repetitions are asked for
    double allocsPerEval = -1;

    double Ns() const { return medianNs >= 0 ? medianNs : runs > 0 ? nsSum / runs : -1; }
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
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") measure.medianNs = ns;
                continue;
            }
            measure.nsSum += ns;
            ++measure.runs;
            auto counter = run.counters.find("allocs_per_eval");
            if (counter != run.counters.end()) measure.allocsPerEval = counter->second.value;
        }
    }

    const TMeasure* Find(const std::string& name) const {
        auto it = measures_.find(name);
        return it == measures_.end() || it->second.Ns() < 0 ? nullptr : &it->second;
    }

private:
    std::map<std::string, TMeasure> measures_;
};

std::string Cell(const TMeasure* m, double (*get)(const TMeasure&), const char* format) {
    if (!m) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, get(*m));
    return text;
}

// "q / peer" with a mark when above the limit (limit <= 0: no target).
std::string Ratio(const TMeasure* q, const TMeasure* peer, double limit, int& over) {
    if (!q || !peer || peer->Ns() <= 0) return "-";
    const double r = q->Ns() / peer->Ns();
    const bool above = limit > 0 && r > limit;
    if (above) ++over;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%s", r, above ? "*" : "");
    return text;
}

void PrintSummary(const TSummaryReporter& reporter, const std::vector<int>& measured) {
    constexpr double kMuLimit = 1.0, kMuXLimit = 0.2, kCompileLimit = 1.0;
    std::printf("\nSummary (CPU time per operation, ns; targets: Q/mu <= %.1f, Q/muX <= %.1f, compile Q/mu <= %.1f; "
                "rows 11-13 have none)\n",
                kMuLimit, kMuXLimit, kCompileLimit);
    std::printf("%-3s %-50s %8s %8s %9s %6s %6s %7s %9s %9s %9s %6s\n", "#", "expression", "Quillet", "muParser",
                "muParserX", "Q/mu", "Q/muX", "Q alloc", "Q compile", "mu comp", "muX comp", "Q/mu");
    int over = 0;
    auto ns = [](const TMeasure& m) { return m.Ns(); };
    auto allocs = [](const TMeasure& m) { return m.allocsPerEval; };
    for (int i : measured) {
        const std::string id = std::to_string(i + 1);
        const TMeasure* q = reporter.Find("Quillet/" + id);
        const TMeasure* m = reporter.Find("muParser/" + id);
        const TMeasure* x = reporter.Find("muParserX/" + id);
        const TMeasure* qc = reporter.Find("QuilletCompile/" + id);
        const TMeasure* mc = reporter.Find("muParserCompile/" + id);
        const TMeasure* xc = reporter.Find("muParserXCompile/" + id);
        if (!q && !m && !x && !qc && !mc && !xc) continue;  // filtered out
        const bool targeted = kCases[i].targeted;
        const std::string qm = Ratio(q, m, targeted ? kMuLimit : 0, over);
        const std::string qx = Ratio(q, x, targeted ? kMuXLimit : 0, over);
        const std::string cm = Ratio(qc, mc, targeted ? kCompileLimit : 0, over);
        std::printf("%-3s %-50.50s %8s %8s %9s %6s %6s %7s %9s %9s %9s %6s\n", id.c_str(), kCases[i].label,
                    Cell(q, ns, "%.1f").c_str(), Cell(m, ns, "%.1f").c_str(), Cell(x, ns, "%.1f").c_str(), qm.c_str(),
                    qx.c_str(), Cell(q, allocs, "%.3f").c_str(), Cell(qc, ns, "%.0f").c_str(),
                    Cell(mc, ns, "%.0f").c_str(), Cell(xc, ns, "%.0f").c_str(), cm.c_str());
    }
    if (const TMeasure* engine = reporter.Find("QuilletNewEngine"))
        std::printf("Quillet engine construction (not in the compile figures): %.0f ns, %.1f allocations "
                    "(targets <= 1000 ns, <= 10).\n",
                    engine->Ns(), engine->allocsPerEval);
    std::printf("Peer compile: SetExpr and the first Eval on a parser set up once.\n");
    if (over > 0) std::printf("%d ratio(s) above their target (marked *).\n", over);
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
        const std::string id = std::to_string(i + 1);
        const TCase* c = &kCases[i];
        benchmark::RegisterBenchmark(("Quillet/" + id).c_str(), QuilletEval, c);
        if (c->muparser) benchmark::RegisterBenchmark(("muParser/" + id).c_str(), MuParserEval, c);
        if (c->muparserx) benchmark::RegisterBenchmark(("muParserX/" + id).c_str(), MuParserXEval, c);
    }
    for (int i : measured) {
        const std::string id = std::to_string(i + 1);
        const TCase* c = &kCases[i];
        benchmark::RegisterBenchmark(("QuilletCompile/" + id).c_str(), QuilletCompile, c);
        if (c->muparser) benchmark::RegisterBenchmark(("muParserCompile/" + id).c_str(), MuParserCompile, c);
        if (c->muparserx) benchmark::RegisterBenchmark(("muParserXCompile/" + id).c_str(), MuParserXCompile, c);
    }
    benchmark::RegisterBenchmark("QuilletNewEngine", QuilletNewEngine);

    // Colours only on a terminal, as the library's own console reporter does.
    TSummaryReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    PrintSummary(reporter, measured);
    benchmark::Shutdown();
    return 0;
}
