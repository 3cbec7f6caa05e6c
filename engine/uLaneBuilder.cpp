// The lanes as built from a decoded program: the accumulator form of the
// program over plain numbers (see uLaneCode.h), its constant parts folded.
#include <algorithm>
#include <cmath>
#include <vector>

#include "uFunctions.h"
#include "uLaneRun.h"
#include "uProgram.h"

namespace quillet {

namespace {

// The Double lane's arithmetic, shared with the folding of constant parts,
// so a folded value has the very bits the instruction gives.
double LaneArith(TDoubleBase op, double x, double y) {
    switch (op) {
        case TDoubleBase::Add: return x + y;
        case TDoubleBase::Sub: return x - y;
        case TDoubleBase::Mul: return x * y;
        case TDoubleBase::Div: return x / y;
        case TDoubleBase::Pow: return LanePower(x, y);
        case TDoubleBase::Square: return LaneSquare(x);
        case TDoubleBase::Negate: return -x;
        case TDoubleBase::Percent: return LanePercent(x);
        default: return x;
    }
}

// The accumulator form, built from the decoded program by simulating its
// stack; shared by both lanes, each naming its own operations. Each stack
// value is a constant, a variable, the accumulator (at most one value at a
// time) or a temporary: the value at stack position p is set aside in
// temporary p, so the arguments of a call end up adjacent and a temporary is
// never needed by two values at once. Operand addresses are symbolic while
// building and laid out at the end: constants, temporaries and the kept
// values of skippable parts in one register file, given their addresses
// when the lane is bound to an engine's variables.
class TAccumulatorBuilder {
protected:
    // The lane's own codes for the steps every lane takes.
    struct TBasicOps {
        uint8_t load, spill, move, end, endM;
    };

    TAccumulatorBuilder(const TProgram& program, TBasicOps ops) : program_(program), ops_(ops) {}

    using TRef = TLaneRef;

    enum class TWhere : uint8_t { Constant, Variable, Acc, Temporary };
    struct TSlot {
        TWhere where = TWhere::Acc;
        uint8_t kind = 0;       // the lane's static kind of the value
        int32_t number = -1;    // a variable's number, a temporary's, or a constant's register (-1: none yet)
        double value = 0;       // a constant's
        int32_t producer = -1;  // the instruction that computed it (none for constants and variables)
        uint32_t mask = 0;      // the lane's variables it reads
        int32_t start = -1;     // the first instruction computing it (none for constants and variables)
    };

    // The symbolic address of a value in memory; constants get a register
    // only when an instruction reads them.
    TRef Ref(TSlot& slot) {
        switch (slot.where) {
            case TWhere::Constant:
                if (slot.number < 0) {
                    slot.number = static_cast<int32_t>(constants_.size());
                    constants_.push_back(slot.value);
                }
                return {TRef::Constant, slot.number};
            case TWhere::Variable: return {TRef::Variable, slot.number};
            case TWhere::Temporary: return {TRef::Temporary, slot.number};
            default: return {};
        }
    }
    TRef Temporary(size_t position) {
        temporaries_ = std::max(temporaries_, static_cast<int32_t>(position) + 1);
        return {TRef::Temporary, static_cast<int32_t>(position)};
    }
    template <class Op>
    TLaneStep& Emit(Op op, TRef x = {}, TRef y = {}, TRef t = {}) {
        TLaneStep& step = pending_.emplace_back();
        step.op = static_cast<uint8_t>(op);
        step.x = x;
        step.y = y;
        step.t = t;
        return step;
    }
    // The accumulator's new value, computed by the instruction just emitted.
    void PushResult(uint32_t mask, int32_t start, uint8_t kind = 0) {
        TSlot slot;
        slot.kind = kind;
        slot.producer = static_cast<int32_t>(pending_.size()) - 1;
        slot.mask = mask;
        slot.start = start;
        stack_.push_back(slot);
    }
    int32_t Next() const { return static_cast<int32_t>(pending_.size()); }
    // Where the computation of a value made of these operands began: at the
    // first computed operand, else at the operation's own first instruction.
    static int32_t StartOf(std::initializer_list<const TSlot*> operands, int32_t opStart) {
        for (const TSlot* operand : operands)
            if (operand->start >= 0) return operand->start;
        return opStart;
    }
    // Sets the accumulator's value aside in its own temporary, so the
    // accumulator can take a new one.
    void FreeAcc() {
        for (size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i].where != TWhere::Acc) continue;
            Emit(ops_.spill, {}, {}, Temporary(i));
            stack_[i].where = TWhere::Temporary;
            stack_[i].number = static_cast<int32_t>(i);
            return;
        }
    }
    void ToAcc(TSlot& slot) {
        if (slot.where == TWhere::Acc) return;
        const TRef x = Ref(slot);
        FreeAcc();
        Emit(ops_.load, x);
        slot.where = TWhere::Acc;
    }
    TSlot Pop() {
        TSlot slot = stack_.back();
        stack_.pop_back();
        return slot;
    }
    void PushConstant(double v, uint8_t kind = 0) {
        TSlot slot;
        slot.where = TWhere::Constant;
        slot.kind = kind;
        slot.value = v;
        stack_.push_back(slot);
    }
    void PushVariable(int32_t position, uint8_t kind = 0) {
        const auto& variables = program_.laneVariables;
        const int32_t n = static_cast<int32_t>(std::find(variables.begin(), variables.end(), position) - variables.begin());
        TSlot slot;
        slot.where = TWhere::Variable;
        slot.kind = kind;
        slot.number = n;
        slot.mask = 1u << n;
        stack_.push_back(slot);
    }
    // acc := a op b, in the form the operands' places ask for (mm: both in
    // memory, am: a in the accumulator, ma: b in the accumulator).
    template <class Op>
    void EmitBinary(TSlot& a, TSlot& b, Op mm, Op am, Op ma) {
        if (a.where == TWhere::Acc) {
            Emit(am, Ref(b));
        } else if (b.where == TWhere::Acc) {
            Emit(ma, Ref(a));
        } else {
            const TRef x = Ref(a), y = Ref(b);
            FreeAcc();
            Emit(mm, x, y);
        }
    }
    bool DepthFits() const { return static_cast<int32_t>(stack_.size()) <= kLaneMaxDepth; }
    // One step of the lane's own.
    TLaneStep MakeStep(uint8_t op, TRef x = {}) const {
        TLaneStep step;
        step.op = op;
        step.x = x;
        return step;
    }

    // The end of the code: the instruction that computed the result returns
    // it, or the result is read where it lies.
    void Finish(std::vector<TLaneStep>& code, TSlot& top) {
        if (top.where != TWhere::Acc) {
            code.push_back(MakeStep(ops_.endM, Ref(top)));
        } else if (!code.empty() && code.back().result) {
            code.back().variant = TLaneVariant::Last;
        } else {
            code.push_back(MakeStep(ops_.end));
        }
    }
    // Marks the instruction that computes the top of the stack.
    void MarkResult(const TSlot& top) {
        if (top.producer >= 0) pending_[static_cast<size_t>(top.producer)].result = true;
    }

    // The lane's constants and sizes, where its register file stays within
    // the limit (with two registers for machine code's own use).
    template <class Value>
    bool Keep(TLaneCode<Value>& lane, int32_t kept) {
        const int32_t constants = static_cast<int32_t>(constants_.size());
        if (constants + temporaries_ + kept + 2 > kLaneMaxRegisters) return false;
        lane.constants.assign(constants_.begin(), constants_.end());
        lane.temporaries = temporaries_;
        lane.kept = kept;
        return true;
    }

    const TProgram& program_;
    const TBasicOps ops_;
    std::vector<TSlot> stack_;
    std::vector<double> constants_;
    std::vector<TLaneStep> pending_;
    int32_t temporaries_ = 0;
};

// ---- the Double lane ----

// Static kinds of the Double lane's values.
enum TDoubleKind : uint8_t { kDouble, kSmallInteger };

class TDoubleBuilder : TAccumulatorBuilder {
public:
    TDoubleBuilder(TProgram& program, const TFunctions& functions)
        : TAccumulatorBuilder(program, {static_cast<uint8_t>(TDoubleOp::Load), static_cast<uint8_t>(TDoubleOp::Spill),
                                        static_cast<uint8_t>(TDoubleOp::Move), static_cast<uint8_t>(TDoubleOp::End),
                                        static_cast<uint8_t>(TDoubleOp::EndM)}),
          lane_(program.doubles),
          functions_(functions) {}

    void Build() {
        for (const TInstruction& ins : program_.code)
            if (!Step(ins) || !DepthFits()) return;
        if (stack_.size() != 1 || stack_.back().kind != kDouble) return;
        TSlot& top = stack_.back();
        MustBeFinite(top);
        MarkResult(top);
        KeepValues();
        std::vector<TLaneStep> code = WithKeptValues(true);
        Finish(code, top);
        if (!Keep(lane_, static_cast<int32_t>(lane_.keeps ? memos_.size() : 0))) return;
        lane_.code = std::move(code);
        if (lane_.keeps) {
            lane_.straight = WithKeptValues(false);
            Finish(lane_.straight, top);
        }
        // A call computed once still depends on the declarations and the hook: never lone or plain.
        const auto& steps = lane_.code;
        lane_.lone = !lane_.hasCalls && steps.size() == 1 && steps.front().op == static_cast<uint8_t>(TDoubleOp::EndM);
        lane_.plain = !lane_.hasCalls && !lane_.keeps && std::none_of(steps.begin(), steps.end(), [](const TLaneStep& s) {
            return RowOf(static_cast<TDoubleOp>(s.op)).calls;
        });
        lane_.usable = true;
    }

private:
    // A call or power that may be skipped: instructions start..end compute it.
    struct TMemo {
        int32_t start, end;
        uint32_t mask;
    };

    void Memo(const TSlot& result) {
        if (result.mask != 0) memos_.push_back({result.start, result.producer, result.mask});
    }
    // The value is read where a non-finite value could give a finite one:
    // it is checked where it is made.
    void MustBeFinite(const TSlot& slot) {
        if (slot.producer >= 0) pending_[static_cast<size_t>(slot.producer)].variant = TLaneVariant::Checked;
    }
    // Folds when the operands are constants and the result is computed
    // without a fault and finite; otherwise leaves it to the run.
    static bool Fold(TDoubleBase op, double x, double y, double& out) {
        try {
            out = LaneArith(op, x, y);
        } catch (...) {
            return false;
        }
        return std::isfinite(out);
    }
    void Unary(TDoubleBase op) {
        TSlot a = Pop();
        double v;
        if (a.where == TWhere::Constant && Fold(op, a.value, 0, v)) return PushConstant(v);
        const int32_t opStart = Next();
        ToAcc(a);  // negation and percent keep a non-finite value non-finite
        Emit(DoubleOpOf(op, TLaneForm::A));
        PushResult(a.mask, StartOf({&a}, opStart));
    }
    void Binary(TDoubleBase op) {
        TSlot b = Pop(), a = Pop();
        double v;
        if (a.where == TWhere::Constant && b.where == TWhere::Constant && Fold(op, a.value, b.value, v))
            return PushConstant(v);
        const int32_t opStart = Next();
        // A divisor or either side of a power may turn a non-finite value
        // into a finite one: those are checked where they are made.
        if (op == TDoubleBase::Div) MustBeFinite(b);
        if (op == TDoubleBase::Pow) {
            MustBeFinite(a);
            MustBeFinite(b);
        }
        const bool square = op == TDoubleBase::Pow && b.where == TWhere::Constant && b.value == 2;
        if (square) {
            ToAcc(a);
            Emit(TDoubleOp::Square);
        } else {
            EmitBinary(a, b, DoubleOpOf(op, TLaneForm::MM), DoubleOpOf(op, TLaneForm::AM), DoubleOpOf(op, TLaneForm::MA));
        }
        PushResult(a.mask | b.mask, StartOf({&a, &b}, opStart));
        if (op == TDoubleBase::Pow && !square) Memo(stack_.back());
    }
    bool Call(const TInstruction& ins) {
        if (ins.argc > kLaneMaxArguments || ins.operand >= functions_.Count()) return false;
        const int32_t id = functions_.At(ins.operand).FunctionID();
        if (id < 0 || id >= kBuildInCount || !BuildInRow(id).PureDouble) return false;
        // Declarations changed while compiling may have put a row here that reads more
        // arguments than the call passes.
        if (ins.argc < BuildInRow(id).Argc) return false;
        if (static_cast<int32_t>(stack_.size()) < ins.argc) return false;
        const TBuildInDirect direct = BuildInRow(id).Direct;
        const TBuildInUnary unary = ins.argc == 1 ? BuildInRow(id).Unary : nullptr;
        lane_.hasCalls = true;
        lane_.functionsGeneration = functions_.Generation();
        const size_t first = stack_.size() - static_cast<size_t>(ins.argc);
        bool constant = true;
        double args[kLaneMaxArguments];
        for (int32_t i = 0; i < ins.argc; ++i) {
            const TSlot& slot = stack_[first + static_cast<size_t>(i)];
            constant = constant && slot.where == TWhere::Constant;
            args[i] = slot.value;
        }
        if (constant) {
            double v = 0;
            bool folded = true;
            try {
                v = unary    ? unary(args[0])
                    : direct ? direct(args, ins.argc)
                             : ComputeDoubleBuildIn(id, args, ins.argc);
            } catch (...) {
                folded = false;
            }
            if (folded && std::isfinite(v)) {
                stack_.resize(first);
                PushConstant(v);
                return true;
            }
        }
        const int32_t opStart = Next();
        uint32_t mask = 0;
        int32_t start = -1;
        for (int32_t i = 0; i < ins.argc; ++i) {
            const TSlot& arg = stack_[first + static_cast<size_t>(i)];
            MustBeFinite(arg);
            mask |= arg.mask;
            if (start < 0) start = arg.start;
        }
        if (start < 0) start = opStart;
        TLaneStep* call;
        if (unary && stack_[first].where == TWhere::Acc) {
            call = &Emit(TDoubleOp::UnaryA);
        } else if (unary) {
            const TRef x = Ref(stack_[first]);
            FreeAcc();
            call = &Emit(TDoubleOp::UnaryM, x);
        } else if (ins.argc == 1 && stack_[first].where == TWhere::Acc) {
            // The argument goes from the accumulator to its temporary on the way in.
            call = &Emit(TDoubleOp::CallA, {}, {}, Temporary(first));
        } else if (ins.argc == 1) {
            const TRef x = Ref(stack_[first]);  // read where it is
            FreeAcc();
            call = &Emit(TDoubleOp::CallM, x);
        } else {
            // Several arguments are gathered in the temporaries of their stack
            // positions (a value set aside is already there).
            FreeAcc();
            for (int32_t i = 0; i < ins.argc; ++i) {
                const size_t position = first + static_cast<size_t>(i);
                TSlot& slot = stack_[position];
                if (slot.where != TWhere::Temporary) Emit(TDoubleOp::Move, Ref(slot), {}, Temporary(position));
            }
            call = &Emit(TDoubleOp::CallM, Temporary(first));
        }
        call->argc = ins.argc;
        call->function = id;
        call->direct = direct;
        call->unary = unary;
        stack_.resize(first);
        PushResult(mask, start);
        Memo(stack_.back());
        return true;
    }

    bool Step(const TInstruction& ins) {
        switch (ins.op) {
            case TOpCode::PushConst:
                switch (ins.value.VType()) {
                    case varDouble: PushConstant(ins.value.DoubleValue()); break;
                    case varInteger:
                    case varSmallint:
                    case varShortInt:
                    case varByte: PushConstant(VarToDouble(ins.value), kSmallInteger); break;
                    default: return false;
                }
                return true;
            case TOpCode::PushVar: PushVariable(ins.operand); return true;
            case TOpCode::Add:
            case TOpCode::Subtract:
            case TOpCode::Multiply:
                // Two integers keep their own kind: not for the Double lane.
                if (stack_.size() < 2) return false;
                if (stack_.back().kind != kDouble && stack_[stack_.size() - 2].kind != kDouble) return false;
                Binary(ins.op == TOpCode::Add        ? TDoubleBase::Add
                       : ins.op == TOpCode::Subtract ? TDoubleBase::Sub
                                                     : TDoubleBase::Mul);
                return true;
            case TOpCode::Divide:
            case TOpCode::Power:
                if (stack_.size() < 2) return false;
                Binary(ins.op == TOpCode::Divide ? TDoubleBase::Div : TDoubleBase::Pow);
                return true;
            case TOpCode::Percent:
                if (stack_.empty()) return false;
                Unary(TDoubleBase::Percent);
                return true;
            case TOpCode::Negate:
                if (stack_.empty() || stack_.back().kind != kDouble) return false;
                Unary(TDoubleBase::Negate);
                return true;
            case TOpCode::Call: return Call(ins);
            default: return false;
        }
    }

    // Which memoized parts keep their values: a part that reads every
    // variable of the lane would never be skipped, and is left as it is. A
    // part's skip goes before its first instruction, after the setting aside
    // of an outer value, which must still happen.
    void KeepValues() {
        const size_t variables = program_.laneVariables.size();
        const uint32_t all = variables >= 32 ? ~0u : (1u << variables) - 1;
        std::erase_if(memos_, [&](const TMemo& m) { return m.mask == all; });
        lane_.keeps = !memos_.empty();
        for (TMemo& m : memos_)
            if (pending_[static_cast<size_t>(m.start)].op == static_cast<uint8_t>(TDoubleOp::Spill)) ++m.start;
    }

    // The code with the values of the kept parts stored right after each
    // part's last instruction, and (with `skips`) a skip before its first.
    std::vector<TLaneStep> WithKeptValues(bool skips) const {
        if (!lane_.keeps) return pending_;
        const int32_t n = Next();
        std::vector<std::vector<int32_t>> skipsAt(static_cast<size_t>(n)), storeAt(static_cast<size_t>(n));
        for (int32_t k = 0; k < static_cast<int32_t>(memos_.size()); ++k) {
            const TMemo& m = memos_[static_cast<size_t>(k)];
            skipsAt[static_cast<size_t>(m.start)].push_back(k);
            storeAt[static_cast<size_t>(m.end)].push_back(k);
        }
        std::vector<TLaneStep> code;
        std::vector<size_t> skipIndex(memos_.size());
        for (int32_t i = 0; i < n; ++i) {
            auto& starting = skipsAt[static_cast<size_t>(i)];
            // Parts starting together: the outer one (ending last) is tested first.
            std::sort(starting.begin(), starting.end(), [&](int32_t p, int32_t q) {
                return memos_[static_cast<size_t>(p)].end > memos_[static_cast<size_t>(q)].end;
            });
            if (skips) {
                for (int32_t k : starting) {
                    skipIndex[static_cast<size_t>(k)] = code.size();
                    TLaneStep skip = MakeStep(static_cast<uint8_t>(TDoubleOp::Skip), {TRef::Kept, k});
                    skip.mask = memos_[static_cast<size_t>(k)].mask;
                    code.push_back(skip);
                }
            }
            code.push_back(pending_[static_cast<size_t>(i)]);
            for (int32_t k : storeAt[static_cast<size_t>(i)]) {
                TLaneStep store = MakeStep(static_cast<uint8_t>(TDoubleOp::Spill));
                store.t = {TRef::Kept, k};
                code.push_back(store);
                if (skips)
                    code[skipIndex[static_cast<size_t>(k)]].jump =
                        static_cast<int32_t>(code.size() - skipIndex[static_cast<size_t>(k)]);
            }
        }
        return code;
    }

    TDoubleLaneCode& lane_;
    const TFunctions& functions_;
    std::vector<TMemo> memos_;
};

// ---- the Integer lane ----

inline int32_t IntegerUnary(TIntegerBase op, int32_t a) { return op == TIntegerBase::Not ? LaneNot(a) : LaneNegate(a); }

class TIntegerBuilder : TAccumulatorBuilder {
public:
    explicit TIntegerBuilder(TProgram& program)
        : TAccumulatorBuilder(program, {static_cast<uint8_t>(TIntegerOp::Load), static_cast<uint8_t>(TIntegerOp::Spill),
                                        static_cast<uint8_t>(TIntegerOp::Move), static_cast<uint8_t>(TIntegerOp::End),
                                        static_cast<uint8_t>(TIntegerOp::EndM)}),
          lane_(program.integers) {}

    void Build() {
        for (const TInstruction& ins : program_.code)
            if (!Step(ins) || !DepthFits()) return;
        if (stack_.size() != 1) return;
        TSlot& top = stack_.back();
        MarkResult(top);
        std::vector<TLaneStep> code = pending_;
        Finish(code, top);
        if (!Keep(lane_, 0)) return;
        lane_.code = std::move(code);
        lane_.usable = true;
    }

private:
    // Constants fold where the Integer rule gives an Integer; anything else
    // stays an instruction and hands over at run time.
    void Binary(TIntegerBase op) {
        TSlot b = Pop(), a = Pop();
        int32_t v;
        if (a.where == TWhere::Constant && b.where == TWhere::Constant &&
            TryInt32Op(RowOf(IntegerOpOf(op, TLaneForm::MM)).rule, static_cast<int32_t>(a.value),
                       static_cast<int32_t>(b.value), v))
            return PushConstant(v);
        EmitBinary(a, b, IntegerOpOf(op, TLaneForm::MM), IntegerOpOf(op, TLaneForm::AM), IntegerOpOf(op, TLaneForm::MA));
        PushResult(0, -1);
    }
    void Unary(TIntegerBase op) {
        TSlot a = Pop();
        if (a.where == TWhere::Constant) return PushConstant(IntegerUnary(op, static_cast<int32_t>(a.value)));
        ToAcc(a);
        Emit(IntegerOpOf(op, TLaneForm::A));
        PushResult(0, -1);
    }

    bool Step(const TInstruction& ins) {
        // The binary operations whose Integer rule gives an Integer.
        static constexpr struct {
            TOpCode op;
            TIntegerBase base;
        } kBinary[] = {
            {TOpCode::Add, TIntegerBase::Add},        {TOpCode::Subtract, TIntegerBase::Sub},
            {TOpCode::Multiply, TIntegerBase::Mul},   {TOpCode::IntDivide, TIntegerBase::Div},
            {TOpCode::Modulus, TIntegerBase::Mod},    {TOpCode::ShiftLeft, TIntegerBase::Shl},
            {TOpCode::ShiftRight, TIntegerBase::Shr}, {TOpCode::And, TIntegerBase::And},
            {TOpCode::Or, TIntegerBase::Or},          {TOpCode::Xor, TIntegerBase::Xor},
        };
        switch (ins.op) {
            case TOpCode::PushConst:
                // Only Integer constants: the smaller kinds keep their own kind alone or negated.
                if (ins.value.VType() != varInteger) return false;
                PushConstant(ins.value.IntegerValue());
                return true;
            case TOpCode::PushVar: PushVariable(ins.operand); return true;
            case TOpCode::Negate:
            case TOpCode::Not:
                if (stack_.empty()) return false;
                Unary(ins.op == TOpCode::Negate ? TIntegerBase::Negate : TIntegerBase::Not);
                return true;
            default:
                for (const auto& row : kBinary) {
                    if (row.op != ins.op) continue;
                    if (stack_.size() < 2) return false;
                    Binary(row.base);
                    return true;
                }
                return false;
        }
    }

    TIntegerLaneCode& lane_;
};

}  // namespace

void BuildLanes(TProgram& program, const TFunctions& functions) {
    auto& variables = program.laneVariables;
    for (const TInstruction& ins : program.code) {
        if (ins.op != TOpCode::PushVar || std::find(variables.begin(), variables.end(), ins.operand) != variables.end())
            continue;
        if (static_cast<int32_t>(variables.size()) == kLaneMaxVariables) return;
        variables.push_back(ins.operand);
    }
    TDoubleBuilder(program, functions).Build();
    TIntegerBuilder(program).Build();
}

}  // namespace quillet
