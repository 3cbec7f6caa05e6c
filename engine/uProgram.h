// The compiled program decoded for the evaluation loop: a flat array of
// instructions with their operands inline, and the deepest stack it needs;
// beside it the fast lanes, the same program over plain numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "uBuildInTable.h"
#include "uMachineCode.h"
#include "uValues.h"

namespace quillet {

class TVariable;
class TVariables;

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

// The fast lanes run the program over plain numbers where the value rules
// give exactly what plain arithmetic gives, and have no side effects, so any
// surprise (a fault, an overflow, a non-finite value, a changed declaration)
// simply hands over to the full evaluation, which then reports exactly what
// it must. Two lanes: the Double lane, usable when every variable the program
// reads holds a Double, and the Integer lane, when every one holds an
// Integer (32-bit results; an overflow, which falls back to a Double, and
// the faults of DIV and MOD are the full evaluation's).
//
// Both are in accumulator form: the value being computed stays in a machine
// register from one instruction to the next, and each instruction names its
// other operand by address (a variable's own value, read in place, a
// constant, or a temporary holding a value set aside). A chain of operations
// thus never waits on memory. Constant parts are computed once when a lane is
// built, but only where that succeeds (and, in the Double lane, gives a
// finite value): anything that could fail stays an instruction, fails at run
// time and hands over to the full evaluation, which raises the error where it
// always did.
//
// An instruction's dispatch index is 3 * op plus its variant: 0 plain, 1 the
// value is checked for being finite (Double lane), 2 the last one: the
// value is the result.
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

// The Integer lane's operations: each binary one in the three forms of the
// Double lane (MA of a commutative operation is its AM).
enum class TIntegerOp : uint8_t {
    AddMM, AddAM, AddMA, SubMM, SubAM, SubMA, MulMM, MulAM, MulMA, DivMM, DivAM, DivMA, ModMM, ModAM, ModMA,
    ShlMM, ShlAM, ShlMA, ShrMM, ShrAM, ShrMA, AndMM, AndAM, AndMA, OrMM, OrAM, OrMA, XorMM, XorAM, XorMA,
    Negate,  // acc := -acc, the most negative value unchanged
    Not,     // acc := NOT acc
    Load, Spill, Move, End, EndM,  // as in the Double lane
};

enum class TFastVariant : uint8_t { Plain, Checked, Last };

constexpr uint8_t FastDispatch(uint8_t op, TFastVariant variant) {
    return static_cast<uint8_t>(3 * op + static_cast<uint8_t>(variant));
}

// Which lane variable an operand is, before the lane is bound to an engine's variables.
struct TFastRef {
    static constexpr int32_t kNone = -1;
    int32_t variable = kNone;  // the lane's variable number, patched at binding
};

// Which variables an instruction's x and y are, kept beside the code so an
// instruction fills no more than a cache line.
struct TFastOperands {
    TFastRef x, y;
};

struct TFastInstruction {
    TFastOp op = TFastOp::End;
    uint8_t dispatch = 0;  // the run's jump table index (see FastDispatch)
    // A value that only feeds operations which keep a non-finite value
    // non-finite (sums, products, a dividend, a sign) is checked where that
    // chain ends instead; divisors, powers, call arguments and the result
    // are checked where they are made.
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

struct TIntegerInstruction {
    uint8_t dispatch = 0;
    const int32_t* x = nullptr;
    const int32_t* y = nullptr;
    int32_t* t = nullptr;
};

constexpr int32_t kFastMaxDepth = 64;
constexpr int32_t kFastMaxVariables = 32;
constexpr int32_t kFastMaxArguments = 8;
constexpr int32_t kFastMaxRegisters = 4096;

// A lane's code, its operands' variables and its register file (constants,
// temporaries and kept values). A run writes the temporaries; no run can
// start inside another (no client code runs).
template <class Instruction, class Value>
struct TLaneCode {
    TLaneCode() = default;
    TLaneCode(const TLaneCode&) = delete;  // its code points into its own registers
    TLaneCode& operator=(const TLaneCode&) = delete;

    bool usable = false;
    int32_t constants = 0, temporaries = 0;  // the first runs of the register file
    mutable std::vector<Instruction> code;  // patched with the variables' addresses at binding
    std::vector<TFastOperands> operands;    // one per instruction
    mutable std::vector<Value> registers;
};

// A Double lane's code is translated to machine code once it has run this
// many times under one binding: a program evaluated once or twice is not
// worth it.
constexpr int32_t kMachineCodeAfterRuns = 16;

struct TFastLane : TLaneCode<TFastInstruction, double> {
    bool lone = false;   // the code is one EndM
    bool plain = false;  // no calls, powers (but squares) or kept values
    // The code translated (a memoized lane's `stores`), for the binding it was made for.
    mutable TMachineCode machine;
    mutable int32_t untilMachine = kMachineCodeAfterRuns;
    bool hasCalls = false;
    // Calls and powers that read only some of the variables keep their last
    // value and are skipped while those variables keep theirs (every such
    // part is pure: the same inputs give the same bits). The values are
    // known good only after a run that completed. `stores` is the same code
    // without the skips, for runs where every variable changed: nothing
    // could be skipped, and the kept values are still stored.
    bool memoized = false;
    mutable std::vector<TFastInstruction> stores;
    std::vector<TFastOperands> storesOperands;
    mutable std::vector<uint64_t> seen;  // the variables' bits at the last run
    mutable bool memoReady = false;
    // The declarations the calls were resolved against: valid while unchanged.
    uint64_t functionsGeneration = 0;
};

using TIntegerLane = TLaneCode<TIntegerInstruction, int32_t>;

// How an evaluation runs: the lane the variables' kinds allow, and what that
// lane must check each time.
enum class TLaneRun : uint8_t {
    Full,     // no lane: the full evaluation
    Lone,     // the Double lane is a lone value, read where it lies
    Plain,    // the Double lane without calls, powers or kept values: nothing to check, nothing to fail
    Machine,  // the same, translated to machine code
    Guarded,  // the Double lane with those (calls are checked against hooks and declarations;
              // machine code, where there is some, runs where nothing can be skipped)
    Integer,  // the Integer lane
};

// The lanes' variables and the run the variables' kinds allow. The binding is
// found again only after the variables' membership changed (lookups by
// position resolve the same way until then), and the run is chosen again only
// after a kind changed.
struct TLaneBinding {
    std::vector<int32_t> variables;  // distinct variable positions read, in the order first read
    mutable std::vector<const TVariable*> bound;  // the resolutions: their own state is what is read
    mutable uint64_t boundGeneration = 0;
    mutable uint64_t checkedKinds = 0;
    mutable TLaneRun run = TLaneRun::Full;
};

struct TProgram {
    std::vector<TInstruction> code;
    int32_t maxDepth = 1;  // values on the stack at most, the bottom Empty included
    TLaneBinding binding;
    TFastLane fast;
    TIntegerLane integer;

    bool HasLane() const noexcept { return fast.usable || integer.usable; }
};

class TFunctions;

// The Double lane's power: as the "^" operator gives it, and a NaN where that
// fails (the lane then hands over); it never throws, so machine code may call it.
double FastPower(double base, double exponent) noexcept;

// Decodes a compiled queue; the stack depth is checked here once so the
// evaluation loop needs no bounds checks. The declarations tell which calls
// the fast lane can make (checked again at every call).
std::shared_ptr<const TProgram> DecodeProgram(const TExpQueue& queue, TFunctions& functions);

// Builds the fast lanes of a decoded program.
void BuildFastLanes(TProgram& program, TFunctions& functions);

// Binds the lanes to the variables and chooses the lane their kinds allow.
void ChooseLane(const TProgram& program, TVariables& variables);

}  // namespace quillet
