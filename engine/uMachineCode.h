// Machine code for the Double lane: its instructions translated one for one
// into the processor's own, so a run pays no dispatch. x86-64 only (both
// calling conventions); elsewhere, or where the system gives no executable
// memory, nothing is translated and the lane's own run serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uCodePool.h"
#include "uLaneCode.h"

namespace quillet {

// A lane's register file (its constants, temporaries and kept values, read
// where they lie: the code holds no value of the expression's own), where
// its temporaries are in it (the first few are kept in registers), and
// `scratch`, a double the code may use.
struct TLaneMemory {
    const double* file;
    int32_t fileCount;
    const double* temporaries;
    int32_t temporaryCount;
    double* scratch;
};

// What a refresh through machine code stores and where it hands over: the
// result holder's kind and payload (stored to only while the kind is
// already Double), the engine's changed flag (cleared), and the function
// that does the refresh the long way, given `engine`, for everything else.
struct TMachineTarget {
    const uint16_t* resultKind;
    double* resultValue;
    bool* valuesChanged;
    void (*fallback)(void* engine);
    void* engine;
};

// What the refresh of a lane with parts that keep their values keeps for
// them (see TDoubleLaneCode): a part is skipped while none of the variables
// it reads changed since the last run (their values and bits at the last
// run, whether the kept values are good, and a word where the run notes
// which variables changed).
struct TMachineGuard {
    const double* const* variables = nullptr;  // none: no parts to skip
    int32_t variableCount = 0;
    uint64_t* seen = nullptr;
    bool* ready = nullptr;
    uint32_t* changed = nullptr;
};

class TMachineCode {
public:
    TMachineCode() = default;
    ~TMachineCode() { Drop(); }
    TMachineCode(const TMachineCode&) = delete;
    TMachineCode& operator=(const TMachineCode&) = delete;

    // Translates lane code, its operands' addresses as they stand (a new
    // binding needs a new translation): `straight` (without skips) for the
    // value, and `skipping` (the same with its skips, or null) for the
    // refresh, which keeps what `guard` says. False where it cannot (code
    // too large, an instruction it does not take, no executable memory):
    // nothing is kept then.
    bool Translate(const std::vector<TDoubleInstruction>& straight, const std::vector<TDoubleInstruction>* skipping,
                   const TLaneMemory& memory, const TMachineTarget& target, const TMachineGuard& guard);
    bool Ready() const noexcept { return value_ != nullptr; }
    // The executable memory it holds.
    size_t Size() const noexcept { return block_.size; }
    // The lane's value, or NaN where a checked value was not finite.
#if defined(__clang__)
    __attribute__((no_sanitize("function")))  // the code carries no type signature to check
#endif
    double Run() const { return value_(); }
    // A whole refresh: the value stored in the result holder and the changed
    // flag cleared, or the target's fallback.
    using TRefresh = void (*)();
    TRefresh Refresh() const noexcept { return refresh_; }
    using TValue = double (*)();
    TValue Value() const noexcept { return value_; }
    void Drop() noexcept;

private:
    TCodeBlock block_;
    double (*value_)() = nullptr;
    TRefresh refresh_ = nullptr;
};

// A row loop's register file: the lane's own (TLaneMemory: constants,
// temporaries, kept values, the two for machine code), then one cell per
// variable the code reads (where the code's variable operands point), then
// the loop's state, one 64-bit word a slot: the row's byte offset (row * 8),
// the end's, the results' address less the first row's offset, and each
// variable's column (its first row). Slots are counted in doubles.
struct TRowLoopLayout {
    int32_t cells = 0;      // the first variable's cell
    int32_t variables = 0;  // how many
    int32_t row = 0, end = 0, out = 0, columns = 0;
    int32_t size = 0;       // the whole file
};

// A lane's code (without skips) as one machine-code loop over rows of
// Double columns: each row's cells loaded into the variables' cells, the
// code, the result stored, on to the next row; it stops at the first row
// whose value it cannot give exactly (a checked or final value not finite)
// and returns that row's byte offset, or the end's. Everything it writes is
// in its own register file, so loops with files of their own run at once on
// several threads. x86-64 only, as TMachineCode.
class TRowMachineCode {
public:
    TRowMachineCode() = default;
    ~TRowMachineCode() { Drop(); }
    TRowMachineCode(const TRowMachineCode&) = delete;
    TRowMachineCode& operator=(const TRowMachineCode&) = delete;

    // `code` reads its variables from the cells of `layout` and everything
    // else from `memory` (the loop's own file, laid out by `layout`).
    bool Translate(const std::vector<TDoubleInstruction>& code, const TLaneMemory& memory,
                   const TRowLoopLayout& layout);
    bool Ready() const noexcept { return run_ != nullptr; }
#if defined(__clang__)
    __attribute__((no_sanitize("function")))  // the code carries no type signature to check
#endif
    uint64_t Run() const { return run_(); }
    void Drop() noexcept;

private:
    TCodeBlock block_;
    uint64_t (*run_)() = nullptr;
};

}  // namespace quillet
