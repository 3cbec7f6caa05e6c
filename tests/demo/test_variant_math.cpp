// The demo's own arithmetic (MyFunction's add, subtract and multiply) follows the value
// model's rules on automation values.
#include "uOle.h"
#include "uVariantMath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillet::demo {
namespace {

// A VARIANT built from one row of a table.
struct TValue {
    VARTYPE type;
    double number = 0;  // I1 .. I8, R4, R8, DATE, BOOL (non-zero is true); CY as units
    const wchar_t* text = nullptr;
};

// VariantInit resets the type without releasing anything, so out must not already own a string.
// The tag is then set even for types with no case below: VT_NULL, VT_EMPTY and VT_ERROR rows carry
// a type and no payload.
void Fill(const TValue& in, VARIANT* out) {
    VariantInit(out);
    V_VT(out) = in.type;
    switch (in.type) {
    case VT_I2: V_I2(out) = static_cast<SHORT>(in.number); break;
    case VT_I4: V_I4(out) = static_cast<LONG>(in.number); break;
    case VT_UI1: V_UI1(out) = static_cast<BYTE>(in.number); break;
    case VT_UI4: V_UI4(out) = static_cast<ULONG>(in.number); break;
    case VT_I8: V_I8(out) = static_cast<std::int64_t>(in.number); break;
    case VT_R8: V_R8(out) = in.number; break;
    case VT_DATE: V_DATE(out) = in.number; break;
    // VARIANT_TRUE is -1, which is why the table expects true + true to give -2 and true + 5 to
    // give 4.
    case VT_BOOL: V_BOOL(out) = in.number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    // CY holds ten-thousandths in an integer, so an input of 2.5 is stored as 25000. The cast
    // truncates any fifth decimal.
    case VT_CY: V_CY(out).int64 = static_cast<std::int64_t>(in.number * 10000); break;
    // Allocates a new string that the VARIANT then owns; the literal in the table is only copied.
    case VT_BSTR: V_BSTR(out) = SysAllocString(in.text); break;
    default: break;
    }
}

struct TRow {
    const char* what;
    TArithOp op;
    TValue left, right;
    VARTYPE type;        // kind of the outcome, after the hand-out conversion
    // Unlike TValue::number, a CY outcome is given already scaled: 3000 stands for 0.3.
    double number;       // numeric outcome (CY in units)
    const wchar_t* text; // text outcome
};

// The largest LONG, which a double holds exactly; adding 1 gives 2147483648, which no longer fits
// VT_I4.
constexpr double kBig = 2147483647;

// Two rows depend on precision. Currency 0.0005 * 0.5 is 5 * 5000 / 10000 = 2.5 ten-thousandths, a
// tie for which 2 is expected, not 3. The 64-bit sum 2^53 + 1 has no exact double, so its VT_R8
// outcome is 2^53.
const TRow kRows[] = {
    {"integers", TArithOp::Add, {VT_I4, 3}, {VT_I4, 2}, VT_I4, 5, nullptr},
    {"MyFunction(3, 2) parts", TArithOp::Multiply, {VT_I4, 5}, {VT_I4, 1}, VT_I4, 5, nullptr},
    {"32-bit overflow goes to floating point", TArithOp::Add, {VT_I4, kBig}, {VT_I4, 1}, VT_R8, 2147483648.0, nullptr},
    {"32-bit product overflow", TArithOp::Multiply, {VT_I4, 65536}, {VT_I4, 65536}, VT_R8, 4294967296.0, nullptr},
    {"integer and double", TArithOp::Subtract, {VT_I4, 3}, {VT_R8, 0.5}, VT_R8, 2.5, nullptr},
    {"64-bit integers wrap", TArithOp::Add, {VT_I8, 9007199254740992.0}, {VT_I8, 1}, VT_R8, 9007199254740992.0, nullptr},
    {"64-bit small enough for VT_I4", TArithOp::Subtract, {VT_I8, 10}, {VT_UI1, 4}, VT_I4, 6, nullptr},
    {"currency sum is exact", TArithOp::Add, {VT_CY, 0.1}, {VT_CY, 0.2}, VT_CY, 3000, nullptr},
    {"currency product rounds to four decimals", TArithOp::Multiply, {VT_CY, 0.0005}, {VT_CY, 0.5}, VT_CY, 2, nullptr},
    {"currency times a double", TArithOp::Multiply, {VT_CY, 2.5}, {VT_R8, 3}, VT_CY, 75000, nullptr},
    {"texts concatenate", TArithOp::Add, {VT_BSTR, 0, L"3"}, {VT_BSTR, 0, L"2"}, VT_BSTR, 0, L"32"},
    {"text times integer is a double", TArithOp::Multiply, {VT_BSTR, 0, L"3"}, {VT_I4, 2}, VT_R8, 6, nullptr},
    {"booleans compute as doubles", TArithOp::Add, {VT_BOOL, 1}, {VT_BOOL, 1}, VT_R8, -2, nullptr},
    {"boolean and integer", TArithOp::Add, {VT_BOOL, 1}, {VT_I4, 5}, VT_I4, 4, nullptr},
    {"null wins", TArithOp::Add, {VT_NULL}, {VT_I4, 5}, VT_NULL, 0, nullptr},
    {"empty plus empty", TArithOp::Add, {VT_EMPTY}, {VT_EMPTY}, VT_EMPTY, 0, nullptr},
    {"empty plus integer", TArithOp::Add, {VT_EMPTY}, {VT_I4, 5}, VT_I4, 5, nullptr},
    {"date minus date is a double", TArithOp::Subtract, {VT_DATE, 10}, {VT_DATE, 4}, VT_R8, 6, nullptr},
    {"date plus integer is a date", TArithOp::Add, {VT_DATE, 10}, {VT_I4, 4}, VT_DATE, 14, nullptr},
};

TEST(VariantArith, FollowsTheValueModel) {
    for (const TRow& row : kRows) {
        SCOPED_TRACE(row.what);
        TVariant left, right, result;
        Fill(row.left, left.Get());
        Fill(row.right, right.Get());
        VariantArith(row.op, *left.Get(), *right.Get(), result.Get());
        // Must run before the type check, because the table lists converted kinds: 10 - 4 in 64
        // bits is expected as VT_I4.
        ToHandedOutValue(result.Get());
        // The switch reads the union member chosen by row.type, so a mismatch has to stop here. It
        // ends the whole test, and later rows are not run.
        ASSERT_EQ(result.Type(), row.type);
        switch (row.type) {
        case VT_I4: EXPECT_EQ(V_I4(result.Get()), static_cast<LONG>(row.number)); break;
        case VT_R8: EXPECT_DOUBLE_EQ(V_R8(result.Get()), row.number); break;
        case VT_DATE: EXPECT_DOUBLE_EQ(V_DATE(result.Get()), row.number); break;
        case VT_CY: EXPECT_EQ(V_CY(result.Get()).int64, static_cast<std::int64_t>(row.number)); break;
        case VT_BSTR: EXPECT_EQ(std::wstring(V_BSTR(result.Get())), row.text); break;
        // VT_NULL and VT_EMPTY have no payload; the type check above is their whole test.
        default: break;
        }
    }
}

// The operands are set directly because TValue keeps numbers as doubles, and INT64_MAX would round
// up to 2^63, out of range for the cast in Fill. The result is not passed through
// ToHandedOutValue, so it is still VT_I8.
TEST(VariantArith, SixtyFourBitOverflowWrapsAround) {
    TVariant left, right, result;
    V_VT(left.Get()) = VT_I8;
    V_I8(left.Get()) = INT64_MAX;
    V_VT(right.Get()) = VT_I8;
    V_I8(right.Get()) = 1;
    VariantArith(TArithOp::Add, *left.Get(), *right.Get(), result.Get());
    ASSERT_EQ(result.Type(), VT_I8);
    EXPECT_EQ(V_I8(result.Get()), INT64_MIN);
}

TEST(VariantArith, FailuresRaiseDemoErrors) {
    struct TFailure {
        const char* what;
        TValue left, right;
    } failures[] = {
        {"text that is no number", {VT_BSTR, 0, L"abc"}, {VT_I4, 1}},
        {"unsupported kind", {VT_ERROR}, {VT_I4, 1}},
        {"double overflow", {VT_R8, 1e308}, {VT_R8, 1e308}},
    };
    for (const TFailure& failure : failures) {
        SCOPED_TRACE(failure.what);
        TVariant left, right, result;
        Fill(failure.left, left.Get());
        Fill(failure.right, right.Get());
        // Multiply suits all three rows: Add would concatenate two texts, and 1e308 * 1e308 is far
        // beyond the largest double, about 1.8e308.
        EXPECT_THROW(VariantArith(TArithOp::Multiply, *left.Get(), *right.Get(), result.Get()), EDemoError);
        // A failed call must leave no partial value in the result.
        EXPECT_EQ(result.Type(), VT_EMPTY);
    }
}

}  // namespace
}  // namespace quillet::demo
