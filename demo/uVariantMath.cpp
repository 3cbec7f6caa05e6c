/*
 * Adds, subtracts and multiplies two automation values of possibly different kinds. VariantArith
 * copies the operands, sorts each into a class with ClassOf and lets kRuleTable pick the rule for
 * the pair. The rule converts both operands to its own number or text form, computes, and writes
 * the result last, so a thrown EDemoError leaves the result empty. ToHandedOutValue is a separate
 * step that replaces a 64-bit integer with a narrower kind or a double.
 */
#include "uVariantMath.h"

#include "uOle.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quillet::demo {
namespace {

// The arithmetic class of each kind decides, by pairs, which rule computes.
enum class TClass { Empty, Null, Integer, Real, Currency, Text, Boolean, Date, Int64, Unsupported };

// VT_UI2 and VT_UI4 count as Int64, not Integer, so their full unsigned range is kept. Arrays and
// by-reference types match no case and become Unsupported.
TClass ClassOf(VARTYPE type) {
    switch (type) {
    case VT_EMPTY: return TClass::Empty;
    case VT_NULL: return TClass::Null;
    case VT_I1: case VT_UI1: case VT_I2: case VT_I4: return TClass::Integer;
    case VT_R4: case VT_R8: return TClass::Real;
    case VT_CY: return TClass::Currency;
    case VT_BSTR: return TClass::Text;
    case VT_BOOL: return TClass::Boolean;
    case VT_DATE: return TClass::Date;
    case VT_UI2: case VT_UI4: case VT_I8: return TClass::Int64;
    default: return TClass::Unsupported;
    }
}

// Rows: left operand's class, columns: right operand's class (Empty .. Int64). Each
// cell is the class whose rule computes the pair.
using C = TClass;
// The indexes are the numeric values of TClass, so the enum's order and the table's must change
// together; Unsupported has no row or column. Null wins over every class, and Date over every
// class but Null. Text with Integer is Real, so "2" + 3 is 5.0, while text with text stays Text,
// so "2" + "3" is "23".
constexpr TClass kRuleTable[9][9] = {
    /* empty    */ {C::Empty, C::Null, C::Integer, C::Real, C::Currency, C::Text, C::Boolean, C::Date, C::Int64},
    /* null     */ {C::Null, C::Null, C::Null, C::Null, C::Null, C::Null, C::Null, C::Null, C::Null},
    /* integer  */ {C::Integer, C::Null, C::Integer, C::Real, C::Currency, C::Real, C::Integer, C::Date, C::Int64},
    /* real     */ {C::Real, C::Null, C::Real, C::Real, C::Currency, C::Real, C::Real, C::Date, C::Real},
    /* currency */ {C::Currency, C::Null, C::Currency, C::Currency, C::Currency, C::Currency, C::Currency, C::Date, C::Currency},
    /* text     */ {C::Text, C::Null, C::Real, C::Real, C::Currency, C::Text, C::Boolean, C::Date, C::Real},
    /* boolean  */ {C::Boolean, C::Null, C::Integer, C::Real, C::Currency, C::Boolean, C::Boolean, C::Date, C::Int64},
    /* date     */ {C::Date, C::Null, C::Date, C::Date, C::Date, C::Date, C::Date, C::Date, C::Date},
    /* int64    */ {C::Int64, C::Null, C::Int64, C::Real, C::Currency, C::Real, C::Int64, C::Date, C::Int64},
};

const wchar_t* KindName(VARTYPE type) {
    switch (type) {
    case VT_EMPTY: return L"Empty";
    case VT_NULL: return L"Null";
    case VT_I2: return L"Smallint";
    case VT_I4: return L"Integer";
    case VT_R4: return L"Single";
    case VT_R8: return L"Double";
    case VT_CY: return L"Currency";
    case VT_DATE: return L"Date";
    case VT_BSTR: return L"OleStr";
    case VT_BOOL: return L"Boolean";
    case VT_I1: return L"ShortInt";
    case VT_UI1: return L"Byte";
    case VT_UI2: return L"Word";
    case VT_UI4: return L"LongWord";
    case VT_I8: return L"Int64";
    default: return L"Unknown";
    }
}

// The text "abc" used as a number reads "Could not convert variant of type (OleStr) into type
// (Double)".
[[noreturn]] void RaiseConversion(VARTYPE from, const wchar_t* to) {
    throw EDemoError(std::wstring(L"Could not convert variant of type (") + KindName(from) + L") into type (" + to +
                     L")");
}

[[noreturn]] void RaiseOverflow() { throw EDemoError(L"Floating point overflow"); }

// A currency amount is a 64-bit count of ten-thousandths: 1.5 is stored as 15000.
constexpr double kCurrencyScale = 10000.0;

// The integer classes, Boolean and Empty as a 64-bit integer (true is -1).
std::int64_t ToInt64(const VARIANT& v) {
    switch (V_VT(&v)) {
    case VT_EMPTY: return 0;
    case VT_I1: return V_I1(&v);
    case VT_UI1: return V_UI1(&v);
    case VT_I2: return V_I2(&v);
    case VT_I4: return V_I4(&v);
    case VT_UI2: return V_UI2(&v);
    case VT_UI4: return V_UI4(&v);
    case VT_I8: return V_I8(&v);
    case VT_BOOL: return V_BOOL(&v) ? -1 : 0;
    default: RaiseConversion(V_VT(&v), L"Int64");
    }
}

// Kinds without a case of their own go through ToInt64, so Empty counts as 0.0 and true as -1.0.
// Text is read by the user's locale, which decides what the decimal separator is.
double ToDouble(const VARIANT& v) {
    switch (V_VT(&v)) {
    case VT_R4: return V_R4(&v);
    case VT_R8: return V_R8(&v);
    case VT_DATE: return V_DATE(&v);
    case VT_CY: return static_cast<double>(V_CY(&v).int64) / kCurrencyScale;
    case VT_BSTR: {
        double d = 0;
        if (FAILED(VarR8FromStr(V_BSTR(&v), LOCALE_USER_DEFAULT, 0, &d))) RaiseConversion(VT_BSTR, L"Double");
        return d;
    }
    default: return static_cast<double>(ToInt64(v));
    }
}

// A scaled currency amount from a double count of units, rounded half to even.
std::int64_t CurrencyFromScaled(double scaled) {
    const double rounded = std::nearbyint(scaled);  // default rounding: to nearest, ties to even
    // The bound is 2 to the power 63, the first value too large for the cast. Written as a negated
    // "less than", the test also catches NaN, for which every such comparison is false.
    if (!(std::fabs(rounded) < 9.2233720368547758e18)) RaiseOverflow();
    return static_cast<std::int64_t>(rounded);
}

std::int64_t ToCurrency(const VARIANT& v) {
    switch (V_VT(&v)) {
    case VT_CY: return V_CY(&v).int64;
    case VT_BSTR: {
        CY cy{};
        if (FAILED(VarCyFromStr(V_BSTR(&v), LOCALE_USER_DEFAULT, 0, &cy))) RaiseConversion(VT_BSTR, L"Currency");
        return cy.int64;
    }
    case VT_R4: case VT_R8: case VT_DATE: return CurrencyFromScaled(ToDouble(v) * kCurrencyScale);
    default: {
        // Integers are scaled without passing through a double, so no digits are lost. The range
        // is tested before the multiplication because a signed overflow would be undefined:
        // 922337203685477 still fits, one more raises the overflow.
        const std::int64_t units = ToInt64(v);
        if (units > std::numeric_limits<std::int64_t>::max() / 10000 ||
            units < std::numeric_limits<std::int64_t>::min() / 10000)
            RaiseOverflow();
        return units * 10000;
    }
    }
}

// The table picks the Text rule only for text with text or Empty, so whatever is not Empty here
// holds a BSTR. Its length comes from SysStringLen, which keeps embedded null characters.
std::wstring ToText(const VARIANT& v) {
    if (V_VT(&v) == VT_EMPTY) return {};
    return std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
}

void SetDouble(VARIANT* result, VARTYPE type, double value) {
    V_VT(result) = type;
    if (type == VT_DATE) V_DATE(result) = value;
    else V_R8(result) = value;
}

// Also serves the other rules: IntegerRule when 32 bits are too few, TextRule for anything but
// addition, and DateRule, which passes VT_DATE as the type. Only finite operands that give an
// infinite value raise the overflow, as 1e308 * 10 does; an operand that is already infinite
// passes through.
void RealRule(TArithOp op, const VARIANT& l, const VARIANT& r, VARIANT* result, VARTYPE type = VT_R8) {
    const double a = ToDouble(l), b = ToDouble(r);
    double value = 0;
    switch (op) {
    case TArithOp::Add: value = a + b; break;
    case TArithOp::Subtract: value = a - b; break;
    case TArithOp::Multiply: value = a * b; break;
    }
    // The engine computes with floating-point overflow trapped; so does its client.
    if (std::isinf(value) && std::isfinite(a) && std::isfinite(b)) RaiseOverflow();
    SetDouble(result, type, value);
}

void IntegerRule(TArithOp op, const VARIANT& l, const VARIANT& r, VARIANT* result) {
    // The narrowing loses nothing, since the table sends only Empty, Boolean and integers of up to
    // 32 bits here. Computing in 64 bits cannot overflow, so the range test below sees the true
    // value: 50000 * 50000 is 2500000000, too large for VT_I4, and becomes a double.
    const std::int64_t a = static_cast<std::int32_t>(ToInt64(l)), b = static_cast<std::int32_t>(ToInt64(r));
    std::int64_t value = 0;
    switch (op) {
    case TArithOp::Add: value = a + b; break;
    case TArithOp::Subtract: value = a - b; break;
    case TArithOp::Multiply: value = a * b; break;
    }
    // A 32-bit overflow is done again in floating point.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return RealRule(op, l, r, result);
    V_VT(result) = VT_I4;
    V_I4(result) = static_cast<LONG>(value);
}

// Unlike IntegerRule this never changes to floating point: the largest 64-bit integer plus 1
// becomes the smallest. The result is VT_I8 even when the value is small.
void Int64Rule(TArithOp op, const VARIANT& l, const VARIANT& r, VARIANT* result) {
    // Two's complement wrap-around, computed unsigned so the wrap is defined.
    const auto a = static_cast<std::uint64_t>(ToInt64(l)), b = static_cast<std::uint64_t>(ToInt64(r));
    std::uint64_t value = 0;
    switch (op) {
    case TArithOp::Add: value = a + b; break;
    case TArithOp::Subtract: value = a - b; break;
    case TArithOp::Multiply: value = a * b; break;
    }
    V_VT(result) = VT_I8;
    V_I8(result) = static_cast<std::int64_t>(value);
}

void CurrencyRule(TArithOp op, const VARIANT& l, const VARIANT& r, VARIANT* result) {
    std::int64_t value = 0;
    if (op == TArithOp::Multiply) {
        const bool leftIsCurrency = V_VT(&l) == VT_CY, rightIsCurrency = V_VT(&r) == VT_CY;
        if (leftIsCurrency && rightIsCurrency) {
            // Both factors carry the scale, so one 10000 is divided out again: 1.5 * 2 is 15000 *
            // 20000 / 10000 = 30000, which is 3. The long double has room for a product beyond the
            // 64-bit range.
            const long double product =
                static_cast<long double>(V_CY(&l).int64) * static_cast<long double>(V_CY(&r).int64) / 10000.0L;
            const long double rounded = std::nearbyint(product);
            if (!(fabsl(rounded) < 9.2233720368547758e18L)) RaiseOverflow();
            value = static_cast<std::int64_t>(rounded);
        } else {
            // The table guarantees that at least one side is currency, so if the left is not, the
            // right is. The other factor has no scale and nothing is divided out: 15000 * 2 is
            // 30000.
            const VARIANT& currency = leftIsCurrency ? l : r;
            const VARIANT& other = leftIsCurrency ? r : l;
            value = CurrencyFromScaled(ToDouble(other) * static_cast<double>(V_CY(&currency).int64));
        }
    } else {
        // Sums and differences need both sides in the same scale: 1.5 + 2 is 15000 + 20000 =
        // 35000, which is 3.5.
        const std::int64_t a = ToCurrency(l), b = ToCurrency(r);
        const bool overflow = op == TArithOp::Add ? __builtin_add_overflow(a, b, &value)
                                                  : __builtin_sub_overflow(a, b, &value);
        if (overflow) RaiseOverflow();
    }
    V_VT(result) = VT_CY;
    V_CY(result).int64 = value;
}

void TextRule(TArithOp op, const VARIANT& l, const VARIANT& r, VARIANT* result) {
    // Only addition joins; the other operations read the texts as numbers, so "7" - "2" is 5.0.
    if (op != TArithOp::Add) return RealRule(op, l, r, result);
    const std::wstring joined = ToText(l) + ToText(r);
    BSTR text = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
    if (!text) throw EDemoError(SystemErrorText(E_OUTOFMEMORY));
    // The result takes over the string, and clearing the result frees it. The type is set only
    // after the allocation has succeeded.
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = text;
}

// Dates are counts of days, so a date plus 1.5 is a date a day and a half later. The difference of
// two dates is a plain number of days, and a product is a plain double too.
void DateRule(TArithOp op, const VARIANT& l, const VARIANT& r, VARIANT* result) {
    if (op == TArithOp::Multiply) return RealRule(op, l, r, result);
    const bool bothDates = V_VT(&l) == VT_DATE && V_VT(&r) == VT_DATE;
    RealRule(op, l, r, result, op == TArithOp::Subtract && bothDates ? VT_R8 : VT_DATE);
}

}  // namespace

// 5 becomes a VT_I4 and 3000000000 a double; beyond 2 to the power 53 the double may round. Values
// of other types are left alone.
void ToHandedOutValue(VARIANT* value) {
    if (V_VT(value) != VT_I8) return;
    const std::int64_t wide = V_I8(value);
    if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max()) {
        V_VT(value) = VT_I4;
        V_I4(value) = static_cast<LONG>(wide);
    } else {
        V_VT(value) = VT_R8;
        V_R8(value) = static_cast<double>(wide);
    }
}

void VariantArith(TArithOp op, const VARIANT& left, const VARIANT& right, VARIANT* result) {
    // The result must be an initialized VARIANT and not one of the operands, because it is cleared
    // before they are copied.
    VariantClear(result);
    TVariant l, r;
    // VariantCopyInd follows a by-reference operand to its value, so ClassOf sees the plain type.
    if (FAILED(VariantCopyInd(l.Get(), const_cast<VARIANT*>(&left))) || FAILED(VariantCopyInd(r.Get(), const_cast<VARIANT*>(&right))))
        throw EDemoError(L"Invalid variant operation");
    const TClass lc = ClassOf(l.Type()), rc = ClassOf(r.Type());
    // This has to come before the lookup: Unsupported has the value 9, outside the table's 9 by 9
    // cells.
    if (lc == TClass::Unsupported || rc == TClass::Unsupported) throw EDemoError(L"Invalid variant operation");
    switch (kRuleTable[static_cast<int>(lc)][static_cast<int>(rc)]) {
    case TClass::Empty: return;
    case TClass::Null: V_VT(result) = VT_NULL; return;
    case TClass::Integer: return IntegerRule(op, *l.Get(), *r.Get(), result);
    case TClass::Real:
    // Two Booleans are added as doubles, so true + true is -2.0.
    case TClass::Boolean: return RealRule(op, *l.Get(), *r.Get(), result);
    case TClass::Currency: return CurrencyRule(op, *l.Get(), *r.Get(), result);
    case TClass::Text: return TextRule(op, *l.Get(), *r.Get(), result);
    case TClass::Date: return DateRule(op, *l.Get(), *r.Get(), result);
    case TClass::Int64: return Int64Rule(op, *l.Get(), *r.Get(), result);
    case TClass::Unsupported: break;
    }
    throw EDemoError(L"Invalid variant operation");
}

}  // namespace quillet::demo
