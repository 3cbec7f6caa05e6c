// The evaluator: decoding the postfix program once per compilation and
// running it with a flat loop over a value stack.
#include <algorithm>
#include <new>
#include <cmath>
#include <cstring>
#include <limits>

#include "uFormion.h"
#include "uProgram.h"

namespace quillet {

namespace {

struct TOpRow {
    uint8_t code;
    TOpCode op;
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

const TOpRow* FindRow(uint8_t code) {
    for (const auto& row : kOpRows)
        if (row.code == code) return &row;
    return nullptr;
}

[[noreturn]] void BadProgram() { throw EListError("Invalid compiled program"); }

}  // namespace

namespace {

// The fast lane's arithmetic, shared by the run loop and the folding of
// constant parts, so a folded value has the very bits the instruction gives.
inline double FastSquare(double x) { return static_cast<double>(static_cast<long double>(x) * x); }
inline double FastPercent(double x) { return x / 100; }

double FastArith(TFastOp op, double x, double y) {
    switch (op) {
        case TFastOp::AddMM: return x + y;
        case TFastOp::SubMM: return x - y;
        case TFastOp::MulMM: return x * y;
        case TFastOp::DivMM: return x / y;
        case TFastOp::PowMM: return Power(x, y);
        case TFastOp::Square: return FastSquare(x);
        case TFastOp::Negate: return -x;
        case TFastOp::Percent: return FastPercent(x);
        default: return x;
    }
}

// Static kinds of the fast lane's values.
enum class TFastKind : uint8_t { Double, SmallInteger };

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

// Builds the accumulator form from the decoded program by simulating its
// stack. Each stack value is a constant, a variable, the accumulator (at
// most one value at a time) or a temporary: the value at stack position p is
// set aside in temporary p, so the arguments of a call end up adjacent and a
// temporary is never needed by two values at once. Operand addresses are
// symbolic while building and laid out at the end: constants, temporaries
// and the kept values of skippable parts in one register file; variables
// are patched in at binding.
class TFastBuilder {
public:
    TFastBuilder(TProgram& program, TFunctions& functions) : program_(program), functions_(functions) {}

    void Build() {
        TFastLane& fast = program_.fast;
        for (const TInstruction& ins : program_.code)
            if (!Step(ins)) return;
        if (stack_.size() != 1 || stack_.back().kind != TFastKind::Double) return;
        if (static_cast<int32_t>(fast.variables.size()) > TFastLane::kMaxVariables) return;
        TSlot& top = stack_.back();
        MustBeFinite(top);
        if (top.where == TWhere::Acc)
            Emit(TFastOp::End);
        else
            Emit(TFastOp::EndM, Ref(top));
        const std::vector<TPending> code = WithSkips();
        const int32_t constants = static_cast<int32_t>(constants_.size());
        const int32_t memos = static_cast<int32_t>(fast.memoized ? memos_.size() : 0);
        const int32_t total = constants + temporaries_ + memos;
        if (total > TFastLane::kMaxRegisters) return;
        fast.registers.assign(static_cast<size_t>(std::max(total, 1)), 0.0);
        std::copy(constants_.begin(), constants_.end(), fast.registers.begin());
        double* const registers = fast.registers.data();
        auto place = [&](int32_t ref, TFastRef& variable) -> double* {
            const int32_t n = ref & kNumber;
            switch (ref & ~kNumber) {
                case kNone: return nullptr;
                case kVariable: variable.variable = n; return nullptr;  // patched at binding
                case kConstant: return registers + n;
                case kMemo: return registers + constants + temporaries_ + n;
                default: return registers + constants + n;
            }
        };
        fast.code.clear();
        fast.code.reserve(code.size());
        fast.operands.clear();
        fast.operands.reserve(code.size());
        fast.seen.assign(fast.variables.size(), 0);
        for (const TPending& p : code) {
            TFastInstruction f;
            f.op = p.op;
            f.dispatch = static_cast<uint8_t>(2 * static_cast<int>(p.op) + (p.checked ? 1 : 0));
            f.argc = p.argc;
            f.function = p.function;
            f.direct = p.direct;
            f.unary = p.unary;
            f.mask = p.mask;
            f.jump = p.jump;
            TFastOperands operands;
            f.x = place(p.x, operands.x);
            f.y = place(p.y, operands.y);
            TFastRef unused;
            f.t = place(p.t, unused);
            fast.code.push_back(f);
            fast.operands.push_back(operands);
        }
        fast.usable = true;
    }

private:
    static constexpr int32_t kNumber = (1 << 20) - 1;
    static constexpr int32_t kNone = 3 << 20;
    static constexpr int32_t kVariable = 0, kConstant = 1 << 20, kTemporary = 2 << 20, kMemo = 4 << 20;

    enum class TWhere : uint8_t { Constant, Variable, Acc, Temporary };
    struct TSlot {
        TWhere where = TWhere::Acc;
        TFastKind kind = TFastKind::Double;
        int32_t number = -1;  // a variable's number, a temporary's, or a constant's register (-1: none yet)
        double value = 0;     // a constant's
        int32_t producer = -1;  // the instruction that computed it (none for constants and variables)
        uint32_t mask = 0;      // the lane's variables it reads
        int32_t start = -1;     // the first instruction computing it (none for constants and variables)
    };
    // A call or power that may be skipped: instructions start..end compute it.
    struct TMemo {
        int32_t start, end;
        uint32_t mask;
    };
    struct TPending {
        TFastOp op;
        int32_t x = kNone, y = kNone, t = kNone;
        bool checked = false;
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
    TPending& Emit(TFastOp op, int32_t x = kNone, int32_t y = kNone, int32_t t = kNone) {
        pending_.push_back({op, x, y, t});
        return pending_.back();
    }
    // The accumulator's new value, computed by the instruction just emitted.
    void PushResult(uint32_t mask, int32_t start) {
        TSlot slot;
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
    void Memo(const TSlot& result) {
        if (result.mask != 0) memos_.push_back({result.start, result.producer, result.mask});
    }
    // The value is read where a non-finite value could give a finite one:
    // it is checked where it is made.
    void MustBeFinite(const TSlot& slot) {
        if (slot.producer >= 0) pending_[static_cast<size_t>(slot.producer)].checked = true;
    }
    // Sets the accumulator's value aside in its own temporary, so the
    // accumulator can take a new one.
    void FreeAcc() {
        for (size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i].where != TWhere::Acc) continue;
            Emit(TFastOp::Spill, kNone, kNone, Temporary(i));
            stack_[i].where = TWhere::Temporary;
            stack_[i].number = static_cast<int32_t>(i);
            return;
        }
    }
    void ToAcc(TSlot& slot) {
        if (slot.where == TWhere::Acc) return;
        const int32_t x = Ref(slot);
        FreeAcc();
        Emit(TFastOp::Load, x);
        slot.where = TWhere::Acc;
    }
    TSlot Pop() {
        TSlot slot = stack_.back();
        stack_.pop_back();
        return slot;
    }
    void PushConstant(double v, TFastKind kind = TFastKind::Double) {
        TSlot slot;
        slot.where = TWhere::Constant;
        slot.kind = kind;
        slot.value = v;
        stack_.push_back(slot);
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
        if (op == TFastOp::PowMM && b.where == TWhere::Constant && b.value == 2) {
            ToAcc(a);
            Emit(TFastOp::Square);
        } else if (a.where == TWhere::Acc) {
            Emit(FormsOf(op).am, Ref(b));
        } else if (b.where == TWhere::Acc) {
            Emit(FormsOf(op).ma, Ref(a));
        } else {
            const int32_t x = Ref(a), y = Ref(b);
            FreeAcc();
            Emit(op, x, y);
        }
        PushResult(a.mask | b.mask, StartOf({&a, &b}, opStart));
        if (op == TFastOp::PowMM && !(b.where == TWhere::Constant && b.value == 2)) Memo(stack_.back());
    }
    bool Call(const TInstruction& ins) {
        TFastLane& fast = program_.fast;
        if (ins.argc > TFastLane::kMaxArguments || ins.operand >= functions_.Count()) return false;
        const int32_t id = functions_.At(ins.operand).FunctionID();
        if (id < 0 || id >= kBuildInCount || !BuildInRow(id).PureDouble) return false;
        // Declarations changed while compiling may have put a row here that reads more
        // arguments than the call passes.
        if (ins.argc < BuildInRow(id).Argc) return false;
        if (static_cast<int32_t>(stack_.size()) < ins.argc) return false;
        const TBuildInDirect direct = BuildInRow(id).Direct;
        const TBuildInUnary unary = ins.argc == 1 ? BuildInRow(id).Unary : nullptr;
        fast.hasCalls = true;
        fast.functionsGeneration = functions_.Generation();
        const size_t first = stack_.size() - static_cast<size_t>(ins.argc);
        bool constant = true;
        double args[TFastLane::kMaxArguments];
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
        TFastLane& fast = program_.fast;
        switch (ins.op) {
            case TOpCode::PushConst:
                switch (ins.value.VType()) {
                    case varDouble: PushConstant(ins.value.DoubleValue()); break;
                    case varInteger:
                    case varSmallint:
                    case varShortInt:
                    case varByte: PushConstant(VarToDouble(ins.value), TFastKind::SmallInteger); break;
                    default: return false;
                }
                break;
            case TOpCode::PushVar: {
                auto it = std::find(fast.variables.begin(), fast.variables.end(), ins.operand);
                const int32_t n = static_cast<int32_t>(it - fast.variables.begin());
                if (it == fast.variables.end()) {
                    if (static_cast<int32_t>(fast.variables.size()) == TFastLane::kMaxVariables) return false;
                    fast.variables.push_back(ins.operand);
                }
                TSlot slot;
                slot.where = TWhere::Variable;
                slot.number = n;
                slot.mask = 1u << n;
                stack_.push_back(slot);
                break;
            }
            case TOpCode::Add:
            case TOpCode::Subtract:
            case TOpCode::Multiply:
                // Two integers keep their own kind: not for the fast lane.
                if (stack_.size() < 2) return false;
                if (stack_.back().kind != TFastKind::Double && stack_[stack_.size() - 2].kind != TFastKind::Double)
                    return false;
                Binary(ins.op == TOpCode::Add        ? TFastOp::AddMM
                       : ins.op == TOpCode::Subtract ? TFastOp::SubMM
                                                     : TFastOp::MulMM);
                break;
            case TOpCode::Divide:
            case TOpCode::Power:
                if (stack_.size() < 2) return false;
                Binary(ins.op == TOpCode::Divide ? TFastOp::DivMM : TFastOp::PowMM);
                break;
            case TOpCode::Percent:
                if (stack_.empty()) return false;
                Unary(TFastOp::Percent);
                break;
            case TOpCode::Negate:
                if (stack_.empty() || stack_.back().kind != TFastKind::Double) return false;
                Unary(TFastOp::Negate);
                break;
            case TOpCode::Call:
                if (!Call(ins)) return false;
                break;
            default: return false;
        }
        return static_cast<int32_t>(stack_.size()) <= TFastLane::kMaxDepth;
    }

    // The code with the skips of the memoized parts put in: a part that reads
    // every variable of the lane would never be skipped, and is left as it is.
    // A part's skip goes before its first instruction (after the setting
    // aside of an outer value, which must still happen), and the storing of
    // its value right after its last.
    std::vector<TPending> WithSkips() {
        TFastLane& fast = program_.fast;
        const size_t variables = fast.variables.size();
        const uint32_t all = variables >= 32 ? ~0u : (1u << variables) - 1;
        std::erase_if(memos_, [&](const TMemo& m) { return m.mask == all; });
        fast.memoized = !memos_.empty();
        if (!fast.memoized) return pending_;
        const int32_t n = Next();
        std::vector<std::vector<int32_t>> skipsAt(static_cast<size_t>(n)), storeAt(static_cast<size_t>(n));
        for (int32_t k = 0; k < static_cast<int32_t>(memos_.size()); ++k) {
            TMemo& m = memos_[static_cast<size_t>(k)];
            if (pending_[static_cast<size_t>(m.start)].op == TFastOp::Spill) ++m.start;
            skipsAt[static_cast<size_t>(m.start)].push_back(k);
            storeAt[static_cast<size_t>(m.end)].push_back(k);
        }
        std::vector<TPending> code;
        std::vector<size_t> skipIndex(memos_.size());
        for (int32_t i = 0; i < n; ++i) {
            auto& skips = skipsAt[static_cast<size_t>(i)];
            // Parts starting together: the outer one (ending last) is tested first.
            std::sort(skips.begin(), skips.end(),
                      [&](int32_t p, int32_t q) { return memos_[static_cast<size_t>(p)].end > memos_[static_cast<size_t>(q)].end; });
            for (int32_t k : skips) {
                skipIndex[static_cast<size_t>(k)] = code.size();
                TPending skip{TFastOp::Skip, kMemo + k};
                skip.mask = memos_[static_cast<size_t>(k)].mask;
                code.push_back(skip);
            }
            code.push_back(pending_[static_cast<size_t>(i)]);
            for (int32_t k : storeAt[static_cast<size_t>(i)]) {
                code.push_back({TFastOp::Spill, kNone, kNone, kMemo + k});
                code[skipIndex[static_cast<size_t>(k)]].jump = static_cast<int32_t>(code.size() - skipIndex[static_cast<size_t>(k)]);
            }
        }
        return code;
    }

    TProgram& program_;
    TFunctions& functions_;
    std::vector<TSlot> stack_;
    std::vector<double> constants_;
    std::vector<TPending> pending_;
    std::vector<TMemo> memos_;
    int32_t temporaries_ = 0;
};

void BuildFastLane(TProgram& program, TFunctions& functions) { TFastBuilder(program, functions).Build(); }

}  // namespace

std::shared_ptr<const TProgram> DecodeProgram(const TExpQueue& queue, TFunctions& functions) {
    auto program = std::make_shared<TProgram>();
    auto& code = program->code;
    code.reserve(static_cast<size_t>(queue.Count()));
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
        if (itemCode == 0) {
            ins.op = TOpCode::PushConst;
            ins.value = item;
            grow(1);
        } else if (itemCode == tcNumber || itemCode == tcFunction) {
            if (i + 1 >= queue.Count() || queue.At(i + 1).VType() != varInteger) BadProgram();
            ins.operand = queue.At(++i).IntegerValue();
            if (itemCode == tcNumber) {
                ins.op = TOpCode::PushVar;
                ins.booleanTop = true;
                grow(1);
            } else {
                // The count was written just before the marker: fold it in.
                if (code.empty() || code.back().op != TOpCode::PushConst || code.back().value.VType() != varInteger)
                    BadProgram();
                ins.op = TOpCode::Call;
                ins.argc = code.back().value.IntegerValue();
                code.pop_back();
                depth -= 1;
                // Every argument is a value of its own above the bottom Empty.
                if (ins.argc < 0 || depth - 1 < ins.argc) BadProgram();
                grow(1 - ins.argc);
            }
        } else if (const TOpRow* row = FindRow(itemCode)) {
            ins.op = row->op;
            ins.booleanTop = row->booleanTop;
            // Operands are values above the bottom Empty: one, or two for a binary operator.
            if (depth - 1 < 1 - row->stackEffect) BadProgram();
            grow(row->stackEffect);
        } else {
            ins.op = TOpCode::Ignore;
            ins.booleanTop = true;
        }
        code.push_back(std::move(ins));
    }
    program->maxDepth = maxDepth;
    BuildFastLane(*program, functions);
    return program;
}

namespace {

inline void BinaryOp(TVarOp op, Variant& l, const Variant& r) { l = VarBinaryOp(op, l, r); }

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

inline int CompareDoubles(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

// The kinds that the numeric fast paths take: by the class-pair rules, an
// Integer with an Integer stays 32-bit, and any pair with a Double is real.
inline bool FastNumber(uint16_t vt) { return vt == varDouble || vt == varInteger; }
inline double AsDouble(const Variant& v) {
    return v.VType() == varDouble ? v.DoubleValue() : static_cast<double>(v.IntegerValue());
}

template <TVarOp Op>
inline void Arith(Variant& l, const Variant& r) {
    const uint16_t lk = l.VType(), rk = r.VType();
    if (FastNumber(lk) && FastNumber(rk)) {
        if (lk == varInteger && rk == varInteger) {
            int32_t out;
            bool overflow;
            if constexpr (Op == TVarOp::Add) overflow = __builtin_add_overflow(l.IntegerValue(), r.IntegerValue(), &out);
            else if constexpr (Op == TVarOp::Subtract) overflow = __builtin_sub_overflow(l.IntegerValue(), r.IntegerValue(), &out);
            else overflow = __builtin_mul_overflow(l.IntegerValue(), r.IntegerValue(), &out);
            if (!overflow) {
                l.SetIntegerPlain(out);
                return;
            }
            // 32-bit overflow is done again by the real rule.
        }
        double x = AsDouble(l), y = AsDouble(r), v;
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

Variant TFormion::Run(const TProgram& program) {
    // The value stack: the engine's own unless an evaluation is already
    // running. Invariant: slots above the top never hold heap payloads, so
    // pushing a number is a plain copy and popping one needs no release.
    const size_t need = static_cast<size_t>(program.maxDepth) + 1;
    std::vector<Variant> local;
    Variant* base;
    const bool pooled = !stackBusy_;
    if (pooled) {
        if (stackPool_.size() < need) stackPool_.resize(need);
        base = stackPool_.data();
        stackBusy_ = true;
    } else {
        local.resize(need);
        base = local.data();
    }
    auto releaseAll = [&] {
        for (size_t i = 0; i < need; ++i) base[i].Clear();
        if (pooled) stackBusy_ = false;
    };

    Variant* sp = base;  // the bottom Empty: the result of a program that leaves nothing
    try {
        for (const TInstruction& ins : program.code) {
            if (ins.booleanTop && sp->VType() == varBoolean) sp->SetInt64(sp->BooleanValue() ? -1 : 0);
            switch (ins.op) {
                case TOpCode::PushConst: (++sp)->AssignPlain(ins.value); break;
                case TOpCode::PushVar: {
                    TVariable& v = variables_.Variable(ins.operand);
                    if (v.IsNull()) RaiseError(E_C_ARGUMENTNOTASSIGNED, -1, v.Name());
                    const Variant& value = v.ValueRef();
                    if (Variant::NeedsHeap(value.VType()))
                        *++sp = value;
                    else
                        (++sp)->AssignPlain(value);
                    break;
                }
                case TOpCode::Call: {
                    Variant* args = sp - ins.argc + 1;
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
                    if (sp->VType() == varDouble)
                        sp->SetDoublePlain(sp->DoubleValue() / 100);
                    else
                        *sp = VarBinaryOp(TVarOp::Divide, *sp, Variant::Byte(100));
                    break;
                case TOpCode::Power: {
                    double b = VarToDouble(sp[-1]), e = VarToDouble(sp[0]);
                    sp->Clear();
                    --sp;
                    sp->SetDouble(Power(b, e));
                    break;
                }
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
    Variant result = std::move(*sp);
    for (Variant* p = base; p < sp; ++p) p->Clear();
    if (pooled) stackBusy_ = false;
    return result;
}

// Points the lane's code at the variables' values and checks that each is an
// assigned Double; false when one is not (checked again next time).
static bool BindFastLane(const TFastLane& fast, TVariables& variables) {
    const uint64_t membership = variables.MembershipGeneration();
    if (fast.boundGeneration != membership) {
        fast.bound.clear();
        fast.checkedKinds = 0;
        for (int32_t position : fast.variables) {
            if (position >= variables.Count()) return false;
            fast.bound.push_back(&variables.Variable(position));
        }
        for (size_t i = 0; i < fast.code.size(); ++i) {
            TFastInstruction& ins = fast.code[i];
            const TFastOperands& operands = fast.operands[i];
            if (operands.x.variable != TFastRef::kNone) ins.x = fast.bound[static_cast<size_t>(operands.x.variable)]->DoubleSlot();
            if (operands.y.variable != TFastRef::kNone) ins.y = fast.bound[static_cast<size_t>(operands.y.variable)]->DoubleSlot();
        }
        fast.boundGeneration = membership;
        fast.memoReady = false;
    }
    for (const TVariable* variable : fast.bound)
        if (!variable->HoldsDouble()) return false;
    fast.checkedKinds = variables.KindGeneration();
    return true;
}

namespace {

double CallFast(const TFastInstruction* ins, const double* args) {
    return ins->direct ? ins->direct(args, ins->argc) : TFormion::FastCompute(ins->function, args, ins->argc);
}

// The run: threaded dispatch, each instruction jumping straight to the next
// one's code, the accumulator in a register throughout. Each operation has
// an unchecked and a checked entry; a non-finite checked value ends the run
// with NaN, and so may the result, which the caller checks.
double ExecuteFastLane(const TFastInstruction* ip, uint32_t changed) {
#define QUILLET_OP2(name) &&name, &&name##_checked
#define QUILLET_PLAIN2(name) &&name, &&name
    static const void* const kLabels[] = {
        QUILLET_OP2(AddMM), QUILLET_OP2(AddAM), QUILLET_OP2(SubMM), QUILLET_OP2(SubAM), QUILLET_OP2(SubMA),
        QUILLET_OP2(MulMM), QUILLET_OP2(MulAM), QUILLET_OP2(DivMM), QUILLET_OP2(DivAM), QUILLET_OP2(DivMA),
        QUILLET_OP2(PowMM), QUILLET_OP2(PowAM), QUILLET_OP2(PowMA), QUILLET_OP2(Square), QUILLET_OP2(Negate),
        QUILLET_OP2(Percent), QUILLET_PLAIN2(Load), QUILLET_PLAIN2(Spill), QUILLET_PLAIN2(Move),
        QUILLET_OP2(CallA), QUILLET_OP2(CallM), QUILLET_OP2(UnaryA), QUILLET_OP2(UnaryM),
        QUILLET_PLAIN2(Skip), QUILLET_PLAIN2(End), QUILLET_PLAIN2(EndM),
    };
#undef QUILLET_OP2
#undef QUILLET_PLAIN2
    static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == 2 * (static_cast<size_t>(TFastOp::EndM) + 1));
    double acc = 0;
#define QUILLET_NEXT goto* kLabels[(++ip)->dispatch]
#define QUILLET_OP(name, compute)                                                               \
    name:                                                                                      \
    compute;                                                                                   \
    QUILLET_NEXT;                                                                              \
    name##_checked:                                                                            \
    compute;                                                                                   \
    if (__builtin_expect(!std::isfinite(acc), 0)) return std::numeric_limits<double>::quiet_NaN(); \
    QUILLET_NEXT;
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
    QUILLET_OP(PowMM, acc = Power(*ip->x, *ip->y))
    QUILLET_OP(PowAM, acc = Power(acc, *ip->x))
    QUILLET_OP(PowMA, acc = Power(*ip->x, acc))
    QUILLET_OP(Square, acc = FastSquare(acc))
    QUILLET_OP(Negate, acc = -acc)
    QUILLET_OP(Percent, acc = FastPercent(acc))
    QUILLET_OP(CallA, *ip->t = acc; acc = CallFast(ip, ip->t))
    QUILLET_OP(CallM, acc = CallFast(ip, ip->x))
    QUILLET_OP(UnaryA, acc = ip->unary(acc))
    QUILLET_OP(UnaryM, acc = ip->unary(*ip->x))
Skip:
    if ((changed & ip->mask) == 0) {
        acc = *ip->x;
        ip += ip->jump;
        goto* kLabels[ip->dispatch];
    }
    QUILLET_NEXT;
Load:
    acc = *ip->x;
    QUILLET_NEXT;
Spill:
    *ip->t = acc;
    QUILLET_NEXT;
Move:
    *ip->t = *ip->x;
    QUILLET_NEXT;
End:
    return acc;
EndM:
    return *ip->x;
#undef QUILLET_NEXT
#undef QUILLET_OP
}

}  // namespace

// The run of a lane with parts that may be skipped: which variables changed
// since the last run decides.
__attribute__((noinline)) static double RunMemoized(const TFastLane& fast) noexcept {
    uint32_t changed = 0;
    for (size_t i = 0, n = fast.bound.size(); i < n; ++i) {
        uint64_t bits;
        std::memcpy(&bits, fast.bound[i]->DoubleSlot(), sizeof bits);
        if (bits != fast.seen[i]) {
            changed |= 1u << i;
            fast.seen[i] = bits;
        }
    }
    if (!fast.memoReady) changed = ~0u;
    double value;
    try {
        value = ExecuteFastLane(fast.code.data(), changed);
    } catch (...) {
        value = std::numeric_limits<double>::quiet_NaN();  // the full evaluation reports the fault
    }
    // A part of a run that did not complete may not have stored its value.
    fast.memoReady = std::isfinite(value);
    return value;
}

__attribute__((always_inline)) inline double TFormion::RunFast() noexcept {
    constexpr double kNotHere = std::numeric_limits<double>::quiet_NaN();
    if (!fast_) return kNotHere;
    const TFastLane& fast = *fast_;
    // A hook sees every call; changed declarations may no longer be these built-ins.
    if (fast.hasCalls && (onPredefiendFunction_ || functions_.Generation() != fast.functionsGeneration))
        return kNotHere;
    // Every membership change also bumps the kinds' generation.
    if (__builtin_expect(fast.checkedKinds != variables_.KindGeneration(), 0) && !BindFastLane(fast, variables_))
        return kNotHere;
    if (__builtin_expect(fast.memoized, 0)) return RunMemoized(fast);
    try {
        return ExecuteFastLane(fast.code.data(), ~0u);
    } catch (...) {
        return kNotHere;  // the full evaluation reports the fault
    }
}

Variant TFormion::Evaluate() {
    const double fast = RunFast();
    if (std::isfinite(fast)) return Variant(fast);
    return EvaluateFully();
}

void TFormion::Refresh() {
    const double value = RunFast();
    if (__builtin_expect(std::isfinite(value), 1)) {
        result_->SetDouble(value);
        variables_.SetValuesChanged(false);
    } else {
        RefreshFully();
    }
}

double TFormion::FastCompute(int32_t id, const double* args, int32_t count) {
    // Doubles own nothing on the heap: no destructors needed.
    alignas(Variant) unsigned char storage[TFastLane::kMaxArguments * sizeof(Variant)];
    Variant* values = reinterpret_cast<Variant*>(storage);
    for (int32_t i = 0; i < count; ++i) new (&values[i]) Variant(args[i]);
    Variant result;
    ComputeBuildIn(id, values, count, result);
    if (result.VType() != varDouble) ThrowInvalidVariantOp();  // not what the fast lane can hold
    return result.DoubleValue();
}

void TFormion::CallFunction(int32_t position, Variant* args, int32_t count, Variant& result) {
    const TFunction& declaration = functions_.At(position);
    const int32_t id = declaration.FunctionID();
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
            RaiseError(E_C_FUNCTIONERROR, 0, declaration.Name());
        }
        return;
    }
    // Handlers may rename or delete the declaration or replace the handler:
    // keep copies of what is used after they return.
    const std::string name = declaration.Name();
    const int32_t index = declaration.Index();
    auto unset = [](const Variant& v) { return v.IsUnassigned() && !v.IsNullValue(); };
    try {
        const Variant array(TVariantArray(args, args + count));
        if (id >= 0) {
            TOnSystemFunction hook = onPredefiendFunction_;
            hook(id, name, array, result);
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
        RaiseError(E_C_FUNCTIONERROR, 0, name);
    }
}

}  // namespace quillet
