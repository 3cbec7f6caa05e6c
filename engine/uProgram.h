// The compiled program decoded for the evaluation loop: a flat array of
// instructions with their operands inline, and the deepest stack it needs;
// beside it the lanes, the same program over plain numbers. Read-only once
// decoded: what changes from run to run lives in the engine's lane state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "uBuildInTable.h"
#include "uLaneCode.h"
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

// The program's lanes run it over plain numbers where the value rules give
// exactly what plain arithmetic gives, and have no side effects, so any
// surprise (a fault, an overflow, a non-finite value) simply hands over to
// the full evaluation, which then reports exactly what it must. Constant
// parts are computed once when a lane is built, but only where that
// succeeds (and, in the Double lane, gives a finite value): anything that
// could fail stays an instruction, fails at run time and hands over to the
// full evaluation, which raises the error where it always did.
struct TProgram {
    std::vector<TInstruction> code;
    int32_t maxDepth = 1;  // values on the stack at most, the bottom Empty included
    // The variable positions the lanes read, distinct, in the order first read:
    // the lanes' variable numbers.
    std::vector<int32_t> laneVariables;
    TDoubleLaneCode doubles;
    TIntegerLaneCode integers;

    bool HasLane() const noexcept { return doubles.usable || integers.usable; }
};

class TFunctions;

// Decodes a compiled queue; the stack depth is checked here once so the
// evaluation loop needs no bounds checks. The declarations tell which calls
// the Double lane can make (a lane holds while they stay as they are).
std::shared_ptr<const TProgram> DecodeProgram(const TExpQueue& queue, const TFunctions& functions);

// Builds the lanes of a decoded program.
void BuildLanes(TProgram& program, const TFunctions& functions);

}  // namespace quillet
