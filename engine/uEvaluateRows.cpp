// The row evaluation of uRows.h: binding the columns, then the one row loop.
#include "uRows.h"

#include <algorithm>
#include <cfenv>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "uFormion.h"
#include "uLaneRun.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace quillet {

namespace {

// A column and the variable it feeds, kept alive for the call: a handler
// may delete the variable from the collection while the rows run.
struct TBinding {
    std::shared_ptr<TVariable> variable;
    const TColumn* column;
};

// Where the rows' values go: one of the two.
struct TRowTarget {
    Variant* variants = nullptr;
    double* doubles = nullptr;
};

[[noreturn]] void RaiseSystemError(const TFormion& engine, const std::string& message) {
    engine.RaiseError(E_R_SYSTEMERROR, -1, message);
}

std::string ColumnName(const TColumn& column) {
    return column.Variable ? column.Variable->Name() : std::string(column.Name);
}

// What the program reads and what feeds it, by position in the collection:
// for each variable that is a resolution the program reads, kRead until a
// column feeds it, then that column's binding.
constexpr int32_t kNotRead = -1, kRead = -2;

// The resolutions of the variables the compiled program reads, each once,
// in the order the program first reads them; `slots` marks them kRead. A
// position past the end of the collection has no variable to feed: its
// rows fail as the loop's would.
std::vector<TVariable*> ReadVariables(TFormion& engine, std::vector<int32_t>& slots) {
    const TExpQueue& program = engine.Program();
    TVariables& variables = engine.Variables();
    std::vector<TVariable*> read;
    read.reserve(slots.size());
    for (int32_t i = 0; i + 1 < program.Count(); ++i) {
        const uint8_t code = ItemCode(program.At(i));
        if (code != tcNumber && code != tcFunction) continue;
        const Variant& operand = program.At(++i);
        if (code != tcNumber || operand.VType() != varInteger) continue;
        const int32_t position = operand.IntegerValue();
        if (position < 0 || position >= variables.Count()) continue;
        TVariable& variable = variables.Variable(position);
        const auto index = static_cast<size_t>(variable.Index());
        if (index >= slots.size()) continue;  // not listed: no column can feed it
        int32_t& slot = slots[index];
        if (slot == kNotRead) {
            slot = kRead;
            read.push_back(&variable);
        }
    }
    return read;
}

// Checks the columns against the program and pairs each column that feeds
// a variable the program reads with that variable.
std::vector<TBinding> Bind(TFormion& engine, std::span<const TColumn> columns, size_t rows) {
    TVariables& variables = engine.Variables();
    std::vector<int32_t> slots(static_cast<size_t>(variables.Count()), kNotRead);
    const std::vector<TVariable*> read = ReadVariables(engine, slots);
    std::vector<TBinding> bindings;
    bindings.reserve(read.size());
    // A variable listed in this engine's collection, or nullptr.
    auto listed = [&](TVariable* variable) -> TVariable* {
        const int32_t index = variable->Index();
        return index >= 0 && index < variables.Count() && &variables.Item(index) == variable ? variable : nullptr;
    };
    for (const TColumn& column : columns) {
        if (column.Length != rows)
            RaiseSystemError(engine, "The column of '" + ColumnName(column) + "' has " +
                                         std::to_string(column.Length) + " rows where the result has " +
                                         std::to_string(rows));
        TVariable* variable = column.Variable;
        if (variable) {
            if (!listed(variable))
                RaiseSystemError(engine, "The column of '" + variable->Name() +
                                             "' is bound to a variable that is not in this engine's collection");
        } else {
            variable = variables.Find(column.Name);
            if (!variable) continue;
        }
        TVariable* resolution = listed(&variable->Resolution());
        if (!resolution) continue;
        int32_t& slot = slots[static_cast<size_t>(resolution->Index())];
        if (slot == kNotRead) continue;
        if (slot != kRead) RaiseSystemError(engine, "Variable '" + resolution->Name() + "' has more than one column");
        slot = static_cast<int32_t>(bindings.size());
        bindings.push_back({variables.Shared(*variable), &column});
    }
    for (TVariable* variable : read)
        if (slots[static_cast<size_t>(variable->Index())] == kRead)
            engine.RaiseError(E_C_ARGUMENTNOTASSIGNED, -1, variable->Name());
    return bindings;
}

// The cell of a row, assigned as a client would assign it.
inline void Assign(TVariable& variable, const TColumn& column, size_t row) {
    switch (column.Kind) {
        case TColumnKind::Double: variable.SetAsFloat(static_cast<const double*>(column.Cells)[row]); break;
        case TColumnKind::Integer: variable.SetAsInteger(static_cast<const int32_t*>(column.Cells)[row]); break;
        case TColumnKind::Int64: variable.SetAsInt64(static_cast<const int64_t*>(column.Cells)[row]); break;
        case TColumnKind::Variant: variable.SetValue(static_cast<const Variant*>(column.Cells)[row]); break;
    }
}

bool IsNumber(uint16_t kind) noexcept {
    switch (kind) {
        case varSmallint:
        case varInteger:
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDecimal:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64: return true;
        default: return false;
    }
}

inline void Store(const TRowTarget& target, size_t row, const Variant& value) {
    if (target.variants) {
        target.variants[row] = value;
        return;
    }
    if (__builtin_expect(value.VType() != varDouble, 0)) {
        if (!IsNumber(value.VType())) ThrowConvertError(value.VType(), varDouble);
        target.doubles[row] = VarToDouble(value);
        return;
    }
    target.doubles[row] = value.DoubleValue();
}

void StoreFailure(const TRowTarget& target, size_t row) noexcept {
    if (target.variants)
        target.variants[row].Clear();
    else
        target.doubles[row] = std::numeric_limits<double>::quiet_NaN();
}

// What a call runs rows into and by, and what it learned on the way.
struct TRowRun {
    TFormion& engine;
    std::span<const TBinding> bindings;
    TRowTarget target;
    const TRowOptions& options;
    TRowReport& report;
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();
    size_t lastGeneral = kNone;  // the last row the general path ran that succeeded
    size_t lastFast = kNone;     // the last row a fast loop gave
};

// One row the general way, the loop's own: each binding's cell assigned in
// column order (unless the row's cells are assigned already), then the
// result read; a failure is that row's, reported as the evaluator reports
// what it catches. False where the call stops there. Nothing here allocates
// for a row that succeeds with a value that holds nothing on the heap.
bool RunRow(TRowRun& run, size_t row, bool assigned = false) {
    TRowReport& report = run.report;
    try {
        if (!assigned)
            for (const TBinding& binding : run.bindings) Assign(*binding.variable, *binding.column, row);
        Store(run.target, row, run.engine.Result().Value());
        run.lastGeneral = row;
        return true;
    } catch (const EExpressionError& e) {
        report.Errors.push_back({row, e.Code(), e.Pos(), e.Message()});
    } catch (const std::bad_alloc&) {
        report.Errors.push_back({row, E_R_SYSTEMERROR, -1, "Out of memory"});
    } catch (const std::exception& e) {
        report.Errors.push_back({row, E_R_SYSTEMERROR, -1, e.what()});
    }
    StoreFailure(run.target, row);
    if (!run.options.StopAtFirstError) return true;
    report.Rows = row + 1;
    return false;
}

// Rows [from, to) the general way; false where the call stopped.
bool RunRows(TRowRun& run, size_t from, size_t to) {
    for (size_t row = from; row < to; ++row)
        if (!RunRow(run, row)) return false;
    return true;
}

}  // namespace

// What the fast loops reach of the engine.
struct TRowAccess {
    static TLaneState& Lanes(TFormion& engine) noexcept { return engine.lanes_; }
    static TResult& Holder(TFormion& engine) noexcept { return *engine.result_; }
};

namespace {

// ---- the fast loops ----
//
// They give each row exactly what the general path gives it, or hand the row
// to the general path: the Double lane's machine code over whole runs of
// rows, and the Integer lane row by row. Neither reads the result holder or
// the variables' values it leaves: the general path runs the first and the
// last row (so the variables, the holder and the changed flag end as the
// loop leaves them) and every row a fast loop hands over, in row order; the
// holder is then given the value of the last row that succeeded where a fast
// loop gave it. They serve only where nothing outside the engine can see a
// row run: no variable-change handler (it hears every assignment), no
// design mode, and code that calls no client functions and no hooked or
// random built-ins (the lanes take none of those).

// Whether the rows' kinds and the engine may take a fast loop at all.
bool FastCandidate(TFormion& engine, std::span<const TBinding> bindings, size_t rows, TColumnKind& kind) {
    if (rows < 3 || bindings.empty() || engine.OnVariableChanged() || engine.DesignMode()) return false;
    kind = bindings.front().column->Kind;
    if (kind != TColumnKind::Double && kind != TColumnKind::Integer) return false;
    for (const TBinding& binding : bindings)
        if (binding.column->Kind != kind) return false;
    return true;
}

// The columns of the Double lane's variables, by lane variable number;
// false where the next run is not the Double lane.
bool LaneColumns(TRowRun& run, const double** columns) {
    const std::span<const TVariable* const> variables = TRowAccess::Lanes(run.engine).RowVariables();
    if (variables.empty() || variables.size() > static_cast<size_t>(kLaneMaxVariables)) return false;
    for (size_t k = 0; k < variables.size(); ++k) {
        columns[k] = nullptr;
        for (const TBinding& binding : run.bindings)
            if (&binding.variable->Resolution() == variables[k])
                columns[k] = static_cast<const double*>(binding.column->Cells);
        if (!columns[k]) return false;
    }
    return true;
}

// Rows [begin, end) on row loop `loop`: where the first row it could not
// give exactly is, or end. Variant results go through a buffer of doubles.
size_t RunLoop(const TLaneState& lanes, size_t loop, const double* const* columns, const TRowTarget& target,
               size_t begin, size_t end) noexcept {
    if (target.doubles) return lanes.RunRowLoop(loop, columns, target.doubles + begin, begin, end);
    constexpr size_t kBuffer = 512;
    double buffer[kBuffer];
    for (size_t row = begin; row < end;) {
        const size_t until = std::min(end, row + kBuffer);
        const size_t stop = lanes.RunRowLoop(loop, columns, buffer, row, until);
        for (size_t r = row; r < stop; ++r) target.variants[r].SetDouble(buffer[r - row]);
        if (stop < until) return stop;
        row = until;
    }
    return end;
}

// How many threads a call of `rows` rows spreads over: as asked (0: the
// hardware's count), but no more than gives each a good share.
size_t ThreadsFor(const TRowOptions& options, size_t rows) {
    constexpr size_t kRowsPerThread = 16384, kMostThreads = 64;
    size_t threads = options.Threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min({threads, kMostThreads, std::max<size_t>(1, rows / kRowsPerThread)});
    return options.StopAtFirstError ? 1 : threads;  // rows past a failure stay untouched
}

// A share of the rows on one thread: the rows its loop handed over, and
// where it gave up (out of memory noting them) for the general path.
struct TShare {
    size_t begin = 0, end = 0;
    std::vector<size_t> handedOver;
    size_t resume = 0;  // end: none left
    size_t lastFast = TRowRun::kNone;
    size_t fast = 0;  // rows the loop gave

    void Run(const TLaneState& lanes, size_t loop, const double* const* columns, const TRowTarget& target) noexcept {
        resume = begin;
        try {
            while (resume < end) {
                const size_t stop = RunLoop(lanes, loop, columns, target, resume, end);
                if (stop > resume) {
                    lastFast = stop - 1;
                    fast += stop - resume;
                }
                if (stop == end) {
                    resume = end;
                    break;
                }
                handedOver.push_back(stop);
                resume = stop + 1;
            }
        } catch (...) {
            // out of memory noting a row: the general path takes the rest from `resume`
        }
    }
};

// Rows [begin, end) spread over `loops` threads (the caller's the first),
// then the rows they handed over, in row order, the general way. False,
// with no row run, where there is no memory for the shares.
bool RunSpread(TRowRun& run, size_t loops, const double* const* columns, size_t begin, size_t end) {
    const TLaneState& lanes = TRowAccess::Lanes(run.engine);
    std::vector<TShare> shares;
    std::vector<std::thread> threads;
    try {
        shares.resize(loops);
        threads.reserve(loops - 1);
        for (TShare& share : shares) share.handedOver.reserve(16);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t each = (end - begin) / loops;
    for (size_t k = 0; k < loops; ++k) {
        shares[k].begin = begin + k * each;
        shares[k].end = k + 1 == loops ? end : begin + (k + 1) * each;
    }
    // What the rows' results held is let go here, on the caller's thread (it
    // may be a client's object): the threads only store numbers.
    if (run.target.variants)
        for (size_t row = begin; row < end; ++row)
            if (Variant::NeedsHeap(run.target.variants[row].VType())) run.target.variants[row].Clear();
    // The threads compute as the caller's would: its rounding, exception
    // masks and denormal modes.
    std::fenv_t environment;
    std::fegetenv(&environment);
#if defined(__x86_64__)
    const unsigned int control = _mm_getcsr();
#endif
    auto runShare = [&](size_t k) {
        std::fesetenv(&environment);
#if defined(__x86_64__)
        _mm_setcsr(control);
#endif
        shares[k].Run(lanes, k, columns, run.target);
    };
    size_t started = 1;
    try {
        for (; started < loops; ++started)
            threads.emplace_back(runShare, started);
    } catch (...) {
        // no more threads: the caller runs the shares not started
    }
    shares[0].Run(lanes, 0, columns, run.target);
    for (size_t k = started; k < loops; ++k) shares[k].Run(lanes, k, columns, run.target);
    for (std::thread& thread : threads) thread.join();
    run.report.Threads = static_cast<uint32_t>(started);
    for (const TShare& share : shares) {
        for (size_t row : share.handedOver) RunRow(run, row);
        RunRows(run, share.resume, share.end);
        if (share.lastFast != TRowRun::kNone) run.lastFast = share.lastFast;
        run.report.FastRows += share.fast;
    }
    return true;
}

// Rows [begin, end) of Double columns through the Double lane's row loops,
// for as long as it is the lane that runs; the next row left to the
// general path, or kNone where the call stopped.
size_t RunDoubleRows(TRowRun& run, size_t begin, size_t end) {
    TLaneState& lanes = TRowAccess::Lanes(run.engine);
    size_t row = begin;
    while (row < end) {
        const double* columns[kLaneMaxVariables];
        if (!LaneColumns(run, columns)) break;
        const size_t wanted = ThreadsFor(run.options, end - row);
        const size_t loops = lanes.RowLoops(wanted, end - row);
        if (loops == 0) break;
        if (loops > 1 && RunSpread(run, loops, columns, row, end)) return end;
        const size_t stop = RunLoop(lanes, 0, columns, run.target, row, end);
        if (stop > row) {
            run.lastFast = stop - 1;
            run.report.FastRows += stop - row;
        }
        if (stop == end) return end;
        if (!RunRow(run, stop)) return TRowRun::kNone;
        row = stop + 1;
    }
    return row;
}

// Rows [begin, end) of Integer columns through the Integer lane, row by
// row: the cells assigned as the loop assigns them, the lane run in place
// of the read of the result; a row it cannot give is read as the loop reads it.
size_t RunIntegerRows(TRowRun& run, size_t begin, size_t end) {
    TLaneState& lanes = TRowAccess::Lanes(run.engine);
    if (lanes.Chosen() != TLaneRun::Integer) return begin;
    for (size_t row = begin; row < end; ++row) {
        for (const TBinding& binding : run.bindings)
            binding.variable->SetAsInteger(static_cast<const int32_t*>(binding.column->Cells)[row]);
        const int64_t value = lanes.RunIntegerRow();
        if (value == kIntegerBail) {
            if (!RunRow(run, row, true)) return TRowRun::kNone;
            continue;
        }
        if (run.target.variants)
            run.target.variants[row].SetInteger(static_cast<int32_t>(value));
        else
            run.target.doubles[row] = static_cast<double>(value);
        run.lastFast = row;
        ++run.report.FastRows;
    }
    return end;
}

// The result holder as the loop leaves it: the value of the last row that
// succeeded, where a fast loop gave that row.
void SettleHolder(TRowRun& run, TColumnKind kind) {
    if (run.lastFast == TRowRun::kNone || (run.lastGeneral != TRowRun::kNone && run.lastGeneral > run.lastFast))
        return;
    TResult& holder = TRowAccess::Holder(run.engine);
    const size_t row = run.lastFast;
    if (kind == TColumnKind::Integer)
        holder.SetInteger(run.target.variants ? run.target.variants[row].IntegerValue()
                                              : static_cast<int32_t>(run.target.doubles[row]));
    else
        holder.SetDouble(run.target.variants ? run.target.variants[row].DoubleValue() : run.target.doubles[row]);
}

void RunAll(TRowRun& run, size_t rows) {
    run.report.Rows = rows;
    TColumnKind kind;
    if (!FastCandidate(run.engine, run.bindings, rows, kind)) {
        RunRows(run, 0, rows);
        return;
    }
    // The first row the general way: the variables take the columns' kinds.
    if (!RunRow(run, 0)) return;
    const size_t last = rows - 1;
    const size_t next = kind == TColumnKind::Double ? RunDoubleRows(run, 1, last) : RunIntegerRows(run, 1, last);
    if (next != TRowRun::kNone) RunRows(run, next, rows);
    SettleHolder(run, kind);
}

TRowReport Evaluate(TFormion& engine, std::span<const TColumn> columns, size_t rows, const TRowTarget& target,
                    const TRowOptions& options) {
    engine.Compile();
    const std::vector<TBinding> bindings = Bind(engine, columns, rows);
    TRowReport report;
    TRowRun run{engine, bindings, target, options, report};
    RunAll(run, rows);
    return report;
}

}  // namespace

TRowReport EvaluateRows(TFormion& engine, std::span<const TColumn> columns, std::span<Variant> results,
                        const TRowOptions& options) {
    return Evaluate(engine, columns, results.size(), {results.data(), nullptr}, options);
}

TRowReport EvaluateRows(TFormion& engine, std::span<const TColumn> columns, std::span<double> results,
                        const TRowOptions& options) {
    return Evaluate(engine, columns, results.size(), {nullptr, results.data()}, options);
}

}  // namespace quillet
