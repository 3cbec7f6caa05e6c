// Text → postfix program, and text → compilation error with its position.
#include <gtest/gtest.h>

#include "test_support.h"
#include "uFormion.h"

using namespace quillet;

namespace {

// One item of the program as short text: 2 (Integer), L2 (Int64), D2.5
// (Double), B0 (Byte), S1 (ShortInt), True/False, #143 (operator code).
std::string Describe(const Variant& item) {
    // A nonzero code marks an operator item; zero means a plain operand, which the switch prints
    // by type.
    if (uint8_t code = ItemCode(item)) return "#" + std::to_string(code);
    // The prefix keeps apart types that would print the same number. Decimal 2147483647 stays an
    // Integer and 2147483648 becomes Int64, while hexadecimal $7FFFFFFF is already Int64. A lone 0
    // gives B0, but the 0 in 0+1 is an Integer.
    switch (item.VType()) {
        case varInteger: return std::to_string(item.IntegerValue());
        case varInt64: return "L" + std::to_string(item.Int64Value());
        case varDouble: return "D" + VarToString(item);
        case varByte: return "B" + std::to_string(item.ByteValue());
        case varShortInt: return "S" + std::to_string(item.ShortIntValue());
        case varBoolean: return item.BooleanValue() ? "True" : "False";
        default: return std::string("?") + VarTypeName(item.VType());
    }
}

// Operands of a code are items of their own and print as plain integers: #130 is followed by a
// variable's position, #129 by a function's, with the argument count ahead of it. Max(0) therefore
// reads 0 1 #129 26: the value 0, one argument, then the call.
std::string ProgramOf(TFormion& engine) {
    std::string out;
    for (int32_t i = 0; i < engine.Program().Count(); ++i) {
        if (!out.empty()) out += ' ';
        out += Describe(engine.Program().At(i));
    }
    return out;
}

class CompilerTest : public test::PinnedLocaleTest {};

struct TProgramRow {
    const char* text;
    const char* program;
};

// Comparisons bind looser than the logical operators: 1 AND 2 OR 3 = 4 ends with #147, so it means
// ((1 AND 2) OR 3) = 4. Powers group from the left, 2 ^ 3 ^ 2 giving (2 ^ 3) ^ 2, but with the
// middle operand in parentheses 2 ^ (3) ^ 2 gives 2 ^ (3 ^ 2). A minus before the number 2 is
// applied before the power, one before True after it. A unary plus leaves no item, and two minus
// signs before a number cancel out.
TEST_F(CompilerTest, WritesPostfixPrograms) {
    // x and y are created first, at positions 0 and 1; Max is declaration 26.
    const TProgramRow rows[] = {
        {"1 + 2 * 3", "1 2 3 #136 #143"},
        {"2 ^ 3 ^ 2", "2 3 #135 2 #135"},
        {"2 ^ (3) ^ 2", "2 3 2 #135 #135"},
        {"-2 ^ 2", "2 #131 2 #135"},
        {"2 ^ -2", "2 2 #131 #135"},
        {"NOT x = y", "#130 0 #133 #130 1 #147"},
        {"50 + 10%", "50 10 #134 #143"},
        {"1 - -2", "1 2 #131 #144"},
        {"1 - +2", "1 2 #144"},
        {"- - 3", "3"},
        {"--3", "3"},
        {"Max(x, 2 * y)", "#130 0 2 #130 1 #136 2 #129 26"},
        {"2 * (x + 1)", "2 #130 0 1 #143 #136"},
        {"-True ^ 2", "True 2 #135 #131"},
        {"NOT True", "True #133"},
        {"1 AND 2 OR 3 = 4", "1 2 #140 3 #145 4 #147"},
        {"1 < 2 XOR 3", "1 2 3 #146 #152"},
        {"Max((1, 2))", "1 2 2 #129 26"},
        {"Random()", "0 #129 34"},
        {"x + X", "#130 0 #130 0 #143"},
        {"Pi + E + MaxInt", "D3.14159265358979 D2.71828182845905 #143 2147483647 #143"},
        {"StartOfPeriod - EndOfPeriod", "S1 S0 #144"},
        {".T. OR .n.", "True False #145"},
        {"0", "B0"},
        {"0+1", "0 1 #143"},
        {"Max(0)", "0 1 #129 26"},
        {"0x1F + 0X1f + 0$1F + $1F", "31 31 #143 31 #143 31 #143"},
        {"$7FFFFFFF", "L2147483647"},
        {"$7FFFFFFE", "2147483646"},
        {"017 + 09", "15 9 #143"},
        {"2147483647", "2147483647"},
        {"2147483648", "L2147483648"},
        {"9223372036854775807", "L9223372036854775807"},
        {"1.5 + .5 + 1. + 1e5 + 1.5E-3", "D1.5 D0.5 #143 D1 #143 D100000 #143 D0.0015 #143"},
        {".e5 + .", "D0 D0 #143"},
        {"3000000000.5", "D3000000000.5"},
        {"1e-400", "D0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        engine.Variables().Add("x");
        engine.Variables().Add("y");
        engine.SetExpression(row.text);
        ASSERT_TRUE(engine.Compile());
        EXPECT_EQ(ProgramOf(engine), row.program);
    }
}

// pos counts characters from 0, and -1 stands for an error that has no place in the text, as with
// an empty expression; that message has no Pos line.
struct TErrorRow {
    const char* text;
    int32_t code;
    int32_t pos;
    const char* message;  // nullptr: not checked
};

// A malformed number is reported at its start, so 1 + 0x gives 4, and an unknown function at its
// name. Missing arguments point at the name when no parentheses follow, and at the closing one in
// Sin(). An unclosed parenthesis gives the last character, 5 in (1 + 2, but an unclosed call gives
// the length of the text, 9 in Sin(1 + 2. Messages spell a function as declared, so sin is
// reported as Sin.
TEST_F(CompilerTest, ReportsErrorsAtTheirPosition) {
    const TErrorRow rows[] = {
        {"(1+2", E_S_MISSINGRIGHT, 3, "Unmatched (), missing ')'.\r\nPos: 3"},
        {"1+2)", E_S_MISSINGLEFT, 3, "Unmatched (), missing '('.\r\nPos: 3"},
        {"2 # 3", E_S_INVALIDCHAR, 2, "Invalid character '#'.\r\nPos: 2"},
        {"Max(1, 2 # 3)", E_S_INVALIDCHAR, 9, "Invalid character '#'.\r\nPos: 9"},
        {"", E_S_EXPRESSIONISNULL, -1, "Expression is empty."},
        {" \t\r\n\f", E_S_EXPRESSIONISNULL, -1, "Expression is empty."},
        {"( )", E_S_INVALIDCHAR, 2, nullptr},
        {"1 +", E_S_INVALIDCHAR, 2, "Invalid character '+'.\r\nPos: 2"},
        {"(1 + 2", E_S_MISSINGRIGHT, 5, nullptr},
        {"Sin(1 + 2", E_S_MISSINGRIGHT, 9, nullptr},
        {"1 + 2)", E_S_MISSINGLEFT, 5, nullptr},
        {"2 (3)", E_S_INVALIDCHAR, 2, nullptr},
        {"2 pi", E_S_INVALIDCHAR, 2, "Invalid character 'p'.\r\nPos: 2"},
        {"2 3", E_S_INVALIDCHAR, 2, nullptr},
        {"2 x", E_S_INVALIDCHAR, 2, nullptr},
        {"1, 2", E_S_INVALIDCHAR, 1, nullptr},
        {"Sin + 1", E_S_NOTENOUGHARGUMENTS, 0, "Not enough arguments for function 'Sin'.\r\nPos: 0"},
        {"sin + 1", E_S_NOTENOUGHARGUMENTS, 0, "Not enough arguments for function 'Sin'.\r\nPos: 0"},
        {"Sin()", E_S_NOTENOUGHARGUMENTS, 4, nullptr},
        {"Sqrt(1, 2)", E_S_UNWANTEDARGUMENTS, 5, "Unwanted arguments for function 'Sqrt'.\r\nPos: 5"},
        {"Random", E_S_NOTENOUGHARGUMENTS, 0, nullptr},
        {"Foo(1)", E_S_FUNCTIONNOTDEFINED, 0, "Function 'Foo' was not defined.\r\nPos: 0"},
        {"x (1)", E_S_FUNCTIONNOTDEFINED, 0, nullptr},
        {"#(1)", E_S_FUNCTIONNOTDEFINED, 0, "Function '#' was not defined.\r\nPos: 0"},
        {"Max(1,)", E_S_INVALIDCHAR, 6, "Invalid character ')'.\r\nPos: 6"},
        {"Max(,1)", E_S_INVALIDCHAR, 4, nullptr},
        {"Max(1, )", E_S_INVALIDCHAR, 7, nullptr},
        {"Max(1,,2)", E_S_INVALIDCHAR, 6, nullptr},
        {"% 10", E_S_INVALIDCHAR, 0, nullptr},
        {"@", E_S_INVALIDIDENTIFIER, 0, "Invalid identifier name '@'.\r\nPos: 0"},
        {"1 @ 2", E_S_INVALIDCHAR, 2, nullptr},
        {"a == b", E_S_INVALIDCHAR, 2, nullptr},
        {"== b", E_S_INVALIDIDENTIFIER, 0, "Invalid identifier name '=='.\r\nPos: 0"},
        {"?", E_S_INVALIDIDENTIFIER, 0, nullptr},
        {"\v", E_S_INVALIDIDENTIFIER, 0, nullptr},
        {".Tx", E_S_INVALIDIDENTIFIER, 0, "Invalid identifier name '.Tx'.\r\nPos: 0"},
        {"$", E_S_NUMERICFORMAT, 0, "'$' is not an valid numeric const.\r\nPos: 0"},
        {"1 + 0x", E_S_NUMERICFORMAT, 4, "'0x' is not an valid numeric const.\r\nPos: 4"},
        {"1e", E_S_NUMERICFORMAT, 0, "'1e' is not an valid numeric const.\r\nPos: 0"},
        {"2.5E + 1", E_S_NUMERICFORMAT, 0, nullptr},
        {"1e+", E_S_NUMERICFORMAT, 0, "'1e+' is not an valid numeric const.\r\nPos: 0"},
        {"Max(1, 1e+)", E_S_NUMERICFORMAT, 7, nullptr},
        {"1.2.3", E_S_INVALIDCHAR, 3, nullptr},
        {"018", E_S_INVALIDCHAR, 2, nullptr},
        {"1 000", E_S_INVALIDCHAR, 2, nullptr},
        {"99999999999999999999", E_S_INVALIDCHAR, 18, nullptr},
        {"Max(1, Min(2, (3))", E_S_MISSINGRIGHT, 18, nullptr},
        {"a + b + ", E_S_INVALIDCHAR, 7, "Invalid character ' '.\r\nPos: 7"},
        {"1e400", E_R_SYSTEMERROR, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        engine.SetExpression(row.text);
        test::ExpectExpressionError([&] { engine.Compile(); }, row.code, row.pos, row.message);
        EXPECT_FALSE(engine.IsCompiled());
    }
}

// Variables are created while the text is read and are not taken back: a and b exist by the time
// the open parenthesis fails.
TEST_F(CompilerTest, KeepsVariablesCreatedBeforeAFailure) {
    TFormion engine;
    engine.SetExpression("a + b + (");
    EXPECT_THROW(engine.Compile(), EExpressionError);
    ASSERT_EQ(engine.Variables().Count(), 2);
    EXPECT_EQ(engine.Variables().Item(0).Name(), "a");
    EXPECT_EQ(engine.Variables().Item(1).Name(), "b");
}

// Names match without regard to case and the first spelling is kept, so five mentions give A, b
// and c. The callback runs once per variable created, not once per mention, hence three notices.
TEST_F(CompilerTest, CreatesEachNewNameOnceInOrderOfAppearance) {
    TFormion engine;
    int notified = 0;
    engine.SetOnVariableChanged([&](TFormion&) { ++notified; });
    engine.SetExpression("A + b + a + B + c");
    ASSERT_TRUE(engine.Compile());
    ASSERT_EQ(engine.Variables().Count(), 3);
    EXPECT_EQ(engine.Variables().Item(0).Name(), "A");
    EXPECT_EQ(engine.Variables().Item(1).Name(), "b");
    EXPECT_EQ(engine.Variables().Item(2).Name(), "c");
    EXPECT_TRUE(engine.Variables().Item(0).IsNull());
    EXPECT_TRUE(engine.Variables().Item(0).Value().IsNullValue());
    EXPECT_EQ(notified, 3);
}

// The number given to Add is a minimum when the last argument is false and an exact count when it
// is true. Random accepts an empty argument list, as long as its parentheses are written.
TEST_F(CompilerTest, ChecksCallsAgainstTheDeclaration) {
    struct TRow {
        const char* text;
        bool compiles;
    };
    // F declared with two arguments or more; G with exactly two.
    const TRow rows[] = {
        {"F(1, 2)", true}, {"F(1, 2, 3)", true}, {"F(1,2,3,4,5,6,7,8,9,10)", true}, {"F(1)", false},
        {"G(1, 2)", true}, {"G(1, 2, 3)", false}, {"G(1)", false},
        {"Max(1, 2, 3, 4)", true}, {"Random()", true}, {"Random(1, 2, 3)", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        engine.Functions().Add("F", 2, false);
        engine.Functions().Add("G", 2, true);
        engine.SetExpression(row.text);
        if (row.compiles)
            EXPECT_TRUE(engine.Compile());
        else
            EXPECT_THROW(engine.Compile(), EExpressionError);
    }
}

TEST_F(CompilerTest, FollowsDeclarationChanges) {
    TFormion engine;
    // The changes below go through this pointer, so it must lead to the engine's own declaration
    // and stay valid across Compile.
    TFunction* sqrt = engine.Functions().Find("Sqrt");
    ASSERT_NE(sqrt, nullptr);
    sqrt->SetIsFixedArg(false);
    engine.SetExpression("Sqrt(9, 1)");
    EXPECT_TRUE(engine.Compile());

    sqrt->SetName("Root2");
    engine.SetExpression("Sqrt(9)");
    try {
        engine.Compile();
        // Reached only if nothing was thrown; without it the test would pass when the old name
        // still compiles.
        ADD_FAILURE() << "compiled";
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), E_S_FUNCTIONNOTDEFINED);
    }
    engine.SetExpression("Root2(9)");
    ASSERT_TRUE(engine.Compile());
    // The renamed declaration still computes a square root: its name does not decide what it does.
    EXPECT_EQ(engine.Result().AsFloat(), 3.0);
}

TEST_F(CompilerTest, BoundsTheNestingOfCalls) {
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "Abs(";
        text += "1";
        text.append(static_cast<size_t>(levels), ')');
        return text;
    };
    TFormion engine;
    engine.SetExpression(nested(TFormion::kMaxCallNesting));
    ASSERT_TRUE(engine.Compile());
    EXPECT_EQ(engine.Result().AsFloat(), 1.0);

    engine.SetExpression(nested(TFormion::kMaxCallNesting + 1));
    try {
        engine.Compile();
        ADD_FAILURE() << "compiled";
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), E_R_SYSTEMERROR);
        // Each Abs( is four characters long, so the first call past the limit starts right after
        // kMaxCallNesting of them.
        EXPECT_EQ(e.Pos(), 4 * TFormion::kMaxCallNesting);
    }
    // The engine held a compiled program for the text before, which must not count for the new
    // one.
    EXPECT_FALSE(engine.IsCompiled());
}

TEST_F(CompilerTest, SurvivesHugeTexts) {
    TFormion engine;
    // Deep parentheses are not recursion: 100,000 levels compile and run.
    std::string deep(100000, '(');
    deep += "1";
    deep.append(100000, ')');
    engine.SetExpression(deep);
    ASSERT_TRUE(engine.Compile());
    EXPECT_EQ(engine.Result().AsInteger(), 1);

    // A long sum of many distinct names: lookups stay fast.
    std::string sum;
    // Gives v0+v1+v2 and so on. Comparing each new name with all earlier ones would take about 20
    // billion comparisons, so a linear lookup would show in the running time.
    for (int i = 0; i < 200000; ++i) sum += (i ? "+v" : "v") + std::to_string(i);
    engine.SetExpression(sum);
    ASSERT_TRUE(engine.Compile());
    EXPECT_EQ(engine.Variables().Count(), 200000);

    // Megabytes of unbalanced parentheses fail cleanly.
    engine.SetExpression(std::string(2 * 1024 * 1024, '('));
    // An ordinary exception is required here; a parser that recursed once per parenthesis could
    // exhaust the stack and end the whole test program.
    EXPECT_THROW(engine.Compile(), EExpressionError);
    // The same inside a call argument, which is one level of call nesting however many parentheses
    // follow.
    engine.SetExpression("Max(" + std::string(10 * 1024 * 1024, '('));
    EXPECT_THROW(engine.Compile(), EExpressionError);
}

}  // namespace
