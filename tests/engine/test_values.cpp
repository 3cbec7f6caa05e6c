// The value type: the class-pair matrix of binary arithmetic and its nine
// rules, conversions with their error texts, negation, NOT, comparisons, the
// containers and the postfix program's item encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "uValues.h"

namespace quillet {
namespace {

using test::Describe;
using test::Outcome;

// The limits feed the edge rows below. The 32-bit range is not symmetric: negating kMinInt, or
// dividing it by -1, would need 2147483648, one more than kMaxInt holds.
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// The argument type selects the Variant constructor, so I(5) and L(5) hold the same number but
// belong to different classes: an Integer result can fall back to Double on overflow, an Int64
// result wraps.
Variant I(int32_t v) { return Variant(v); }
Variant L(int64_t v) { return Variant(v); }
Variant R(double v) { return Variant(v); }
// A Currency is held as a whole number of ten-thousandths, so 1.25 is stored as 12500. The
// rounding matters because a decimal such as 0.0003 has no exact binary form, and cutting off the
// product with 10000 could lose one unit.
Variant C(double amount) { return Variant::CurrencyRaw(std::llround(amount * 10000)); }
// A std::string makes a String and the u16string of the next helper makes an OleStr. The two must
// stay distinct, because the kind of the left operand decides the kind of a concatenation.
Variant S(const char* v) { return Variant(std::string(v)); }
Variant W(const char16_t* v) { return Variant(std::u16string(v)); }
Variant B(bool v) { return Variant(v); }
// The number goes in through the Date factory, since the plain double constructor used by R would
// give a Double and the row would then test the real rule.
Variant D(double days) { return Variant::Date(days); }
Variant Null() { return Variant::Null(); }
Variant Empty() { return Variant(); }

// The texts serve as labels for failing rows; no expected value depends on them.
const char* OpName(TVarOp op) {
    switch (op) {
        case TVarOp::Add: return "+";
        case TVarOp::Subtract: return "-";
        case TVarOp::Multiply: return "*";
        case TVarOp::Divide: return "/";
        case TVarOp::IntDivide: return "DIV";
        case TVarOp::Modulus: return "MOD";
        case TVarOp::ShiftLeft: return "SHL";
        case TVarOp::ShiftRight: return "SHR";
        case TVarOp::And: return "AND";
        case TVarOp::Or: return "OR";
        case TVarOp::Xor: return "XOR";
    }
    // Reached only by a value outside the enumerators, since each case above returns. It keeps the
    // function from running off its end without a result.
    return "?";
}

// One table entry: the operands in their written order, which matters for kinds as well as for
// values, and the outcome as text, so that a result and a failure can be listed in the same
// column.
struct TBinaryRow {
    TVarOp op;
    Variant left;
    Variant right;
    std::string expected;  // Describe() of the result, or "!Math:..." / "!Variant:..."
};

// A mismatch is recorded with EXPECT and the loop goes on, so one run reports each wrong row. An
// exception type that Outcome does not catch would leave the loop and skip the remaining rows.
void CheckBinaryRows(const std::vector<TBinaryRow>& rows) {
    for (const auto& row : rows) {
        std::string label = Describe(row.left) + " " + OpName(row.op) + " " + Describe(row.right);
        SCOPED_TRACE(label);
        // The operation is passed as a lambda so that it runs inside Outcome's try block. Calling
        // it here directly would let an expected math or variant error escape before it could
        // become text.
        EXPECT_EQ(Outcome([&] { return VarBinaryOp(row.op, row.left, row.right); }), row.expected) << label;
    }
}

// The fixture supplies the '.' separator that rows such as S("2.5") rely on when text is read as a
// number. A test that needs another separator has to stay off this fixture or pin its own.
class ValuesTest : public test::PinnedLocaleTest {};

// ---------------------------------------------------------------------------
// The class-pair matrix, seen through "add": one representative per class.
// ---------------------------------------------------------------------------

TEST_F(ValuesTest, AddFollowsTheClassPairMatrix) {
    // Representatives: empty, null, integer 3, real 0.5, currency 1.25,
    // text "2", boolean true (-1), date 10, int64 5.
    const std::vector<Variant> reps = {Empty(), Null(), I(3), R(0.5), C(1.25), S("2"), B(true), D(10), L(5)};
    // The names, the representatives and both dimensions of the table share one order, so a new
    // class has to be inserted at the same position in each of them.
    const char* const names[] = {"empty", "null", "integer", "real", "currency", "text", "boolean", "date", "int64"};
    // Rows are left operands and columns right ones. The table is not symmetric: empty + text
    // gives OleStr:2 but text + empty gives String:2. True counts as -1, so integer + boolean is 3
    // + -1 = 2, and two booleans give Double:-2, although a boolean with an integer stays Integer.
    const char* const expected[9][9] = {
        /* empty    */ {"Empty", "Null", "Integer:3", "Double:0.5", "Currency:1.25", "OleStr:2", "Double:-1", "Date:10", "Int64:5"},
        /* null     */ {"Null", "Null", "Null", "Null", "Null", "Null", "Null", "Null", "Null"},
        /* integer  */ {"Integer:3", "Null", "Integer:6", "Double:3.5", "Currency:4.25", "Double:5", "Integer:2", "Date:13", "Int64:8"},
        /* real     */ {"Double:0.5", "Null", "Double:3.5", "Double:1", "Currency:1.75", "Double:2.5", "Double:-0.5", "Date:10.5", "Double:5.5"},
        /* currency */ {"Currency:1.25", "Null", "Currency:4.25", "Currency:1.75", "Currency:2.5", "Currency:3.25", "Currency:0.25", "Date:11.25", "Currency:6.25"},
        /* text     */ {"String:2", "Null", "Double:5", "Double:2.5", "Currency:3.25", "String:22", "Double:1", "Date:12", "Double:7"},
        /* boolean  */ {"Double:-1", "Null", "Integer:2", "Double:-0.5", "Currency:0.25", "Double:1", "Double:-2", "Date:9", "Int64:4"},
        /* date     */ {"Date:10", "Null", "Date:13", "Date:10.5", "Date:11.25", "Date:12", "Date:9", "Date:20", "Date:15"},
        /* int64    */ {"Int64:5", "Null", "Int64:8", "Double:5.5", "Currency:6.25", "Double:7", "Int64:4", "Date:15", "Int64:10"},
    };
    // Both loops cover the full range, so each pair is tried in both orders, 81 cases in total.
    // Testing half of the table would miss the pairs whose result kind depends on which side comes
    // first.
    for (size_t l = 0; l < reps.size(); ++l) {
        for (size_t r = 0; r < reps.size(); ++r) {
            std::string label = std::string(names[l]) + " + " + names[r];
            SCOPED_TRACE(label);
            EXPECT_EQ(Outcome([&] { return VarBinaryOp(TVarOp::Add, reps[l], reps[r]); }), expected[l][r]) << label;
        }
    }
}

// The result kind reveals the class of the operands. Smallint, Byte and ShortInt add up to an
// Integer, while Word goes with the 64-bit class even for small values: 3 + 4 gives Int64:7.
// LongWord 4000000000 + 1 shows why, as the sum is beyond 32 bits.
TEST_F(ValuesTest, EveryKindBelongsToItsClass) {
    CheckBinaryRows({
        {TVarOp::Add, Variant::Smallint(2), Variant::Byte(3), "Integer:5"},
        {TVarOp::Multiply, Variant::ShortInt(-1), Variant::Byte(200), "Integer:-200"},
        {TVarOp::Add, Variant::Single(0.5f), I(1), "Double:1.5"},
        {TVarOp::Add, W(u"2"), I(3), "Double:5"},
        {TVarOp::Add, Variant::Word(3), Variant::Word(4), "Int64:7"},
        {TVarOp::Add, Variant::LongWord(4000000000u), I(1), "Int64:4000000001"},
        {TVarOp::Add, Variant::Word(3), R(0.5), "Double:3.5"},
    });
}

// An operand of such a kind must raise an error, not be treated as zero or Null. The same message
// is expected from arithmetic, bitwise operations and comparison.
TEST_F(ValuesTest, UnsupportedKindsFailEveryOperation) {
    const std::string invalid = "!Variant:Invalid variant operation";
    // The list holds an error code, two object kinds with null pointers, a decimal and an array,
    // so the failure is tied to the kind and not to a particular payload.
    const std::vector<Variant> unsupported = {
        Variant::Error(0), Variant::Object(varDispatch, nullptr), Variant::Object(varUnknown, nullptr),
        Variant::Decimal(TDecimal{}), Variant(TVariantArray{I(1)})};
    for (const auto& u : unsupported) {
        // The unsupported class wins over every other, the null class included.
        for (const auto& other : {I(1), Null(), Empty(), S("1")}) {
            // The unsupported value stands once on the left and once on the right. Null as the
            // partner is the telling case: checked first, the null rule would turn Null + u into
            // Null and hide the error.
            CheckBinaryRows({{TVarOp::Add, u, other, invalid}, {TVarOp::And, other, u, invalid}});
        }
        SCOPED_TRACE(Describe(u));
        // VarCompare returns an int, so it is wrapped in a Variant to fit Outcome. The wrapped
        // value would show up as "Integer:..." if the comparison wrongly succeeded.
        EXPECT_EQ(Outcome([&] { return Variant(VarCompare(u, I(1))); }), invalid);
    }
}

// ---------------------------------------------------------------------------
// The nine rules.
// ---------------------------------------------------------------------------

TEST_F(ValuesTest, EmptyRule) {
    // Two empties mostly stay Empty instead of becoming 0, but the three dividing operations still
    // fail. Empty / Empty reports ZeroDivide, unlike the integers 0 / 0 further down, which report
    // InvalidOp, so the empty rule cannot simply hand its operands to the integer rule.
    CheckBinaryRows({
        {TVarOp::Divide, Empty(), Empty(), "!Math:ZeroDivide"},
        {TVarOp::IntDivide, Empty(), Empty(), "!Math:IntDivZero"},
        {TVarOp::Modulus, Empty(), Empty(), "!Math:IntDivZero"},
        {TVarOp::Subtract, Empty(), Empty(), "Empty"},
        {TVarOp::Multiply, Empty(), Empty(), "Empty"},
        {TVarOp::ShiftLeft, Empty(), Empty(), "Empty"},
        {TVarOp::Xor, Empty(), Empty(), "Empty"},
    });
}

// And and Or follow three-valued logic: an operand that settles the answer on its own wins over
// Null, so Null AND false is false and Null OR true is true. The deciding operand keeps its kind,
// which is why the results read Integer:0 or Double:0 and not Boolean:False. Null / 0 must not
// reach the division, or it would fail.
TEST_F(ValuesTest, NullRule) {
    CheckBinaryRows({
        // Every operation gives Null, even those that would fail otherwise.
        {TVarOp::Multiply, Null(), I(3), "Null"},
        {TVarOp::IntDivide, I(3), Null(), "Null"},
        {TVarOp::Divide, Null(), I(0), "Null"},
        {TVarOp::IntDivide, Empty(), Null(), "Null"},
        {TVarOp::Xor, Null(), B(true), "Null"},
        // And, left Null: Null when the right is Null or true, else a copy of it.
        {TVarOp::And, Null(), Null(), "Null"},
        {TVarOp::And, Null(), B(true), "Null"},
        {TVarOp::And, Null(), I(5), "Null"},
        {TVarOp::And, Null(), B(false), "Boolean:False"},
        {TVarOp::And, Null(), I(0), "Integer:0"},
        // And, only the right Null: Null when the left is true, else the left.
        {TVarOp::And, B(true), Null(), "Null"},
        {TVarOp::And, B(false), Null(), "Boolean:False"},
        {TVarOp::And, R(0.0), Null(), "Double:0"},
        // Or, left Null: a copy of the right when it is true, else Null.
        {TVarOp::Or, Null(), B(true), "Boolean:True"},
        {TVarOp::Or, Null(), I(5), "Integer:5"},
        {TVarOp::Or, Null(), B(false), "Null"},
        {TVarOp::Or, Null(), Null(), "Null"},
        // Or, only the right Null: the left when it is true, else Null.
        {TVarOp::Or, I(5), Null(), "Integer:5"},
        {TVarOp::Or, I(0), Null(), "Null"},
        {TVarOp::Or, S("True"), Null(), "String:True"},
        // The truth test converts, and can fail.
        {TVarOp::And, Null(), S("abc"), "!Variant:Could not convert variant of type (String) into type (Boolean)"},
    });
}

// The widened results are exact: 65536 * 65536 is 4294967296, which a Double holds. A shift by 33
// acts as a shift by 1, and by -28 as a shift by 4, so 16 SHR -28 is 1. As SHR fills with zeros,
// -8 (FFFFFFF8 in hex) SHR 1 becomes 7FFFFFFC, or 2147483644. For kMinInt MOD -1 the error is
// expected even though the remainder would be 0.
TEST_F(ValuesTest, IntegerRule) {
    CheckBinaryRows({
        // Overflowing add, subtract and multiply fall back to the real rule.
        {TVarOp::Add, I(kMaxInt), I(1), "Double:2147483648"},
        {TVarOp::Subtract, I(kMinInt), I(1), "Double:-2147483649"},
        {TVarOp::Multiply, I(65536), I(65536), "Double:4294967296"},
        {TVarOp::Add, I(kMaxInt - 1), I(1), "Integer:2147483647"},
        // Divide always by the real rule.
        {TVarOp::Divide, I(7), I(2), "Double:3.5"},
        {TVarOp::Divide, I(6), I(3), "Double:2"},
        {TVarOp::Divide, I(5), I(0), "!Math:ZeroDivide"},
        {TVarOp::Divide, I(0), I(0), "!Math:InvalidOp"},
        // DIV truncates towards zero, MOD takes the sign of the left operand.
        {TVarOp::IntDivide, I(7), I(2), "Integer:3"},
        {TVarOp::IntDivide, I(-7), I(2), "Integer:-3"},
        {TVarOp::Modulus, I(-7), I(2), "Integer:-1"},
        {TVarOp::Modulus, I(7), I(-2), "Integer:1"},
        {TVarOp::IntDivide, I(5), I(0), "!Math:IntDivZero"},
        {TVarOp::Modulus, I(5), I(0), "!Math:IntDivZero"},
        {TVarOp::IntDivide, I(kMinInt), I(-1), "!Math:IntOverflow"},
        {TVarOp::Modulus, I(kMinInt), I(-1), "!Math:IntOverflow"},
        // Shift counts are taken modulo 32; SHR is logical.
        {TVarOp::ShiftLeft, I(1), I(33), "Integer:2"},
        {TVarOp::ShiftLeft, I(1), I(31), "Integer:-2147483648"},
        {TVarOp::ShiftRight, I(-1), I(28), "Integer:15"},
        {TVarOp::ShiftRight, I(-8), I(1), "Integer:2147483644"},
        {TVarOp::ShiftRight, I(16), I(-28), "Integer:1"},
        {TVarOp::And, I(12), I(10), "Integer:8"},
        {TVarOp::Or, I(12), I(10), "Integer:14"},
        {TVarOp::Xor, I(12), I(10), "Integer:6"},
        // Boolean and Empty operands take part as -1/0 and 0.
        {TVarOp::Add, I(3), B(true), "Integer:2"},
        {TVarOp::Multiply, Empty(), I(3), "Integer:0"},
        {TVarOp::IntDivide, I(3), Empty(), "!Math:IntDivZero"},
    });
}

// Operands are rounded before a whole-number operation, not after it: 7.5 DIV 2 is 8 DIV 2 = 4,
// and 5.5 MOD 4 is 6 MOD 4 = 2. Two failures must stay apart: 1e10 fits 64 bits but not 32 and
// gives the conversion overflow, while 1e300 exceeds even 64 bits and gives InvalidOp. An Int64
// paired with a Double is narrowed to 32 bits too, so 2^40 fails.
TEST_F(ValuesTest, RealRule) {
    CheckBinaryRows({
        {TVarOp::Multiply, R(1.5), I(2), "Double:3"},
        {TVarOp::Subtract, R(0.5), I(3), "Double:-2.5"},
        {TVarOp::Divide, R(1.0), I(0), "!Math:ZeroDivide"},
        {TVarOp::Divide, R(0.0), R(0.0), "!Math:InvalidOp"},
        {TVarOp::Multiply, R(1e308), I(10), "!Math:Overflow"},
        {TVarOp::Subtract, R(-1e308), R(1e308), "!Math:Overflow"},
        {TVarOp::Multiply, R(1e-300), R(1e-300), "Double:0"},  // underflow is masked
        // The other seven operations by the integer rule, rounding half to even.
        {TVarOp::IntDivide, R(7.5), I(2), "Integer:4"},
        {TVarOp::IntDivide, R(6.5), I(1), "Integer:6"},
        {TVarOp::Modulus, R(5.5), I(4), "Integer:2"},
        {TVarOp::ShiftLeft, R(2.5), I(1), "Integer:4"},
        {TVarOp::Or, R(-0.5), I(1), "Integer:1"},
        {TVarOp::IntDivide, R(1e10), I(1), "!Variant:Overflow while converting variant of type (Double) into type (Integer)"},
        {TVarOp::And, R(1e300), I(1), "!Math:InvalidOp"},
        {TVarOp::IntDivide, L(int64_t(1) << 40), R(2.0), "!Variant:Overflow while converting variant of type (Int64) into type (Integer)"},
        {TVarOp::IntDivide, Variant::Single(9.5f), I(2), "Integer:5"},
    });
}

// Ties are decided in units of 0.0001. For 0.0005 * 0.1 the raw values give 5 * 1000 / 10000 =
// 0.5, which goes to the even 0; 0.0015 * 0.1 gives 1.5 and goes to 2, or 0.0002. In a division
// the left side sets the kind: 1 / 3 with a Currency on the left is Currency:0.3333, but an
// Integer 1 divided by Currency 4 is Double:0.25.
TEST_F(ValuesTest, CurrencyRule) {
    CheckBinaryRows({
        {TVarOp::Add, C(1.25), I(3), "Currency:4.25"},
        {TVarOp::Subtract, I(3), C(1.25), "Currency:1.75"},
        {TVarOp::Add, C(0.0001), C(0.0002), "Currency:0.0003"},
        // Currency times currency: exact product, ties to even at four decimals.
        {TVarOp::Multiply, C(1.25), C(2.5), "Currency:3.125"},
        {TVarOp::Multiply, C(0.0005), C(0.1), "Currency:0"},
        {TVarOp::Multiply, C(0.0015), C(0.1), "Currency:0.0002"},
        {TVarOp::Multiply, C(-0.0015), C(0.1), "Currency:-0.0002"},
        // Currency times another value: converted to Double, ties to even.
        {TVarOp::Multiply, C(1.25), R(0.5), "Currency:0.625"},
        {TVarOp::Multiply, I(3), C(1.25), "Currency:3.75"},
        {TVarOp::Multiply, C(1.0001), R(0.5), "Currency:0.5"},
        {TVarOp::Multiply, C(0.0003), R(0.5), "Currency:0.0002"},
        {TVarOp::Multiply, R(0.5), C(0.0001), "Currency:0"},
        // Divide.
        {TVarOp::Divide, C(1), C(3), "Currency:0.3333"},
        {TVarOp::Divide, C(2), C(3), "Currency:0.6667"},
        {TVarOp::Divide, C(1), I(3), "Currency:0.3333"},
        {TVarOp::Divide, C(0.0001), I(2), "Currency:0"},
        {TVarOp::Divide, C(0.0003), I(2), "Currency:0.0002"},
        {TVarOp::Divide, C(1.0001), I(2), "Currency:0.5"},
        {TVarOp::Divide, C(1.0003), I(2), "Currency:0.5002"},
        {TVarOp::Divide, C(0.0001), C(2), "Currency:0"},
        {TVarOp::Divide, I(1), C(4), "Double:0.25"},
        {TVarOp::Divide, R(1.0), C(0.5), "Double:2"},
        {TVarOp::Divide, C(1), C(0), "!Math:ZeroDivide"},
        {TVarOp::Divide, C(1), I(0), "!Math:ZeroDivide"},
        {TVarOp::Divide, I(1), C(0), "!Math:ZeroDivide"},
        // The other seven by the integer rule.
        {TVarOp::IntDivide, C(7.5), I(2), "Integer:4"},
        {TVarOp::Modulus, C(7.5), I(3), "Integer:2"},
        {TVarOp::And, C(6), B(true), "Integer:6"},
    });
}

// Add is the one operation that treats two texts as text; the others read both as numbers, so "3"
// * "4" is Double:12. A number on either side makes Add numeric as well, and then "ab" fails
// instead of being joined. With a Boolean, And works on truth values: "2" AND true is True, not
// the bitwise 2.
TEST_F(ValuesTest, TextRule) {
    CheckBinaryRows({
        // Add concatenates: 8-bit when the left is a String, wide otherwise.
        {TVarOp::Add, S("ab"), S("cd"), "String:abcd"},
        {TVarOp::Add, S("ab"), W(u"cd"), "String:abcd"},
        {TVarOp::Add, W(u"ab"), S("cd"), "OleStr:abcd"},
        {TVarOp::Add, S("ab"), Empty(), "String:ab"},
        {TVarOp::Add, Empty(), S("ab"), "OleStr:ab"},
        // Text with a number goes by the real rule and must read as a number.
        {TVarOp::Add, S("ab"), I(1), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {TVarOp::Add, I(1), W(u"ab"), "!Variant:Could not convert variant of type (OleStr) into type (Double)"},
        {TVarOp::Multiply, S("3"), S("4"), "Double:12"},
        {TVarOp::Subtract, S("10"), S("2.5"), "Double:7.5"},
        {TVarOp::Divide, S("1"), S("0"), "!Math:ZeroDivide"},
        {TVarOp::IntDivide, S("7"), S("2"), "Integer:3"},
        {TVarOp::IntDivide, S("7.5"), I(2), "Integer:4"},
        {TVarOp::ShiftLeft, S("1"), S("4"), "Integer:16"},
        // With a Boolean: the boolean rule.
        {TVarOp::And, S("2"), B(true), "Boolean:True"},
        {TVarOp::Or, S("False"), B(false), "Boolean:False"},
        {TVarOp::And, S("abc"), B(true), "!Variant:Could not convert variant of type (String) into type (Boolean)"},
        // With a date: the date rule.
        {TVarOp::Add, S("1.5"), D(10), "Date:11.5"},
    });
}

// Two Booleans keep a logical result for And, Or and Xor, but count as -1 and 0 in the other
// operations. True SHL True is therefore -1 shifted by -1, whose low five bits are 31, giving
// -2147483648. With a number on the other side the bits are combined: true AND 2.5 is -1 AND 2 =
// 2.
TEST_F(ValuesTest, BooleanRule) {
    CheckBinaryRows({
        {TVarOp::And, B(true), B(false), "Boolean:False"},
        {TVarOp::Or, B(true), B(false), "Boolean:True"},
        {TVarOp::Xor, B(true), B(true), "Boolean:False"},
        {TVarOp::And, Empty(), B(true), "Boolean:False"},
        {TVarOp::Or, B(true), Empty(), "Boolean:True"},
        {TVarOp::Add, B(true), B(true), "Double:-2"},
        {TVarOp::Subtract, B(true), B(false), "Double:-1"},
        {TVarOp::Divide, B(true), B(false), "!Math:ZeroDivide"},
        {TVarOp::IntDivide, B(true), B(true), "Integer:1"},
        {TVarOp::Modulus, B(true), B(false), "!Math:IntDivZero"},
        {TVarOp::ShiftLeft, B(true), B(true), "Integer:-2147483648"},
        // Booleans with numbers go by the numbers' rule: bitwise there.
        {TVarOp::ShiftLeft, B(true), I(1), "Integer:-2"},
        {TVarOp::And, B(true), I(5), "Integer:5"},
        {TVarOp::Or, B(false), L(6), "Int64:6"},
        {TVarOp::And, B(true), R(2.5), "Integer:2"},
    });
}

// Date minus date is a span of days and becomes a Double; minus any of the numbers tried here it
// stays a Date, even with the number on the left, as in 20 - 4. Multiplying or dividing drops the
// Date kind. DIV rounds first: 10.6 becomes 11, and 11 DIV 2 is 5.
TEST_F(ValuesTest, DateRule) {
    CheckBinaryRows({
        {TVarOp::Add, D(10), D(5), "Date:15"},
        {TVarOp::Subtract, D(10), D(4), "Double:6"},
        {TVarOp::Subtract, D(10), I(4), "Date:6"},
        {TVarOp::Subtract, I(20), D(4), "Date:16"},
        {TVarOp::Subtract, D(10), C(1.25), "Date:8.75"},
        {TVarOp::Multiply, D(10), I(2), "Double:20"},
        {TVarOp::Divide, D(10), I(4), "Double:2.5"},
        {TVarOp::Divide, D(10), I(0), "!Math:ZeroDivide"},
        {TVarOp::IntDivide, D(10.6), I(2), "Integer:5"},
        {TVarOp::And, D(7), I(3), "Integer:3"},
        {TVarOp::Add, D(10), Null(), "Null"},
        {TVarOp::Add, R(1e308), D(1e308), "!Math:Overflow"},
    });
}

// Unlike the 32-bit rule there is no fallback to Double: 2^62 * 4 is 2^64 and wraps to 0. The
// shift count is judged by its low byte: 127 is 64 or more and clears the value, 255 reads as -1
// and shifts by 31, 256 has a zero low byte and shifts by nothing. The LongWord product
// 16000000000000000000 less 2^64 gives the negative result shown.
TEST_F(ValuesTest, Int64Rule) {
    CheckBinaryRows({
        // Add, subtract and multiply wrap around.
        {TVarOp::Add, L(kMaxInt64), L(1), "Int64:-9223372036854775808"},
        {TVarOp::Subtract, L(kMinInt64), I(1), "Int64:9223372036854775807"},
        {TVarOp::Multiply, L(int64_t(1) << 62), I(4), "Int64:0"},
        {TVarOp::Add, L(kMaxInt), I(1), "Int64:2147483648"},
        {TVarOp::Add, I(kMaxInt), L(1), "Int64:2147483648"},
        {TVarOp::Add, L(5), B(true), "Int64:4"},
        // Divide by the real rule.
        {TVarOp::Divide, L(7), L(2), "Double:3.5"},
        {TVarOp::Divide, L(7), L(0), "!Math:ZeroDivide"},
        // DIV, MOD, shifts and bitwise operations in 64 bits.
        {TVarOp::IntDivide, L(-7), I(2), "Int64:-3"},
        {TVarOp::Modulus, L(-7), I(2), "Int64:-1"},
        {TVarOp::IntDivide, L(10000000000), I(3), "Int64:3333333333"},
        {TVarOp::IntDivide, L(5), L(0), "!Math:IntDivZero"},
        {TVarOp::Modulus, L(5), I(0), "!Math:IntDivZero"},
        {TVarOp::ShiftLeft, L(1), I(40), "Int64:1099511627776"},
        {TVarOp::ShiftLeft, L(1), I(63), "Int64:-9223372036854775808"},
        {TVarOp::ShiftLeft, L(1), I(64), "Int64:0"},
        {TVarOp::ShiftLeft, L(1), I(127), "Int64:0"},
        // A negative count (low byte read as signed) shifts by its low five bits.
        {TVarOp::ShiftLeft, L(1), I(-1), "Int64:2147483648"},
        {TVarOp::ShiftLeft, L(1), I(255), "Int64:2147483648"},
        {TVarOp::ShiftLeft, L(1), I(256), "Int64:1"},
        {TVarOp::ShiftRight, L(-1), I(60), "Int64:15"},
        {TVarOp::And, L(0xFF00FF00FF), L(0xFFFF), "Int64:255"},
        {TVarOp::Or, L(int64_t(1) << 40), I(1), "Int64:1099511627777"},
        {TVarOp::Xor, L(-1), L(0), "Int64:-1"},
        // Word and LongWord belong to the int64 class.
        {TVarOp::Subtract, Variant::Word(3), Variant::Word(5), "Int64:-2"},
        {TVarOp::Multiply, Variant::LongWord(4000000000u), Variant::LongWord(4000000000u), "Int64:-2446744073709551616"},
    });
}

// ---------------------------------------------------------------------------
// Conversions and their error texts.
// ---------------------------------------------------------------------------

enum class TConv { ToInt32, ToInt64, ToDouble, ToCurrency, ToBoolean };

// As with OpName, the text labels a failing row and takes no part in the comparison.
const char* ConvName(TConv c) {
    switch (c) {
        case TConv::ToInt32: return "to Int32";
        case TConv::ToInt64: return "to Int64";
        case TConv::ToDouble: return "to Double";
        case TConv::ToCurrency: return "to Currency";
        case TConv::ToBoolean: return "to Boolean";
    }
    return "?";
}

// The five conversions return different C++ types. Wrapping each result in a Variant lets one
// table hold them all, and the kind in the description shows which conversion ran.
Variant Convert(TConv c, const Variant& v) {
    switch (c) {
        case TConv::ToInt32: return Variant(VarToInt32(v));
        case TConv::ToInt64: return Variant(VarToInt64(v));
        case TConv::ToDouble: return Variant(VarToDouble(v));
        // The raw amount has to go back through CurrencyRaw. Wrapped as a plain 64-bit integer,
        // 1.5 would be described as Int64:15000.
        case TConv::ToCurrency: return Variant::CurrencyRaw(VarToCurrencyRaw(v));
        case TConv::ToBoolean: return Variant(VarToBoolean(v));
    }
    // Gives a caller Empty for a value outside the enumerators, which would not match any of the
    // expected texts in the tables below.
    return Variant();
}

// The expected text has the same form as in TBinaryRow: a described value, or a failure starting
// with "!".
struct TConvRow {
    TConv conv;
    Variant value;
    std::string expected;
};

// Works as CheckBinaryRows does: the conversion runs inside Outcome, and a wrong row does not stop
// the ones after it.
void CheckConversions(const std::vector<TConvRow>& rows) {
    for (const auto& row : rows) {
        std::string label = Describe(row.value) + " " + ConvName(row.conv);
        SCOPED_TRACE(label);
        EXPECT_EQ(Outcome([&] { return Convert(row.conv, row.value); }), row.expected) << label;
    }
}

TEST_F(ValuesTest, ConversionToInt32RoundsHalfToEvenAndReportsOverflow) {
    const auto T = TConv::ToInt32;
    CheckConversions({
        {T, R(2.5), "Integer:2"},
        {T, R(3.5), "Integer:4"},
        {T, R(-2.5), "Integer:-2"},
        {T, R(-3.5), "Integer:-4"},
        {T, R(2.4999), "Integer:2"},
        {T, Variant::Single(1.5f), "Integer:2"},
        {T, D(2.5), "Integer:2"},
        {T, C(2.5), "Integer:2"},
        {T, C(3.5), "Integer:4"},
        {T, C(-1.5), "Integer:-2"},
        {T, B(true), "Integer:-1"},
        {T, B(false), "Integer:0"},
        {T, Empty(), "Integer:0"},
        {T, S("12"), "Integer:12"},
        {T, S(" 2.5 "), "Integer:2"},
        {T, W(u"-7"), "Integer:-7"},
        {T, Variant::LongWord(2147483647u), "Integer:2147483647"},
        {T, L(kMinInt), "Integer:-2147483648"},
        {T, R(2147483647.4), "Integer:2147483647"},
        {T, R(-2147483648.5), "Integer:-2147483648"},
        {T, R(2147483647.5), "!Variant:Overflow while converting variant of type (Double) into type (Integer)"},
        {T, R(3e9), "!Variant:Overflow while converting variant of type (Double) into type (Integer)"},
        {T, Variant::LongWord(3000000000u), "!Variant:Overflow while converting variant of type (LongWord) into type (Integer)"},
        {T, L(int64_t(1) << 31), "!Variant:Overflow while converting variant of type (Int64) into type (Integer)"},
        {T, C(3e9), "!Variant:Overflow while converting variant of type (Currency) into type (Integer)"},
        {T, D(3e9), "!Variant:Overflow while converting variant of type (Date) into type (Integer)"},
        // Beyond the 64-bit range: the invalid-operation fault instead.
        {T, R(1e20), "!Math:InvalidOp"},
        {T, R(std::nan("")), "!Math:InvalidOp"},
        {T, S("abc"), "!Variant:Could not convert variant of type (String) into type (Integer)"},
        {T, W(u"x"), "!Variant:Could not convert variant of type (OleStr) into type (Integer)"},
        {T, Null(), "!Variant:Could not convert variant of type (Null) into type (Integer)"},
        {T, Variant::Error(1), "!Variant:Could not convert variant of type (Error) into type (Integer)"},
        {T, Variant::Object(varDispatch, nullptr), "!Variant:Could not convert variant of type (Dispatch) into type (Integer)"},
    });
}

// Doubles just below 2^63 are 1024 apart, so 9223372036854774784 is the largest that converts, and
// 2^63 itself must fail. The lower end is inclusive: -2^63 is a valid Int64. The greatest Currency
// is 922337203685477.5807, which rounds up to 922337203685478.
TEST_F(ValuesTest, ConversionToInt64) {
    const auto T = TConv::ToInt64;
    CheckConversions({
        {T, R(3e9), "Int64:3000000000"},
        {T, R(2.5), "Int64:2"},
        {T, R(-0.5), "Int64:0"},
        {T, R(9223372036854774784.0), "Int64:9223372036854774784"},
        {T, R(-9223372036854775808.0), "Int64:-9223372036854775808"},
        {T, R(9223372036854775808.0), "!Math:InvalidOp"},
        {T, R(-1e19), "!Math:InvalidOp"},
        {T, R(std::numeric_limits<double>::infinity()), "!Math:InvalidOp"},
        {T, Variant::LongWord(4000000000u), "Int64:4000000000"},
        {T, C(-2.5), "Int64:-2"},
        {T, Variant::CurrencyRaw(kMaxInt64), "Int64:922337203685478"},
        {T, S("abc"), "!Variant:Could not convert variant of type (String) into type (Int64)"},
        {T, Null(), "!Variant:Could not convert variant of type (Null) into type (Int64)"},
    });
}

// Text limits are not symmetric: "1e-400" is too small and quietly reads as 0, while "1e400" is
// too large and is refused. Digits may be missing on one side of the separator, as in "5." and
// ".5", but not on both. Blanks around the number are accepted, blanks inside it are not.
TEST_F(ValuesTest, ConversionToDoubleAndTextReading) {
    const auto T = TConv::ToDouble;
    CheckConversions({
        {T, C(1.2345), "Double:1.2345"},
        {T, B(true), "Double:-1"},
        {T, Empty(), "Double:0"},
        {T, Variant::LongWord(4000000000u), "Double:4000000000"},
        {T, S("2.5"), "Double:2.5"},
        {T, S(" +4 "), "Double:4"},
        {T, S("-1e3"), "Double:-1000"},
        {T, S("5."), "Double:5"},
        {T, S(".5"), "Double:0.5"},
        {T, S("1e-400"), "Double:0"},
        {T, S("1e-310"), "Double:9.99999999999997E-311"},  // subnormal, not zero
        {T, W(u"0.25"), "Double:0.25"},
        // Only the locale's decimal separator, no grouping, no other forms.
        {T, S("1,5"), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {T, S("1 000"), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {T, S(""), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {T, S("."), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {T, S("1e"), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {T, S("$10"), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {T, S("1e400"), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {T, Null(), "!Variant:Could not convert variant of type (Null) into type (Double)"},
    });
}

// The limit comes from 64 bits of ten-thousandths: 922337203685477 still fits, 1e15 would need the
// raw value 1e19 and does not. Digits past the fourth decimal are rounded: 1.23456 becomes 1.2346,
// and -1.23454 becomes -1.2345.
TEST_F(ValuesTest, ConversionToCurrency) {
    const auto T = TConv::ToCurrency;
    CheckConversions({
        {T, I(5), "Currency:5"},
        {T, B(true), "Currency:-1"},
        {T, R(2.5), "Currency:2.5"},
        {T, R(1.23456), "Currency:1.2346"},
        {T, R(-1.23454), "Currency:-1.2345"},
        {T, L(922337203685477), "Currency:922337203685477"},
        {T, S("1.5"), "Currency:1.5"},
        {T, R(1e15), "!Variant:Overflow while converting variant of type (Double) into type (Currency)"},
        {T, L(kMaxInt64), "!Variant:Overflow while converting variant of type (Int64) into type (Currency)"},
        {T, S("x"), "!Variant:Could not convert variant of type (String) into type (Currency)"},
        {T, Null(), "!Variant:Could not convert variant of type (Null) into type (Currency)"},
    });
}

// Numbers are tested against zero without rounding: 0.1 and the smallest Currency, 0.0001, are
// true, though both would round to the integer 0. Text may be a truth word in any case or a
// number; "yes" is neither and fails.
TEST_F(ValuesTest, ConversionToBoolean) {
    const auto T = TConv::ToBoolean;
    CheckConversions({
        {T, I(0), "Boolean:False"},
        {T, I(2), "Boolean:True"},
        {T, R(0.0), "Boolean:False"},
        {T, R(0.1), "Boolean:True"},
        {T, C(0.0001), "Boolean:True"},
        {T, D(0), "Boolean:False"},
        {T, Empty(), "Boolean:False"},
        {T, S("True"), "Boolean:True"},
        {T, S("false"), "Boolean:False"},
        {T, W(u"TRUE"), "Boolean:True"},
        {T, S("0"), "Boolean:False"},
        {T, S("2.5"), "Boolean:True"},
        {T, S("yes"), "!Variant:Could not convert variant of type (String) into type (Boolean)"},
        {T, Null(), "!Variant:Could not convert variant of type (Null) into type (Boolean)"},
    });
}

// This test stands outside the fixture because it needs a comma. The pin lasts until the end of
// the body, and its destructor runs even when an exception leaves the test, so the comma cannot
// leak into later tests.
TEST(ValuesLocaleTest, TextIsReadAndWrittenWithTheLocaleSeparatorOnly) {
    test::TLocalePin comma(',');
    // Describe writes '.' regardless of this pin, so the expected texts below still say
    // "Double:1.5" although the input was "1,5".
    EXPECT_EQ(Outcome([] { return Variant(VarToDouble(S("1,5"))); }), "Double:1.5");
    // The point is not accepted as a second separator. Reading it leniently would make the same
    // text mean different things to different users.
    EXPECT_EQ(Outcome([] { return Variant(VarToDouble(S("1.5"))); }),
              "!Variant:Could not convert variant of type (String) into type (Double)");
    EXPECT_EQ(Outcome([] { return VarBinaryOp(TVarOp::Multiply, S("1,5"), I(2)); }), "Double:3");
    // VarToString, unlike Describe, follows the pinned separator, with the exponent form and
    // Currency included. Text written this way can be read back under the same locale.
    EXPECT_EQ(VarToString(R(2.5)), "2,5");
    EXPECT_EQ(VarToString(R(1.5e-5)), "1,5E-5");
    EXPECT_EQ(VarToString(C(-1.25)), "-1,25");
}

// ---------------------------------------------------------------------------
// Negation and NOT.
// ---------------------------------------------------------------------------

TEST_F(ValuesTest, NegationByKind) {
    // Local to the test because negation has a single operand; NotByKind and the comparison test
    // define their own row types under the same name.
    struct TRow {
        Variant value;
        std::string expected;
    };
    // Signed kinds keep their size, so their lowest value wraps to itself, as -32768 does.
    // Unsigned kinds move to a signed kind that can hold the result: Byte 200 gives Smallint:-200
    // and Word 65535 gives Integer:-65535. LongWord splits by value: up to 7FFFFFFF hex the result
    // is an Integer, from 80000000 hex on it is an Int64.
    const std::vector<TRow> rows = {
        {Empty(), "Smallint:0"},
        {Null(), "Null"},
        {Variant::Smallint(5), "Smallint:-5"},
        {Variant::Smallint(-32768), "Smallint:-32768"},
        {I(7), "Integer:-7"},
        {I(kMinInt), "Integer:-2147483648"},
        {Variant::ShortInt(5), "ShortInt:-5"},
        {Variant::ShortInt(-128), "ShortInt:-128"},
        {Variant::Byte(200), "Smallint:-200"},
        {Variant::Word(65535), "Integer:-65535"},
        {Variant::LongWord(5), "Integer:-5"},
        {Variant::LongWord(0x7FFFFFFFu), "Integer:-2147483647"},
        {Variant::LongWord(0x80000000u), "Int64:-2147483648"},
        {Variant::LongWord(4000000000u), "Int64:-4000000000"},
        {L(5), "Int64:-5"},
        {L(kMinInt64), "Int64:-9223372036854775808"},
        {Variant::Single(1.5f), "Single:-1.5"},
        {R(2.5), "Double:-2.5"},
        {D(3), "Date:-3"},
        {C(1.25), "Currency:-1.25"},
        {S("2.5"), "Double:-2.5"},
        {W(u"3"), "Double:-3"},
        {S("x"), "!Variant:Could not convert variant of type (String) into type (Double)"},
        {Variant::Error(0), "!Variant:Invalid variant operation"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("-(" + Describe(row.value) + ")");
        // The error rows at the end of the table need Outcome here as well, since VarNegate throws
        // for text that is no number and for unsupported kinds.
        EXPECT_EQ(Outcome([&] { return VarNegate(row.value); }), row.expected) << Describe(row.value);
    }
}

TEST_F(ValuesTest, NotByKind) {
    // The expected text includes the kind, because NOT on an integer kind must keep its width: the
    // complement of 0 is 255 as a Byte but 65535 as a Word.
    struct TRow {
        Variant value;
        std::string expected;
    };
    // Complementing n gives -n - 1, so 2.5 rounds to 2 and becomes -3. The choice between Integer
    // and Int64 looks at the complement: 3e9 gives -3000000001, which needs 64 bits. Text is tried
    // as an integer first, so "5" gives -6, while "2.5" is not one, counts as true and gives
    // False.
    const std::vector<TRow> rows = {
        {Empty(), "ShortInt:-1"},
        {Null(), "Null"},
        {B(true), "Boolean:False"},
        {B(false), "Boolean:True"},
        {Variant::Smallint(0), "Smallint:-1"},
        {I(5), "Integer:-6"},
        {Variant::ShortInt(0), "ShortInt:-1"},
        {Variant::Byte(0), "Byte:255"},
        {Variant::Word(0), "Word:65535"},
        {Variant::LongWord(0), "LongWord:4294967295"},
        {L(0), "Int64:-1"},
        // Floating kinds: rounded to Int64, complemented, Integer when it fits.
        {R(2.5), "Integer:-3"},
        {R(3e9), "Int64:-3000000001"},
        {R(-2147483648.0), "Integer:2147483647"},
        {C(2.5), "Integer:-3"},
        {D(1), "Integer:-2"},
        {Variant::Single(-1.0f), "Integer:0"},
        // Text: an integer is complemented, anything else is a negated truth.
        {S("5"), "Integer:-6"},
        {S("-1"), "Integer:0"},
        {W(u"5"), "Integer:-6"},
        {S("True"), "Boolean:False"},
        {S("0.0"), "Boolean:True"},
        {S("2.5"), "Boolean:False"},
        {S("abc"), "!Variant:Could not convert variant of type (String) into type (Boolean)"},
        {Variant::Decimal(TDecimal{}), "!Variant:Invalid variant operation"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("NOT " + Describe(row.value));
        EXPECT_EQ(Outcome([&] { return VarNot(row.value); }), row.expected) << Describe(row.value);
    }
}

// ---------------------------------------------------------------------------
// Comparisons.
// ---------------------------------------------------------------------------

TEST_F(ValuesTest, ComparisonByClassPair) {
    // The expected number is the exact return value, not just its sign, so VarCompare has to
    // answer with -1, 0 or 1.
    struct TRow {
        Variant left;
        Variant right;
        int expected;
    };
    // The pair's class decides how values are ordered. "10" is below "9" as text but above the
    // number 9. False is below true between Booleans, yet 2 is above true because true counts as
    // -1 there. Against a Currency the Double is rounded to four decimals first, so 1.00001 equals
    // 1 while 1.0001 does not. Null equals Null and comes before the other values tried, Empty
    // included.
    const std::vector<TRow> rows = {
        {I(2), I(3), -1},
        {I(3), I(3), 0},
        {L(kMaxInt64), I(1), 1},
        {L(kMinInt64), L(kMaxInt64), -1},
        {R(2.5), I(2), 1},  // real rule: not rounded to an integer first
        {I(2), B(true), 1},  // integer rule: true is -1
        {B(false), B(true), -1},
        {B(true), S("True"), 0},
        {C(1), R(1.00001), 0},  // currency rule: the Double becomes Currency 1.0000
        {C(1), R(1.0001), -1},
        {D(10), I(10), 0},
        {D(10), R(10.5), -1},
        // Text against text: by character code, case significant.
        {S("abc"), S("abd"), -1},
        {S("B"), S("a"), -1},
        {S("a"), S("B"), 1},
        {S("10"), S("9"), -1},
        {S("ab"), S("abc"), -1},
        {S("\xE9"), S("z"), 1},  // characters compare as unsigned codes
        {W(u"ab"), S("ab"), 0},
        {W(u"B"), S("a"), -1},
        // Text against a number: real rule.
        {S("10"), I(9), 1},
        {S("2.50"), R(2.5), 0},
        // Empty and Null.
        {Empty(), Empty(), 0},
        {Empty(), I(0), 0},
        {Empty(), S(""), 0},
        {Null(), Null(), 0},
        {Null(), I(0), -1},
        {I(-5), Null(), 1},
        {Null(), Empty(), -1},
        {S(""), Null(), 1},
    };
    for (const auto& row : rows) {
        std::string label = Describe(row.left) + " vs " + Describe(row.right);
        SCOPED_TRACE(label);
        // Called without Outcome because no row here is expected to fail; an exception would end
        // the test as a failure. The one failing comparison is checked on its own after the loop.
        EXPECT_EQ(VarCompare(row.left, row.right), row.expected) << label;
    }
    // Text against a number is converted to Double, and text that is no number raises the
    // conversion error. It does not fall back to comparing characters.
    EXPECT_EQ(Outcome([] { return Variant(VarCompare(S("x"), I(1))); }),
              "!Variant:Could not convert variant of type (String) into type (Double)");
}

// ---------------------------------------------------------------------------
// Containers.
// ---------------------------------------------------------------------------

TEST(ValuesContainerTest, StackGrowsByFiveAndPopsLastInFirstOut) {
    // The checks on Capacity fix the growth steps, from 10 to 15 to 20, so a change of the initial
    // size or of the step has to be made here too.
    TExpStack stack;
    EXPECT_EQ(stack.Capacity(), 10);
    // Fills the ten initial places exactly. The capacity must not change yet: growth belongs to
    // the push that finds no room, not to the one that takes the last place.
    for (int32_t i = 0; i < 10; ++i) stack.Push(Variant(i));
    EXPECT_EQ(stack.Capacity(), 10);
    stack.Push(Variant(10));  // the eleventh
    EXPECT_EQ(stack.Capacity(), 15);
    for (int32_t i = 11; i < 16; ++i) stack.Push(Variant(i));  // the sixteenth is 15
    EXPECT_EQ(stack.Capacity(), 20);
    EXPECT_EQ(stack.Count(), 16);

    Variant v;
    // Peek copies the top value into v and leaves the item in place, which the unchanged Count
    // after it confirms.
    stack.Peek(v);
    EXPECT_EQ(Describe(v), "Integer:15");
    EXPECT_EQ(stack.Count(), 16);
    // Runs backwards through the values pushed, across both growth steps, so an item lost or moved
    // while the storage grew would show. ASSERT stops at the first mismatch, as one misplaced item
    // would make the following ones fail as well.
    for (int32_t i = 15; i >= 0; --i) {
        stack.Pop(v);
        ASSERT_EQ(Describe(v), "Integer:" + std::to_string(i));
    }
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_EQ(stack.Capacity(), 20);  // never shrinks
}

TEST(ValuesContainerTest, SafeOperationsOnEmptyContainersGiveEmpty) {
    TExpStack stack;
    TExpQueue queue;
    // Both containers are driven through the base class, so the calls must reach the right
    // behaviour for a stack and for a queue from a TStackBase pointer.
    for (TStackBase* c : {static_cast<TStackBase*>(&stack), static_cast<TStackBase*>(&queue)}) {
        // The variable starts with a value that is not Empty. Otherwise an operation that left it
        // untouched would pass unnoticed; it is set again before SafePeek for the same reason.
        Variant v(int32_t(42));
        c->SafePop(v);
        EXPECT_TRUE(v.IsEmpty());
        v = Variant(int32_t(42));
        c->SafePeek(v);
        EXPECT_TRUE(v.IsEmpty());
        EXPECT_TRUE(c->IsEmpty());
        EXPECT_EQ(c->Count(), 0);
    }
}

TEST(ValuesContainerTest, ClearKeepsCapacityAndValuesAreCopies) {
    TExpStack stack;
    Variant original(std::string("abc"));
    stack.Push(original);
    // Overwrites the source variable after the push. If the stack shared the string with it, the
    // Peek below would not give "abc" any more.
    original = Variant(int32_t(1));  // the stored copy is independent
    Variant v;
    stack.Peek(v);
    EXPECT_EQ(Describe(v), "String:abc");
    // With the string already stored this makes 13 items, so the stack grows once, from 10 to 15.
    // Clear then has to leave 15 and not return to the initial size.
    for (int32_t i = 0; i < 12; ++i) stack.Push(Variant(i));
    stack.Clear();
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_EQ(stack.Capacity(), 15);
    // The cleared stack must still be usable: the new item becomes the first one, and no earlier
    // value may show through.
    stack.Push(Variant(std::u16string(u"xyz")));
    stack.SafePop(v);
    EXPECT_EQ(Describe(v), "OleStr:xyz");
}

TEST(ValuesVariantTest, CopiesOwnTheirPayload) {
    // An array and strings are used because they own storage, where a shallow copy would be
    // visible; a plain number would not show the difference.
    Variant array(TVariantArray{Variant(std::string("a")), Variant(int32_t(2))});
    EXPECT_EQ(array.VType(), varArray | varVariant);
    Variant copy = array;
    // Writes through the copy and then reads the original. The array has to be duplicated together
    // with its elements, or the change would appear in both.
    copy.ArrayValue()[0] = Variant(std::string("changed"));
    EXPECT_EQ(Describe(array.ArrayValue()[0]), "String:a");
    copy = Variant(std::u16string(u"w"));  // assigning over releases the array
    Variant text = copy;
    // Clearing one holder must not touch the string that text copied from it, which is read right
    // after.
    copy.Clear();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(Describe(text), "OleStr:w");
    copy.SetNull();
    // Unassigned is wider than Empty: it covers Empty, Null and an object kind holding a null
    // pointer.
    EXPECT_TRUE(copy.IsUnassigned());
    EXPECT_TRUE(Variant().IsUnassigned());
    EXPECT_TRUE(Variant::Object(varDispatch, nullptr).IsUnassigned());
    // An object with a real pointer counts as assigned, and so does the number 0 on the next line:
    // the test is about presence, not about truth.
    EXPECT_FALSE(Variant::Object(varDispatch, std::make_shared<int>(1)).IsUnassigned());
    EXPECT_FALSE(Variant(int32_t(0)).IsUnassigned());
}

TEST(ValuesContainerTest, QueueIsFirstInFirstOutAndResetsWhenDrained) {
    TExpQueue queue;
    for (int32_t i = 0; i < 3; ++i) queue.Push(Variant(i));
    Variant v;
    queue.Peek(v);
    EXPECT_EQ(Describe(v), "Integer:0");
    queue.Pop(v);
    EXPECT_EQ(Describe(v), "Integer:0");
    // Dequeuing advances Head and leaves the remaining items where they are, so Count is the
    // distance between the indexes: 3 - 1 = 2.
    EXPECT_EQ(queue.Head(), 1);
    EXPECT_EQ(queue.Count(), 2);
    queue.SafePop(v);  // SafePop dequeues on a queue
    EXPECT_EQ(Describe(v), "Integer:1");
    queue.Pop(v);
    EXPECT_EQ(Describe(v), "Integer:2");
    // Taking the last item sets both indexes back to 0. Without that a queue that is filled and
    // drained repeatedly would creep through its storage although it holds nothing.
    EXPECT_EQ(queue.Head(), 0);
    EXPECT_EQ(queue.Tail(), 0);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(ValuesContainerTest, QueueMovesItsItemsDownOnlyAfterMoreThanOneHundredDequeues) {
    TExpQueue queue;
    for (int32_t i = 0; i < 150; ++i) queue.Push(Variant(i));
    // Remembered so that the check after the move can show that shifting the items down neither
    // releases nor adds storage.
    const int32_t capacity = queue.Capacity();
    Variant v;
    // Stops exactly at the threshold: after 100 dequeues the items still lie at 100 to 149, which
    // the Head and Tail checks confirm.
    for (int32_t i = 0; i < 100; ++i) queue.Pop(v);
    EXPECT_EQ(queue.Head(), 100);
    EXPECT_EQ(queue.Tail(), 150);
    // This dequeue takes Head past 100, so the 49 items left are moved to the front and the
    // indexes become 0 and 49. The value must be the one from before the move, 100.
    queue.Pop(v);  // the 101st
    EXPECT_EQ(Describe(v), "Integer:100");
    EXPECT_EQ(queue.Head(), 0);
    EXPECT_EQ(queue.Tail(), 49);
    EXPECT_EQ(queue.Count(), 49);
    EXPECT_EQ(queue.Capacity(), capacity);
    // Reads the moved items in full. A move that was off by one place would leave Count right but
    // give wrong values here.
    for (int32_t i = 101; i < 150; ++i) {
        queue.Pop(v);
        ASSERT_EQ(Describe(v), "Integer:" + std::to_string(i));
    }
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(ValuesContainerTest, QueuePeekAndPopOnEmptyRaiseOverfollow) {
    TExpQueue queue;
    Variant v;
    // The return after the call serves only to give the lambda a Variant result; with the queue
    // empty, Peek throws before it is reached.
    EXPECT_EQ(Outcome([&] { queue.Peek(v); return v; }), "!List:Overfollow");
    EXPECT_EQ(Outcome([&] { queue.Pop(v); return v; }), "!List:Overfollow");
    // Fills and drains the queue, so the next check covers an empty queue that has been in use,
    // not just a new one.
    queue.Push(Variant(int32_t(1)));
    queue.Pop(v);
    EXPECT_EQ(Outcome([&] { queue.Peek(v); return v; }), "!List:Overfollow");
    // A plain error, not an engine error.
    try {
        // Handlers are tried in order, so the one for the engine error has to stand before the one
        // for std::exception to be sure of catching it. The spelling of the message is part of
        // what is checked.
        queue.Peek(v);
        FAIL() << "no error";
    } catch (const EExpressionError&) {
        FAIL() << "an engine error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Overfollow");
    }
}

TEST(ValuesContainerTest, CopyFromTakesOnlyTheLiveItems) {
    TExpQueue source;
    for (int32_t i = 0; i < 12; ++i) source.Push(Variant(i));
    Variant v;
    // After five dequeues the source still has Head at 5, with the live values 5 to 11 behind it.
    // A copy of the whole storage would bring the five dead places along.
    for (int32_t i = 0; i < 5; ++i) source.Pop(v);

    TExpQueue copy;
    // Gives the target more items than the source, so leftovers would show. After the copy both
    // Tail and Capacity must be 7: the old contents and the old room are gone.
    for (int32_t i = 0; i < 30; ++i) copy.Push(Variant(std::string("old")));
    copy.CopyFrom(source);
    EXPECT_EQ(copy.Head(), 0);
    EXPECT_EQ(copy.Tail(), 7);
    EXPECT_EQ(copy.Capacity(), 7);
    // The copy starts at the first live value, 5, and not at 0, which proves that the items were
    // taken from the source's Head onwards.
    for (int32_t i = 5; i < 12; ++i) {
        copy.Pop(v);
        ASSERT_EQ(Describe(v), "Integer:" + std::to_string(i));
    }
    EXPECT_EQ(source.Count(), 7);  // the source is not consumed

    // A copy of an empty queue can still grow.
    TExpQueue empty;
    // Capacity was cut to the number of live items above, so an empty source may leave the target
    // no room at all. The push that follows must then grow the queue from there.
    copy.CopyFrom(empty);
    EXPECT_EQ(copy.Count(), 0);
    copy.Push(Variant(int32_t(9)));
    copy.SafePop(v);
    EXPECT_EQ(Describe(v), "Integer:9");
}

// ---------------------------------------------------------------------------
// Program items.
// ---------------------------------------------------------------------------

TEST(ValuesProgramItemTest, TokenTextsInCodeOrder) {
    // The entry for a code is at code - 129, so code 143 is found at index 14, "+". The order is
    // part of the program encoding: inserting a text in the middle would shift the meaning of each
    // later code.
    const char* const expected[33] = {"Function", "Number", "@",  ",",     "NOT",    "%",     "^",
                                      "*",        "DIV",    "/",  "MOD",   "AND",    "SHR",   "SHL",
                                      "+",        "-",      "OR", "XOR",   "=",      ">=",    "<=",
                                      "<>",       ">",      "<",  "(",     ")",      "Pi",    "E",
                                      "MaxInt",   "True",   "False", "EndOfPeriod", "StartOfPeriod"};
    // The counter is an int so that the trace prints a number; a uint8_t would be printed as a
    // character. 129 to 161 matches the 33 entries above.
    for (int code = 129; code <= 161; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TokenText(static_cast<uint8_t>(code)), expected[code - 129]);
    }
    // The first index selects the truth value, 0 for true and 1 for false, and the second one of
    // three spellings. Swapping the rows would invert the meaning of each text.
    EXPECT_EQ(kBooleanTexts[0][0], "True");
    EXPECT_EQ(kBooleanTexts[0][1], ".T.");
    EXPECT_EQ(kBooleanTexts[0][2], ".Y.");
    EXPECT_EQ(kBooleanTexts[1][0], "False");
    EXPECT_EQ(kBooleanTexts[1][1], ".F.");
    EXPECT_EQ(kBooleanTexts[1][2], ".N.");
}

TEST(ValuesProgramItemTest, OperatorItemsAreOneCharacterStrings) {
    for (int code = 129; code <= 161; ++code) {
        SCOPED_TRACE(code);
        Variant item = CodeItem(static_cast<uint8_t>(code));
        EXPECT_EQ(item.VType(), varString);
        // ASSERT and not EXPECT, because the next line reads the first character and needs the
        // string to have one.
        ASSERT_EQ(item.StringValue().size(), 1u);
        // The codes lie above 127, where a signed char is negative: 143 would read as -113. The
        // cast restores the code before it is compared.
        EXPECT_EQ(static_cast<uint8_t>(item.StringValue()[0]), code);
        EXPECT_EQ(ItemCode(item), code);
    }
    // Operands are never items with a code, whatever their value.
    EXPECT_EQ(ItemCode(Variant(int32_t(143))), 0);
    // The number 143 is a valid code, but as a Byte, or as the Integer above, it is an operand.
    // The kind has to be checked before the value, or constants in an expression would be run as
    // operators.
    EXPECT_EQ(ItemCode(Variant::Byte(143)), 0);
    // A one-character String is not enough either: "+" has the character code 43, outside 129 to
    // 161, so it stays ordinary text.
    EXPECT_EQ(ItemCode(Variant(std::string("+"))), 0);
    // The first character is a valid code, 8F hex or 143, but the length is two, so ItemCode must
    // look at the size too. The wide string below has the right length and the wrong kind.
    EXPECT_EQ(ItemCode(Variant(std::string("\x8F\x8F"))), 0);
    EXPECT_EQ(ItemCode(Variant(std::u16string(u"\x8F"))), 0);
}

}  // namespace
}  // namespace quillet
