#include "uMachineCode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "uBuildIns.h"
#include "uPlatform.h"

namespace quillet {

void TMachineCode::Drop() noexcept {
    codepool::Release(block_);
    value_ = nullptr;
    refresh_ = nullptr;
}

void TRowMachineCode::Drop() noexcept {
    codepool::Release(block_);
    run_ = nullptr;
}

#if defined(__x86_64__)

namespace {

// ---- the encoding: bytes of the few x86-64 forms the translation needs ----

enum class TGpr : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11 };

// The argument registers of the system's calling convention.
#if defined(_WIN64)
constexpr TGpr kFirstArgument = TGpr::rcx, kSecondArgument = TGpr::rdx;
#else
constexpr TGpr kFirstArgument = TGpr::rdi, kSecondArgument = TGpr::rsi;
#endif

// [base + displacement]; the bases used here need neither a SIB byte nor a
// displacement of their own (not rsp, rbp, r12 or r13).
struct TMem {
    TGpr base;
    int32_t displacement = 0;
};

// A place in the code that jumps name: bound where it is; a jump written
// before it is bound is patched then (one such jump per label).
struct TLabel {
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();
    size_t at = kNone;
    size_t pending = kNone;  // the rel32 field of the jump waiting for it
};

enum class TCondition : uint8_t { Below = 0x82, AboveOrEqual = 0x83, Equal = 0x84, NotEqual = 0x85, Above = 0x87 };

// Writes straight into the block that will run it (a translation allocates
// nothing on the heap, so an engine's steady state stays free of
// allocations). Whatever does not fit the block, a 32-bit offset or a
// label's one waiting jump marks the translation failed instead of writing.
class TEncoder {
public:
    TEncoder(uint8_t* block, size_t capacity) : block_(block), capacity_(capacity) {}

    size_t Here() const { return size_; }
    bool Failed() const { return failed_; }
    void Align(size_t n) {
        while (size_ % n != 0) Put({0xCC});  // int3
    }
    // The same with no-operations, where the code runs on into it.
    void AlignRunning(size_t n) {
        while (size_ % n != 0) Put({0x90});  // nop
    }
    void Bind(TLabel& label) {
        label.at = size_;
        if (label.pending != TLabel::kNone) Patch(label.pending, size_);
    }

    // Scalar double operations, the byte after the prefix and 0F: op xmm[reg], operand.
    void Sse(uint8_t prefix, uint8_t op, int reg, TMem m) {
        Put({prefix});
        if (High(m.base)) Put({0x41});
        Put({0x0F, op});
        ModRm(reg, m);
    }
    void Sse(uint8_t prefix, uint8_t op, int reg, int rm) { Put({prefix, 0x0F, op, Rm(3, reg, rm)}); }
    // The same at [base + index] (base not rbp or r13, index not rsp).
    void Sse(uint8_t prefix, uint8_t op, int reg, TGpr base, TGpr index) {
        Put({prefix});
        if (High(base) || High(index) || reg >= 8)
            Put({static_cast<uint8_t>(0x40 | (reg >= 8 ? 4 : 0) | (High(index) ? 2 : 0) | (High(base) ? 1 : 0))});
        Put({0x0F, op, Rm(0, reg, 4), Rm(0, Low(index), Low(base))});
    }
    void Movapd(int to, int from) {
        if (to != from) Put({0x66, 0x0F, 0x28, Rm(3, to, from)});
    }
    void MovqToXmm(int xmm, TGpr gpr) { Put({0x66, Rex(true, 0, gpr), 0x0F, 0x6E, Rm(3, xmm, Low(gpr))}); }
    void MovqFromXmm(TGpr gpr, int xmm) { Put({0x66, Rex(true, 0, gpr), 0x0F, 0x7E, Rm(3, xmm, Low(gpr))}); }
    // vfmsub213sd xmm[a], xmm[b], xmm[c]: a := a * b - c in one rounding
    void Vfmsub213sd(int a, int b, int c) {
        Put({0xC4, 0xE2, static_cast<uint8_t>(0x81 | (~b & 15) << 3), 0xAB, Rm(3, a, c)});
    }
    // The x87 unit's square of the double at [base], stored back there.
    void X87Square(TMem m) {
        Put({0xDD});
        ModRm(0, m);  // fld qword
        Put({0xD8, 0xC8});  // fmul st0, st0
        Put({0xDD});
        ModRm(3, m);  // fstp qword
    }

    void MovAbs(TGpr gpr, uint64_t v) {
        Put({Rex(true, 0, gpr), static_cast<uint8_t>(0xB8 + Low(gpr))});
        for (int i = 0; i < 8; ++i) Put({static_cast<uint8_t>(v >> (8 * i))});
    }
    void MovAbs(TGpr gpr, const void* p) { MovAbs(gpr, reinterpret_cast<uintptr_t>(p)); }
    void Mov32(TGpr gpr, uint32_t v) {
        Put({static_cast<uint8_t>(0xB8 + Low(gpr))});
        Imm32(v);
    }
    void Load64(TGpr to, TMem m) { Put({0x48, 0x8B}), ModRm(Low(to), m); }
    void Store64(TMem m, TGpr from) { Put({0x48, 0x89}), ModRm(Low(from), m); }
    void Store32(TMem m, TGpr from) { Put({0x89}), ModRm(Low(from), m); }
    void Compare64(TGpr a, TMem m) { Put({0x48, 0x3B}), ModRm(Low(a), m); }
    void CompareEax(uint32_t v) {
        Put({0x3D});
        Imm32(v);
    }
    void CompareWord(TMem m, int8_t v) {
        Put({0x66, 0x83});
        ModRm(7, m);
        Put({static_cast<uint8_t>(v)});
    }
    void CompareByte(TMem m, uint8_t v) {
        Put({0x80});
        ModRm(7, m);
        Put({v});
    }
    void StoreByte(TMem m, uint8_t v) {
        Put({0xC6});
        ModRm(0, m);
        Put({v});
    }
    void TestDword(TMem m, uint32_t v) {
        Put({0xF7});
        ModRm(0, m);
        Imm32(v);
    }
    void Or32(TGpr gpr, uint32_t v) {
        Put({0x81, Rm(3, 1, Low(gpr))});
        Imm32(v);
    }
    void Zero32(TGpr gpr) { Put({0x31, Rm(3, Low(gpr), Low(gpr))}); }
    void ShiftLeft64(TGpr gpr, uint8_t n) { Put({Rex(true, 0, gpr), 0xC1, Rm(3, 4, Low(gpr)), n}); }
    void ShiftRight64(TGpr gpr, uint8_t n) { Put({Rex(true, 0, gpr), 0xC1, Rm(3, 5, Low(gpr)), n}); }
    // add gpr, v; mov to, from (the first eight registers)
    void Add64(TGpr gpr, int8_t v) { Put({0x48, 0x83, Rm(3, 0, Low(gpr)), static_cast<uint8_t>(v)}); }
    void Move64(TGpr to, TGpr from) { Put({0x48, 0x89, Rm(3, Low(from), Low(to))}); }
    void AddRsp(int8_t v) { Put({0x48, 0x83, 0xC4, static_cast<uint8_t>(v)}); }
    void SubRsp(int8_t v) { Put({0x48, 0x83, 0xEC, static_cast<uint8_t>(v)}); }
    void PushRbp() { Put({0x55}); }
    void PopRbp() { Put({0x5D}); }
    void MovRbpRsp() { Put({0x48, 0x89, 0xE5}); }
    void Call(TGpr gpr) { Put({0xFF, Rm(3, 2, Low(gpr))}); }
    void Jump(TGpr gpr) { Put({0xFF, Rm(3, 4, Low(gpr))}); }
    void Return() { Put({0xC3}); }
    void Jump(TCondition condition, TLabel& label) {
        Put({0x0F, static_cast<uint8_t>(condition)});
        To(label);
    }
    void Jump(TLabel& label) {
        Put({0xE9});
        To(label);
    }

private:
    static bool High(TGpr r) { return static_cast<uint8_t>(r) >= 8; }
    static int Low(TGpr r) { return static_cast<uint8_t>(r) & 7; }
    static uint8_t Rm(int mod, int reg, int rm) { return static_cast<uint8_t>(mod << 6 | (reg & 7) << 3 | (rm & 7)); }
    static uint8_t Rex(bool wide, int reg, TGpr rm) {
        return static_cast<uint8_t>(0x40 | (wide ? 8 : 0) | (reg >= 8 ? 4 : 0) | (High(rm) ? 1 : 0));
    }
    void ModRm(int reg, TMem m) {
        if (m.displacement == 0) {
            Put({Rm(0, reg, Low(m.base))});
        } else if (m.displacement >= -128 && m.displacement < 128) {
            Put({Rm(1, reg, Low(m.base)), static_cast<uint8_t>(m.displacement)});
        } else {
            Put({Rm(2, reg, Low(m.base))});
            Imm32(static_cast<uint32_t>(m.displacement));
        }
    }
    void Put(std::initializer_list<uint8_t> bytes) {
        if (failed_ || size_ + bytes.size() > capacity_) {
            failed_ = true;
            return;
        }
        for (uint8_t b : bytes) block_[size_++] = b;
    }
    void Imm32(uint32_t v) {
        Put({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
             static_cast<uint8_t>(v >> 24)});
    }
    // The rel32 field that ends 4 bytes on, reaching `target`.
    void Rel32(size_t target) {
        const int64_t offset = static_cast<int64_t>(target) - static_cast<int64_t>(size_ + 4);
        if (offset < INT32_MIN || offset > INT32_MAX) failed_ = true;
        Imm32(static_cast<uint32_t>(offset));
    }
    void To(TLabel& label) {
        if (label.at != TLabel::kNone) return Rel32(label.at);
        if (label.pending != TLabel::kNone) failed_ = true;  // one waiting jump per label
        label.pending = size_;
        Imm32(0);
    }
    void Patch(size_t field, size_t target) {
        if (failed_) return;
        const int64_t offset = static_cast<int64_t>(target) - static_cast<int64_t>(field + 4);
        if (offset < INT32_MIN || offset > INT32_MAX) {
            failed_ = true;
            return;
        }
        const auto v = static_cast<uint32_t>(offset);
        for (int i = 0; i < 4; ++i) block_[field + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }

    uint8_t* const block_;
    const size_t capacity_;
    size_t size_ = 0;
    bool failed_ = false;
};

// ---- the translation: what the lane's instructions become ----

constexpr uint8_t kScalarDouble = 0xF2, kPacked = 0x66;
constexpr uint8_t kLoad = 0x10, kStore = 0x11, kXor = 0x57, kUnorderedCompare = 0x2E;

// Where an operand is read or written: one of the first temporaries (kept
// in a register), the lane's register file (constants and temporaries, read
// through its address in rdx), or memory at an address.
struct TOperand {
    enum TWhere { Memory, Register, File } where;
    int number;  // the register's, or the place in the register file
    const double* address;
};

// The square's constants (see ExtendedSquare): its error's widening, and the
// bound below which its error may not be exact.
constexpr double kSquareWidening = 1 + 0x1p-9, kSquareTiny = 0x1p-913;

// The square root's constants (see ExtendedRoot): the bound below which its
// residual may not be exact, the share of r * ulp(r) past which the x87 unit
// decides, and the masks of a Double's magnitude and of its exponent (16
// bytes each, as the packed operations read them).
constexpr double kRootTiny = 0x1p-900, kRootMargin = 0x1p-52 * (1 - 0x1p-9);
alignas(16) constexpr uint64_t kMagnitudeMask[2] = {0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF};
alignas(16) constexpr uint64_t kExponentMask[2] = {0x7FF0000000000000, 0x7FF0000000000000};

// The accumulator is xmm0, xmm1 holds a second value, xmm2 to xmm5 the first
// four temporaries, rdx the address of the lane's register file (loaded
// again after whatever uses it), r8 to r11 the addresses of up to four
// values read more than once (in code without calls), and rax and rcx are
// scratch (with the argument registers where a call takes them): all are
// free for a callee under both calling conventions, and nothing else is
// touched. Code that
// calls built-ins keeps the stack aligned for them, with room for their
// register arguments (Windows), and every value set aside in memory; the
// built-ins it calls never throw, so no exception unwinds through it.
class TTranslator {
public:
    static constexpr int kFirstTemporary = 2, kTemporaryRegisters = 4, kBaseRegisters = 4;
    static constexpr TGpr kBases[kBaseRegisters] = {TGpr::r8, TGpr::r9, TGpr::r10, TGpr::r11};
    // The most bytes one instruction takes, with its ending (a square's test is the longest).
    static constexpr size_t kMostPerInstruction = 192;
    // At most this many skips in a refresh (each has its own label).
    static constexpr int kMostSkips = 64;

    TTranslator(TEncoder& e, const TLaneMemory& memory, bool fusedMultiplyAdd, bool calls)
        : e_(e), memory_(memory), fma_(fusedMultiplyAdd), calls_(calls) {}

    // In code without calls, the values read more than once get their
    // addresses in registers, loaded on entry.
    void KeepAddresses(const std::vector<TDoubleInstruction>& code) {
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
        for (const TDoubleInstruction& ins : code) {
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

    // Every entry and exit: the frame of code that calls, the kept addresses.
    // The frame every entry makes is the one the pool describes to the
    // system's unwinder for all code (see platform::RegisterUnwind).
    void Enter() {
        e_.PushRbp();
        e_.MovRbpRsp();
        if (calls_) e_.SubRsp(kFrame);
        for (int i = 0; i < bases_; ++i) e_.MovAbs(kBases[i], base_[i]);
        FileAddress();
    }
    // rdx := the register file's address, after whatever used rdx, in code
    // that reads it.
    void FileAddress() {
        if (usesFile_) e_.MovAbs(kFile, memory_.file);
    }
    // Code that keeps state of its own in the register file reads it whatever its instructions read.
    void UseFile() { usesFile_ = true; }
    static constexpr TGpr FileRegister() { return kFile; }
    bool Calls() const { return calls_; }
    void NoteFileUse(const std::vector<TDoubleInstruction>& code) {
        for (const TDoubleInstruction& ins : code)
            for (const double* p : {ins.x, ins.y, static_cast<const double*>(ins.t)})
                if (p && Classify(p).where == TOperand::File) usesFile_ = true;
    }
    void Return() {
        Leave();
        e_.Return();
    }
    // xmm0 := NaN, then return.
    void ReturnNaN() {
        e_.MovAbs(TGpr::rax, Bits(std::numeric_limits<double>::quiet_NaN()));
        e_.MovqToXmm(0, TGpr::rax);
        Return();
    }
    // The target's fallback, reached as if called itself.
    void HandOver(const TMachineTarget& target) {
        e_.MovAbs(kFirstArgument, target.engine);
        e_.MovAbs(TGpr::rax, reinterpret_cast<const void*>(target.fallback));
        Leave();  // right before the jump: the frame is the unwinder's guide till then
        e_.Jump(TGpr::rax);
    }
    // The end of a refresh: xmm0 stored where the result holder holds a
    // Double already, the changed flag cleared; otherwise to `handOver`.
    void StoreResult(const TMachineTarget& target, TLabel& handOver) {
        static_assert(sizeof *target.resultKind == 2 && varDouble < 128, "compared as a word with an 8-bit immediate");
        e_.MovAbs(TGpr::rax, target.resultKind);
        e_.CompareWord({TGpr::rax}, varDouble);
        e_.Jump(TCondition::NotEqual, handOver);
        const auto* kind = reinterpret_cast<const uint8_t*>(target.resultKind);
        const auto* value = reinterpret_cast<const uint8_t*>(target.resultValue);
        if (value - kind > 0 && value - kind < 128) {
            e_.Sse(kScalarDouble, kStore, 0, TMem{TGpr::rax, static_cast<int8_t>(value - kind)});
        } else {
            e_.MovAbs(TGpr::rax, target.resultValue);
            e_.Sse(kScalarDouble, kStore, 0, TMem{TGpr::rax});
        }
        e_.MovAbs(TGpr::rax, target.valuesChanged);
        e_.StoreByte({TGpr::rax}, 0);
        Return();
    }
    // Notes which variables changed since the last run (all of them where the
    // kept values are not good) for the skips, and marks the kept values not
    // good until this run has completed.
    void NoteChanges(const TMachineGuard& guard) {
        e_.Zero32(TGpr::rcx);
        for (int32_t i = 0; i < guard.variableCount; ++i) {
            TLabel same;
            e_.MovAbs(TGpr::rax, guard.variables[i]);
            e_.Load64(TGpr::rax, {TGpr::rax});
            e_.MovAbs(TGpr::rdx, guard.seen + i);
            e_.Compare64(TGpr::rax, {TGpr::rdx});
            e_.Jump(TCondition::Equal, same);
            e_.Store64({TGpr::rdx}, TGpr::rax);
            e_.Or32(TGpr::rcx, 1u << i);
            e_.Bind(same);
        }
        TLabel ready;
        e_.MovAbs(TGpr::rax, guard.ready);
        e_.CompareByte({TGpr::rax}, 0);
        e_.Jump(TCondition::NotEqual, ready);
        e_.Mov32(TGpr::rcx, ~0u);
        e_.Bind(ready);
        e_.StoreByte({TGpr::rax}, 0);
        e_.MovAbs(TGpr::rax, guard.changed);
        e_.Store32({TGpr::rax}, TGpr::rcx);
        FileAddress();
    }
    // The kept values are good: this run has completed.
    void KeptValuesReady(const TMachineGuard& guard) {
        e_.MovAbs(TGpr::rax, guard.ready);
        e_.StoreByte({TGpr::rax}, 1);
    }
    // A skip: where none of the variables in `mask` changed, xmm0 := the kept
    // value and on to `past`, the end of the part.
    void Skip(const TMachineGuard& guard, uint32_t mask, const double* kept, TLabel& past) {
        TLabel part;
        e_.MovAbs(TGpr::rax, guard.changed);
        e_.TestDword({TGpr::rax}, mask);
        e_.Jump(TCondition::NotEqual, part);
        Apply(kLoad, 0, Classify(kept));
        e_.Jump(past);
        e_.Bind(part);
    }
    // Jumps to `target` where xmm0 is not finite: its exponent all ones,
    // tested on the bits so that no floating-point flag is raised.
    void UnlessFinite(TLabel& target) {
        e_.MovqFromXmm(TGpr::rax, 0);
        e_.ShiftLeft64(TGpr::rax, 1);
        e_.ShiftRight64(TGpr::rax, 53);
        e_.CompareEax(0x7FF);
        e_.Jump(TCondition::Equal, target);
    }

    // One instruction, without its variant's ending.
    void Emit(const TDoubleInstruction& ins) {
        const TDoubleOpRow& row = RowOf(ins.op);
        if (row.sse != 0) {
            switch (row.form) {
                case TLaneForm::MM:
                    Apply(kLoad, 0, Classify(ins.x));
                    Apply(row.sse, 0, Classify(ins.y));
                    return;
                case TLaneForm::AM: Apply(row.sse, 0, Classify(ins.x)); return;
                default: return Reversed(row.sse, Classify(ins.x));
            }
        }
        switch (row.base) {
            case TDoubleBase::Square: return ExtendedSquare();
            case TDoubleBase::Negate: return ApplyBits(kPacked, kXor, Bits(-0.0));  // the sign
            case TDoubleBase::Percent: return ApplyBits(kScalarDouble, 0x5E, Bits(100.0));
            case TDoubleBase::Load: return Apply(kLoad, 0, Classify(ins.x));
            case TDoubleBase::End:
                if (row.form == TLaneForm::M) Apply(kLoad, 0, Classify(ins.x));
                return;  // End: the value is where it is
            case TDoubleBase::Spill: return Store(Classify(ins.t), 0);
            case TDoubleBase::Move: {
                const TOperand t = Classify(ins.t);
                const int reg = t.where == TOperand::Register ? t.number : 1;
                Apply(kLoad, reg, Classify(ins.x));
                return Store(t, reg);
            }
            case TDoubleBase::Unary:
                if (row.form == TLaneForm::M) Apply(kLoad, 0, Classify(ins.x));
                if (ins.unary == &buildin::direct::Sqrt && fma_) return ExtendedRoot();
                return Call(reinterpret_cast<const void*>(ins.unary));
            case TDoubleBase::Call:
                if (row.form == TLaneForm::A) {
                    Store(Classify(ins.t), 0);
                    if (Pick(ins.direct, ins.t, ins.argc)) return;
                    return CallDirect(ins.direct, ins.t, ins.argc);
                }
                if (Pick(ins.direct, ins.x, ins.argc)) return;
                return CallDirect(ins.direct, ins.x, ins.argc);
            case TDoubleBase::Pow:
                // xmm0 := xmm0 ^ xmm1, through the lane's own power
                switch (row.form) {
                    case TLaneForm::MM:
                        Apply(kLoad, 0, Classify(ins.x));
                        Apply(kLoad, 1, Classify(ins.y));
                        break;
                    case TLaneForm::AM: Apply(kLoad, 1, Classify(ins.x)); break;
                    default:
                        e_.Movapd(1, 0);
                        Apply(kLoad, 0, Classify(ins.x));
                        break;
                }
                return Call(reinterpret_cast<const void*>(&LanePower));
            default: return;
        }
    }

    static uint64_t Bits(double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }

private:
    // With rbp pushed, keeps the stack aligned for a call, with the callee's
    // shadow space on Windows.
    static constexpr int8_t kFrame = 32;
    static constexpr TGpr kFile = TGpr::rdx;

    void Leave() {
        if (calls_) e_.AddRsp(kFrame);
        e_.PopRbp();
    }
    TOperand Classify(const double* p) const {
        if (!calls_ && p >= memory_.temporaries &&
            p < memory_.temporaries + std::min(memory_.temporaryCount, kTemporaryRegisters))
            return {TOperand::Register, kFirstTemporary + static_cast<int>(p - memory_.temporaries), p};
        if (p >= memory_.file && p < memory_.file + memory_.fileCount)
            return {TOperand::File, static_cast<int>(p - memory_.file), p};
        return {TOperand::Memory, 0, p};
    }
    // xmm[reg] := xmm[reg] op x (op kLoad: xmm[reg] := x)
    void Apply(uint8_t op, int reg, const TOperand& x) {
        switch (x.where) {
            case TOperand::Register:
                if (op == kLoad) return e_.Movapd(reg, x.number);
                return e_.Sse(kScalarDouble, op, reg, x.number);
            case TOperand::File: return e_.Sse(kScalarDouble, op, reg, TMem{kFile, 8 * x.number});
            case TOperand::Memory: return Through(x.address, op, reg);
        }
    }
    // op xmm[reg], [p]: through its register where it has one, else through rax.
    void Through(const double* p, uint8_t op, int reg, uint8_t prefix = kScalarDouble) {
        for (int i = 0; i < bases_; ++i)
            if (base_[i] == p) return e_.Sse(prefix, op, reg, TMem{kBases[i]});
        e_.MovAbs(TGpr::rax, p);
        e_.Sse(prefix, op, reg, TMem{TGpr::rax});
    }
    // xmm0 := x op xmm0
    void Reversed(uint8_t op, const TOperand& x) {
        Apply(kLoad, 1, x);
        e_.Sse(kScalarDouble, op, 1, 0);
        e_.Movapd(0, 1);
    }
    // t := xmm[reg]
    void Store(const TOperand& t, int reg) {
        if (t.where == TOperand::Register) return e_.Movapd(t.number, reg);
        if (t.where == TOperand::File) return e_.Sse(kScalarDouble, kStore, reg, TMem{kFile, 8 * t.number});
        Through(t.address, kStore, reg);
    }
    // xmm0 := xmm0 op the constant given by its bits, through rax and xmm1.
    void ApplyBits(uint8_t prefix, uint8_t op, uint64_t bits) {
        e_.MovAbs(TGpr::rax, bits);
        e_.MovqToXmm(1, TGpr::rax);
        e_.Sse(prefix, op, 0, 1);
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
        const TMem scratch{TGpr::rax};
        e_.MovAbs(TGpr::rax, memory_.scratch);
        e_.Sse(kScalarDouble, kStore, 0, scratch);  // x, for the x87 unit
        if (!fma_) return X87Square();
        TLabel hard, easy;
        e_.Movapd(1, 0);
        e_.Sse(kScalarDouble, 0x59, 0, 0);  // p = x * x
        Through(&kSquareTiny, kUnorderedCompare, 0, kPacked);
        e_.Jump(TCondition::Below, hard);  // tiny, zero or NaN
        e_.Vfmsub213sd(1, 1, 0);           // e = x * x - p
        Through(&kSquareWidening, 0x59, 1);  // e widened
        e_.Sse(kScalarDouble, 0x58, 1, 0);               // p plus the widened error
        e_.Sse(kPacked, kUnorderedCompare, 1, 0);        // unordered (from an infinite p): equal
        e_.Jump(TCondition::Equal, easy);
        e_.Bind(hard);
        e_.MovAbs(TGpr::rax, memory_.scratch);
        X87Square();
        e_.Bind(easy);
    }
    // xmm0 := Sqrt(xmm0) as the built-in gives it: the x87 unit's root,
    // rounded to 64 bits and then to a Double. The plain root r (sqrtsd,
    // correctly rounded) is the same unless the exact root s lies within half
    // a unit of the 64-bit format (u * 2^-12, u = ulp(r)) of a midpoint
    // between r and a neighbour, so |s - r| >= u/2 * (1 - 2^-11). Then the
    // residual e = x - r*r (exact, by a fused multiply-add, for a root that is
    // not tiny) = 2r(s - r) + (s - r)^2 has |e| >= r * u * (1 - 2^-11 - 2^-53);
    // where |e| stays below r * u * (1 - 2^-9), r is the value. Elsewhere, and
    // for tiny, zero, negative and NaN arguments, the built-in itself decides
    // (an infinite one passes: its residual is NaN, which goes there too).
    // Code that calls keeps no temporaries in xmm2 and xmm3: they are free.
    void ExtendedRoot() {
        TLabel hard, easy;
        Through(&kRootTiny, kUnorderedCompare, 0, kPacked);
        e_.Jump(TCondition::Below, hard);  // tiny, zero, negative or NaN
        e_.Movapd(1, 0);                   // x
        e_.Sse(kScalarDouble, 0x51, 0, 0);  // r = sqrtsd x
        e_.Movapd(2, 0);
        e_.Vfmsub213sd(2, 0, 1);                  // r * r - x = -e
        Through(reinterpret_cast<const double*>(kMagnitudeMask), 0x54, 2, kPacked);  // |e| (andpd)
        e_.Movapd(3, 0);
        Through(reinterpret_cast<const double*>(kExponentMask), 0x54, 3, kPacked);  // 2^exponent(r)
        e_.Sse(kScalarDouble, 0x59, 3, 0);  // r * 2^exponent(r)
        Through(&kRootMargin, 0x59, 3);     // r * u * (1 - 2^-9)
        e_.Sse(kPacked, kUnorderedCompare, 3, 2);
        e_.Jump(TCondition::Above, easy);  // the bound above |e|, both ordered
        e_.Movapd(0, 1);
        e_.Bind(hard);
        Call(reinterpret_cast<const void*>(&buildin::direct::Sqrt));
        e_.Bind(easy);
    }
    // xmm0 := [rax] * [rax] in the x87 unit, stored back through [rax].
    void X87Square() {
        e_.X87Square({TGpr::rax});
        e_.Sse(kScalarDouble, kLoad, 0, TMem{TGpr::rax});
    }
    void Call(const void* f) {
        e_.MovAbs(TGpr::rax, f);
        e_.Call(TGpr::rax);
        FileAddress();
    }
    // Max and Min in place of their calls: xmm0 := args[0], then each
    // argument after it replaces xmm0 where it is greater (smaller), as the
    // built-ins pick. maxsd (minsd) with the argument as its destination
    // does just that: the source, xmm0, stays where the comparison fails, a
    // NaN on either side and zeros of either sign included.
    bool Pick(TBuildInDirect f, const double* args, int32_t count) {
        uint8_t op;
        if (f == &buildin::direct::Max)
            op = 0x5F;  // maxsd
        else if (f == &buildin::direct::Min)
            op = 0x5D;  // minsd
        else
            return false;
        if (count < 1) return false;
        Apply(kLoad, 0, Classify(args));
        for (int32_t i = 1; i < count; ++i) {
            Apply(kLoad, 1, Classify(args + i));
            e_.Sse(kScalarDouble, op, 1, 0);
            e_.Movapd(0, 1);
        }
        return true;
    }
    // xmm0 := f(args, count)
    void CallDirect(TBuildInDirect f, const double* args, int32_t count) {
        e_.MovAbs(kFirstArgument, args);
        e_.Mov32(kSecondArgument, static_cast<uint32_t>(count));
        Call(reinterpret_cast<const void*>(f));
    }

    TEncoder& e_;
    const TLaneMemory& memory_;
    const bool fma_;
    const bool calls_;
    const double* base_[kBaseRegisters] = {};
    int bases_ = 0;
    bool usesFile_ = false;
};

// Whether the code can be translated: skips only where they are asked for
// (and no more than a refresh keeps track of), calls only of built-ins that
// never throw (powers call the lane's own); and whether it calls.
bool Translatable(const std::vector<TDoubleInstruction>& code, bool skips, bool& calls) {
    calls = false;
    int skipCount = 0;
    for (const TDoubleInstruction& ins : code) {
        const TDoubleOpRow& row = RowOf(ins.op);
        if (row.base == TDoubleBase::Skip && (!skips || ++skipCount > TTranslator::kMostSkips)) return false;
        if (row.base == TDoubleBase::Unary && !ins.unary) return false;
        if (row.base == TDoubleBase::Call && !ins.direct) return false;  // the general form may throw
        calls = calls || row.calls;
    }
    return true;
}

// The code's instructions after the entry's own, the value left in xmm0 at
// the end; a checked value that is not finite leaves for `unfinished`. Skips
// (code that has them) test the changes the guard noted.
void Body(TEncoder& e, TTranslator& t, const std::vector<TDoubleInstruction>& code, TLabel& unfinished,
          const TMachineGuard& guard) {
    struct TPast {
        TLabel label;
        size_t instruction;
    } pasts[TTranslator::kMostSkips];
    int pending = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        for (int k = 0; k < pending; ++k)
            if (pasts[k].instruction == i) e.Bind(pasts[k].label);
        const TDoubleInstruction& ins = code[i];
        if (ins.op == TDoubleOp::Skip) {
            TPast& past = pasts[pending++];
            past = {TLabel{}, i + static_cast<size_t>(ins.jump)};
            t.Skip(guard, ins.mask, ins.x, past.label);
            continue;
        }
        t.Emit(ins);
        const auto variant = static_cast<TLaneVariant>(ins.dispatch % 3);
        if (variant == TLaneVariant::Checked && RowOf(ins.op).base != TDoubleBase::End) t.UnlessFinite(unfinished);
    }
}

bool FusedMultiplyAdd() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");  // the instruction, and the system's keeping of its registers
}

// Code past this size stays with the lane's own run: translating it would
// stall the evaluation that does it for more than about 100 us (some 680
// instructions take that), and every offset in it fits 32 bits by far.
constexpr size_t kMostCodeBytes = size_t{256} << 10;

// Ends writing a block: gives it back where the code did not fit, else keeps
// what was written and makes it visible to the processor.
bool Seal(const TEncoder& e, TCodeBlock& block) noexcept {
    if (e.Failed()) {
        codepool::Release(block);
        return false;
    }
    codepool::Shrink(block, e.Here());
    platform::CodeWritten(block.run, block.size);
    return true;
}

}  // namespace

bool TMachineCode::Translate(const std::vector<TDoubleInstruction>& straight,
                             const std::vector<TDoubleInstruction>* skipping, const TLaneMemory& memory,
                             const TMachineTarget& target, const TMachineGuard& guard) {
    Drop();
    static const bool fma = FusedMultiplyAdd();
    const std::vector<TDoubleInstruction>& refreshing = skipping ? *skipping : straight;
    bool calls, refreshCalls;
    if (!Translatable(straight, false, calls) || !Translatable(refreshing, true, refreshCalls)) return false;
    calls = calls || refreshCalls;
    // Both entries hold the whole code; besides: the guard's notes, the two
    // exits, the refresh's ending, and the alignments.
    const size_t capacity = (straight.size() + refreshing.size()) * TTranslator::kMostPerInstruction +
                            48 * static_cast<size_t>(guard.variableCount) + 512;
    if (capacity > kMostCodeBytes) return false;
    TCodeBlock block = codepool::Allocate(capacity);
    if (!block) return false;
    TEncoder e(block.write, block.size);
    TTranslator t(e, memory, fma, calls);
    t.KeepAddresses(refreshing);
    t.NoteFileUse(straight);
    t.NoteFileUse(refreshing);
    // The value: returned, or NaN where a checked value is not finite.
    TLabel bail, handOver;
    e.Align(16);
    e.Bind(bail);
    t.ReturnNaN();
    e.Align(16);
    const size_t value = e.Here();
    t.Enter();
    Body(e, t, straight, bail, guard);
    t.Return();
    // The refresh: the notes for the skips, the same code (with its skips),
    // then stored where it can be, else handed over. A lone value read where
    // it lies cannot fail: what it holds is the result.
    e.Align(16);
    e.Bind(handOver);
    t.HandOver(target);
    e.Align(16);
    const size_t refresh = e.Here();
    t.Enter();
    if (skipping) t.NoteChanges(guard);
    Body(e, t, refreshing, handOver, guard);
    if (!(refreshing.size() == 1 && refreshing.front().op == TDoubleOp::EndM)) t.UnlessFinite(handOver);
    if (skipping) t.KeptValuesReady(guard);
    t.StoreResult(target, handOver);
    if (!Seal(e, block)) return false;
    block_ = block;
    const auto address = [&](size_t offset) { return reinterpret_cast<uintptr_t>(block.run + offset); };
    value_ = reinterpret_cast<double (*)()>(address(value));
    refresh_ = reinterpret_cast<TRefresh>(address(refresh));
    return true;
}

namespace {

// A row loop (see TRowMachineCode): the state's slots read and written
// through the register file's address. In code without calls the row's
// offset stays in rcx throughout (nothing the translation emits there
// touches it); code that calls keeps it in its slot, read again after the
// row's code.
size_t RowLoop(TEncoder& e, TTranslator& t, const std::vector<TDoubleInstruction>& code, const TRowLoopLayout& layout) {
    constexpr TGpr kFile = TTranslator::FileRegister();
    const auto slot = [&](int32_t n) { return TMem{kFile, 8 * n}; };
    const bool calls = t.Calls();
    // Where a row stops: its offset returned (also where the rows end).
    TLabel stop, loop;
    e.Align(16);
    e.Bind(stop);
    if (calls) {
        t.FileAddress();
        e.Load64(TGpr::rax, slot(layout.row));
    } else {
        e.Move64(TGpr::rax, TGpr::rcx);
    }
    t.Return();
    e.Align(16);
    const size_t entry = e.Here();
    t.Enter();
    if (!calls) e.Load64(TGpr::rcx, slot(layout.row));
    e.AlignRunning(16);
    e.Bind(loop);
    if (calls) e.Load64(TGpr::rcx, slot(layout.row));
    e.Compare64(TGpr::rcx, slot(layout.end));
    e.Jump(TCondition::AboveOrEqual, stop);
    for (int32_t i = 0; i < layout.variables; ++i) {
        e.Load64(TGpr::rax, slot(layout.columns + i));
        e.Sse(kScalarDouble, kLoad, 1, TGpr::rax, TGpr::rcx);
        e.Sse(kScalarDouble, kStore, 1, slot(layout.cells + i));
    }
    Body(e, t, code, stop, TMachineGuard{});
    t.UnlessFinite(stop);
    if (calls) e.Load64(TGpr::rcx, slot(layout.row));
    e.Load64(TGpr::rax, slot(layout.out));
    e.Sse(kScalarDouble, kStore, 0, TGpr::rax, TGpr::rcx);
    e.Add64(TGpr::rcx, 8);
    if (calls) e.Store64(slot(layout.row), TGpr::rcx);
    e.Jump(loop);
    return entry;
}

}  // namespace

bool TRowMachineCode::Translate(const std::vector<TDoubleInstruction>& code, const TLaneMemory& memory,
                                const TRowLoopLayout& layout) {
    Drop();
    static const bool fma = FusedMultiplyAdd();
    bool calls;
    if (!Translatable(code, false, calls) || static_cast<int64_t>(layout.size) * 8 > INT32_MAX - 8) return false;
    const size_t capacity =
        code.size() * TTranslator::kMostPerInstruction + 32 * static_cast<size_t>(layout.variables) + 256;
    if (capacity > kMostCodeBytes) return false;
    TCodeBlock block = codepool::Allocate(capacity);
    if (!block) return false;
    TEncoder e(block.write, block.size);
    TTranslator t(e, memory, fma, calls);
    t.UseFile();
    const size_t entry = RowLoop(e, t, code, layout);
    if (!Seal(e, block)) return false;
    block_ = block;
    run_ = reinterpret_cast<uint64_t (*)()>(reinterpret_cast<uintptr_t>(block.run + entry));
    return true;
}

#else

bool TRowMachineCode::Translate(const std::vector<TDoubleInstruction>&, const TLaneMemory&, const TRowLoopLayout&) {
    return false;
}

bool TMachineCode::Translate(const std::vector<TDoubleInstruction>&, const std::vector<TDoubleInstruction>*,
                             const TLaneMemory&, const TMachineTarget&, const TMachineGuard&) {
    return false;
}

#endif

}  // namespace quillet
