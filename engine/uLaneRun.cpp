// The lane state (uLaneState.h) at run time: binding a program's lanes to the
// variables, choosing the run, translating to machine code; and the lanes'
// runs themselves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "uBuildIns.h"
#include "uFunctions.h"
#include "uLaneRun.h"
#include "uResult.h"
#include "uVariables.h"

namespace quillet {

double LanePower(double base, double exponent) noexcept {
    // The common case, as Power takes it without its long double checks: a
    // positive finite base and a finite exponent that is no integer go to
    // the double routine (PowerByLogarithm, on every platform), and a value
    // that is not finite is what Power throws for.
    // (A finite Double of magnitude 2^52 or more is an integer; below, the
    // truncating conversion tells, without a call for the truncation.)
    if (base > 0 && std::isfinite(base) && std::isfinite(exponent) && std::fabs(exponent) < 0x1p52 &&
        static_cast<double>(static_cast<int64_t>(exponent)) != exponent) {
        const double value = std::pow(base, exponent);
        return std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
    }
    try {
        return Power(base, exponent);
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

double ComputeDoubleBuildIn(int32_t id, const double* args, int32_t count) {
    // Doubles own nothing on the heap: no destructors needed.
    alignas(Variant) unsigned char storage[kLaneMaxArguments * sizeof(Variant)];
    Variant* values = reinterpret_cast<Variant*>(storage);
    for (int32_t i = 0; i < count; ++i) new (&values[i]) Variant(args[i]);
    Variant result;
    ComputeBuildIn(id, values, count, result);
    if (result.VType() != varDouble) ThrowInvalidVariantOp();  // not what the Double lane can hold
    return result.DoubleValue();
}

TLaneState::TLaneState(TVariables& variables, const TFunctions& functions, TResult& result, TFallback fallback,
                       void* engine) noexcept
    : variables_(variables), functions_(functions), result_(result), fallback_(fallback), engine_(engine) {}

TLaneState::~TLaneState() = default;

void TLaneState::Attach(const TProgram* program) noexcept {
    program_ = program;
    bound_.reset();  // made for the program before, and its machine code with it
    Forget();
}

void TLaneState::SetMachineCodeAfterRuns(int32_t runs) noexcept {
    machineCodeAfterRuns_ = runs < 0 ? 0 : runs;
    if (bound_ && !bound_->machine.Ready()) bound_->untilMachine = Threshold();
}

int32_t TLaneState::Threshold() const noexcept {
    return machineCodeAfterRuns_ > 0 ? machineCodeAfterRuns_
                                     : quillet::MachineCodeAfterRuns(program_->doubles.code.size());
}

TLaneRun TLaneState::Chosen() noexcept {
    if (run_ == TLaneRun::Unchosen) Choose();
    return run_;
}

namespace {

// The register file of a bound lane: the constants, the temporaries, the
// kept values, then two for machine code's own use.
template <class Value>
void LayOutRegisters(const TLaneCode<Value>& lane, std::vector<Value>& registers) {
    registers.assign(lane.constants.size() + static_cast<size_t>(lane.temporaries + lane.kept) + 2, Value{});
    std::copy(lane.constants.begin(), lane.constants.end(), registers.begin());
}

// Where an operand lies: in the register file, or a variable's own value.
template <class Value, class VariableSlot>
Value* Place(const TLaneRef& ref, const TLaneCode<Value>& lane, std::vector<Value>& registers, VariableSlot variable) {
    const auto constants = static_cast<int32_t>(lane.constants.size());
    switch (ref.kind) {
        case TLaneRef::Variable: return const_cast<Value*>(variable(ref.number));
        case TLaneRef::Constant: return registers.data() + ref.number;
        case TLaneRef::Temporary: return registers.data() + constants + ref.number;
        case TLaneRef::Kept: return registers.data() + constants + lane.temporaries + ref.number;
        default: return nullptr;
    }
}

template <class Instruction, class Value, class VariableSlot, class Fill>
void LayOutCode(const std::vector<TLaneStep>& steps, const TLaneCode<Value>& lane, std::vector<Value>& registers,
                VariableSlot variable, std::vector<Instruction>& out, Fill fill) {
    out.clear();
    out.reserve(steps.size());
    for (const TLaneStep& step : steps) {
        Instruction& ins = out.emplace_back();
        ins.dispatch = LaneDispatch(step.op, step.variant);
        ins.x = Place(step.x, lane, registers, variable);
        ins.y = Place(step.y, lane, registers, variable);
        ins.t = Place(step.t, lane, registers, variable);
        fill(ins, step);
    }
}

// Whether plain Double code run over the values of the lane variables in
// `integers` (converted to Doubles) gives the value the full evaluation
// gives, and a Double. The value rules add, subtract and multiply two
// Integers as Integers, and where the result does not fit 32 bits do it again
// as Doubles: either way the Double operation on the same values gives the
// same number. A quotient is a Double anyway, and so is anything done with a
// Double. What stands in the way is anything else an Integer meets (a
// negation wraps the most negative one; a square or a percentage follows
// rules of its own), a 64-bit Integer meeting an Integer (its operations wrap
// instead), and a result that may be an Integer. The lane keeps no literal's
// kind: a whole-number constant counts as a possible Integer, one past 32
// bits as a possible 64-bit Integer.
bool ExactOverIntegers(const TDoubleLaneCode& lane, uint64_t integers) {
    enum TKind : uint8_t { Double, Integer, Wide };
    std::vector<TKind> temporaries(static_cast<size_t>(lane.temporaries), Double);
    auto kind = [&](const TLaneRef& ref) {
        switch (ref.kind) {
            case TLaneRef::Variable: return (integers >> ref.number) & 1 ? Integer : Double;
            case TLaneRef::Constant: {
                const double c = lane.constants[static_cast<size_t>(ref.number)];
                if (c != std::trunc(c)) return Double;
                return c >= -2147483648.0 && c <= 2147483647.0 ? Integer : Wide;
            }
            case TLaneRef::Temporary: return temporaries[static_cast<size_t>(ref.number)];
            default: return Wide;  // nothing else is expected in plain code
        }
    };
    TKind acc = Double;
    for (const TLaneStep& step : lane.code) {
        const TDoubleOpRow& row = RowOf(static_cast<TDoubleOp>(step.op));
        TKind left = Double, right = Double;
        switch (row.form) {
            case TLaneForm::MM: left = kind(step.x), right = kind(step.y); break;
            case TLaneForm::AM: left = acc, right = kind(step.x); break;
            case TLaneForm::MA: left = kind(step.x), right = acc; break;
            case TLaneForm::A: left = acc; break;
            case TLaneForm::M: left = kind(step.x); break;
            case TLaneForm::None: return false;
        }
        switch (row.base) {
            case TDoubleBase::Add:
            case TDoubleBase::Sub:
            case TDoubleBase::Mul:
            case TDoubleBase::Div:
                if ((left == Wide && right != Double) || (right == Wide && left != Double)) return false;
                acc = row.base != TDoubleBase::Div && left == Integer && right == Integer ? Integer : Double;
                break;
            case TDoubleBase::Load: acc = left; break;
            case TDoubleBase::Spill:
            case TDoubleBase::Move: temporaries[static_cast<size_t>(step.t.number)] = left; break;
            case TDoubleBase::End: return left == Double;
            default:
                if (left != Double || right != Double) return false;
                acc = Double;
        }
    }
    return acc == Double;  // the code ends with its result in the accumulator
}

}  // namespace

// Points the lanes' code at the variables' values and lays out their
// register files, once for each membership of the variables (lookups by
// position resolve the same way until it changes). A lane whose variables
// are not all there is not bound.
bool TLaneState::Bind(uint64_t converting) {
    const uint64_t membership = variables_.MembershipGeneration();
    if (!bound_) bound_ = std::make_unique<TBoundLanes>();
    TBoundLanes& b = *bound_;
    if (b.membership == membership && b.integerVariables == converting) return b.complete;
    b.membership = membership;
    b.integerVariables = converting;
    b.complete = false;
    b.machine.Drop();  // made for the old addresses
    b.rowLoops.clear();
    b.rowLoopsFailed = false;
    b.untilMachine = Threshold();
    b.variables.clear();
    for (int32_t position : program_->laneVariables) {
        if (position >= variables_.Count()) return false;
        b.variables.push_back(&variables_.Variable(position));
    }
    b.converted.assign(b.variables.size(), 0.0);
    b.conversions.clear();
    for (size_t n = 0; n < b.variables.size(); ++n)
        if ((converting >> n) & 1) b.conversions.push_back({b.variables[n]->IntegerSlot(), &b.converted[n]});
    b.exactOverIntegers = converting != 0 && ExactOverIntegers(program_->doubles, converting);
    auto doubles = [&](int32_t n) -> const double* {
        const auto at = static_cast<size_t>(n);
        return (converting >> at) & 1 ? &b.converted[at] : b.variables[at]->DoubleSlot();
    };
    auto integers = [&](int32_t n) { return b.variables[static_cast<size_t>(n)]->IntegerSlot(); };
    const TDoubleLaneCode& lane = program_->doubles;
    if (lane.usable) {
        auto fill = [](TDoubleInstruction& ins, const TLaneStep& step) {
            ins.op = static_cast<TDoubleOp>(step.op);
            ins.argc = step.argc;
            ins.function = step.function;
            ins.direct = step.direct;
            ins.unary = step.unary;
            ins.mask = step.mask;
            ins.jump = step.jump;
        };
        LayOutRegisters(lane, b.doubleRegisters);
        LayOutCode(lane.code, lane, b.doubleRegisters, doubles, b.doubles, fill);
        LayOutCode(lane.straight, lane, b.doubleRegisters, doubles, b.straight, fill);
        b.seen.assign(b.variables.size(), 0);
    }
    const TIntegerLaneCode& integer = program_->integers;
    if (integer.usable) {
        LayOutRegisters(integer, b.integerRegisters);
        LayOutCode(integer.code, integer, b.integerRegisters, integers, b.integers,
                   [](TIntegerInstruction&, const TLaneStep&) {});
    }
    b.complete = true;
    return true;
}

// The one place that chooses: the lane the variables' kinds allow, and the
// run that lane takes.
void TLaneState::Choose() noexcept {
    run_ = TLaneRun::Full;
    refresh_ = nullptr;
    if (!enabled_ || !program_ || !program_->HasLane()) return;
    auto bind = [&](uint64_t integers) {
        try {
            return Bind(integers);
        } catch (...) {
            bound_.reset();  // out of memory: the full evaluation serves
            return false;
        }
    };
    if (!bind(bound_ ? bound_->integerVariables : 0)) return;  // the variables, as they were bound last
    TBoundLanes& b = *bound_;
    b.keptReady = false;
    // Which variables hold Integers, by lane position; any other kind than
    // Double or Integer leaves it to the full evaluation.
    uint64_t integers = 0;
    for (size_t n = 0; n < b.variables.size(); ++n) {
        if (b.variables[n]->HoldsInteger())
            integers |= uint64_t{1} << n;
        else if (!b.variables[n]->HoldsDouble())
            return;
    }
    const uint64_t all = b.variables.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << b.variables.size()) - 1;
    const TDoubleLaneCode& doubles = program_->doubles;
    if (integers != 0 && (integers != all || !program_->integers.usable)) {
        // Integers, with Doubles or where the Integer lane cannot go: plain
        // Double code over the Integers' values, where that gives what the
        // full evaluation gives (the binding for it converts them).
        if (!doubles.usable || !doubles.plain || !bind(integers) || !bound_->exactOverIntegers) return;
        run_ = bound_->machine.Ready() ? TLaneRun::MixedMachine : TLaneRun::MixedPlain;
        return;  // machine code's refresh would read the Integers unconverted
    }
    if (b.integerVariables != 0 && !bind(0)) return;
    if (doubles.usable && integers == 0) {
        // A hook sees every call; changed declarations may no longer be these built-ins.
        if (doubles.hasCalls && (hooked_ || functions_.Generation() != doubles.functionsGeneration)) return;
        // Machine code is the whole run only for plain code: code with calls
        // or kept parts runs guarded, which notes which variables changed.
        run_ = doubles.plain && b.machine.Ready() ? TLaneRun::Machine
               : doubles.lone                     ? TLaneRun::Lone
               : doubles.plain                    ? TLaneRun::Plain
                                                  : TLaneRun::Guarded;
        // Result() refreshes through machine code where there is some: it
        // does the whole refresh, skips and kept values included.
        if (b.machine.Ready()) refresh_ = b.machine.Refresh();
        if (run_ == TLaneRun::Machine) value_ = b.machine.Value();
    } else if (program_->integers.usable && integers == all) {
        run_ = TLaneRun::Integer;
    }
}

// Code that ran often enough under one binding is translated, for the value
// (a lane's code without its skips, which is what runs when every variable
// changed) and for the whole refresh (with the skips). Where that fails it
// is not tried again before the binding changes.
__attribute__((noinline)) void TLaneState::Translate() noexcept {
    TBoundLanes& b = *bound_;
    const TDoubleLaneCode& lane = program_->doubles;
    b.untilMachine = std::numeric_limits<int32_t>::max();
    double* const registers = b.doubleRegisters.data();
    const size_t size = b.doubleRegisters.size();
    const TLaneMemory memory{registers, static_cast<int32_t>(size), registers + lane.constants.size(), lane.temporaries,
                             registers + size - 1};
    const double* variables[kLaneMaxVariables];
    TMachineGuard guard;
    if (lane.keeps) {
        for (size_t i = 0; i < b.variables.size(); ++i) variables[i] = b.variables[i]->DoubleSlot();
        guard.variables = variables;
        guard.variableCount = static_cast<int32_t>(b.variables.size());
        guard.seen = b.seen.data();
        guard.ready = &b.keptReady;
        guard.changed = reinterpret_cast<uint32_t*>(registers + size - 2);
    }
    const TMachineTarget target{result_.KindSlot(), result_.DoubleSlot(), variables_.ValuesChangedSlot(), fallback_,
                                engine_};
    const bool translated = lane.keeps ? b.machine.Translate(b.straight, &b.doubles, memory, target, guard)
                                       : b.machine.Translate(b.doubles, nullptr, memory, target, guard);
    if (!translated) return;
    if (run_ == TLaneRun::MixedPlain) {
        run_ = TLaneRun::MixedMachine;  // its run converts first, so no refresh of its own
        return;
    }
    if (lane.plain) {
        run_ = TLaneRun::Machine;  // a lone value is plain code too
        value_ = b.machine.Value();
    }
    refresh_ = b.machine.Refresh();
}

// ---- row loops ----

std::span<const TVariable* const> TLaneState::RowVariables() noexcept {
    switch (Chosen()) {
        case TLaneRun::Lone:
        case TLaneRun::Plain:
        case TLaneRun::Machine:
        case TLaneRun::Guarded: return bound_->variables;  // a hook or other declarations choose no Double lane
        default: return {};
    }
}

namespace {

// A row loop for the lanes as bound: a copy of their register file with the
// variables' cells and the loop's state after it, and the code (without
// skips) with every operand moved to that copy, translated.
std::unique_ptr<TRowLoop> MakeRowLoop(const TBoundLanes& b, const TDoubleLaneCode& lane) {
    auto loop = std::make_unique<TRowLoop>();
    TRowLoopLayout& layout = loop->layout;
    const auto lanePart = static_cast<int32_t>(b.doubleRegisters.size());
    const auto variables = static_cast<int32_t>(b.variables.size());
    layout.cells = lanePart;
    layout.variables = variables;
    layout.row = lanePart + variables;
    layout.end = layout.row + 1;
    layout.out = layout.row + 2;
    layout.columns = layout.row + 3;
    layout.size = layout.columns + variables;
    loop->file.assign(static_cast<size_t>(layout.size), 0.0);
    std::copy(b.doubleRegisters.begin(), b.doubleRegisters.end(), loop->file.begin());
    double* const file = loop->file.data();
    const double* const engineFile = b.doubleRegisters.data();
    auto moved = [&](const double* p) -> double* {
        if (!p) return nullptr;
        if (p >= engineFile && p < engineFile + lanePart) return file + (p - engineFile);
        for (int32_t i = 0; i < variables; ++i)
            if (p == b.variables[static_cast<size_t>(i)]->DoubleSlot()) return file + layout.cells + i;
        return const_cast<double*>(p);  // nothing else is read in place; kept as it is
    };
    std::vector<TDoubleInstruction> code = lane.keeps ? b.straight : b.doubles;
    for (TDoubleInstruction& ins : code) {
        ins.x = moved(ins.x);
        ins.y = moved(ins.y);
        ins.t = moved(ins.t);
    }
    const TLaneMemory memory{file, lanePart, file + lane.constants.size(), lane.temporaries, file + lanePart - 1};
    if (!loop->machine.Translate(code, memory, layout)) return nullptr;
    return loop;
}

void PutWord(double* slot, uint64_t word) noexcept { std::memcpy(slot, &word, sizeof word); }

}  // namespace

size_t TLaneState::RowLoops(size_t loops, size_t rows) noexcept {
    if (RowVariables().empty()) return 0;
    TBoundLanes& b = *bound_;
    if (b.rowLoopsFailed) return 0;
    if (b.rowLoops.empty() && rows < static_cast<size_t>(Threshold())) return 0;
    try {
        while (b.rowLoops.size() < loops) {
            std::unique_ptr<TRowLoop> loop = MakeRowLoop(b, program_->doubles);
            if (!loop) {
                if (b.rowLoops.empty()) b.rowLoopsFailed = true;
                break;
            }
            b.rowLoops.push_back(std::move(loop));
        }
    } catch (...) {
        // out of memory: the loops made so far serve
    }
    return std::min(loops, b.rowLoops.size());
}

int64_t TLaneState::RunIntegerRow() noexcept {
    return Chosen() == TLaneRun::Integer ? RunIntegerLane(bound_->integers.data()) : kIntegerBail;
}

size_t TLaneState::RunRowLoop(size_t number, const double* const* columns, double* out, size_t begin,
                              size_t end) const noexcept {
    TRowLoop& loop = *bound_->rowLoops[number];
    const TRowLoopLayout& layout = loop.layout;
    double* const file = loop.file.data();
    PutWord(file + layout.row, begin * 8);
    PutWord(file + layout.end, end * 8);
    PutWord(file + layout.out, reinterpret_cast<uintptr_t>(out) - begin * 8);
    for (int32_t i = 0; i < layout.variables; ++i)
        PutWord(file + layout.columns + i, reinterpret_cast<uintptr_t>(columns[i]));
    return static_cast<size_t>(loop.machine.Run() / 8);
}

namespace {

double CallBuildIn(const TDoubleInstruction* ins, const double* args) {
    return ins->direct ? ins->direct(args, ins->argc) : ComputeDoubleBuildIn(ins->function, args, ins->argc);
}

// The jump tables, made from the operations' definition list: a Value
// operation has an unchecked, a checked and a last entry, a Step one.
#define QUILLET_DOUBLE_LABELS_Value(name) &&name, &&name##_checked, &&name##_last,
#define QUILLET_DOUBLE_LABELS_Step(name) &&name, &&name, &&name,
#define QUILLET_DOUBLE_LABELS(name, base, form, sse, shape, calls) QUILLET_DOUBLE_LABELS_##shape(name)
#define QUILLET_INTEGER_LABELS_Value(name) &&name, &&name, &&name##_last,
#define QUILLET_INTEGER_LABELS_Step(name) &&name, &&name, &&name,
#define QUILLET_INTEGER_LABELS(name, base, form, rule, shape) QUILLET_INTEGER_LABELS_##shape(name)

// The steps both lanes' runs take alike: a value set aside or moved, and the end.
#define QUILLET_COMMON_STEPS \
    Spill:                   \
    *ip->t = acc;            \
    QUILLET_NEXT;            \
    Move:                    \
    *ip->t = *ip->x;         \
    QUILLET_NEXT;            \
    End:                     \
    return acc;              \
    EndM:                    \
    return *ip->x;

// The Double lane's run: threaded dispatch, each instruction jumping straight
// to the next one's code, the accumulator in a register throughout. A
// non-finite checked value ends the run with NaN, and so may the result,
// which the caller checks. Without `Calls` the run takes plain code only,
// and calls nothing: it keeps everything in registers and saves none.
template <bool Calls>
double RunDoubleLane(const TDoubleInstruction* ip, uint32_t changed) {
    constexpr double kBail = std::numeric_limits<double>::quiet_NaN();
    static const void* const kLabels[] = {QUILLET_DOUBLE_OPS(QUILLET_DOUBLE_LABELS)};
    static_assert(std::size(kLabels) == 3 * std::size(kDoubleOps));
    double acc = 0;
#define QUILLET_NEXT goto* kLabels[(++ip)->dispatch]
#define QUILLET_OP(name, compute)                                \
    name:                                                       \
    compute;                                                    \
    QUILLET_NEXT;                                               \
    name##_checked:                                             \
    compute;                                                    \
    if (__builtin_expect(!std::isfinite(acc), 0)) return kBail; \
    QUILLET_NEXT;                                               \
    name##_last:                                                \
    compute;                                                    \
    return acc;
#define QUILLET_CALL(...)  \
    if constexpr (Calls) { \
        __VA_ARGS__;       \
    } else {               \
        return kBail;      \
    }
    goto* kLabels[ip->dispatch];
    QUILLET_OP(AddMM, acc = *ip->x + *ip->y)
    QUILLET_OP(AddAM, acc += *ip->x)
    QUILLET_OP(SubMM, acc = *ip->x - *ip->y)
    QUILLET_OP(SubAM, acc -= *ip->x)
    QUILLET_OP(SubMA, acc = *ip->x - acc)
    QUILLET_OP(MulMM, acc = *ip->x * *ip->y)
    QUILLET_OP(MulAM, acc *= *ip->x)
    QUILLET_OP(DivMM, acc = *ip->x / *ip->y)
    QUILLET_OP(DivAM, acc /= *ip->x)
    QUILLET_OP(DivMA, acc = *ip->x / acc)
    QUILLET_OP(PowMM, QUILLET_CALL(acc = LanePower(*ip->x, *ip->y)))
    QUILLET_OP(PowAM, QUILLET_CALL(acc = LanePower(acc, *ip->x)))
    QUILLET_OP(PowMA, QUILLET_CALL(acc = LanePower(*ip->x, acc)))
    QUILLET_OP(Square, acc = LaneSquare(acc))
    QUILLET_OP(Negate, acc = -acc)
    QUILLET_OP(Percent, acc = LanePercent(acc))
    QUILLET_OP(Load, acc = *ip->x)
    QUILLET_OP(CallA, QUILLET_CALL(*ip->t = acc; acc = CallBuildIn(ip, ip->t)))
    QUILLET_OP(CallM, QUILLET_CALL(acc = CallBuildIn(ip, ip->x)))
    QUILLET_OP(UnaryA, QUILLET_CALL(acc = ip->unary(acc)))
    QUILLET_OP(UnaryM, QUILLET_CALL(acc = ip->unary(*ip->x)))
Skip:
    if (!Calls) return kBail;
    if ((changed & ip->mask) == 0) {
        acc = *ip->x;
        ip += ip->jump;
        goto* kLabels[ip->dispatch];
    }
    QUILLET_NEXT;
    QUILLET_COMMON_STEPS
#undef QUILLET_NEXT
#undef QUILLET_OP
#undef QUILLET_CALL
}

// The Integer rule of each binary operation, from its row.
template <TIntegerOp Op>
constexpr TVarOp kRule = RowOf(Op).rule;

}  // namespace

int64_t RunIntegerLane(const TIntegerInstruction* ip) noexcept {
    static const void* const kLabels[] = {QUILLET_INTEGER_OPS(QUILLET_INTEGER_LABELS)};
    static_assert(std::size(kLabels) == 3 * std::size(kIntegerOps));
    int32_t acc = 0;
#define QUILLET_NEXT goto* kLabels[(++ip)->dispatch]
#define QUILLET_STEP(label, compute) \
    label:                           \
    compute;                         \
    QUILLET_NEXT;                    \
    label##_last:                    \
    compute;                         \
    return acc;
#define QUILLET_RULE(label, a, b) \
    QUILLET_STEP(label, if (!TryInt32Op(kRule<TIntegerOp::label>, a, b, acc)) return kIntegerBail)
#define QUILLET_BINARY(name)                   \
    QUILLET_RULE(name##MM, *ip->x, *ip->y)     \
    QUILLET_RULE(name##AM, acc, *ip->x)        \
    QUILLET_RULE(name##MA, *ip->x, acc)
    goto* kLabels[ip->dispatch];
    QUILLET_BINARY(Add)
    QUILLET_BINARY(Sub)
    QUILLET_BINARY(Mul)
    QUILLET_BINARY(Div)
    QUILLET_BINARY(Mod)
    QUILLET_BINARY(Shl)
    QUILLET_BINARY(Shr)
    QUILLET_BINARY(And)
    QUILLET_BINARY(Or)
    QUILLET_BINARY(Xor)
    QUILLET_STEP(Negate, acc = LaneNegate(acc))
    QUILLET_STEP(Not, acc = LaneNot(acc))
    QUILLET_STEP(Load, acc = *ip->x)
    QUILLET_COMMON_STEPS
#undef QUILLET_NEXT
#undef QUILLET_STEP
#undef QUILLET_RULE
#undef QUILLET_BINARY
}
#undef QUILLET_COMMON_STEPS

double RunPlainDoubleLane(const TDoubleInstruction* code) noexcept { return RunDoubleLane<false>(code, ~0u); }

// The runs that check or may fail. In a lane with parts that may be
// skipped, which variables changed since the last run decides; where every
// one changed, nothing could be skipped and the code without the skips
// runs. A part of a run that did not complete may not have stored its
// value: the kept values are good only after one that did.
double RunGuardedDoubleLane(TBoundLanes& b, const TDoubleLaneCode& lane) noexcept {
    const TDoubleInstruction* code = b.doubles.data();
    bool straight = !lane.keeps;  // the code without skips, which machine code has
    uint32_t changed = ~0u;
    if (lane.keeps) {
        changed = 0;
        const size_t n = b.variables.size();
        for (size_t i = 0; i < n; ++i) {
            uint64_t bits;
            std::memcpy(&bits, b.variables[i]->DoubleSlot(), sizeof bits);
            if (bits != b.seen[i]) {
                changed |= 1u << i;
                b.seen[i] = bits;
            }
        }
        const uint32_t all = n >= 32 ? ~0u : (1u << n) - 1;
        if (!b.keptReady || changed == all) {
            code = b.straight.data();
            straight = true;
        }
    }
    double value;
    if (straight && b.machine.Ready()) {
        value = b.machine.Run();
    } else {
        try {
            value = RunDoubleLane<true>(code, changed);
        } catch (...) {
            value = std::numeric_limits<double>::quiet_NaN();  // the full evaluation reports the fault
        }
    }
    b.keptReady = std::isfinite(value);
    return value;
}

}  // namespace quillet
