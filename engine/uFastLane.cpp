// The fast lanes: the accumulator form built from the decoded program, its
// binding to the variables, and its runs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "uFormion.h"
#include "uProgram.h"

namespace quillet {

double FastPower(double base, double exponent) noexcept {
    try {
        return Power(base, exponent);
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

namespace {

// The lanes' arithmetic, shared by the runs and the folding of constant
// parts, so a folded value has the very bits the instruction gives.
inline double FastSquare(double x) { return static_cast<double>(static_cast<long double>(x) * x); }
inline double FastPercent(double x) { return x / 100; }

double FastArith(TFastOp op, double x, double y) {
    switch (op) {
        case TFastOp::AddMM: return x + y;
        case TFastOp::SubMM: return x - y;
        case TFastOp::MulMM: return x * y;
        case TFastOp::DivMM: return x / y;
        case TFastOp::PowMM: return FastPower(x, y);
        case TFastOp::Square: return FastSquare(x);
        case TFastOp::Negate: return -x;
        case TFastOp::Percent: return FastPercent(x);
        default: return x;
    }
}

// The Integer rule on two Integers where its result is an Integer; false
// where the full evaluation must decide: an overflow (done again as a
// Double), and DIV or MOD by zero or of the most negative value by -1 (faults).
// `op` is the operation's first form.
inline bool IntegerArith(TIntegerOp op, int32_t a, int32_t b, int32_t& out) {
    int32_t r;
    switch (op) {
        case TIntegerOp::AddMM:
            if (__builtin_add_overflow(a, b, &r)) return false;
            break;
        case TIntegerOp::SubMM:
            if (__builtin_sub_overflow(a, b, &r)) return false;
            break;
        case TIntegerOp::MulMM:
            if (__builtin_mul_overflow(a, b, &r)) return false;
            break;
        case TIntegerOp::DivMM:
        case TIntegerOp::ModMM:
            if (b == 0 || (b == -1 && a == std::numeric_limits<int32_t>::min())) return false;
            r = op == TIntegerOp::DivMM ? a / b : a % b;
            break;
        case TIntegerOp::ShlMM: r = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)); break;
        case TIntegerOp::ShrMM: r = static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31)); break;
        case TIntegerOp::AndMM: r = a & b; break;
        case TIntegerOp::OrMM: r = a | b; break;
        case TIntegerOp::XorMM: r = a ^ b; break;
        case TIntegerOp::Not: r = ~a; break;
        case TIntegerOp::Negate: r = static_cast<int32_t>(0u - static_cast<uint32_t>(a)); break;
        default: r = a; break;
    }
    out = r;
    return true;
}

// The accumulator form, built from the decoded program by simulating its
// stack; shared by both lanes, each naming its own operations. Each stack
// value is a constant, a variable, the accumulator (at most one value at a
// time) or a temporary: the value at stack position p is set aside in
// temporary p, so the arguments of a call end up adjacent and a temporary is
// never needed by two values at once. Operand addresses are symbolic while
// building and laid out at the end: constants, temporaries and the kept
// values of skippable parts in one register file; variables are patched in
// at binding.
class TAccumulatorBuilder {
protected:
    // The lane's own codes for the steps every lane takes.
    struct TBasicOps {
        uint8_t load, spill, move, end, endM;
    };

    TAccumulatorBuilder(const TProgram& program, TBasicOps ops) : program_(program), ops_(ops) {}

    static constexpr int32_t kNumber = (1 << 20) - 1;
    static constexpr int32_t kNone = 3 << 20;
    static constexpr int32_t kVariable = 0, kConstant = 1 << 20, kTemporary = 2 << 20, kMemo = 4 << 20;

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
    struct TPending {
        uint8_t op;
        int32_t x = kNone, y = kNone, t = kNone;
        TFastVariant variant = TFastVariant::Plain;
        bool result = false;  // computes the program's result
        uint32_t mask = 0;
        int32_t jump = 0;
        int32_t argc = 0;
        int32_t function = 0;
        TBuildInDirect direct = nullptr;
        TBuildInUnary unary = nullptr;
    };

    // The symbolic address of a value in memory; constants get a register
    // only when an instruction reads them.
    int32_t Ref(TSlot& slot) {
        switch (slot.where) {
            case TWhere::Constant:
                if (slot.number < 0) {
                    slot.number = static_cast<int32_t>(constants_.size());
                    constants_.push_back(slot.value);
                }
                return kConstant + slot.number;
            case TWhere::Variable: return kVariable + slot.number;
            case TWhere::Temporary: return kTemporary + slot.number;
            default: return kNone;
        }
    }
    int32_t Temporary(size_t position) {
        temporaries_ = std::max(temporaries_, static_cast<int32_t>(position) + 1);
        return kTemporary + static_cast<int32_t>(position);
    }
    template <class Op>
    TPending& Emit(Op op, int32_t x = kNone, int32_t y = kNone, int32_t t = kNone) {
        pending_.push_back({static_cast<uint8_t>(op), x, y, t});
        return pending_.back();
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
            Emit(ops_.spill, kNone, kNone, Temporary(i));
            stack_[i].where = TWhere::Temporary;
            stack_[i].number = static_cast<int32_t>(i);
            return;
        }
    }
    void ToAcc(TSlot& slot) {
        if (slot.where == TWhere::Acc) return;
        const int32_t x = Ref(slot);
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
        const auto& variables = program_.binding.variables;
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
            const int32_t x = Ref(a), y = Ref(b);
            FreeAcc();
            Emit(mm, x, y);
        }
    }
    bool DepthFits() const { return static_cast<int32_t>(stack_.size()) <= kFastMaxDepth; }

    // The end of the code: the instruction that computed the result returns
    // it, or the result is read where it lies.
    void Finish(std::vector<TPending>& code, TSlot& top) {
        if (top.where != TWhere::Acc) {
            code.push_back({ops_.endM, Ref(top)});
        } else if (!code.empty() && code.back().result) {
            code.back().variant = TFastVariant::Last;
        } else {
            code.push_back({ops_.end});
        }
    }
    // Marks the instruction that computes the top of the stack.
    void MarkResult(const TSlot& top) {
        if (top.producer >= 0) pending_[static_cast<size_t>(top.producer)].result = true;
    }

    // Lays out the register file: constants, temporaries, then `memos` kept
    // values, and last two registers for machine code's own use.
    template <class Instruction, class Value>
    bool LayOutRegisters(TLaneCode<Instruction, Value>& lane, int32_t memos) {
        const int32_t constants = static_cast<int32_t>(constants_.size());
        const int32_t total = constants + temporaries_ + memos + 2;
        if (total > kFastMaxRegisters) return false;
        lane.registers.assign(static_cast<size_t>(total), Value{});
        for (int32_t i = 0; i < constants; ++i)
            lane.registers[static_cast<size_t>(i)] = static_cast<Value>(constants_[static_cast<size_t>(i)]);
        lane.constants = constants;
        lane.temporaries = temporaries_;
        return true;
    }
    // The instructions of `code` with their operands placed in the register
    // file; `fill` adds a lane's own fields.
    template <class Instruction, class Value, class Fill>
    void LayOutCode(TLaneCode<Instruction, Value>& lane, const std::vector<TPending>& code,
                    std::vector<Instruction>& out, std::vector<TFastOperands>& outOperands, Fill fill) {
        const int32_t constants = static_cast<int32_t>(constants_.size());
        Value* const registers = lane.registers.data();
        auto place = [&](int32_t ref, TFastRef& variable) -> Value* {
            const int32_t n = ref & kNumber;
            switch (ref & ~kNumber) {
                case kNone: return nullptr;
                case kVariable: variable.variable = n; return nullptr;  // patched at binding
                case kConstant: return registers + n;
                case kMemo: return registers + constants + temporaries_ + n;
                default: return registers + constants + n;
            }
        };
        out.clear();
        out.reserve(code.size());
        outOperands.clear();
        outOperands.reserve(code.size());
        for (const TPending& p : code) {
            Instruction ins;
            TFastOperands operands;
            ins.dispatch = FastDispatch(p.op, p.variant);
            ins.x = place(p.x, operands.x);
            ins.y = place(p.y, operands.y);
            TFastRef unused;
            ins.t = place(p.t, unused);
            fill(ins, p);
            out.push_back(ins);
            outOperands.push_back(operands);
        }
    }

    const TProgram& program_;
    const TBasicOps ops_;
    std::vector<TSlot> stack_;
    std::vector<double> constants_;
    std::vector<TPending> pending_;
    int32_t temporaries_ = 0;
};

// ---- the Double lane ----

// Static kinds of the Double lane's values.
enum TDoubleKind : uint8_t { kDouble, kSmallInteger };

// The three forms of each binary operation.
struct TFastForms {
    TFastOp mm, am, ma;
};

TFastForms FormsOf(TFastOp op) {
    switch (op) {
        case TFastOp::AddMM: return {TFastOp::AddMM, TFastOp::AddAM, TFastOp::AddAM};
        case TFastOp::SubMM: return {TFastOp::SubMM, TFastOp::SubAM, TFastOp::SubMA};
        case TFastOp::MulMM: return {TFastOp::MulMM, TFastOp::MulAM, TFastOp::MulAM};
        case TFastOp::DivMM: return {TFastOp::DivMM, TFastOp::DivAM, TFastOp::DivMA};
        default: return {TFastOp::PowMM, TFastOp::PowAM, TFastOp::PowMA};
    }
}

class TDoubleBuilder : TAccumulatorBuilder {
public:
    TDoubleBuilder(TProgram& program, TFunctions& functions)
        : TAccumulatorBuilder(program, {static_cast<uint8_t>(TFastOp::Load), static_cast<uint8_t>(TFastOp::Spill),
                                        static_cast<uint8_t>(TFastOp::Move), static_cast<uint8_t>(TFastOp::End),
                                        static_cast<uint8_t>(TFastOp::EndM)}),
          lane_(program.fast),
          functions_(functions) {}

    void Build() {
        for (const TInstruction& ins : program_.code)
            if (!Step(ins) || !DepthFits()) return;
        if (stack_.size() != 1 || stack_.back().kind != kDouble) return;
        TSlot& top = stack_.back();
        MustBeFinite(top);
        MarkResult(top);
        KeepValues();
        std::vector<TPending> code = WithKeptValues(true);
        Finish(code, top);
        const int32_t memos = static_cast<int32_t>(lane_.memoized ? memos_.size() : 0);
        if (!LayOutRegisters(lane_, memos)) return;
        auto fill = [](TFastInstruction& ins, const TPending& p) {
            ins.op = static_cast<TFastOp>(p.op);
            ins.argc = p.argc;
            ins.function = p.function;
            ins.direct = p.direct;
            ins.unary = p.unary;
            ins.mask = p.mask;
            ins.jump = p.jump;
        };
        LayOutCode(lane_, code, lane_.code, lane_.operands, fill);
        if (lane_.memoized) {
            std::vector<TPending> stores = WithKeptValues(false);
            Finish(stores, top);
            LayOutCode(lane_, stores, lane_.stores, lane_.storesOperands, fill);
        }
        lane_.seen.assign(program_.binding.variables.size(), 0);
        // A call computed once still depends on the declarations and the hook: checked each time.
        lane_.lone = !lane_.hasCalls && code.size() == 1 && code.front().op == static_cast<uint8_t>(TFastOp::EndM);
        lane_.plain = !lane_.hasCalls && !lane_.memoized && std::none_of(code.begin(), code.end(), [](const TPending& p) {
            switch (static_cast<TFastOp>(p.op)) {
                case TFastOp::PowMM: case TFastOp::PowAM: case TFastOp::PowMA: case TFastOp::CallA:
                case TFastOp::CallM: case TFastOp::UnaryA: case TFastOp::UnaryM: case TFastOp::Skip: return true;
                default: return false;
            }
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
        if (slot.producer >= 0) pending_[static_cast<size_t>(slot.producer)].variant = TFastVariant::Checked;
    }
    // Folds when the operands are constants and the result is computed
    // without a fault and finite; otherwise leaves it to the run.
    static bool Fold(TFastOp op, double x, double y, double& out) {
        try {
            out = FastArith(op, x, y);
        } catch (...) {
            return false;
        }
        return std::isfinite(out);
    }
    void Unary(TFastOp op) {
        TSlot a = Pop();
        double v;
        if (a.where == TWhere::Constant && Fold(op, a.value, 0, v)) return PushConstant(v);
        const int32_t opStart = Next();
        ToAcc(a);  // negation and percent keep a non-finite value non-finite
        Emit(op);
        PushResult(a.mask, StartOf({&a}, opStart));
    }
    // op is the two-memory form.
    void Binary(TFastOp op) {
        TSlot b = Pop(), a = Pop();
        double v;
        if (a.where == TWhere::Constant && b.where == TWhere::Constant && Fold(op, a.value, b.value, v))
            return PushConstant(v);
        const int32_t opStart = Next();
        // A divisor or either side of a power may turn a non-finite value
        // into a finite one: those are checked where they are made.
        if (op == TFastOp::DivMM) MustBeFinite(b);
        if (op == TFastOp::PowMM) {
            MustBeFinite(a);
            MustBeFinite(b);
        }
        const bool square = op == TFastOp::PowMM && b.where == TWhere::Constant && b.value == 2;
        if (square) {
            ToAcc(a);
            Emit(TFastOp::Square);
        } else {
            const TFastForms forms = FormsOf(op);
            EmitBinary(a, b, forms.mm, forms.am, forms.ma);
        }
        PushResult(a.mask | b.mask, StartOf({&a, &b}, opStart));
        if (op == TFastOp::PowMM && !square) Memo(stack_.back());
    }
    bool Call(const TInstruction& ins) {
        if (ins.argc > kFastMaxArguments || ins.operand >= functions_.Count()) return false;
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
        double args[kFastMaxArguments];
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
                             : TFormion::FastCompute(id, args, ins.argc);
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
        TPending* call;
        if (unary && stack_[first].where == TWhere::Acc) {
            call = &Emit(TFastOp::UnaryA);
        } else if (unary) {
            const int32_t x = Ref(stack_[first]);
            FreeAcc();
            call = &Emit(TFastOp::UnaryM, x);
        } else if (ins.argc == 1 && stack_[first].where == TWhere::Acc) {
            // The argument goes from the accumulator to its temporary on the way in.
            call = &Emit(TFastOp::CallA, kNone, kNone, Temporary(first));
        } else if (ins.argc == 1) {
            const int32_t x = Ref(stack_[first]);  // read where it is
            FreeAcc();
            call = &Emit(TFastOp::CallM, x);
        } else {
            // Several arguments are gathered in the temporaries of their stack
            // positions (a value set aside is already there).
            FreeAcc();
            for (int32_t i = 0; i < ins.argc; ++i) {
                const size_t position = first + static_cast<size_t>(i);
                TSlot& slot = stack_[position];
                if (slot.where != TWhere::Temporary) Emit(TFastOp::Move, Ref(slot), kNone, Temporary(position));
            }
            call = &Emit(TFastOp::CallM, Temporary(first));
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
                Binary(ins.op == TOpCode::Add        ? TFastOp::AddMM
                       : ins.op == TOpCode::Subtract ? TFastOp::SubMM
                                                     : TFastOp::MulMM);
                return true;
            case TOpCode::Divide:
            case TOpCode::Power:
                if (stack_.size() < 2) return false;
                Binary(ins.op == TOpCode::Divide ? TFastOp::DivMM : TFastOp::PowMM);
                return true;
            case TOpCode::Percent:
                if (stack_.empty()) return false;
                Unary(TFastOp::Percent);
                return true;
            case TOpCode::Negate:
                if (stack_.empty() || stack_.back().kind != kDouble) return false;
                Unary(TFastOp::Negate);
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
        const size_t variables = program_.binding.variables.size();
        const uint32_t all = variables >= 32 ? ~0u : (1u << variables) - 1;
        std::erase_if(memos_, [&](const TMemo& m) { return m.mask == all; });
        lane_.memoized = !memos_.empty();
        for (TMemo& m : memos_)
            if (pending_[static_cast<size_t>(m.start)].op == static_cast<uint8_t>(TFastOp::Spill)) ++m.start;
    }

    // The code with the values of the kept parts stored right after each
    // part's last instruction, and (with `skips`) a skip before its first.
    std::vector<TPending> WithKeptValues(bool skips) const {
        if (!lane_.memoized) return pending_;
        const int32_t n = Next();
        std::vector<std::vector<int32_t>> skipsAt(static_cast<size_t>(n)), storeAt(static_cast<size_t>(n));
        for (int32_t k = 0; k < static_cast<int32_t>(memos_.size()); ++k) {
            const TMemo& m = memos_[static_cast<size_t>(k)];
            skipsAt[static_cast<size_t>(m.start)].push_back(k);
            storeAt[static_cast<size_t>(m.end)].push_back(k);
        }
        std::vector<TPending> code;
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
                    TPending skip{static_cast<uint8_t>(TFastOp::Skip), kMemo + k};
                    skip.mask = memos_[static_cast<size_t>(k)].mask;
                    code.push_back(skip);
                }
            }
            code.push_back(pending_[static_cast<size_t>(i)]);
            for (int32_t k : storeAt[static_cast<size_t>(i)]) {
                code.push_back({static_cast<uint8_t>(TFastOp::Spill), kNone, kNone, kMemo + k});
                if (skips)
                    code[skipIndex[static_cast<size_t>(k)]].jump =
                        static_cast<int32_t>(code.size() - skipIndex[static_cast<size_t>(k)]);
            }
        }
        return code;
    }

    TFastLane& lane_;
    TFunctions& functions_;
    std::vector<TMemo> memos_;
};

// ---- the Integer lane ----

class TIntegerBuilder : TAccumulatorBuilder {
public:
    explicit TIntegerBuilder(TProgram& program)
        : TAccumulatorBuilder(program, {static_cast<uint8_t>(TIntegerOp::Load), static_cast<uint8_t>(TIntegerOp::Spill),
                                        static_cast<uint8_t>(TIntegerOp::Move), static_cast<uint8_t>(TIntegerOp::End),
                                        static_cast<uint8_t>(TIntegerOp::EndM)}),
          lane_(program.integer) {}

    void Build() {
        for (const TInstruction& ins : program_.code)
            if (!Step(ins) || !DepthFits()) return;
        if (stack_.size() != 1) return;
        TSlot& top = stack_.back();
        MarkResult(top);
        std::vector<TPending> code = pending_;
        Finish(code, top);
        if (!LayOutRegisters(lane_, 0)) return;
        LayOutCode(lane_, code, lane_.code, lane_.operands, [](TIntegerInstruction&, const TPending&) {});
        lane_.usable = true;
    }

private:
    // Constants fold where the Integer rule gives an Integer; anything else
    // stays an instruction and hands over at run time.
    void Binary(TIntegerOp first) {
        TSlot b = Pop(), a = Pop();
        int32_t v;
        if (a.where == TWhere::Constant && b.where == TWhere::Constant &&
            IntegerArith(first, static_cast<int32_t>(a.value), static_cast<int32_t>(b.value), v))
            return PushConstant(v);
        const int32_t base = static_cast<int32_t>(first);
        EmitBinary(a, b, first, static_cast<TIntegerOp>(base + 1), static_cast<TIntegerOp>(base + 2));
        PushResult(0, -1);
    }
    void Unary(TIntegerOp op) {
        TSlot a = Pop();
        int32_t v;
        if (a.where == TWhere::Constant && IntegerArith(op, static_cast<int32_t>(a.value), 0, v)) return PushConstant(v);
        ToAcc(a);
        Emit(op);
        PushResult(0, -1);
    }

    bool Step(const TInstruction& ins) {
        // The binary operations whose Integer rule gives an Integer, by their first form.
        static constexpr struct {
            TOpCode op;
            TIntegerOp first;
        } kBinary[] = {
            {TOpCode::Add, TIntegerOp::AddMM},        {TOpCode::Subtract, TIntegerOp::SubMM},
            {TOpCode::Multiply, TIntegerOp::MulMM},   {TOpCode::IntDivide, TIntegerOp::DivMM},
            {TOpCode::Modulus, TIntegerOp::ModMM},    {TOpCode::ShiftLeft, TIntegerOp::ShlMM},
            {TOpCode::ShiftRight, TIntegerOp::ShrMM}, {TOpCode::And, TIntegerOp::AndMM},
            {TOpCode::Or, TIntegerOp::OrMM},          {TOpCode::Xor, TIntegerOp::XorMM},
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
                Unary(ins.op == TOpCode::Negate ? TIntegerOp::Negate : TIntegerOp::Not);
                return true;
            default:
                for (const auto& row : kBinary) {
                    if (row.op != ins.op) continue;
                    if (stack_.size() < 2) return false;
                    Binary(row.first);
                    return true;
                }
                return false;
        }
    }

    TIntegerLane& lane_;
};

// Points the operands that are variables at their values.
template <class Instruction, class Slot>
void Patch(std::vector<Instruction>& code, const std::vector<TFastOperands>& operands, Slot slot) {
    for (size_t i = 0; i < code.size(); ++i) {
        if (operands[i].x.variable != TFastRef::kNone) code[i].x = slot(operands[i].x.variable);
        if (operands[i].y.variable != TFastRef::kNone) code[i].y = slot(operands[i].y.variable);
    }
}

}  // namespace

void BuildFastLanes(TProgram& program, TFunctions& functions) {
    auto& variables = program.binding.variables;
    for (const TInstruction& ins : program.code) {
        if (ins.op != TOpCode::PushVar || std::find(variables.begin(), variables.end(), ins.operand) != variables.end())
            continue;
        if (static_cast<int32_t>(variables.size()) == kFastMaxVariables) return;
        variables.push_back(ins.operand);
    }
    TDoubleBuilder(program, functions).Build();
    TIntegerBuilder(program).Build();
}

// Points the lanes' code at the variables' values once the membership
// changed, and chooses the lane that the variables' kinds allow. A lane whose
// variables are not all there is not chosen (looked at again when the
// variables change).
void ChooseLane(const TProgram& program, TVariables& variables) {
    const TLaneBinding& binding = program.binding;
    binding.checkedKinds = variables.KindGeneration();
    binding.run = TLaneRun::Full;
    program.fast.memoReady = false;
    const uint64_t membership = variables.MembershipGeneration();
    if (binding.boundGeneration != membership) {
        binding.bound.clear();
        binding.boundGeneration = 0;
        for (int32_t position : binding.variables) {
            if (position >= variables.Count()) return;
            binding.bound.push_back(&variables.Variable(position));
        }
        auto doubles = [&](int32_t n) { return binding.bound[static_cast<size_t>(n)]->DoubleSlot(); };
        auto integers = [&](int32_t n) { return binding.bound[static_cast<size_t>(n)]->IntegerSlot(); };
        Patch(program.fast.code, program.fast.operands, doubles);
        Patch(program.fast.stores, program.fast.storesOperands, doubles);
        Patch(program.integer.code, program.integer.operands, integers);
        program.fast.machine.Drop();  // made for the old addresses
        program.fast.untilMachine = kMachineCodeAfterRuns;
        binding.boundGeneration = membership;
    }
    auto all = [&](bool (TVariable::*holds)() const noexcept) {
        return std::all_of(binding.bound.begin(), binding.bound.end(), [&](const TVariable* v) { return (v->*holds)(); });
    };
    const TFastLane& fast = program.fast;
    // Machine code is the whole run only for plain code: code with calls or
    // kept parts runs guarded, which checks for a hook and changed
    // declarations and notes which variables changed.
    if (fast.usable && all(&TVariable::HoldsDouble))
        binding.run = fast.machine.Ready() && fast.plain ? TLaneRun::Machine
                      : fast.lone            ? TLaneRun::Lone
                      : fast.plain           ? TLaneRun::Plain
                                             : TLaneRun::Guarded;
    else if (program.integer.usable && all(&TVariable::HoldsInteger))
        binding.run = TLaneRun::Integer;
}

namespace {

double CallFast(const TFastInstruction* ins, const double* args) {
    return ins->direct ? ins->direct(args, ins->argc) : TFormion::FastCompute(ins->function, args, ins->argc);
}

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
// to the next one's code, the accumulator in a register throughout. Each
// operation has an unchecked, a checked and a last entry; a non-finite
// checked value ends the run with NaN, and so may the result, which the
// caller checks. Without `Calls` the run takes plain code only, and calls
// nothing: it keeps everything in registers and saves none.
template <bool Calls>
double ExecuteFastLane(const TFastInstruction* ip, uint32_t changed) {
    constexpr double kBail = std::numeric_limits<double>::quiet_NaN();
#define QUILLET_OP3(name) &&name, &&name##_checked, &&name##_last
#define QUILLET_PLAIN3(name) &&name, &&name, &&name
    static const void* const kLabels[] = {
        QUILLET_OP3(AddMM),  QUILLET_OP3(AddAM),  QUILLET_OP3(SubMM),   QUILLET_OP3(SubAM),    QUILLET_OP3(SubMA),
        QUILLET_OP3(MulMM),  QUILLET_OP3(MulAM),  QUILLET_OP3(DivMM),   QUILLET_OP3(DivAM),    QUILLET_OP3(DivMA),
        QUILLET_OP3(PowMM),  QUILLET_OP3(PowAM),  QUILLET_OP3(PowMA),   QUILLET_OP3(Square),   QUILLET_OP3(Negate),
        QUILLET_OP3(Percent), QUILLET_OP3(Load),  QUILLET_PLAIN3(Spill), QUILLET_PLAIN3(Move), QUILLET_OP3(CallA),
        QUILLET_OP3(CallM),  QUILLET_OP3(UnaryA), QUILLET_OP3(UnaryM),  QUILLET_PLAIN3(Skip),  QUILLET_PLAIN3(End),
        QUILLET_PLAIN3(EndM),
    };
#undef QUILLET_OP3
#undef QUILLET_PLAIN3
    static_assert(std::size(kLabels) == 3 * (static_cast<size_t>(TFastOp::EndM) + 1));
    double acc = 0;
#define QUILLET_NEXT goto* kLabels[(++ip)->dispatch]
#define QUILLET_OP(name, compute)                                                               \
    name:                                                                                      \
    compute;                                                                                   \
    QUILLET_NEXT;                                                                              \
    name##_checked:                                                                            \
    compute;                                                                                   \
    if (__builtin_expect(!std::isfinite(acc), 0)) return kBail;                                \
    QUILLET_NEXT;                                                                              \
    name##_last:                                                                               \
    compute;                                                                                   \
    return acc;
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
#define QUILLET_CALL(...)       \
    if constexpr (Calls) {      \
        __VA_ARGS__;            \
    } else {                    \
        return kBail;           \
    }
    QUILLET_OP(PowMM, QUILLET_CALL(acc = FastPower(*ip->x, *ip->y)))
    QUILLET_OP(PowAM, QUILLET_CALL(acc = FastPower(acc, *ip->x)))
    QUILLET_OP(PowMA, QUILLET_CALL(acc = FastPower(*ip->x, acc)))
    QUILLET_OP(Square, acc = FastSquare(acc))
    QUILLET_OP(Negate, acc = -acc)
    QUILLET_OP(Percent, acc = FastPercent(acc))
    QUILLET_OP(Load, acc = *ip->x)
    QUILLET_OP(CallA, QUILLET_CALL(*ip->t = acc; acc = CallFast(ip, ip->t)))
    QUILLET_OP(CallM, QUILLET_CALL(acc = CallFast(ip, ip->x)))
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

// The Integer lane's run, dispatched as the Double lane's: the result, or
// kIntegerBail where the full evaluation must decide.
constexpr int64_t kIntegerBail = std::numeric_limits<int64_t>::min();

int64_t ExecuteIntegerLane(const TIntegerInstruction* ip) {
#define QUILLET_FORM(name) &&name, &&name, &&name##_last
#define QUILLET_FORMS(name) QUILLET_FORM(name##MM), QUILLET_FORM(name##AM), QUILLET_FORM(name##MA)
#define QUILLET_PLAIN3(name) &&name, &&name, &&name
    static const void* const kLabels[] = {
        QUILLET_FORMS(Add), QUILLET_FORMS(Sub), QUILLET_FORMS(Mul), QUILLET_FORMS(Div), QUILLET_FORMS(Mod),
        QUILLET_FORMS(Shl), QUILLET_FORMS(Shr), QUILLET_FORMS(And), QUILLET_FORMS(Or),  QUILLET_FORMS(Xor),
        QUILLET_FORM(Negate), QUILLET_FORM(Not), QUILLET_FORM(Load), QUILLET_PLAIN3(Spill), QUILLET_PLAIN3(Move),
        QUILLET_PLAIN3(End), QUILLET_PLAIN3(EndM),
    };
#undef QUILLET_FORM
#undef QUILLET_FORMS
#undef QUILLET_PLAIN3
    static_assert(std::size(kLabels) == 3 * (static_cast<size_t>(TIntegerOp::EndM) + 1));
    int32_t acc = 0;
#define QUILLET_NEXT goto* kLabels[(++ip)->dispatch]
#define QUILLET_STEP(label, op, a, b)                          \
    label:                                                     \
    if (!IntegerArith(op, a, b, acc)) return kIntegerBail;     \
    QUILLET_NEXT;                                              \
    label##_last:                                              \
    if (!IntegerArith(op, a, b, acc)) return kIntegerBail;     \
    return acc;
#define QUILLET_BINARY(name)                                   \
    QUILLET_STEP(name##MM, TIntegerOp::name##MM, *ip->x, *ip->y) \
    QUILLET_STEP(name##AM, TIntegerOp::name##MM, acc, *ip->x)    \
    QUILLET_STEP(name##MA, TIntegerOp::name##MM, *ip->x, acc)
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
    QUILLET_STEP(Negate, TIntegerOp::Negate, acc, 0)
    QUILLET_STEP(Not, TIntegerOp::Not, acc, 0)
    QUILLET_STEP(Load, TIntegerOp::Load, *ip->x, 0)
    QUILLET_COMMON_STEPS
#undef QUILLET_NEXT
#undef QUILLET_STEP
#undef QUILLET_BINARY
}
#undef QUILLET_COMMON_STEPS

// Code that ran often enough under one binding is translated, for the
// value (a memoized lane's code without its skips, which is what runs when
// every variable changed) and for the whole refresh (with the skips). Where
// that fails it is not tried again before the binding changes.
__attribute__((noinline)) void TranslateLane(const TProgram& program, const TMachineTarget& target,
                                             const uint64_t* declarations) noexcept {
    const TFastLane& fast = program.fast;
    const TLaneBinding& binding = program.binding;
    fast.untilMachine = std::numeric_limits<int32_t>::max();
    double* const registers = fast.registers.data();
    const size_t size = fast.registers.size();
    const TLaneMemory memory{registers, fast.constants, registers + fast.constants, fast.temporaries,
                             registers + size - 1};
    const double* variables[kFastMaxVariables];
    TMachineGuard guard;
    if (fast.hasCalls) {
        guard.declarations = declarations;
        guard.expected = fast.functionsGeneration;
    }
    if (fast.memoized) {
        for (size_t i = 0; i < binding.bound.size(); ++i) variables[i] = binding.bound[i]->DoubleSlot();
        guard.variables = variables;
        guard.variableCount = static_cast<int32_t>(binding.bound.size());
        guard.seen = fast.seen.data();
        guard.ready = &fast.memoReady;
        guard.changed = reinterpret_cast<uint32_t*>(registers + size - 2);
    }
    const bool translated = fast.memoized ? fast.machine.Translate(fast.stores, &fast.code, memory, target, guard)
                                          : fast.machine.Translate(fast.code, nullptr, memory, target, guard);
    if (translated && fast.plain) binding.run = TLaneRun::Machine;
}

// The runs that check or may fail. In a lane with parts that may be skipped, which variables changed since the
// last run decides; where every one changed, nothing could be skipped and the
// code without the skips runs. A part of a run that did not complete may not
// have stored its value: the kept values are good only after one that did.
__attribute__((always_inline)) inline double RunGuarded(const TFastLane& fast, const TLaneBinding& binding) noexcept {
    const TFastInstruction* code = fast.code.data();
    bool straight = !fast.memoized;  // the code without skips, which machine code has
    uint32_t changed = ~0u;
    if (fast.memoized) {
        changed = 0;
        const size_t n = binding.bound.size();
        for (size_t i = 0; i < n; ++i) {
            uint64_t bits;
            std::memcpy(&bits, binding.bound[i]->DoubleSlot(), sizeof bits);
            if (bits != fast.seen[i]) {
                changed |= 1u << i;
                fast.seen[i] = bits;
            }
        }
        const uint32_t all = n >= 32 ? ~0u : (1u << n) - 1;
        if (!fast.memoReady || changed == all) {
            code = fast.stores.data();
            straight = true;
        }
    }
    double value;
    if (straight && fast.machine.Ready()) {
        value = fast.machine.Run();
    } else {
        try {
            value = ExecuteFastLane<true>(code, changed);
        } catch (...) {
            value = std::numeric_limits<double>::quiet_NaN();  // the full evaluation reports the fault
        }
    }
    fast.memoReady = std::isfinite(value);
    return value;
}

}  // namespace

// The lanes' value for this run: its kind (varDouble in `number`, varInteger
// in `integer`), or varEmpty where no lane applies (a fault, an overflow, a
// non-finite value, kinds that no lane takes) and the full evaluation must
// decide and report. The run is chosen again only after the variables' kinds
// changed; the commonest runs are tried first.
__attribute__((always_inline)) inline uint16_t TFormion::RunFast(double& number, int32_t& integer) noexcept {
    if (__builtin_expect(laneRun_ == 0, 0)) {
        const TProgram* program = lanes_;
        if (!program) return varEmpty;
        if (program->binding.checkedKinds != variables_.KindGeneration()) ChooseLane(*program, variables_);
        UseLaneRun(static_cast<uint8_t>(program->binding.run));
    }
    const TProgram& program = *lanes_;
    const TFastLane& fast = program.fast;
    const auto run = static_cast<TLaneRun>(laneRun_);
    if (run == TLaneRun::Machine) {
        number = fast.machine.Run();
    } else if (run == TLaneRun::Lone) {
        number = *fast.code.front().x;
        if (__builtin_expect(--fast.untilMachine == 0, 0)) Translate();
        return varDouble;  // what the full evaluation gives too, a non-finite value included
    } else if (run == TLaneRun::Integer) {
        const int64_t value = ExecuteIntegerLane(program.integer.code.data());
        if (value == kIntegerBail) return varEmpty;
        integer = static_cast<int32_t>(value);
        return varInteger;
    } else if (run == TLaneRun::Guarded) {
        // A hook sees every call; changed declarations may no longer be these built-ins.
        if (fast.hasCalls && (onPredefiendFunction_ || functions_.Generation() != fast.functionsGeneration))
            return varEmpty;
        number = RunGuarded(fast, program.binding);
        if (__builtin_expect(--fast.untilMachine == 0, 0)) Translate();
    } else if (run == TLaneRun::Plain) {
        number = ExecuteFastLane<false>(fast.code.data(), ~0u);
        if (__builtin_expect(--fast.untilMachine == 0, 0)) Translate();
    } else {
        return varEmpty;
    }
    return std::isfinite(number) ? varDouble : varEmpty;
}

// Result() refreshes through machine code where the run has it: plain code,
// or code with calls while no hook is set (the machine code checks the
// declarations itself).
void TFormion::UseLaneRun(uint8_t run) noexcept {
    laneRun_ = run;
    const TMachineCode& machine = lanes_->fast.machine;
    const bool whole = run == static_cast<uint8_t>(TLaneRun::Machine) ||
                       (run == static_cast<uint8_t>(TLaneRun::Guarded) && machine.Ready() && !onPredefiendFunction_);
    machineRefresh_ = whole ? machine.Refresh() : nullptr;
}

// The lane's code, now run often enough, translated for this engine.
void TFormion::Translate() noexcept {
    const TMachineTarget target{result_->KindSlot(), result_->DoubleSlot(), variables_.ValuesChangedSlot(), RefreshFrom,
                                this};
    TranslateLane(*lanes_, target, functions_.GenerationSlot());
    UseLaneRun(static_cast<uint8_t>(lanes_->binding.run));
}

Variant TFormion::Evaluate() {
    double number;
    int32_t integer;
    switch (RunFast(number, integer)) {
        case varDouble: return Variant(number);
        case varInteger: return Variant(integer);
        default: return EvaluateFully();
    }
}

void TFormion::Refresh() {
    double number;
    int32_t integer;
    switch (RunFast(number, integer)) {
        case varDouble: result_->SetDouble(number); break;
        case varInteger: result_->SetInteger(integer); break;
        default: return RefreshFully();
    }
    variables_.SetValuesChanged(false);
}

double TFormion::FastCompute(int32_t id, const double* args, int32_t count) {
    // Doubles own nothing on the heap: no destructors needed.
    alignas(Variant) unsigned char storage[kFastMaxArguments * sizeof(Variant)];
    Variant* values = reinterpret_cast<Variant*>(storage);
    for (int32_t i = 0; i < count; ++i) new (&values[i]) Variant(args[i]);
    Variant result;
    ComputeBuildIn(id, values, count, result);
    if (result.VType() != varDouble) ThrowInvalidVariantOp();  // not what the fast lane can hold
    return result.DoubleValue();
}

}  // namespace quillet
