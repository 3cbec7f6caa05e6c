// The lanes' instruction sets: the same program over plain numbers, where
// the value rules give exactly what plain arithmetic gives. Every operation
// is one row of a definition list; the enum, the rows the builder, the runs
// and the machine-code translation read, and the runs' jump tables are all
// made from it, so they cannot drift apart.
//
// Two lanes: the Double lane, usable when every variable the program reads
// holds a Double, and the Integer lane, when every one holds an Integer
// (32-bit results). Both are in accumulator form: the value being computed
// stays in a machine register from one instruction to the next, and each
// instruction names its other operand by address (a variable's own value,
// read in place, a constant, or a temporary holding a value set aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uBuildInTable.h"
#include "uValues.h"

namespace quillet {

// Where an operation finds its operands: both in memory (MM), the left in
// the accumulator and the right in memory (AM) or the other way round (MA),
// one operand in the accumulator (A) or in memory (M), or none of these.
enum class TLaneForm : uint8_t { None, MM, AM, MA, A, M };

// An operation's entries: a Value operation has an unchecked, a checked and
// a last entry (see TLaneVariant); a Step has one, reached by all three.
enum class TLaneShape : uint8_t { Value, Step };

// The Double lane. Columns: the operation, its base operation, its form, the
// SSE2 opcode of a binary operation (the byte after F2 0F; 0: none), its
// shape, and whether it calls out (the lane's power or a built-in).
// Sums and products are commutative bit for bit: they have no MA form.
#define QUILLET_DOUBLE_OPS(X)                                                                     \
    X(AddMM, Add, MM, 0x58, Value, false)     /* acc := x + y */                                  \
    X(AddAM, Add, AM, 0x58, Value, false)     /* acc := acc + x */                                \
    X(SubMM, Sub, MM, 0x5C, Value, false)     /* acc := x - y */                                  \
    X(SubAM, Sub, AM, 0x5C, Value, false)     /* acc := acc - x */                                \
    X(SubMA, Sub, MA, 0x5C, Value, false)     /* acc := x - acc */                                \
    X(MulMM, Mul, MM, 0x59, Value, false)     /* acc := x * y */                                  \
    X(MulAM, Mul, AM, 0x59, Value, false)     /* acc := acc * x */                                \
    X(DivMM, Div, MM, 0x5E, Value, false)     /* acc := x / y */                                  \
    X(DivAM, Div, AM, 0x5E, Value, false)     /* acc := acc / x */                                \
    X(DivMA, Div, MA, 0x5E, Value, false)     /* acc := x / acc */                                \
    X(PowMM, Pow, MM, 0, Value, true)         /* acc := x ^ y */                                  \
    X(PowAM, Pow, AM, 0, Value, true)         /* acc := acc ^ x */                                \
    X(PowMA, Pow, MA, 0, Value, true)         /* acc := x ^ acc */                                \
    X(Square, Square, A, 0, Value, false)     /* acc := acc ^ 2, one extended product */          \
    X(Negate, Negate, A, 0, Value, false)     /* acc := -acc */                                   \
    X(Percent, Percent, A, 0, Value, false)   /* acc := acc / 100 */                              \
    X(Load, Load, M, 0, Value, false)         /* acc := x */                                      \
    X(Spill, Spill, A, 0, Step, false)        /* t := acc */                                      \
    X(Move, Move, M, 0, Step, false)          /* t := x */                                        \
    X(CallA, Call, A, 0, Value, true)         /* t := acc; acc := built-in(t[0]) */               \
    X(CallM, Call, M, 0, Value, true)         /* acc := built-in(x[0] .. x[argc - 1]) */          \
    X(UnaryA, Unary, A, 0, Value, true)       /* acc := unary(acc) */                             \
    X(UnaryM, Unary, M, 0, Value, true)       /* acc := unary(x) */                               \
    X(Skip, Skip, None, 0, Step, false)       /* no variable in mask changed: acc := x, jump */   \
    X(End, End, A, 0, Step, false)            /* the result is acc */                             \
    X(EndM, End, M, 0, Step, false)           /* the result is x */

// The Integer lane: the binary operations whose Integer rule gives an
// Integer (the rule column, see TryInt32Op), and the unary ones.
#define QUILLET_INTEGER_BINARY(X, name, rule)                                                     \
    X(name##MM, name, MM, rule, Value) X(name##AM, name, AM, rule, Value) X(name##MA, name, MA, rule, Value)
#define QUILLET_INTEGER_OPS(X)                                                                    \
    QUILLET_INTEGER_BINARY(X, Add, Add)                                                           \
    QUILLET_INTEGER_BINARY(X, Sub, Subtract)                                                      \
    QUILLET_INTEGER_BINARY(X, Mul, Multiply)                                                      \
    QUILLET_INTEGER_BINARY(X, Div, IntDivide)                                                     \
    QUILLET_INTEGER_BINARY(X, Mod, Modulus)                                                       \
    QUILLET_INTEGER_BINARY(X, Shl, ShiftLeft)                                                     \
    QUILLET_INTEGER_BINARY(X, Shr, ShiftRight)                                                    \
    QUILLET_INTEGER_BINARY(X, And, And)                                                           \
    QUILLET_INTEGER_BINARY(X, Or, Or)                                                             \
    QUILLET_INTEGER_BINARY(X, Xor, Xor)                                                           \
    X(Negate, Negate, A, Add, Value) /* acc := -acc, the most negative value unchanged */         \
    X(Not, Not, A, Add, Value)       /* acc := NOT acc */                                         \
    X(Load, Load, M, Add, Value)     /* acc := x */                                               \
    X(Spill, Spill, A, Add, Step)    /* t := acc */                                               \
    X(Move, Move, M, Add, Step)      /* t := x */                                                 \
    X(End, End, A, Add, Step)        /* the result is acc */                                      \
    X(EndM, End, M, Add, Step)       /* the result is x */

enum class TDoubleBase : uint8_t { Add, Sub, Mul, Div, Pow, Square, Negate, Percent, Load, Spill, Move, Call, Unary, Skip, End };
enum class TIntegerBase : uint8_t { Add, Sub, Mul, Div, Mod, Shl, Shr, And, Or, Xor, Negate, Not, Load, Spill, Move, End };

#define QUILLET_ENUM_ENTRY(name, ...) name,
enum class TDoubleOp : uint8_t { QUILLET_DOUBLE_OPS(QUILLET_ENUM_ENTRY) };
enum class TIntegerOp : uint8_t { QUILLET_INTEGER_OPS(QUILLET_ENUM_ENTRY) };
#undef QUILLET_ENUM_ENTRY

struct TDoubleOpRow {
    TDoubleOp op;
    const char* name;
    TDoubleBase base;
    TLaneForm form;
    uint8_t sse;
    TLaneShape shape;
    bool calls;
};

struct TIntegerOpRow {
    TIntegerOp op;
    const char* name;
    TIntegerBase base;
    TLaneForm form;
    TVarOp rule;
    TLaneShape shape;
};

#define QUILLET_DOUBLE_ROW(name, base, form, sse, shape, calls) \
    {TDoubleOp::name, #name, TDoubleBase::base, TLaneForm::form, sse, TLaneShape::shape, calls},
inline constexpr TDoubleOpRow kDoubleOps[] = {QUILLET_DOUBLE_OPS(QUILLET_DOUBLE_ROW)};
#undef QUILLET_DOUBLE_ROW
#define QUILLET_INTEGER_ROW(name, base, form, rule, shape) \
    {TIntegerOp::name, #name, TIntegerBase::base, TLaneForm::form, TVarOp::rule, TLaneShape::shape},
inline constexpr TIntegerOpRow kIntegerOps[] = {QUILLET_INTEGER_OPS(QUILLET_INTEGER_ROW)};
#undef QUILLET_INTEGER_ROW

constexpr const TDoubleOpRow& RowOf(TDoubleOp op) { return kDoubleOps[static_cast<size_t>(op)]; }
constexpr const TIntegerOpRow& RowOf(TIntegerOp op) { return kIntegerOps[static_cast<size_t>(op)]; }

// The operation of a base in a form; a commutative one's MA form is its AM.
constexpr TDoubleOp DoubleOpOf(TDoubleBase base, TLaneForm form) {
    if (form == TLaneForm::MA && (base == TDoubleBase::Add || base == TDoubleBase::Mul)) form = TLaneForm::AM;
    for (const TDoubleOpRow& row : kDoubleOps)
        if (row.base == base && row.form == form) return row.op;
    return TDoubleOp::End;
}
constexpr TIntegerOp IntegerOpOf(TIntegerBase base, TLaneForm form) {
    for (const TIntegerOpRow& row : kIntegerOps)
        if (row.base == base && row.form == form) return row.op;
    return TIntegerOp::End;
}

constexpr bool RowsInOrder() {
    for (size_t i = 0; i < std::size(kDoubleOps); ++i)
        if (static_cast<size_t>(kDoubleOps[i].op) != i) return false;
    for (size_t i = 0; i < std::size(kIntegerOps); ++i)
        if (static_cast<size_t>(kIntegerOps[i].op) != i) return false;
    return true;
}
static_assert(RowsInOrder());
static_assert(DoubleOpOf(TDoubleBase::Mul, TLaneForm::MA) == TDoubleOp::MulAM);
static_assert(IntegerOpOf(TIntegerBase::Xor, TLaneForm::MA) == TIntegerOp::XorMA);

// Each entry of a Value operation: 0 plain, 1 the value is checked for
// being finite (Double lane), 2 the last one: the value is the result.
enum class TLaneVariant : uint8_t { Plain, Checked, Last };

// An instruction's index in its run's jump table.
constexpr uint8_t LaneDispatch(uint8_t op, TLaneVariant variant) {
    return static_cast<uint8_t>(3 * op + static_cast<uint8_t>(variant));
}

// A lane's limits: beyond them the program has no lane.
constexpr int32_t kLaneMaxDepth = 64;
constexpr int32_t kLaneMaxVariables = 32;
constexpr int32_t kLaneMaxArguments = 8;
constexpr int32_t kLaneMaxRegisters = 4096;

// An operand as the builder leaves it: which variable, constant, temporary
// or kept value, given an address only when the lane is bound to an
// engine's variables (see TLaneState).
struct TLaneRef {
    enum TKind : uint8_t { None, Variable, Constant, Temporary, Kept } kind = None;
    int32_t number = 0;
};

// One instruction as built.
struct TLaneStep {
    uint8_t op = 0;  // a TDoubleOp or TIntegerOp
    TLaneVariant variant = TLaneVariant::Plain;
    TLaneRef x, y, t;
    bool result = false;  // computes the program's result
    uint32_t mask = 0;    // Skip: the lane's variables the skipped part reads
    int32_t jump = 0;     // Skip: instructions ahead
    int32_t argc = 0;     // calls: the argument count
    int32_t function = 0; // calls: the built-in's FunctionID
    TBuildInDirect direct = nullptr;  // calls: the row's double form, if it has one
    TBuildInUnary unary = nullptr;    // UnaryA, UnaryM
};

// A lane as built from a program: read-only from then on. Its register file
// (laid out at binding) holds the constants, then the temporaries, then the
// kept values.
template <class Value>
struct TLaneCode {
    bool usable = false;
    std::vector<TLaneStep> code;
    std::vector<Value> constants;
    int32_t temporaries = 0;
    int32_t kept = 0;
};

struct TDoubleLaneCode : TLaneCode<double> {
    bool lone = false;      // the code is one EndM
    bool plain = false;     // no calls, powers (but squares) or kept values: nothing to check, nothing to fail
    bool hasCalls = false;  // calls built-ins, which depend on the declarations and the hook
    // Calls and powers that read only some of the variables keep their last
    // value and are skipped while those variables keep theirs (every such
    // part is pure: the same inputs give the same bits). `straight` is the
    // same code without the skips (empty where there are none), for runs
    // where every variable changed: nothing could be skipped, and the kept
    // values are still stored.
    bool keeps = false;
    std::vector<TLaneStep> straight;
    // The declarations the calls were resolved against: the lane holds while unchanged.
    uint64_t functionsGeneration = 0;
};

using TIntegerLaneCode = TLaneCode<int32_t>;

// The instructions the runs execute: a lane's code with its operands'
// addresses, made at binding.
struct TDoubleInstruction {
    TDoubleOp op = TDoubleOp::End;
    uint8_t dispatch = 0;  // the run's jump table index (see LaneDispatch)
    int32_t argc = 0;
    int32_t function = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    double* t = nullptr;
    TBuildInDirect direct = nullptr;
    TBuildInUnary unary = nullptr;
    uint32_t mask = 0;
    int32_t jump = 0;
};

struct TIntegerInstruction {
    uint8_t dispatch = 0;
    const int32_t* x = nullptr;
    const int32_t* y = nullptr;
    int32_t* t = nullptr;
};

// The Double lane's power: as the "^" operator gives it, and a NaN where that
// fails (the lane then hands over); it never throws, so machine code may call it.
double LanePower(double base, double exponent) noexcept;

}  // namespace quillet
