#include "uMachineCode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "uPlatform.h"
#include "uProgram.h"

namespace quillet {

void TMachineCode::Drop() noexcept {
    if (memory_) platform::FreeCode(memory_, size_);
    memory_ = nullptr;
    size_ = 0;
    value_ = nullptr;
    refresh_ = nullptr;
}

#if defined(__x86_64__)

namespace {

// Where an operand is read or written: a constant (kept before the code and
// read relative to the instruction), one of the first temporaries (kept in a
// register), or memory at an address.
struct TOperand {
    enum TWhere { Memory, Constant, Register } where;
    int number;  // the constant's, or the register's
    const double* address;
};

// The few x86-64 forms the translation needs, written straight into the
// block that will run them (a translation allocates nothing on the heap, so
// an engine's steady state stays free of allocations). The block holds the
// constants first and then the code, and every jump leaves for an exit
// written before it, so each offset is known when it is written.
//
// The accumulator is xmm0, xmm1 holds a second value, xmm2 to xmm5 the first
// four temporaries and r8 to r11 the addresses of up to four values read more
// than once (in code without calls), and rax, rcx and rdx are scratch: all
// are free for a callee under both calling conventions, and nothing else is
// touched. Code that calls built-ins keeps the stack aligned for them, with
// room for their register arguments (Windows), and every value set aside in
// memory; the built-ins it calls never throw, so no exception unwinds through
// it, and no unwinding data is needed either way.
class TAssembler {
public:
    // Scalar double operations, the second opcode byte after 0F.
    static constexpr uint8_t kLoad = 0x10, kStore = 0x11, kAdd = 0x58, kMul = 0x59, kSub = 0x5C, kDiv = 0x5E;
    // Conditions of the jumps (second byte after 0F).
    static constexpr uint8_t kBelow = 0x82, kEqual = 0x84, kNotEqual = 0x85;
    static constexpr int kFirstTemporary = 2, kTemporaryRegisters = 4, kBaseRegisters = 4;
    // The most bytes one instruction takes, with its ending (a square's test is the longest).
    static constexpr size_t kMostPerInstruction = 192;

    TAssembler(uint8_t* block, size_t capacity, const TLaneMemory& memory, bool fusedMultiplyAdd, bool calls)
        : block_(block), capacity_(capacity), memory_(memory), fma_(fusedMultiplyAdd), calls_(calls) {}

    size_t Here() const { return size_; }
    bool Overflowed() const { return overflowed_; }
    void Align(size_t n) {
        while (size_ % n != 0) Put({0xCC});
    }

    // The constants, at the start of the block.
    void Constants() {
        data_ = size_;
        for (int32_t k = 0; k < memory_.constantCount; ++k) Immediate(Bits(memory_.constants[k]));
        // The square's: its error's widening, and the bound below which its error may not be exact.
        squareData_ = size_;
        Immediate(Bits(1 + 0x1p-9));
        Immediate(Bits(0x1p-913));
    }

    TOperand Classify(const double* p) const {
        if (p >= memory_.constants && p < memory_.constants + memory_.constantCount)
            return {TOperand::Constant, static_cast<int>(p - memory_.constants), p};
        if (!calls_ && p >= memory_.temporaries &&
            p < memory_.temporaries + std::min(memory_.temporaryCount, kTemporaryRegisters))
            return {TOperand::Register, kFirstTemporary + static_cast<int>(p - memory_.temporaries), p};
        return {TOperand::Memory, 0, p};
    }

    // In code without calls, the values read more than once get their
    // addresses in registers, loaded on entry.
    void KeepAddresses(const std::vector<TFastInstruction>& code) {
        if (calls_) return;
        constexpr size_t kCounted = 64;
        const double* seen[kCounted];
        int uses[kCounted];
        size_t distinct = 0;
        auto count = [&](const double* p) {
            if (!p || Classify(p).where != TOperand::Memory) return;
            for (size_t i = 0; i < distinct; ++i)
                if (seen[i] == p) return void(++uses[i]);
            if (distinct < kCounted) {
                seen[distinct] = p;
                uses[distinct++] = 1;
            }
        };
        for (const TFastInstruction& ins : code) {
            count(ins.x);
            count(ins.y);
            count(ins.t);
        }
        while (bases_ < kBaseRegisters) {
            size_t best = distinct;
            for (size_t i = 0; i < distinct; ++i)
                if (uses[i] > 1 && (best == distinct || uses[i] > uses[best])) best = i;
            if (best == distinct) break;
            base_[bases_++] = seen[best];
            uses[best] = 0;
        }
    }

    // xmm[reg] := xmm[reg] op x (op kLoad: xmm[reg] := x)
    void Apply(uint8_t op, int reg, const TOperand& x) {
        switch (x.where) {
            case TOperand::Register:
                if (op == kLoad)
                    Move(reg, x.number);
                else
                    Put({0xF2, 0x0F, op, Rm(3, reg, x.number)});
                return;
            case TOperand::Constant:
                Put({0xF2, 0x0F, op, Rm(0, reg, 5)});  // [rip + disp32]
                Rel32(data_ + 8 * static_cast<size_t>(x.number));
                return;
            case TOperand::Memory: Through(x.address, op, reg); return;
        }
    }
    // xmm0 := x op xmm0
    void Reversed(uint8_t op, const TOperand& x) {
        Apply(kLoad, 1, x);
        Put({0xF2, 0x0F, op, Rm(3, 1, 0)});  // opsd xmm1, xmm0
        Move(0, 1);
    }
    // t := xmm[reg]
    void Store(const TOperand& t, int reg) {
        if (t.where == TOperand::Register) return Move(t.number, reg);
        Through(t.address, kStore, reg);
    }
    // xmm0 := xmm0 op the constant given by its bits, through rax and xmm1.
    void ApplyBits(uint8_t prefix, uint8_t op, uint64_t bits) {
        Put({0x48, 0xB8});
        Immediate(bits);
        Put({0x66, 0x48, 0x0F, 0x6E, 0xC8});  // movq xmm1, rax
        Put({prefix, 0x0F, op, Rm(3, 0, 1)});
    }
    // xmm0 := xmm0 * xmm0 as the x87 unit's extended product gives it,
    // rounded to 64 bits and then to a Double. The plain product p is the same
    // unless the extended one lands on a midpoint between two Doubles and the
    // tie goes the other way: then the plain product's error e (exact by a
    // fused multiply-add) is within 2^-11 of half a unit u/2 in p's last place.
    // (Just below a power of two the midpoint is a quarter unit away, but the
    // tie goes to the power of two, the plain product itself.) Widened by
    // 2^-9, such an error is then more than u/2, so that p plus it rounds
    // away from p; where it does, and for tiny squares (whose error may not
    // be exact), zero and NaN, the x87 unit decides. An infinite p goes by:
    // the extended product overflows too.
    void ExtendedSquare() {
        Address(memory_.scratch);
        Put({0xF2, 0x0F, kStore, 0x00});  // movsd [rax], xmm0: x, for the x87 unit
        if (!fma_) return X87Square();
        Move(1, 0);
        Put({0xF2, 0x0F, kMul, Rm(3, 0, 0)});  // mulsd xmm0, xmm0: p
        Put({0x66, 0x0F, 0x2E, Rm(0, 0, 5)});  // ucomisd xmm0, [rip + tiny]
        Rel32(squareData_ + 8);
        const size_t hard = Forward(kBelow);         // jb: tiny, zero or NaN
        Put({0xC4, 0xE2, 0xF1, 0xAB, 0xC8});         // vfmsub213sd xmm1, xmm1, xmm0: e = x * x - p
        Put({0xF2, 0x0F, kMul, Rm(0, 1, 5)});        // mulsd xmm1, [rip + widening]
        Rel32(squareData_);
        Put({0xF2, 0x0F, kAdd, Rm(3, 1, 0)});  // addsd xmm1, xmm0: p plus the widened error
        Put({0x66, 0x0F, 0x2E, Rm(3, 1, 0)});  // ucomisd xmm1, xmm0 (unordered, from an infinite p: equal)
        const size_t easy = Forward(kEqual);
        Land(hard);
        Address(memory_.scratch);
        X87Square();
        Land(easy);
    }
    // Jumps to `target` (written before) where xmm0 is not finite: its
    // exponent all ones, tested on the bits so that no floating-point flag
    // is raised.
    void UnlessFinite(size_t target) {
        Put({0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
        Put({0x48, 0xD1, 0xE0});              // shl rax, 1
        Put({0x48, 0xC1, 0xE8, 0x35});        // shr rax, 53
        Put({0x3D, 0xFF, 0x07, 0x00, 0x00});  // cmp eax, 0x7FF
        Jump(kEqual, target);
    }
    // Every entry and exit: the frame of code that calls, the kept addresses.
    void Enter() {
        if (calls_) Put({0x48, 0x83, 0xEC, 0x28});  // sub rsp, 40
        for (int i = 0; i < bases_; ++i) {
            Put({0x49, static_cast<uint8_t>(0xB8 + i)});  // movabs r8+i, address
            Immediate(reinterpret_cast<uintptr_t>(base_[i]));
        }
    }
    void Leave() {
        if (calls_) Put({0x48, 0x83, 0xC4, 0x28});  // add rsp, 40
    }
    void Return() {
        Leave();
        Put({0xC3});
    }
    // xmm0 := NaN, then return.
    void ReturnNaN() {
        Put({0x48, 0xB8});
        Immediate(Bits(std::numeric_limits<double>::quiet_NaN()));
        Put({0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
        Return();
    }
    // The target's fallback, reached as if called itself.
    void HandOver(const TMachineTarget& target) {
        Leave();
#if defined(_WIN64)
        Put({0x48, 0xB9});  // movabs rcx, engine: the first argument
#else
        Put({0x48, 0xBF});  // movabs rdi, engine: the first argument
#endif
        Immediate(reinterpret_cast<uintptr_t>(target.engine));
        Address(reinterpret_cast<const void*>(target.fallback));
        Put({0xFF, 0xE0});  // jmp rax
    }
    // The end of a refresh: xmm0 stored where the result holder holds a
    // Double already, the changed flag cleared; otherwise `handOver`.
    void StoreResult(const TMachineTarget& target, size_t handOver) {
        Address(target.resultKind);
        Put({0x66, 0x83, 0x38, 0x05});  // cmp word [rax], 5 (Double)
        Jump(kNotEqual, handOver);
        const auto* kind = reinterpret_cast<const uint8_t*>(target.resultKind);
        const auto* value = reinterpret_cast<const uint8_t*>(target.resultValue);
        if (value - kind == 8) {
            Put({0xF2, 0x0F, kStore, 0x40, 0x08});  // movsd [rax + 8], xmm0
        } else {
            Address(target.resultValue);
            Put({0xF2, 0x0F, kStore, 0x00});  // movsd [rax], xmm0
        }
        Address(target.valuesChanged);
        Put({0xC6, 0x00, 0x00});  // mov byte [rax], 0
        Return();
    }
    // Hands over (to `target`, written before) where the declarations changed
    // since the calls were resolved.
    void CheckDeclarations(const TMachineGuard& guard, size_t target) {
        Address(guard.declarations);
        Put({0x48, 0xBA});  // movabs rdx, expected
        Immediate(guard.expected);
        Put({0x48, 0x3B, 0x10});  // cmp rdx, [rax]
        Jump(kNotEqual, target);
    }
    // Notes which variables changed since the last run (all of them where the
    // kept values are not good) for the skips, and marks the kept values not
    // good until this run has completed.
    void NoteChanges(const TMachineGuard& guard) {
        Put({0x31, 0xC9});  // xor ecx, ecx
        for (int32_t i = 0; i < guard.variableCount; ++i) {
            Address(guard.variables[i]);
            Put({0x48, 0x8B, 0x00});  // mov rax, [rax]
            Put({0x48, 0xBA});        // movabs rdx, &seen[i]
            Immediate(reinterpret_cast<uintptr_t>(guard.seen + i));
            Put({0x48, 0x3B, 0x02, 0x74, 0x09});  // cmp rax, [rdx]; je over the next two
            Put({0x48, 0x89, 0x02});              // mov [rdx], rax
            const uint32_t bit = 1u << i;
            Put({0x81, 0xC9, static_cast<uint8_t>(bit), static_cast<uint8_t>(bit >> 8), static_cast<uint8_t>(bit >> 16),
                 static_cast<uint8_t>(bit >> 24)});  // or ecx, bit
        }
        Address(guard.ready);
        Put({0x80, 0x38, 0x00, 0x75, 0x05});        // cmp byte [rax], 0; jne over the next
        Put({0xB9, 0xFF, 0xFF, 0xFF, 0xFF});        // mov ecx, all
        Put({0xC6, 0x00, 0x00});                    // mov byte [rax], 0
        Address(guard.changed);
        Put({0x89, 0x08});  // mov [rax], ecx
    }
    // The kept values are good: this run has completed.
    void KeptValuesReady(const TMachineGuard& guard) {
        Address(guard.ready);
        Put({0xC6, 0x00, 0x01});  // mov byte [rax], 1
    }
    // A skip: where none of the variables in `mask` changed, xmm0 := the kept
    // value and on past the part; returns where that jump's offset goes.
    size_t Skip(const TMachineGuard& guard, uint32_t mask, const double* kept) {
        Address(guard.changed);
        Put({0xF7, 0x00, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask >> 16),
             static_cast<uint8_t>(mask >> 24)});  // test dword [rax], mask
        const size_t part = Forward(kNotEqual);
        Apply(kLoad, 0, {TOperand::Memory, 0, kept});
        Put({0xE9});  // jmp rel32, past the part
        const size_t past = Here();
        Put({0, 0, 0, 0});
        Land(part);
        return past;
    }
    // A jump written before, landed here.
    void Land(size_t at) {
        if (overflowed_) return;
        const auto offset = static_cast<uint32_t>(size_ - (at + 4));
        for (int i = 0; i < 4; ++i) block_[at + i] = static_cast<uint8_t>(offset >> (8 * i));
    }
    // xmm0 := xmm0 ^ xmm1, the lane's power
    void CallPower() {
        Address(reinterpret_cast<const void*>(&FastPower));
        Put({0xFF, 0xD0});  // call rax
    }
    // xmm0 := f(xmm0)
    void CallUnary(TBuildInUnary f) {
        Address(reinterpret_cast<const void*>(f));
        Put({0xFF, 0xD0});  // call rax
    }
    // xmm0 := f(args, count)
    void CallDirect(TBuildInDirect f, const double* args, int32_t count) {
#if defined(_WIN64)
        Put({0x48, 0xB9});  // movabs rcx, args
        Immediate(reinterpret_cast<uintptr_t>(args));
        Put({0xBA});  // mov edx, count
#else
        Put({0x48, 0xBF});  // movabs rdi, args
        Immediate(reinterpret_cast<uintptr_t>(args));
        Put({0xBE});  // mov esi, count
#endif
        const auto n = static_cast<uint32_t>(count);
        Put({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
             static_cast<uint8_t>(n >> 24)});
        Address(reinterpret_cast<const void*>(f));
        Put({0xFF, 0xD0});  // call rax
    }
    // movapd xmm[to], xmm[from]
    void Move(int to, int from) {
        if (to != from) Put({0x66, 0x0F, 0x28, Rm(3, to, from)});
    }
    // A jump on the condition to `target`, written before.
    void Jump(uint8_t condition, size_t target) {
        Put({0x0F, condition});
        Rel32(target);
    }

    static uint64_t Bits(double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }

private:
    static uint8_t Rm(int mod, int reg, int rm) { return static_cast<uint8_t>(mod << 6 | reg << 3 | rm); }
    void Put(std::initializer_list<uint8_t> bytes) {
        if (size_ + bytes.size() > capacity_) {
            overflowed_ = true;
            return;
        }
        for (uint8_t b : bytes) block_[size_++] = b;
    }
    void Immediate(uint64_t v) {
        for (int i = 0; i < 8; ++i) Put({static_cast<uint8_t>(v >> (8 * i))});
    }
    // The rel32 field that ends here, reaching `target`.
    void Rel32(size_t target) {
        const auto offset = static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(size_ + 4));
        Put({static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset >> 16),
             static_cast<uint8_t>(offset >> 24)});
    }
    // A jump a few bytes ahead, within one instruction's code: its field, landed later.
    size_t Forward(uint8_t condition) {
        Put({0x0F, condition});
        const size_t at = size_;
        Put({0, 0, 0, 0});
        return at;
    }
    void Address(const void* p) {
        Put({0x48, 0xB8});  // movabs rax, p
        Immediate(reinterpret_cast<uintptr_t>(p));
    }
    // op xmm[reg], [p]: through its register where it has one, else through rax.
    void Through(const double* p, uint8_t op, int reg) {
        for (int i = 0; i < bases_; ++i) {
            if (base_[i] != p) continue;
            Put({0xF2, 0x41, 0x0F, op, Rm(0, reg, i)});  // [r8 + i]
            return;
        }
        Address(p);
        Put({0xF2, 0x0F, op, Rm(0, reg, 0)});  // [rax]
    }
    // xmm0 := [rax] * [rax] in the x87 unit, stored back through [rax].
    void X87Square() {
        Put({0xDD, 0x00, 0xD8, 0xC8, 0xDD, 0x18});  // fld qword [rax]; fmul st0, st0; fstp qword [rax]
        Put({0xF2, 0x0F, kLoad, 0x00});             // movsd xmm0, [rax]
    }

    uint8_t* const block_;
    const size_t capacity_;
    size_t size_ = 0;
    bool overflowed_ = false;
    const TLaneMemory& memory_;
    const bool fma_;
    const bool calls_;
    size_t data_ = 0;  // where the constants start
    size_t squareData_ = 0;
    const double* base_[kBaseRegisters] = {};
    int bases_ = 0;
};

// How each binary operation of the lane is made: its form and its operation.
struct TBinaryForm {
    enum { MM, AM, MA } form;
    uint8_t op;
};

bool BinaryForm(TFastOp op, TBinaryForm& out) {
    using A = TAssembler;
    switch (op) {
        case TFastOp::AddMM: out = {TBinaryForm::MM, A::kAdd}; return true;
        case TFastOp::AddAM: out = {TBinaryForm::AM, A::kAdd}; return true;
        case TFastOp::SubMM: out = {TBinaryForm::MM, A::kSub}; return true;
        case TFastOp::SubAM: out = {TBinaryForm::AM, A::kSub}; return true;
        case TFastOp::SubMA: out = {TBinaryForm::MA, A::kSub}; return true;
        case TFastOp::MulMM: out = {TBinaryForm::MM, A::kMul}; return true;
        case TFastOp::MulAM: out = {TBinaryForm::AM, A::kMul}; return true;
        case TFastOp::DivMM: out = {TBinaryForm::MM, A::kDiv}; return true;
        case TFastOp::DivAM: out = {TBinaryForm::AM, A::kDiv}; return true;
        case TFastOp::DivMA: out = {TBinaryForm::MA, A::kDiv}; return true;
        default: return false;
    }
}

// One instruction, without its variant's ending.
void Instruction(TAssembler& a, const TFastInstruction& ins) {
    using A = TAssembler;
    TBinaryForm binary;
    if (BinaryForm(ins.op, binary)) {
        switch (binary.form) {
            case TBinaryForm::MM:
                a.Apply(A::kLoad, 0, a.Classify(ins.x));
                a.Apply(binary.op, 0, a.Classify(ins.y));
                break;
            case TBinaryForm::AM: a.Apply(binary.op, 0, a.Classify(ins.x)); break;
            case TBinaryForm::MA: a.Reversed(binary.op, a.Classify(ins.x)); break;
        }
        return;
    }
    switch (ins.op) {
        case TFastOp::Square: a.ExtendedSquare(); return;
        case TFastOp::Negate: a.ApplyBits(0x66, 0x57, A::Bits(-0.0)); return;  // xorpd: the sign
        case TFastOp::Percent: a.ApplyBits(0xF2, A::kDiv, A::Bits(100.0)); return;
        case TFastOp::Load:
        case TFastOp::EndM: a.Apply(A::kLoad, 0, a.Classify(ins.x)); return;
        case TFastOp::Spill: a.Store(a.Classify(ins.t), 0); return;
        case TFastOp::Move: {
            const TOperand t = a.Classify(ins.t);
            const int reg = t.where == TOperand::Register ? t.number : 1;
            a.Apply(A::kLoad, reg, a.Classify(ins.x));
            a.Store(t, reg);
            return;
        }
        case TFastOp::UnaryM: a.Apply(A::kLoad, 0, a.Classify(ins.x)); [[fallthrough]];
        case TFastOp::UnaryA: a.CallUnary(ins.unary); return;
        case TFastOp::CallA:
            a.Store(a.Classify(ins.t), 0);
            a.CallDirect(ins.direct, ins.t, ins.argc);
            return;
        case TFastOp::CallM: a.CallDirect(ins.direct, ins.x, ins.argc); return;
        case TFastOp::PowMM:
            a.Apply(A::kLoad, 0, a.Classify(ins.x));
            a.Apply(A::kLoad, 1, a.Classify(ins.y));
            a.CallPower();
            return;
        case TFastOp::PowAM:
            a.Apply(A::kLoad, 1, a.Classify(ins.x));
            a.CallPower();
            return;
        case TFastOp::PowMA:
            a.Move(1, 0);
            a.Apply(A::kLoad, 0, a.Classify(ins.x));
            a.CallPower();
            return;
        default: return;  // End: the value is where it is
    }
}

// Whether the code can be translated: skips only where they are asked for
// (and no more than a refresh keeps track of), calls only of built-ins that
// never throw (powers call the lane's own); and whether it calls.
constexpr int kMostSkips = 64;

bool Translatable(const std::vector<TFastInstruction>& code, bool skips, bool& calls) {
    calls = false;
    int skipCount = 0;
    for (const TFastInstruction& ins : code) {
        switch (ins.op) {
            case TFastOp::Skip:
                if (!skips || ++skipCount > kMostSkips) return false;
                break;
            case TFastOp::PowMM:
            case TFastOp::PowAM:
            case TFastOp::PowMA: calls = true; break;
            case TFastOp::UnaryA:
            case TFastOp::UnaryM:
                if (!ins.unary) return false;
                calls = true;
                break;
            case TFastOp::CallA:
            case TFastOp::CallM:
                if (!ins.direct) return false;  // the general form may throw
                calls = true;
                break;
            default: break;
        }
    }
    return true;
}

// The code's instructions after the entry's own, the value left in xmm0 at
// the end; a checked value that is not finite leaves for `unfinished`. Skips
// (code that has them) test the changes the guard noted.
void Body(TAssembler& a, const std::vector<TFastInstruction>& code, size_t unfinished, const TMachineGuard& guard) {
    struct TPast {
        size_t at, instruction;
    } pasts[kMostSkips];
    int pending = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        for (int k = 0; k < pending; ++k)
            if (pasts[k].instruction == i) a.Land(pasts[k].at);
        const TFastInstruction& ins = code[i];
        if (ins.op == TFastOp::Skip) {
            pasts[pending++] = {a.Skip(guard, ins.mask, ins.x), i + static_cast<size_t>(ins.jump)};
            continue;
        }
        Instruction(a, ins);
        const auto variant = static_cast<TFastVariant>(ins.dispatch % 3);
        if (variant == TFastVariant::Checked && ins.op != TFastOp::End && ins.op != TFastOp::EndM)
            a.UnlessFinite(unfinished);
    }
}

bool FusedMultiplyAdd() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");  // the instruction, and the system's keeping of its registers
}

}  // namespace

bool TMachineCode::Translate(const std::vector<TFastInstruction>& straight,
                             const std::vector<TFastInstruction>* skipping, const TLaneMemory& memory,
                             const TMachineTarget& target, const TMachineGuard& guard) {
    Drop();
    static const bool fma = FusedMultiplyAdd();
    const std::vector<TFastInstruction>& refreshing = skipping ? *skipping : straight;
    bool calls, refreshCalls;
    if (!Translatable(straight, false, calls) || !Translatable(refreshing, true, refreshCalls)) return false;
    calls = calls || refreshCalls;
    // Both entries hold the whole code; besides: the constants, the guard's
    // checks, the two exits, the refresh's ending, and the alignments.
    const size_t capacity = (straight.size() + refreshing.size()) * TAssembler::kMostPerInstruction +
                            8 * static_cast<size_t>(memory.constantCount) +
                            48 * static_cast<size_t>(guard.variableCount) + 512;
    void* block = platform::AllocateCode(capacity);
    if (!block) return false;
    TAssembler a(static_cast<uint8_t*>(block), capacity, memory, fma, calls);
    a.KeepAddresses(refreshing);
    a.Constants();
    // The value: returned, or NaN where a checked value is not finite.
    a.Align(16);
    const size_t bail = a.Here();
    a.ReturnNaN();
    a.Align(16);
    const size_t value = a.Here();
    a.Enter();
    Body(a, straight, bail, guard);
    a.Return();
    // The refresh: the guard's checks, the same code (with its skips), then
    // stored where it can be, else handed over. A lone value read where it
    // lies cannot fail: what it holds is the result.
    a.Align(16);
    const size_t handOver = a.Here();
    a.HandOver(target);
    a.Align(16);
    const size_t refresh = a.Here();
    a.Enter();
    if (guard.declarations) a.CheckDeclarations(guard, handOver);
    if (skipping) a.NoteChanges(guard);
    Body(a, refreshing, handOver, guard);
    if (!(refreshing.size() == 1 && refreshing.front().op == TFastOp::EndM)) a.UnlessFinite(handOver);
    if (skipping) a.KeptValuesReady(guard);
    a.StoreResult(target, handOver);
    if (a.Overflowed() || !platform::SealCode(block, capacity)) {
        platform::FreeCode(block, capacity);
        return false;
    }
    memory_ = block;
    size_ = capacity;
    value_ = reinterpret_cast<double (*)()>(static_cast<uint8_t*>(block) + value);
    refresh_ = reinterpret_cast<TRefresh>(static_cast<uint8_t*>(block) + refresh);
    return true;
}

#else

bool TMachineCode::Translate(const std::vector<TFastInstruction>&, const std::vector<TFastInstruction>*,
                             const TLaneMemory&, const TMachineTarget&, const TMachineGuard&) {
    return false;
}

#endif

}  // namespace quillet
