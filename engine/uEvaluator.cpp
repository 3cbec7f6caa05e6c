// The evaluator: decoding the postfix program once per compilation and
// running it with a flat loop over a value stack (the lanes beside it are
// built in uLaneBuilder.cpp and run in uLaneRun.cpp).
#include <algorithm>
#include <new>
#include <cmath>
#include <cstring>
#include <limits>

#include "uFormion.h"
#include "uProgram.h"

namespace quillet {

namespace {

// How the decoder and Run treat one operator. stackEffect is the net change in stack height: 0 for
// a unary operator, -1 for a binary one. The decoder also derives the operand count from it as 1 -
// stackEffect, so a new row must keep both readings true.
struct TOpRow {
    uint8_t code;
    TOpCode op;
    // Makes Run turn a Boolean on top of the stack into a number before the operator executes.
    // Not, And, Or, Xor and the relations leave it false, so they receive the Boolean itself.
    bool booleanTop;
    int8_t stackEffect;
};

// The instruction set: one row per operator code of the queue.
constexpr TOpRow kOpRows[] = {
    {tcNegate, TOpCode::Negate, true, 0},          {tcNot, TOpCode::Not, false, 0},
    {tcPercent, TOpCode::Percent, true, 0},        {tcPower, TOpCode::Power, true, -1},
    {tcMultiply, TOpCode::Multiply, true, -1},     {tcDiv, TOpCode::IntDivide, true, -1},
    {tcDivide, TOpCode::Divide, true, -1},         {tcMod, TOpCode::Modulus, true, -1},
    {tcAnd, TOpCode::And, false, -1},              {tcShr, TOpCode::ShiftRight, true, -1},
    {tcShl, TOpCode::ShiftLeft, true, -1},         {tcPlus, TOpCode::Add, true, -1},
    {tcMinus, TOpCode::Subtract, true, -1},        {tcOr, TOpCode::Or, false, -1},
    {tcXor, TOpCode::Xor, false, -1},              {tcEqual, TOpCode::Equal, false, -1},
    {tcGreaterEqual, TOpCode::GreaterEqual, false, -1}, {tcLessEqual, TOpCode::LessEqual, false, -1},
    {tcNotEqual, TOpCode::NotEqual, false, -1},    {tcGreater, TOpCode::Greater, false, -1},
    {tcLess, TOpCode::Less, false, -1},
};

// A linear scan is enough because it runs only while decoding. nullptr means the code is not an
// operator, and the decoder then emits an Ignore instruction.
const TOpRow* FindRow(uint8_t code) {
    for (const auto& row : kOpRows)
        if (row.code == code) return &row;
    return nullptr;
}

[[noreturn]] void BadProgram() { throw EListError("Invalid compiled program"); }

}  // namespace

// Simulates the stack height while translating, so Run can work without bounds checks. For 2 + 3
// the height goes 1, 2, 3 and back to 2 at the plus, giving a maxDepth of 3. A malformed queue is
// refused here with an EListError, before any instruction runs.
std::shared_ptr<const TProgram> DecodeProgram(const TExpQueue& queue, const TFunctions& functions) {
    auto program = std::make_shared<TProgram>();
    auto& code = program->code;
    code.reserve(static_cast<size_t>(queue.Count()));
    // Height starts at 1 because the bottom Empty slot counts as occupied, which is why the
    // operand checks below use depth - 1.
    int32_t depth = 1, maxDepth = 1;
    auto grow = [&](int32_t effect) {
        depth += effect;
        if (depth < 1) BadProgram();
        if (depth > maxDepth) maxDepth = depth;
    };
    for (int32_t i = 0; i < queue.Count(); ++i) {
        const Variant& item = queue.At(i);
        uint8_t itemCode = ItemCode(item);
        TInstruction ins;
        // Code 0 marks an item that is itself a literal, not a marker or an operator.
        if (itemCode == 0) {
            ins.op = TOpCode::PushConst;
            ins.value = item;
            grow(1);
        } else if (itemCode == tcNumber || itemCode == tcFunction) {
            // A variable or function marker must be followed by an Integer holding its position in
            // the collection. The ++i below consumes that item, so the loop does not decode it as
            // a literal.
            if (i + 1 >= queue.Count() || queue.At(i + 1).VType() != varInteger) BadProgram();
            ins.operand = queue.At(++i).IntegerValue();
            if (itemCode == tcNumber) {
                ins.op = TOpCode::PushVar;
                // Applies to the value already on top when the push begins, not to the variable's
                // own value, which is pushed unchanged.
                ins.booleanTop = true;
                grow(1);
            } else {
                // The count was written just before the marker: fold it in.
                if (code.empty() || code.back().op != TOpCode::PushConst || code.back().value.VType() != varInteger)
                    BadProgram();
                // For a call with two arguments the queue holds both values, the literal 2, then
                // the marker. The height is 4 after the literal and 3 once it is folded away. The
                // check then finds 3 - 1 = 2 arguments, and grow(-1) leaves 2: the bottom Empty
                // and the result.
                ins.op = TOpCode::Call;
                ins.argc = code.back().value.IntegerValue();
                code.pop_back();
                depth -= 1;
                // Every argument is a value of its own above the bottom Empty.
                if (ins.argc < 0 || depth - 1 < ins.argc) BadProgram();
                // With no arguments the effect is +1, since the result takes a new slot.
                grow(1 - ins.argc);
            }
        } else if (const TOpRow* row = FindRow(itemCode)) {
            ins.op = row->op;
            ins.booleanTop = row->booleanTop;
            // Operands are values above the bottom Empty: one, or two for a binary operator.
            if (depth - 1 < 1 - row->stackEffect) BadProgram();
            grow(row->stackEffect);
        } else {
            // An unknown code is kept as an instruction instead of being refused. It moves nothing
            // on the stack, but still turns a Boolean on top into a number.
            ins.op = TOpCode::Ignore;
            ins.booleanTop = true;
        }
        code.push_back(std::move(ins));
    }
    program->maxDepth = maxDepth;
    // Comes last because the lanes are built from the complete instruction list and its depth.
    BuildLanes(*program, functions);
    return program;
}

namespace {

inline void BinaryOp(TVarOp op, Variant& l, const Variant& r) { l = VarBinaryOp(op, l, r); }

// Turns a three-way result (negative, zero, positive) into the answer of one relation. The default
// branch serves GreaterEqual, so a new relation needs a case of its own.
inline bool Relation(TOpCode op, int c) {
    switch (op) {
        case TOpCode::Equal: return c == 0;
        case TOpCode::NotEqual: return c != 0;
        case TOpCode::Less: return c < 0;
        case TOpCode::LessEqual: return c <= 0;
        case TOpCode::Greater: return c > 0;
        default: return c >= 0;
    }
}

// Both tests fail when an operand is NaN, so the result is 0 and the pair counts as equal.
inline int CompareDoubles(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

// The kinds that the numeric fast paths take: by the class-pair rules, an
// Integer with an Integer stays 32-bit, and any pair with a Double is real.
inline bool FastNumber(uint16_t vt) { return vt == varDouble || vt == varInteger; }
// Requires a kind that FastNumber accepts: anything but a Double is read as an Integer. The
// conversion is exact for every 32-bit value.
inline double AsDouble(const Variant& v) {
    return v.VType() == varDouble ? v.DoubleValue() : static_cast<double>(v.IntegerValue());
}

// Leaves the result in l. Two Integers stay Integer while the result fits: 2 + 3 gives Integer 5,
// but 2147483647 + 1 fails TryInt32Op and becomes the Double 2147483648. Other kinds, and results
// that are not finite, go to the general rule with l still unmodified.
template <TVarOp Op>
inline void Arith(Variant& l, const Variant& r) {
    const uint16_t lk = l.VType(), rk = r.VType();
    if (FastNumber(lk) && FastNumber(rk)) {
        if (lk == varInteger && rk == varInteger) {
            int32_t out;
            if (TryInt32Op(Op, l.IntegerValue(), r.IntegerValue(), out)) {
                l.SetIntegerPlain(out);
                return;
            }
            // 32-bit overflow is done again by the real rule.
        }
        double x = AsDouble(l), y = AsDouble(r), v;
        // The last branch is the multiplication, so the template suits Add, Subtract and Multiply
        // only.
        if constexpr (Op == TVarOp::Add) v = x + y;
        else if constexpr (Op == TVarOp::Subtract) v = x - y;
        else v = x * y;
        if (__builtin_expect(std::isfinite(v), 1)) {
            l.SetDoublePlain(v);
            return;
        }
        // Not finite: the general rule tells a fault from an infinity or NaN
        // that an operand carried in.
    }
    BinaryOp(Op, l, r);
}

// The quotient of two fast numbers is a Double even when it is whole: 6 / 3 gives 2.0. For 1 / 0
// the quotient is infinite, so the fast path declines it and the general rule decides first.
inline void Divide(Variant& l, const Variant& r) {
    if (FastNumber(l.VType()) && FastNumber(r.VType())) {
        // Integers divide by the real rule too.
        double x = AsDouble(l), y = AsDouble(r);
        const double q = x / y;
        if (__builtin_expect(std::isfinite(q), 1)) {
            l.SetDoublePlain(q);
            return;
        }
    }
    BinaryOp(TVarOp::Divide, l, r);
    // "/" alone: an infinite quotient is a division by zero.
    if (l.VType() == varDouble && std::isinf(l.DoubleValue())) ThrowMathError(TMathFault::ZeroDivide);
}

// Returns -1, 0 or 1. Two Integers are compared directly, not by subtraction, which could
// overflow; a mixed pair is compared as Doubles.
inline int Compare(const Variant& l, const Variant& r) {
    const uint16_t lk = l.VType(), rk = r.VType();
    if (FastNumber(lk) && FastNumber(rk)) {
        if (lk == varInteger && rk == varInteger) {
            int32_t a = l.IntegerValue(), b = r.IntegerValue();
            return a < b ? -1 : (b < a ? 1 : 0);
        }
        return CompareDoubles(AsDouble(l), AsDouble(r));
    }
    return VarCompare(l, r);
}

int32_t CodeOfFault(TMathFault fault) {
    switch (fault) {
        case TMathFault::IntDivZero: return E_C_DIVBYZERO;
        case TMathFault::ZeroDivide: return E_C_ZERODIVIDE;
        case TMathFault::Overflow: return E_C_OVERFLOW;
        case TMathFault::Underflow: return E_C_UNDERFLOW;
        case TMathFault::InvalidOp: return E_C_INVALIDOP;
        case TMathFault::IntOverflow: return E_C_INTOVERFLOW;
        case TMathFault::RangeError: return E_C_RANGEERROR;
    }
    return E_C_INVALIDOP;
}

}  // namespace

// Executes the decoded program and returns the value left on top. For 2 + 3 * 4 the stack above
// the bottom Empty goes 2, 3, 4, then 2, 12, then 14. Every exit, normal or by exception, must
// clear the used slots and give back the shared stack.
Variant TFormion::Run(const TProgram& program) {
    // The value stack: the engine's own unless an evaluation is already
    // running. Invariant: slots above the top never hold heap payloads, so
    // pushing a number is a plain copy and popping one needs no release.
    const size_t need = static_cast<size_t>(program.maxDepth) + 1;
    std::vector<Variant> local;
    Variant* base;
    // A function handler can start another evaluation while this one is suspended in a call. That
    // inner run takes a local stack, so it neither overwrites these slots nor resizes the pool,
    // which would leave base dangling.
    const bool pooled = !stackBusy_;
    if (pooled) {
        if (stackPool_.size() < need) stackPool_.resize(need);
        base = stackPool_.data();
        stackBusy_ = true;
    } else {
        local.resize(need);
        base = local.data();
    }
    // Clears the full range, not just up to sp, because a failure can come at any height. It has
    // to run before RaiseError, which does not return.
    auto releaseAll = [&] {
        for (size_t i = 0; i < need; ++i) base[i].Clear();
        if (pooled) stackBusy_ = false;
    };

    Variant* sp = base;  // the bottom Empty: the result of a program that leaves nothing
    try {
        for (const TInstruction& ins : program.code) {
            // True becomes -1 and False 0, as Int64, so the arithmetic that follows takes the
            // general rule and not the Integer fast path.
            if (ins.booleanTop && sp->VType() == varBoolean) sp->SetInt64(sp->BooleanValue() ? -1 : 0);
            switch (ins.op) {
                case TOpCode::PushConst: (++sp)->AssignPlain(ins.value); break;
                case TOpCode::PushVar: {
                    TVariable& v = variables_.Variable(ins.operand);
                    // The error leaves through the EExpressionError handler below, so its code and
                    // the variable's name reach the caller unchanged.
                    if (v.IsNull()) RaiseError(E_C_ARGUMENTNOTASSIGNED, -1, v.Name());
                    const Variant& value = v.ValueRef();
                    // A payload on the heap needs a real copy, since the variable keeps its own;
                    // other values can be copied plainly into the empty slot.
                    if (Variant::NeedsHeap(value.VType()))
                        *++sp = value;
                    else
                        (++sp)->AssignPlain(value);
                    break;
                }
                case TOpCode::Call: {
                    // Points at the first argument. With no arguments it is sp + 1: the clearing
                    // loop does nothing and the result lands in a fresh slot.
                    Variant* args = sp - ins.argc + 1;
                    // Kept apart from the stack because the arguments must stay intact until the
                    // function has finished.
                    Variant result;
                    CallFunction(ins.operand, args, ins.argc, result);
                    for (Variant* a = args; a <= sp; ++a) a->Clear();
                    sp = args;
                    *sp = std::move(result);
                    break;
                }
                case TOpCode::Negate:
                    if (sp->VType() == varDouble)
                        sp->SetDoublePlain(-sp->DoubleValue());
                    else
                        *sp = VarNegate(*sp);
                    break;
                case TOpCode::Not: *sp = VarNot(*sp); break;
                case TOpCode::Percent:
                    // 50% becomes 0.5. Kinds other than Double go through the general division.
                    if (sp->VType() == varDouble)
                        sp->SetDoublePlain(sp->DoubleValue() / 100);
                    else
                        *sp = VarBinaryOp(TVarOp::Divide, *sp, Variant::Byte(100));
                    break;
                case TOpCode::Power: {
                    // Both operands are converted before either slot changes: the base lies below
                    // the exponent, so 2 ^ 10 has 2 in sp[-1].
                    double b = VarToDouble(sp[-1]), e = VarToDouble(sp[0]);
                    sp->Clear();
                    --sp;
                    sp->SetDouble(Power(b, e));
                    break;
                }
                // The binary operators write their result over the left operand, then pop the
                // right one. sp-- yields the old top, so Clear empties the slot just vacated and
                // keeps the invariant on slots above the top.
                case TOpCode::Add: Arith<TVarOp::Add>(sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::Subtract: Arith<TVarOp::Subtract>(sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::Multiply: Arith<TVarOp::Multiply>(sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::Divide: Divide(sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::IntDivide: BinaryOp(TVarOp::IntDivide, sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::Modulus: BinaryOp(TVarOp::Modulus, sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::ShiftLeft: BinaryOp(TVarOp::ShiftLeft, sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::ShiftRight: BinaryOp(TVarOp::ShiftRight, sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::And: BinaryOp(TVarOp::And, sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::Or: BinaryOp(TVarOp::Or, sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::Xor: BinaryOp(TVarOp::Xor, sp[-1], sp[0]); (sp--)->Clear(); break;
                case TOpCode::Equal:
                case TOpCode::GreaterEqual:
                case TOpCode::LessEqual:
                case TOpCode::NotEqual:
                case TOpCode::Greater:
                case TOpCode::Less:
                    sp[-1].SetBoolean(Relation(ins.op, Compare(sp[-1], sp[0])));
                    (sp--)->Clear();
                    break;
                case TOpCode::Ignore: break;
            }
        }
    } catch (const EExpressionError&) {
        releaseAll();
        throw;
    } catch (const EMathError& e) {
        // The order of the handlers matters: EMathError and bad_alloc both derive from
        // std::exception, so the general handler has to follow them or their own codes would be
        // lost.
        releaseAll();
        RaiseError(CodeOfFault(e.Fault()), -1, "");
    } catch (const std::bad_alloc&) {
        releaseAll();
        RaiseError(E_R_SYSTEMERROR, -1, "Out of memory");
    } catch (const std::exception& e) {
        std::string message = e.what();
        releaseAll();
        RaiseError(E_R_SYSTEMERROR, -1, message);
    }
    // Only the top value is the result. Whatever lies beneath it, the bottom Empty included, is
    // cleared before the stack is marked free.
    Variant result = std::move(*sp);
    for (Variant* p = base; p < sp; ++p) p->Clear();
    if (pooled) stackBusy_ = false;
    return result;
}

// Works on the caller's stack slots directly, so the arguments may be changed in place. An id of 0
// or more selects a built-in, a negative one the client's custom handler.
void TFormion::CallFunction(int32_t position, Variant* args, int32_t count, Variant& result) {
    const TFunction& declaration = functions_.At(position);
    const int32_t id = declaration.FunctionID();
    // With 64-bit integers disabled, functions receive such arguments as Doubles; magnitudes above
    // 2^53 may be rounded.
    if (!enableInt64_) {
        for (int32_t i = 0; i < count; ++i)
            if (args[i].VType() == varInt64) args[i].SetDouble(static_cast<double>(args[i].Int64Value()));
    }
    result.Clear();
    if (id >= 0 && !onPredefiendFunction_) {
        // No client code runs here, so the declaration outlives the call.
        try {
            ComputeBuildIn(id, args, count, result);
        } catch (...) {
            // Whatever the built-in threw, the caller sees one code with the function's name, at
            // position 0.
            RaiseError(E_C_FUNCTIONERROR, 0, declaration.Name());
        }
        return;
    }
    // Handlers may rename or delete the declaration or replace the handler:
    // keep copies of what is used after they return.
    const std::string name = declaration.Name();
    const int32_t index = declaration.Index();
    // Tells a result the handler left untouched from a Null it set on purpose, which counts as an
    // answer.
    auto unset = [](const Variant& v) { return v.IsUnassigned() && !v.IsNullValue(); };
    try {
        const Variant array(TVariantArray(args, args + count));
        if (id >= 0) {
            TOnSystemFunction hook = onPredefiendFunction_;
            hook(id, name, array, result);
            // A hook that sets no result declines the call, and the built-in then computes it from
            // the original arguments.
            if (unset(result)) {
                result.Clear();
                ComputeBuildIn(id, args, count, result);
            }
        } else {
            if (!onCustomFunction_) RaiseError(E_S_FUNCTIONNOTDEFINED, -1, name);
            TOnCustomFunction handler = onCustomFunction_;
            handler(index, name, array, result);
            if (unset(result)) RaiseError(E_C_FUNCTIONNOTIMPLEMENTED, -1, name);
        }
    } catch (...) {
        // Also catches the two errors raised in the custom branch above, so they too leave as
        // E_C_FUNCTIONERROR.
        RaiseError(E_C_FUNCTIONERROR, 0, name);
    }
}

}  // namespace quillet
