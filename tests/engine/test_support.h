// Shared helpers of the engine tests: a fixture that pins the locale (so no
// test depends on the machine's decimal separator or case folding) and a
// one-line description of a Variant for readable failure output.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "uErrors.h"
#include "uPlatform.h"
#include "uValues.h"

namespace quillet::test {

// Engines translate their code to machine code once it pays (after about a
// thousand runs); tests that must reach machine code in a few runs ask for
// it after this many.
constexpr int32_t kQuickMachineCode = 16;

// Pins the decimal separator to '.' and ASCII case folding for each test.
class PinnedLocaleTest : public ::testing::Test {
protected:
    void SetUp() override { platform::PinLocale('.'); }
    void TearDown() override { platform::PinLocale('\0'); }
};

// Pins another decimal separator for one scope (then back to the user's).
struct TLocalePin {
    explicit TLocalePin(char separator) { platform::PinLocale(separator); }
    ~TLocalePin() { platform::PinLocale('\0'); }
    TLocalePin(const TLocalePin&) = delete;
    TLocalePin& operator=(const TLocalePin&) = delete;
};

// "Kind:value", e.g. "Integer:6", "Double:3.5", "Currency:1.25",
// "Date:10.5", "OleStr:ab", "Null", "Empty". Uses '.' whatever the locale.
inline std::string Describe(const Variant& v) {
    const uint16_t vt = v.VType();
    std::string kind = VarTypeName(vt);
    switch (vt) {
        case varEmpty:
        case varNull: return kind;
        case varSingle: return kind + ":" + FormatFloat(v.SingleValue(), '.');
        case varDouble:
        case varDate: return kind + ":" + FormatFloat(v.DoubleValue(), '.');
        case varCurrency: return kind + ":" + FormatCurrency(v.Int64Value(), '.');
        case varBoolean: return kind + (v.BooleanValue() ? ":True" : ":False");
        case varString: return kind + ":" + v.StringValue();
        case varOleStr: return kind + ":" + platform::WideToAnsi(v.OleStrValue());
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64: return kind + ":" + std::to_string(VarToInt64(v));
        default: return kind;
    }
}

inline const char* MathFaultName(TMathFault fault) {
    switch (fault) {
        case TMathFault::IntDivZero: return "IntDivZero";
        case TMathFault::ZeroDivide: return "ZeroDivide";
        case TMathFault::Overflow: return "Overflow";
        case TMathFault::Underflow: return "Underflow";
        case TMathFault::InvalidOp: return "InvalidOp";
        case TMathFault::IntOverflow: return "IntOverflow";
        case TMathFault::RangeError: return "RangeError";
    }
    return "?";
}

// Runs f (which returns a Variant) and describes what came out: the value as
// Describe gives it, or "!Math:<fault>", "!Variant:<message>", "!List:<message>".
template <typename F>
std::string Outcome(F&& f) {
    try {
        return Describe(f());
    } catch (const EMathError& e) {
        return std::string("!Math:") + MathFaultName(e.Fault());
    } catch (const EVariantError& e) {
        return std::string("!Variant:") + e.what();
    } catch (const EListError& e) {
        return std::string("!List:") + e.what();
    }
}

// Runs f and checks that it fails with this engine error: code, position and,
// unless message is null, the message.
template <typename F>
void ExpectExpressionError(F&& f, int32_t code, int32_t pos, const char* message) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), code);
        EXPECT_EQ(e.Pos(), pos);
        if (message) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

}  // namespace quillet::test
