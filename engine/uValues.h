// The engine's one value type, Variant, with the arithmetic rule set that
// chooses a result kind from the pair of operand kinds, its conversions, and
// the growable containers (TExpStack, TExpQueue) that hold values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uErrors.h"

namespace quillet {

// Kind codes: those of automation variants, so client values enter unchanged.
enum TVarType : uint16_t {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varDispatch = 9,
    varError = 10,
    varBoolean = 11,
    varVariant = 12,
    varUnknown = 13,
    varDecimal = 14,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varString = 256,
    varArray = 8192,
};

// The 96-bit decimal of automation variants, kept as given.
struct TDecimal {
    uint8_t scale = 0;
    uint8_t sign = 0;  // 0x80 when negative
    uint32_t hi32 = 0;
    uint64_t lo64 = 0;
};

class Variant;
using TVariantArray = std::vector<Variant>;
// An object reference from a client (Dispatch, Unknown); the owner of the
// pointer decides what releasing it means. An empty pointer refers to nothing.
using TObjectRef = std::shared_ptr<void>;

class Variant {
public:
    Variant() noexcept : vt_(varEmpty) { u_.i64 = 0; }
    Variant(int32_t v) noexcept : vt_(varInteger) { u_.i64 = 0; u_.i32 = v; }
    Variant(int64_t v) noexcept : vt_(varInt64) { u_.i64 = v; }
    Variant(double v) noexcept : vt_(varDouble) { u_.f64 = v; }
    Variant(bool v) noexcept : vt_(varBoolean) { u_.i64 = 0; u_.i16 = v ? -1 : 0; }
    Variant(std::string v);
    Variant(const char* v) : Variant(std::string(v)) {}
    Variant(std::u16string v);
    Variant(TVariantArray v);

    static Variant Null() noexcept { Variant v; v.vt_ = varNull; return v; }
    static Variant Smallint(int16_t v) noexcept { Variant r; r.vt_ = varSmallint; r.u_.i16 = v; return r; }
    static Variant ShortInt(int8_t v) noexcept { Variant r; r.vt_ = varShortInt; r.u_.i8 = v; return r; }
    static Variant Byte(uint8_t v) noexcept { Variant r; r.vt_ = varByte; r.u_.u8 = v; return r; }
    static Variant Word(uint16_t v) noexcept { Variant r; r.vt_ = varWord; r.u_.u16 = v; return r; }
    static Variant LongWord(uint32_t v) noexcept { Variant r; r.vt_ = varLongWord; r.u_.u32 = v; return r; }
    static Variant Single(float v) noexcept { Variant r; r.vt_ = varSingle; r.u_.f32 = v; return r; }
    // Currency holds the amount times 10,000.
    static Variant CurrencyRaw(int64_t raw) noexcept { Variant r; r.vt_ = varCurrency; r.u_.i64 = raw; return r; }
    static Variant Date(double days) noexcept { Variant r; r.vt_ = varDate; r.u_.f64 = days; return r; }
    static Variant Error(int32_t scode) noexcept { Variant r; r.vt_ = varError; r.u_.i32 = scode; return r; }
    static Variant Object(TVarType kind, TObjectRef ref);  // varDispatch or varUnknown
    static Variant Decimal(const TDecimal& d);

    Variant(const Variant& other) : vt_(varEmpty) {
        if (!NeedsHeap(other.vt_)) {
            vt_ = other.vt_;
            u_ = other.u_;
        } else {
            u_.i64 = 0;
            CopyHeap(other);
        }
    }
    Variant(Variant&& other) noexcept : vt_(other.vt_), u_(other.u_) { other.vt_ = varEmpty; }
    Variant& operator=(const Variant& other) {
        if (this == &other) return *this;
        if (!NeedsHeap(vt_) && !NeedsHeap(other.vt_)) {
            vt_ = other.vt_;
            u_ = other.u_;
            return *this;
        }
        Variant copy(other);
        Swap(copy);
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            if (NeedsHeap(vt_)) ReleaseHeap();
            vt_ = other.vt_;
            u_ = other.u_;
            other.vt_ = varEmpty;
        }
        return *this;
    }
    ~Variant() {
        if (NeedsHeap(vt_)) ReleaseHeap();
    }
    void Swap(Variant& other) noexcept {
        std::swap(vt_, other.vt_);
        std::swap(u_, other.u_);
    }

    void Clear() noexcept {
        if (NeedsHeap(vt_)) ReleaseHeap();
        vt_ = varEmpty;
        u_.i64 = 0;
    }
    void SetNull() noexcept {
        Clear();
        vt_ = varNull;
    }

    // For the evaluator's fast paths, where neither side holds a heap payload.
    void AssignPlain(const Variant& other) noexcept {
        vt_ = other.vt_;
        u_ = other.u_;
    }
    void SetDoublePlain(double v) noexcept {
        vt_ = varDouble;
        u_.f64 = v;
    }
    void SetIntegerPlain(int32_t v) noexcept {
        vt_ = varInteger;
        u_.i64 = 0;
        u_.i32 = v;
    }
    // The payload alone, of a value that is already of that kind.
    void SetDoublePayload(double v) noexcept { u_.f64 = v; }
    void SetIntegerPayload(int32_t v) noexcept { u_.i32 = v; }

    // In-place setters: release what the value held, then store.
    void SetDouble(double v) noexcept {
        if (vt_ != varDouble && NeedsHeap(vt_)) ReleaseHeap();
        SetDoublePlain(v);
    }
    void SetInteger(int32_t v) noexcept {
        if (NeedsHeap(vt_)) ReleaseHeap();
        SetIntegerPlain(v);
    }
    void SetInt64(int64_t v) noexcept {
        if (NeedsHeap(vt_)) ReleaseHeap();
        vt_ = varInt64;
        u_.i64 = v;
    }
    void SetBoolean(bool v) noexcept {
        if (NeedsHeap(vt_)) ReleaseHeap();
        vt_ = varBoolean;
        u_.i64 = 0;
        u_.i16 = v ? -1 : 0;
    }

    uint16_t VType() const noexcept { return vt_; }
    bool IsEmpty() const noexcept { return vt_ == varEmpty; }
    bool IsNullValue() const noexcept { return vt_ == varNull; }
    // Unassigned: Empty, Null, or an object reference to nothing.
    bool IsUnassigned() const noexcept {
        if (vt_ <= varNull) return true;
        if (vt_ == varDispatch || vt_ == varUnknown) return !ObjectValue();
        return false;
    }
    bool IsArray() const noexcept { return (vt_ & varArray) != 0; }

    // Payloads, valid only for the matching kind.
    int16_t SmallintValue() const noexcept { return u_.i16; }
    int32_t IntegerValue() const noexcept { return u_.i32; }
    int8_t ShortIntValue() const noexcept { return u_.i8; }
    uint8_t ByteValue() const noexcept { return u_.u8; }
    uint16_t WordValue() const noexcept { return u_.u16; }
    uint32_t LongWordValue() const noexcept { return u_.u32; }
    float SingleValue() const noexcept { return u_.f32; }
    double DoubleValue() const noexcept { return u_.f64; }  // Double and Date
    const double* DoubleSlot() const noexcept { return &u_.f64; }
    const int32_t* IntegerSlot() const noexcept { return &u_.i32; }
    const uint16_t* KindSlot() const noexcept { return &vt_; }
    int64_t Int64Value() const noexcept { return u_.i64; }  // Int64 and Currency (raw)
    bool BooleanValue() const noexcept { return u_.i16 != 0; }
    int32_t ErrorValue() const noexcept { return u_.i32; }
    const std::string& StringValue() const noexcept { return *static_cast<std::string*>(u_.ptr); }
    const std::u16string& OleStrValue() const noexcept { return *static_cast<std::u16string*>(u_.ptr); }
    const TVariantArray& ArrayValue() const noexcept { return *static_cast<TVariantArray*>(u_.ptr); }
    TVariantArray& ArrayValue() noexcept { return *static_cast<TVariantArray*>(u_.ptr); }
    const TObjectRef& ObjectValue() const noexcept { return *static_cast<TObjectRef*>(u_.ptr); }
    const TDecimal& DecimalValue() const noexcept { return *static_cast<TDecimal*>(u_.ptr); }

    // OleStr, Dispatch, Unknown, Decimal, String and arrays own heap payloads.
    static constexpr bool NeedsHeap(uint16_t vt) noexcept {
        constexpr uint32_t kHeapKinds = (1u << varOleStr) | (1u << varDispatch) | (1u << varUnknown) | (1u << varDecimal);
        return vt >= 32 || ((kHeapKinds >> vt) & 1u) != 0;
    }

private:
    void CopyHeap(const Variant& other);
    void ReleaseHeap() noexcept;

    uint16_t vt_;
    union {
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        float f32;
        double f64;
        void* ptr;
    } u_;
};

// ---- kinds and their names ----
const char* VarTypeName(uint16_t vt);
[[noreturn]] void ThrowInvalidVariantOp();
[[noreturn]] void ThrowConvertError(uint16_t from, uint16_t to);
[[noreturn]] void ThrowOverflowError(uint16_t from, uint16_t to);

// ---- conversions (the value model's, shared by operators, variables,
// results and built-ins) ----
int32_t VarToInt32(const Variant& v);
int64_t VarToInt64(const Variant& v);
double VarToDouble(const Variant& v);
long double VarToExtended(const Variant& v);
int64_t VarToCurrencyRaw(const Variant& v);
bool VarToBoolean(const Variant& v);
std::string VarToString(const Variant& v);
std::u16string VarToOleStr(const Variant& v);

// The nearest integer, ties to even, whatever rounding mode a host has set.
long double RoundHalfEven(long double x);
// Rounding to the nearest integer, ties to even, with the value model's
// failures: beyond the 64-bit range the invalid-operation fault; for the
// 32-bit form, beyond 32 bits the conversion overflow error (from kind `from`).
int64_t RoundToInt64(long double x);
int32_t RoundToInt32(long double x, uint16_t from);
// Double/Single/Date to Currency (nearest ten-thousandth, ties to even).
int64_t DoubleToCurrencyRaw(long double x, uint16_t from);

// The general float format: 15 significant digits, fixed notation between
// 0.0001 and 1e15, "E" notation otherwise; INF, -INF, NAN.
std::string FormatFloat(double value, char decimalSeparator);
// A Currency as a plain decimal number without trailing zeros.
std::string FormatCurrency(int64_t raw, char decimalSeparator);

// ---- operators ----
enum class TVarOp : uint8_t {
    Add,
    Subtract,
    Multiply,
    Divide,
    IntDivide,
    Modulus,
    ShiftLeft,
    ShiftRight,
    And,
    Or,
    Xor,
};

// The Integer rule on two 32-bit Integers, where it gives an Integer: true,
// with the value in `out`. False where the full rule decides: an overflow
// (done again as a Double), "/" (always real), and DIV or MOD by zero or of
// the most negative value by -1 (faults). Every evaluation path takes its
// Integer results from here.
constexpr bool TryInt32Op(TVarOp op, int32_t a, int32_t b, int32_t& out) noexcept {
    switch (op) {
        case TVarOp::Add: return !__builtin_add_overflow(a, b, &out);
        case TVarOp::Subtract: return !__builtin_sub_overflow(a, b, &out);
        case TVarOp::Multiply: return !__builtin_mul_overflow(a, b, &out);
        case TVarOp::Divide: return false;
        case TVarOp::IntDivide:
        case TVarOp::Modulus:
            if (b == 0 || (b == -1 && a == INT32_MIN)) return false;
            out = op == TVarOp::IntDivide ? a / b : a % b;
            return true;
        case TVarOp::ShiftLeft: out = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)); return true;
        case TVarOp::ShiftRight: out = static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31)); return true;
        case TVarOp::And: out = a & b; return true;
        case TVarOp::Or: out = a | b; return true;
        case TVarOp::Xor: out = a ^ b; return true;
    }
    return false;
}

// left op right by the rule the pair of operand classes selects. Floating
// faults (division by zero, overflow, invalid operation) raise EMathError.
Variant VarBinaryOp(TVarOp op, const Variant& left, const Variant& right);
// -1, 0 or 1 by the rule the pair of classes selects; Null is less than
// everything else and equal to Null.
int VarCompare(const Variant& left, const Variant& right);
Variant VarNegate(const Variant& v);
Variant VarNot(const Variant& v);

// Raises the fault that produced a non-finite result from finite operands.
inline double CheckedFloat(double r) {
    if (__builtin_isinf(r)) ThrowMathError(TMathFault::Overflow);
    if (__builtin_isnan(r)) ThrowMathError(TMathFault::InvalidOp);
    return r;
}

// ---- containers ----
class TStackBase {
public:
    TStackBase() : items_(10) {}
    virtual ~TStackBase() = default;

    virtual void Pop(Variant& value);
    virtual void Peek(Variant& value);
    virtual void Push(const Variant& value);
    virtual void Clear();

    int32_t Count() const noexcept { return tail_ - head_; }
    bool IsEmpty() const noexcept { return Count() == 0; }
    void SafePop(Variant& value);
    void SafePeek(Variant& value);
    int32_t Capacity() const noexcept { return static_cast<int32_t>(items_.size()); }
    // Live item i (0 = first live item), for readers that do not consume.
    const Variant& At(int32_t i) const { return items_[static_cast<size_t>(head_ + i)]; }

protected:
    std::vector<Variant> items_;
    int32_t head_ = 0;
    int32_t tail_ = 0;
};

class TExpStack : public TStackBase {};

class TExpQueue : public TStackBase {
public:
    void Pop(Variant& value) override;   // dequeue
    void Peek(Variant& value) override;  // front; "Overfollow" when empty
    void CopyFrom(const TExpQueue& source);
    int32_t Head() const noexcept { return head_; }
    int32_t Tail() const noexcept { return tail_; }
};

// ---- the postfix program's items ----
// Operators and markers are one-character String items whose character code
// is the item's code.
enum TTokenCode : uint8_t {
    tcFunction = 129,
    // One code, three roles, all "an operand": the scanner's class of a name
    // or literal token, the compiler's state after a complete operand, and
    // in the program the marker before a variable's position.
    tcNumber = 130,
    tcNegate = 131,
    tcComma = 132,
    tcNot = 133,
    tcPercent = 134,
    tcPower = 135,
    tcMultiply = 136,
    tcDiv = 137,
    tcDivide = 138,
    tcMod = 139,
    tcAnd = 140,
    tcShr = 141,
    tcShl = 142,
    tcPlus = 143,
    tcMinus = 144,
    tcOr = 145,
    tcXor = 146,
    tcEqual = 147,
    tcGreaterEqual = 148,
    tcLessEqual = 149,
    tcNotEqual = 150,
    tcGreater = 151,
    tcLess = 152,
    tcOpen = 153,
    tcClose = 154,
    tcPi = 155,
    tcE = 156,
    tcMaxInt = 157,
    tcTrue = 158,
    tcFalse = 159,
    tcEndOfPeriod = 160,
    tcStartOfPeriod = 161,
};

// The 33 token texts, codes 129 to 161 in order.
extern const std::array<std::string_view, 33> kTokenTexts;
// The Boolean spellings: True, .T., .Y. and False, .F., .N.
extern const std::array<std::array<std::string_view, 3>, 2> kBooleanTexts;

inline std::string_view TokenText(uint8_t code) { return kTokenTexts[code - tcFunction]; }
// The one-character String item of an operator or marker code.
Variant CodeItem(uint8_t code);
// The code of an item when it is an operator or marker, else 0.
uint8_t ItemCode(const Variant& item) noexcept;

}  // namespace quillet
