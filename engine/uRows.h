// A compiled expression over the rows of a table in one call: each variable
// the program reads is fed by a column of the caller's values, and the
// results fill a column. Row by row it gives exactly what the client's loop
// "assign each variable its cell, then read Result()" gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "uValues.h"

namespace quillet {

class TFormion;
class TVariable;

// What a column holds; each cell is assigned by its kind's setter.
enum class TColumnKind : uint8_t {
    Double,   // double, SetAsFloat
    Integer,  // int32_t, SetAsInteger
    Int64,    // int64_t, SetAsInt64
    Variant,  // Variant, SetValue
};

template <typename T>
inline constexpr bool kIsColumnValue = false;
template <>
inline constexpr bool kIsColumnValue<double> = true;
template <>
inline constexpr bool kIsColumnValue<int32_t> = true;
template <>
inline constexpr bool kIsColumnValue<int64_t> = true;
template <>
inline constexpr bool kIsColumnValue<Variant> = true;

// Contiguous cells of one of the four kinds that outlive the call: a span,
// or a container the caller holds (not a temporary one).
template <typename R>
concept TColumnRange = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                       std::ranges::borrowed_range<R> &&
                       kIsColumnValue<std::remove_cv_t<std::ranges::range_value_t<R>>>;

// One column: the caller's cells, read during the call only. It feeds the
// variable given, or else the variable of its name (found as
// TVariables::Find finds it, without regard to letter case).
struct TColumn {
    template <TColumnRange R>
    TColumn(std::string_view name, R&& cells) noexcept : Name(name) {
        SetCells(std::ranges::data(cells), std::ranges::size(cells));
    }
    template <TColumnRange R>
    TColumn(TVariable& variable, R&& cells) noexcept : Variable(&variable) {
        SetCells(std::ranges::data(cells), std::ranges::size(cells));
    }

    std::string_view Name;
    TVariable* Variable = nullptr;
    TColumnKind Kind = TColumnKind::Double;
    const void* Cells = nullptr;  // Length values of Kind
    size_t Length = 0;

private:
    void SetCells(const double* cells, size_t n) noexcept { Set(TColumnKind::Double, cells, n); }
    void SetCells(const int32_t* cells, size_t n) noexcept { Set(TColumnKind::Integer, cells, n); }
    void SetCells(const int64_t* cells, size_t n) noexcept { Set(TColumnKind::Int64, cells, n); }
    void SetCells(const Variant* cells, size_t n) noexcept { Set(TColumnKind::Variant, cells, n); }
    void Set(TColumnKind kind, const void* cells, size_t n) noexcept {
        Kind = kind;
        Cells = cells;
        Length = n;
    }
};

// How a call goes. Plain fields, so that options added later keep every
// caller's code valid.
struct TRowOptions {
    // Stop at the first row that fails instead of going on with the next.
    bool StopAtFirstError = false;
    // How many threads the rows may be spread over: 1 (the default) runs
    // them all on the caller's thread, 0 means the hardware's count. Only
    // rows the Double lane's machine code runs whole are spread (code that
    // reads Double columns and calls no client function, hook or random
    // built-in, with no variable-change handler set), and only where each
    // thread gets a good share; every other row runs on the caller's thread
    // in row order, and so does every row when StopAtFirstError is set. The
    // values and errors are the same for any count.
    uint32_t Threads = 1;
};

// A row that failed: what the loop's read of Result() (or an assignment, or
// the number a double column needs) raised.
struct TRowError {
    size_t Row = 0;  // 0-based
    int32_t Code = 0;
    int32_t Pos = -1;
    std::string Message;
};

struct TRowReport {
    // The rows run: all of them, or up to and including the first failure
    // when the call stopped there.
    size_t Rows = 0;
    std::vector<TRowError> Errors;  // in row order
    // How many of the rows the lanes' fast loops gave (the rest ran the
    // loop's own way, assignments and the read of Result()); for tests and tuning.
    size_t FastRows = 0;
    // How many threads ran rows (see TRowOptions::Threads).
    uint32_t Threads = 1;
};

// Evaluates the engine's expression (compiled first if it is not) once per
// row, results.size() rows, into results. A failed row leaves Empty in a
// Variant result and a quiet NaN in a double one, and is listed in the
// report. Before any row runs, this raises EExpressionError for: a
// compilation error; a variable the program reads with no column
// (E_C_ARGUMENTNOTASSIGNED, naming it); a column whose length is not the
// result's, that names a variable of another engine, or that feeds a
// variable another column feeds already (E_R_SYSTEMERROR). Columns for
// variables the program does not read are not read at all.
TRowReport EvaluateRows(TFormion& engine, std::span<const TColumn> columns, std::span<Variant> results,
                        const TRowOptions& options = {});
// The same with a double per row: a row whose value is not a number (an
// integer kind, Single, Double or Currency) fails with E_R_SYSTEMERROR and
// the value model's message "Could not convert variant of type (...) into
// type (Double)".
TRowReport EvaluateRows(TFormion& engine, std::span<const TColumn> columns, std::span<double> results,
                        const TRowOptions& options = {});

}  // namespace quillet
