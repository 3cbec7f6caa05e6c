#include "uMachineCode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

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

// Where an operand is read or written: a constant (kept after the code and
// read relative to the instruction), one of the first temporaries (kept in a
// register), or memory at an address (through rax).
struct TOperand {
    enum TWhere { Memory, Constant, Register } where;
    int number;  // the constant's, or the register's
    const double* address;
};

// The few x86-64 forms the translation needs. The accumulator is xmm0, xmm1
// holds a second value, xmm2 to xmm5 the first four temporaries, and rax
// each address in turn: all are free for a callee under both calling
// conventions, and nothing else is touched, so the code needs no frame and no
// unwinding data.
class TAssembler {
public:
    // Scalar double operations, the second opcode byte after 0F.
    static constexpr uint8_t kLoad = 0x10, kStore = 0x11, kAdd = 0x58, kMul = 0x59, kSub = 0x5C, kDiv = 0x5E;
    static constexpr int kFirstTemporary = 2, kTemporaryRegisters = 4;

    explicit TAssembler(const TLaneMemory& memory) : memory_(memory) {}

    std::vector<uint8_t> bytes;

    TOperand Classify(const double* p) const {
        if (p >= memory_.constants && p < memory_.constants + memory_.constantCount)
            return {TOperand::Constant, static_cast<int>(p - memory_.constants), p};
        if (p >= memory_.temporaries && p < memory_.temporaries + std::min(memory_.temporaryCount, kTemporaryRegisters))
            return {TOperand::Register, kFirstTemporary + static_cast<int>(p - memory_.temporaries), p};
        return {TOperand::Memory, 0, p};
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
                fixups_.push_back({Reserve(), x.number});
                return;
            case TOperand::Memory:
                Address(x.address);
                Put({0xF2, 0x0F, op, Rm(0, reg, 0)});  // [rax]
                return;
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
        Address(t.address);
        Put({0xF2, 0x0F, kStore, Rm(0, reg, 0)});
    }
    // xmm0 := xmm0 op the constant given by its bits, through rax and xmm1.
    void ApplyBits(uint8_t prefix, uint8_t op, uint64_t bits) {
        Put({0x48, 0xB8});
        Immediate(bits);
        Put({0x66, 0x48, 0x0F, 0x6E, 0xC8});  // movq xmm1, rax
        Put({prefix, 0x0F, op, Rm(3, 0, 1)});
    }
    // xmm0 := xmm0 * xmm0 in the x87 unit's extended precision, through the scratch double.
    void ExtendedSquare() {
        Address(memory_.scratch);
        Put({0xF2, 0x0F, kStore, 0x00});            // movsd [rax], xmm0
        Put({0xDD, 0x00, 0xD8, 0xC8, 0xDD, 0x18});  // fld qword [rax]; fmul st0, st0; fstp qword [rax]
        Put({0xF2, 0x0F, kLoad, 0x00});             // movsd xmm0, [rax]
    }
    // Jumps to the bail-out when xmm0 is not finite.
    void UnlessFinite() {
        NotFinite();
        Put({0x0F, 0x84});  // je rel32
        bails_.push_back(Reserve());
    }
    void Return() { Put({0xC3}); }

    // The refresh entry: the value (the code from 0), checked unless it
    // cannot fail, stored where the result holder already holds a Double,
    // the changed flag cleared; otherwise the fallback, as if called itself.
    void Refresh(const TMachineTarget& target, bool check) {
        std::vector<size_t> fallbacks;
        auto jump = [&](uint8_t condition) {
            Put({0x0F, condition});
            fallbacks.push_back(bytes.size());
            Put({0, 0, 0, 0});
        };
        Put({0xE8});  // call rel32, to the value
        Offset(Reserve(), 0);
        if (check) {
            NotFinite();
            jump(0x84);  // je
        }
        Address(target.resultKind);
        Put({0x66, 0x83, 0x38, 0x05});  // cmp word [rax], 5 (Double)
        jump(0x85);                     // jne
        Address(target.resultValue);
        Put({0xF2, 0x0F, kStore, 0x00});  // movsd [rax], xmm0
        Address(target.valuesChanged);
        Put({0xC6, 0x00, 0x00});  // mov byte [rax], 0
        Return();
        for (size_t at : fallbacks) Offset(at, bytes.size());
#if defined(_WIN64)
        Put({0x48, 0xB9});  // movabs rcx, engine: the first argument
#else
        Put({0x48, 0xBF});  // movabs rdi, engine: the first argument
#endif
        Immediate(reinterpret_cast<uintptr_t>(target.engine));
        Address(reinterpret_cast<const void*>(target.fallback));
        Put({0xFF, 0xE0});  // jmp rax
    }

    // The bail-out (xmm0 := NaN, return), then the constants, and every
    // offset that refers to them. The refresh entry goes between.
    void Finish(const TMachineTarget& target, bool check) {
        const size_t bail = bytes.size();
        Put({0x48, 0xB8});
        Immediate(Bits(std::numeric_limits<double>::quiet_NaN()));
        Put({0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
        Return();
        for (size_t at : bails_) Offset(at, bail);
        while (bytes.size() % 16 != 0) bytes.push_back(0xCC);
        refresh = bytes.size();
        Refresh(target, check);
        while (bytes.size() % 8 != 0) bytes.push_back(0xCC);
        const size_t data = bytes.size();
        for (int32_t k = 0; k < memory_.constantCount; ++k) Immediate(Bits(memory_.constants[k]));
        for (const TFixup& f : fixups_) Offset(f.at, data + 8 * static_cast<size_t>(f.constant));
    }

    size_t refresh = 0;  // where the refresh entry starts

    static uint64_t Bits(double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }

private:
    struct TFixup {
        size_t at;
        int constant;
    };

    static uint8_t Rm(int mod, int reg, int rm) { return static_cast<uint8_t>(mod << 6 | reg << 3 | rm); }
    void Put(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    // Room for a rel32, filled in later.
    size_t Reserve() {
        Put({0, 0, 0, 0});
        return bytes.size() - 4;
    }
    // Sets the flags for "xmm0 is not finite" (its exponent all ones, tested
    // on the bits so that no floating-point flag is raised): ZF.
    void NotFinite() {
        Put({0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
        Put({0x48, 0xD1, 0xE0});              // shl rax, 1
        Put({0x48, 0xC1, 0xE8, 0x35});        // shr rax, 53
        Put({0x3D, 0xFF, 0x07, 0x00, 0x00});  // cmp eax, 0x7FF
    }
    void Immediate(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Address(const void* p) {
        Put({0x48, 0xB8});  // movabs rax, p
        Immediate(reinterpret_cast<uintptr_t>(p));
    }
    // movapd xmm[to], xmm[from]
    void Move(int to, int from) {
        if (to != from) Put({0x66, 0x0F, 0x28, Rm(3, to, from)});
    }
    // The rel32 at `at` made to reach `target` (relative to the end of the field).
    void Offset(size_t at, size_t target) {
        const int32_t offset = static_cast<int32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(at + 4));
        std::memcpy(bytes.data() + at, &offset, sizeof offset);
    }

    const TLaneMemory& memory_;
    std::vector<TFixup> fixups_;
    std::vector<size_t> bails_;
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

// One instruction, without its variant's ending; false for one that plain code never holds.
bool Instruction(TAssembler& a, const TFastInstruction& ins) {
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
        return true;
    }
    switch (ins.op) {
        case TFastOp::Square: a.ExtendedSquare(); return true;
        case TFastOp::Negate: a.ApplyBits(0x66, 0x57, A::Bits(-0.0)); return true;  // xorpd: the sign
        case TFastOp::Percent: a.ApplyBits(0xF2, A::kDiv, A::Bits(100.0)); return true;
        case TFastOp::Load:
        case TFastOp::EndM: a.Apply(A::kLoad, 0, a.Classify(ins.x)); return true;
        case TFastOp::Spill: a.Store(a.Classify(ins.t), 0); return true;
        case TFastOp::Move: {
            const TOperand t = a.Classify(ins.t);
            const int reg = t.where == TOperand::Register ? t.number : 1;
            a.Apply(A::kLoad, reg, a.Classify(ins.x));
            a.Store(t, reg);
            return true;
        }
        case TFastOp::End: return true;
        default: return false;
    }
}

}  // namespace

bool TMachineCode::Translate(const std::vector<TFastInstruction>& code, const TLaneMemory& memory,
                             const TMachineTarget& target) {
    Drop();
    TAssembler a(memory);
    for (const TFastInstruction& ins : code) {
        if (!Instruction(a, ins)) return false;
        const auto variant = static_cast<TFastVariant>(ins.dispatch % 3);
        if (ins.op == TFastOp::End || ins.op == TFastOp::EndM || variant == TFastVariant::Last)
            a.Return();
        else if (variant == TFastVariant::Checked)
            a.UnlessFinite();
    }
    // A lone value read where it lies cannot fail: what it holds is the result.
    a.Finish(target, !(code.size() == 1 && code.front().op == TFastOp::EndM));

    void* memory_block = platform::AllocateCode(a.bytes.size());
    if (!memory_block) return false;
    std::memcpy(memory_block, a.bytes.data(), a.bytes.size());
    if (!platform::SealCode(memory_block, a.bytes.size())) {
        platform::FreeCode(memory_block, a.bytes.size());
        return false;
    }
    memory_ = memory_block;
    size_ = a.bytes.size();
    value_ = reinterpret_cast<double (*)()>(memory_block);
    refresh_ = reinterpret_cast<TRefresh>(static_cast<uint8_t*>(memory_block) + a.refresh);
    return true;
}

#else

bool TMachineCode::Translate(const std::vector<TFastInstruction>&, const TLaneMemory&, const TMachineTarget&) {
    return false;
}

#endif

}  // namespace quillet
