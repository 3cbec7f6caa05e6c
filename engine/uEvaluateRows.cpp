// The row evaluation of uRows.h: binding the columns, then the one row loop.
#include "uRows.h"

#include <limits>
#include <memory>
#include <new>

#include "uFormion.h"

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

// The row loop, the one place rows run: per row, each binding's cell is
// assigned in column order, then the result is read, as the client's loop
// does it; a failure is that row's, reported as the evaluator reports what
// it catches. Nothing here allocates for a row that succeeds with a value
// that holds nothing on the heap.
void RunRows(TFormion& engine, std::span<const TBinding> bindings, size_t rows, const TRowTarget& target,
             const TRowOptions& options, TRowReport& report) {
    for (size_t row = 0; row < rows; ++row) {
        try {
            for (const TBinding& binding : bindings) Assign(*binding.variable, *binding.column, row);
            Store(target, row, engine.Result().Value());
            continue;
        } catch (const EExpressionError& e) {
            report.Errors.push_back({row, e.Code(), e.Pos(), e.Message()});
        } catch (const std::bad_alloc&) {
            report.Errors.push_back({row, E_R_SYSTEMERROR, -1, "Out of memory"});
        } catch (const std::exception& e) {
            report.Errors.push_back({row, E_R_SYSTEMERROR, -1, e.what()});
        }
        StoreFailure(target, row);
        if (options.StopAtFirstError) {
            report.Rows = row + 1;
            return;
        }
    }
    report.Rows = rows;
}

TRowReport Evaluate(TFormion& engine, std::span<const TColumn> columns, size_t rows, const TRowTarget& target,
                    const TRowOptions& options) {
    engine.Compile();
    const std::vector<TBinding> bindings = Bind(engine, columns, rows);
    TRowReport report;
    RunRows(engine, bindings, rows, target, options, report);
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
