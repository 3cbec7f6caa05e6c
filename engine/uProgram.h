// The compiled program decoded for the evaluation loop: a flat array of
// instructions with their operands inline, and the deepest stack it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "uBuildInTable.h"
#include "uValues.h"

namespace quillet {

class TVariable;

enum class TOpCode : uint8_t {
    PushConst,  // push value
    PushVar,    // push the value of variable `operand` (its resolution)
    Call,       // pop `argc` arguments, push function `operand`'s result
    Negate,     // x := -x
    Not,        // x := NOT x
    Percent,    // x := x / 100, without the infinity check of "/"
    Power,      // l := l ^ r as Double
    Add, Subtract, Multiply, Divide, IntDivide, Modulus, ShiftLeft, ShiftRight, And, Or, Xor,  // l := l op r
    Equal, GreaterEqual, LessEqual, NotEqual, Greater, Less,  // l := Boolean(l rel r)
    Ignore,     // a code the evaluator does not list: only the Boolean top conversion
};

struct TInstruction {
    TOpCode op = TOpCode::Ignore;
    // A Boolean on top of the stack becomes the Int64 -1 or 0 first: before
    // every instruction but NOT, the logical operators, the comparisons and calls.
    bool booleanTop = false;
    int32_t operand = 0;  // variable or function position
    int32_t argc = 0;     // Call: the argument count
    Variant value;        // PushConst
};

// The fast lane: the same program over plain doubles, usable when every
// variable it reads holds a Double. It is taken only where the value rules
// give exactly what double arithmetic gives (operands Double, or a small
// integer constant beside a Double) and it has no side effects, so any
// surprise (a fault, a non-finite value, a changed declaration) simply falls
// back to the full evaluation, which then reports exactly what it must.
//
// It is in accumulator form: the value being computed stays in a machine
// register from one instruction to the next, and each instruction names its
// other operand by address (a variable's own value, read in place, a
// constant, or a temporary holding a value set aside). A chain of operations
// thus never waits on memory. Parts without variables are computed once when
// the lane is built, but only where that succeeds with a finite value:
// anything that could fail stays an instruction, fails at run time and hands
// over to the full evaluation, which raises the error where it always did.
enum class TFastOp : uint8_t {
    // acc := x op y (both in memory), acc := acc op x, acc := x op acc.
    // Sums and products are commutative bit for bit: they need no third form.
    AddMM, AddAM, SubMM, SubAM, SubMA, MulMM, MulAM, DivMM, DivAM, DivMA, PowMM, PowAM, PowMA,
    Square,   // acc := acc ^ 2: one product in extended precision, as repeated squaring gives
    Negate,   // acc := -acc
    Percent,  // acc := acc / 100
    Load,     // acc := x
    Spill,    // t := acc
    Move,     // t := x
    CallA,    // t := acc, then acc := built-in `function` of t[0]
    CallM,    // acc := built-in `function` of x[0] .. x[argc - 1]
    UnaryA,   // acc := unary(acc): a one-argument built-in's register form
    UnaryM,   // acc := unary(x)
    Skip,     // when no variable in `mask` changed since the last run: acc := x, go `jump` ahead
    End,      // the result is acc
    EndM,     // the result is x
};

// Where an operand lives before the lane is bound to an engine's variables.
struct TFastRef {
    static constexpr int32_t kNone = -1;
    int32_t variable = kNone;  // the lane's variable number, patched at binding
};

struct TFastInstruction {
    TFastOp op = TFastOp::End;
    // The run's jump table index: 2 * op, plus 1 where the run checks this
    // instruction's value for being finite. A value that only feeds
    // operations which keep a non-finite value non-finite (sums, products, a
    // dividend, a sign) is checked where that chain ends instead; divisors,
    // powers, call arguments and the result are checked where they are made.
    uint8_t dispatch = 0;
    int32_t argc = 0;                 // calls: the argument count
    int32_t function = 0;             // calls: the built-in's FunctionID
    const double* x = nullptr;
    const double* y = nullptr;
    double* t = nullptr;
    TBuildInDirect direct = nullptr;  // calls: the row's double form, if it has one
    TBuildInUnary unary = nullptr;    // UnaryA, UnaryM
    uint32_t mask = 0;                // Skip: the lane's variables the skipped part reads
    int32_t jump = 0;                 // Skip: instructions ahead
};

// Which variables an instruction's x and y are, kept beside the code so an
// instruction fills no more than a cache line.
struct TFastOperands {
    TFastRef x, y;
};

struct TFastLane {
    static constexpr int32_t kMaxDepth = 64;
    static constexpr int32_t kMaxVariables = 32;
    static constexpr int32_t kMaxArguments = 8;
    static constexpr int32_t kMaxRegisters = 4096;

    TFastLane() = default;
    TFastLane(const TFastLane&) = delete;  // its code points into its own registers
    TFastLane& operator=(const TFastLane&) = delete;

    bool usable = false;
    // Patched with the variables' addresses whenever the binding changes.
    mutable std::vector<TFastInstruction> code;
    std::vector<TFastOperands> operands;  // one per instruction
    std::vector<int32_t> variables;  // distinct variable positions read
    // Constants and temporaries. A run writes the temporaries; no run can
    // start inside another (no client code runs).
    mutable std::vector<double> registers;
    bool hasCalls = false;
    // Calls and powers that read only some of the variables keep their last
    // value and are skipped while those variables keep theirs (every such
    // part is pure: the same inputs give the same bits). The values are
    // known good only after a run that completed.
    bool memoized = false;
    mutable std::vector<uint64_t> seen;  // the variables' bits at the last run
    mutable bool memoReady = false;
    // The declarations the calls were resolved against: valid while unchanged.
    uint64_t functionsGeneration = 0;

    // The binding: found again only after the variables' membership changed
    // (lookups by position resolve the same way until then), and checked
    // again (every variable an assigned Double) only after some variable
    // stopped being one.
    mutable std::vector<const TVariable*> bound;  // the resolutions: their own state is what is read
    mutable uint64_t boundGeneration = 0;
    mutable uint64_t checkedKinds = 0;
};

struct TProgram {
    std::vector<TInstruction> code;
    int32_t maxDepth = 1;  // values on the stack at most, the bottom Empty included
    TFastLane fast;
};


class TFunctions;

// Decodes a compiled queue; the stack depth is checked here once so the
// evaluation loop needs no bounds checks. The declarations tell which calls
// the fast lane can make (checked again at every call).
std::shared_ptr<const TProgram> DecodeProgram(const TExpQueue& queue, TFunctions& functions);

}  // namespace quillet
