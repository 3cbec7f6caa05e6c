// Floating-point faults and exact results that must not depend on the build.
//
// The same table runs in the native, the 64-bit and the 32-bit Windows builds.
// A 32-bit build that computed `double` arithmetic on the x87 unit would keep
// intermediates in 80-bit registers: an overflow could stay finite, inf - inf
// could come out as a number and results could be rounded twice. Every
// expectation is therefore an exact bit pattern, an exact integer or an exact
// engine error code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "test_support.h"
#include "uFormion.h"

using namespace quillet;

namespace {

class FloatAgreementTest : public test::PinnedLocaleTest {};

// "Double:0x7FEFFFFFFFFFFFFF" (all bits), "Integer:7", "Int64:-1".
std::string Exact(const Variant& v) {
    const uint16_t vt = v.VType();
    std::string kind = VarTypeName(vt);
    switch (vt) {
        case varDouble:
        case varDate: {
            double d = v.DoubleValue();
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            std::string hex = "0x";
            for (int shift = 60; shift >= 0; shift -= 4) hex += "0123456789ABCDEF"[(bits >> shift) & 15];
            return kind + ":" + hex;
        }
        case varCurrency: return kind + ":" + std::to_string(v.Int64Value());
        default: return test::Describe(v);
    }
}

std::string CodeName(int32_t code) {
    switch (code) {
        case E_C_DIVBYZERO: return "E_C_DIVBYZERO";
        case E_C_INVALIDOP: return "E_C_INVALIDOP";
        case E_C_ZERODIVIDE: return "E_C_ZERODIVIDE";
        case E_C_OVERFLOW: return "E_C_OVERFLOW";
        case E_C_FUNCTIONERROR: return "E_C_FUNCTIONERROR";
        case E_R_SYSTEMERROR: return "E_R_SYSTEMERROR";
        default: return std::to_string(code);
    }
}

// The expression's value with all its bits, or the engine error it fails with,
// through the full evaluation or the double-only fast lane where it applies.
std::string Evaluate(const char* text, bool fastLane) {
    TFormion engine;
    engine.SetFastLane(fastLane);
    const double kInf = std::numeric_limits<double>::infinity();
    engine.Variables().Add("I").SetValue(Variant(int32_t(7)));
    engine.Variables().Add("D").SetValue(Variant(1e308));
    engine.Variables().Add("P").SetValue(Variant(kInf));
    engine.Variables().Add("M").SetValue(Variant(-kInf));
    engine.Variables().Add("N").SetValue(Variant(std::numeric_limits<double>::quiet_NaN()));
    engine.Variables().Add("L").SetValue(Variant(int64_t(9007199254740993)));  // 2^53 + 1
    engine.Variables().Add("K").SetValue(Variant(int64_t(1) << 62));
    engine.Variables().Add("C").SetValue(Variant::CurrencyRaw(int64_t(9) << 59));
    engine.Variables().Add("S").SetValue(Variant("1e308"));
    engine.Variables().Add("B").SetValue(Variant(true));
    engine.Variables().Add("T").SetValue(Variant::Date(1e308));
    engine.Variables().Add("W").SetValue(Variant::LongWord(4294967295u));
    engine.SetExpression(text);
    try {
        if (!engine.Compile()) return "not compiled";
        return Exact(engine.Result().Value());
    } catch (const EExpressionError& e) {
        return "!" + CodeName(e.Code());
    }
}

struct TAgreementRow {
    const char* text;
    const char* expected;
};

TEST_F(FloatAgreementTest, FaultsAndResultsAreTheSameInEveryBuild) {
    const TAgreementRow rows[] = {
        // Overflow of an operator, whatever the kinds that led to the real rule.
        {"1e308 * 10", "!E_C_OVERFLOW"},
        {"D * 10", "!E_C_OVERFLOW"},
        {"D + D", "!E_C_OVERFLOW"},
        {"-D - D", "!E_C_OVERFLOW"},
        {"1e308 * 10 / 10", "!E_C_OVERFLOW"},
        {"S * 10", "!E_C_OVERFLOW"},
        {"K * D", "!E_C_OVERFLOW"},
        {"B * D * 10", "!E_C_OVERFLOW"},
        {"W * D", "!E_C_OVERFLOW"},
        {"T + D", "!E_C_OVERFLOW"},
        {"T * 10", "!E_C_OVERFLOW"},
        // Currency beyond its range is the value model's conversion overflow.
        {"C * D", "!E_R_SYSTEMERROR"},
        {"C + C", "!E_R_SYSTEMERROR"},
        {"C * 2", "!E_R_SYSTEMERROR"},
        {"C / 1e-300", "!E_R_SYSTEMERROR"},
        {"1.7976931348623157e308 + 9.9e291", "Double:0x7FEFFFFFFFFFFFFF"},
        {"1.7976931348623157e308 + 1e292", "!E_C_OVERFLOW"},
        {"2 ^ 1023", "Double:0x7FE0000000000000"},
        {"2 ^ 1024", "!E_C_OVERFLOW"},
        {"10 ^ 400", "!E_C_OVERFLOW"},
        {"10 ^ 400 / 10 ^ 399", "!E_C_OVERFLOW"},
        {"D / 1e-10", "!E_C_OVERFLOW"},
        // Division by zero, and "/" giving an infinity.
        {"5 / 0", "!E_C_ZERODIVIDE"},
        {"I / 0", "!E_C_ZERODIVIDE"},
        {"D / 0.0", "!E_C_ZERODIVIDE"},
        {"1 / 1e-320", "!E_C_OVERFLOW"},  // finite operands: the quotient overflows
        {"C / 0", "!E_C_ZERODIVIDE"},
        {"5 DIV 0", "!E_C_DIVBYZERO"},
        {"K MOD 0", "!E_C_DIVBYZERO"},
        {"0 ^ -1", "!E_C_ZERODIVIDE"},
        // Invalid operations, infinities in and out.
        {"0 / 0.0", "!E_C_INVALIDOP"},
        {"0 / 0", "!E_C_INVALIDOP"},
        {"P - P", "!E_C_INVALIDOP"},
        {"P + M", "!E_C_INVALIDOP"},
        {"P * 0", "!E_C_INVALIDOP"},
        {"P / P", "!E_C_INVALIDOP"},
        {"P - 1", "Double:0x7FF0000000000000"},
        {"P * -2", "Double:0xFFF0000000000000"},
        {"M / 2", "!E_C_ZERODIVIDE"},  // the infinity check of "/"
        {"1 / P", "Double:0x0000000000000000"},
        {"P ^ 0", "Double:0x3FF0000000000000"},
        {"-P", "Double:0xFFF0000000000000"},
        {"P%", "Double:0x7FF0000000000000"},
        {"N + 1", "Double:0x7FF8000000000000"},
        {"N / 2", "Double:0x7FF8000000000000"},
        {"N * 0", "Double:0x7FF8000000000000"},
        {"(-8) ^ (1/3)", "!E_C_INVALIDOP"},
        {"1e30 DIV 1", "!E_C_INVALIDOP"},
        {"P DIV 1", "!E_C_INVALIDOP"},
        {"3e9 SHL 1", "!E_R_SYSTEMERROR"},
        {"2147483647.5 DIV 1", "!E_R_SYSTEMERROR"},
        {"2147483646.5 DIV 1", "Integer:2147483646"},
        // The integer rule's fallback to the real rule, and the Int64 wrap.
        {"2147483647 + 1", "Double:0x41E0000000000000"},
        {"-2147483647 - 2", "Double:0xC1E0000000200000"},
        {"65536 * 65536", "Double:0x41F0000000000000"},
        {"I * 2147483647", "Double:0x420BFFFFFFC80000"},
        {"46341 * 46341", "Double:0x41E0000243200000"},
        {"2147483647 * 2147483647 * 2147483647", "Double:0x45BFFFFFFF400000"},
        {"9223372036854775807 + 1", "Int64:-9223372036854775808"},
        {"K * 4", "Int64:0"},
        {"K + K", "Int64:-9223372036854775808"},
        {"W * W", "Double:0x43EFFFFFFFC00000"},
        {"L + 0.5", "Double:0x4340000000000000"},
        {"L / 1", "Double:0x4340000000000000"},
        {"K / 3", "Double:0x43B5555555555555"},
        // One rounding to Double, not two (80-bit first, then 64-bit).
        {"1 + 1.110223057712381e-16", "Double:0x3FF0000000000001"},
        {"1.1531731123893476 * 1.3905896822340258", "Double:0x3FF9A84EA6842DCD"},
        {"1.9262397711370463 / 1.872272596502952", "Double:0x3FF0761098C03045"},
        // Extended precision where the engine wants it (the x87 unit with 64-bit
        // precision in every build): the built-ins' sums, and their faults.
        {"Sum(D, D, -D)", "Double:0x7FE1CCF385EBC8A0"},
        {"Sum(1, 8.673617379884035e-19, -1)", "Double:0x3C30000000000000"},
        {"Sum(D, D)", "!E_C_FUNCTIONERROR"},
        {"Sqr(1e200)", "!E_C_FUNCTIONERROR"},
        {"Sqrt(2)", "Double:0x3FF6A09E667F3BCD"},
        {"Exp(710)", "!E_C_FUNCTIONERROR"},
        {"Ln(0)", "!E_C_FUNCTIONERROR"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Evaluate(row.text, true), row.expected) << row.text;
        EXPECT_EQ(Evaluate(row.text, false), row.expected) << row.text << " (full evaluation)";
    }
}

}  // namespace
