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
enum class TFastOp : uint8_t {
    Const, Var, Add, Subtract, Multiply, Divide, Negate, Percent, Power, Call,
    // A push fused with the binary operator that consumes it at once.
    AddConst, SubtractConst, MultiplyConst, DivideConst, PowerConst,
    AddVar, SubtractVar, MultiplyVar, DivideVar,
    Square,  // "^ 2": one product in extended precision, as repeated squaring gives
    End,  // the last instruction: the value on top is the result
};

struct TFastInstruction {
    TFastOp op = TFastOp::Const;
    int32_t operand = 0;  // Var: index into `variables`; Call: the built-in's FunctionID
    int32_t argc = 0;     // Call
    double value = 0;     // Const
    TBuildInDirect direct = nullptr;  // Call: the row's double form, if it has one
};

struct TFastLane {
    static constexpr int32_t kMaxDepth = 64;
    static constexpr int32_t kMaxVariables = 32;
    static constexpr int32_t kMaxArguments = 8;
    bool usable = false;
    std::vector<TFastInstruction> code;
    std::vector<int32_t> variables;  // distinct variable positions read
    bool hasCalls = false;
    // The declarations the calls were resolved against: valid while unchanged.
    uint64_t functionsGeneration = 0;

    // Where the variables' values live, found again only after the variables'
    // membership changed (lookups by position resolve the same way until then).
    struct TBinding {
        const TVariable* variable;  // the resolution: its own state decides "unassigned"
        const Variant* value;       // the value it reads
    };
    mutable std::vector<TBinding> bound;
    mutable uint64_t boundGeneration = 0;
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
