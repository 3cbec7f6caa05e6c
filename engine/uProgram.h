// The compiled program decoded for the evaluation loop: a flat array of
// instructions with their operands inline, and the deepest stack it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "uValues.h"

namespace quillet {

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

struct TProgram {
    std::vector<TInstruction> code;
    int32_t maxDepth = 1;  // values on the stack at most, the bottom Empty included
};

// Decodes a compiled queue; the stack depth is checked here once so the
// evaluation loop needs no bounds checks.
std::shared_ptr<const TProgram> DecodeProgram(const TExpQueue& queue);

}  // namespace quillet
