// Engine errors: the message of every code, how RaiseError picks the text
// argument, and the code, position and message a client finally sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "uFormion.h"

namespace quillet {
namespace {

// Calls FormatParserError directly, without an engine, so the wording is checked apart from how an
// error is raised. The expected texts are compared in full, down to spelling and line break, so a
// change to a message must be made here as well.
TEST(ErrorsFormatTest, MessageOfEveryCode) {
    struct TRow {
        int32_t code;
        int32_t pos;
        const char* text;
        const char* expected;
    };
    // Whether "\r\nPos: n" is appended depends on the code, not on the position. E_S_INVALIDCHAR
    // shows even -1, while E_C_FUNCTIONERROR at 0 and E_R_SYSTEMERROR at 7 show none.
    const std::vector<TRow> rows = {
        {E_S_MISSINGLEFT, 3, "(", "Unmatched (), missing '('.\r\nPos: 3"},
        {E_S_MISSINGRIGHT, 12, ")", "Unmatched (), missing ')'.\r\nPos: 12"},
        {E_S_NUMERICFORMAT, 0, "0x", "'0x' is not an valid numeric const.\r\nPos: 0"},
        {E_S_INVALIDCHAR, 2, "#", "Invalid character '#'.\r\nPos: 2"},
        {E_S_NOTENOUGHARGUMENTS, 4, "Sin", "Not enough arguments for function 'Sin'.\r\nPos: 4"},
        {E_S_UNWANTEDARGUMENTS, 5, "Sqrt", "Unwanted arguments for function 'Sqrt'.\r\nPos: 5"},
        {E_S_INVALIDIDENTIFIER, 0, "@", "Invalid identifier name '@'.\r\nPos: 0"},
        {E_S_FUNCTIONNOTDEFINED, 7, "Foo", "Function 'Foo' was not defined.\r\nPos: 7"},
        {E_S_EXPRESSIONISNULL, -1, "", "Expression is empty."},
        {E_C_ARGUMENTNOTASSIGNED, -1, "x", "Variable 'x' was not assigned."},
        {E_C_FUNCTIONNOTIMPLEMENTED, -1, "F", "Function 'F' was not implemented."},
        {E_C_DIVBYZERO, -1, "", "Division by zero"},
        {E_C_INTOVERFLOW, -1, "", "Integer overflow"},
        {E_C_RANGEERROR, -1, "", "Range check error"},
        {E_C_INVALIDOP, -1, "", "Invalid floating point operation"},
        {E_C_ZERODIVIDE, -1, "", "Floating point division by zero"},
        {E_C_OVERFLOW, -1, "", "Floating point overflow"},
        {E_C_UNDERFLOW, -1, "", "Floating point underflow"},
        {E_C_FUNCTIONERROR, 0, "Sqrt", "Execute funtion 'Sqrt' error."},
        // A negative position keeps its sign.
        {E_S_INVALIDCHAR, -1, "+", "Invalid character '+'.\r\nPos: -1"},
        // The text argument is inserted as it stands, never formatted again.
        {E_S_INVALIDIDENTIFIER, 3, "%d%s", "Invalid identifier name '%d%s'.\r\nPos: 3"},
        // A system error's message is its text, percent signs and all.
        {E_R_SYSTEMERROR, -1, "100% of %s at %d", "100% of %s at %d"},
        {E_R_SYSTEMERROR, 7, "", ""},
        // Codes outside the table, the two that are never raised included.
        {E_S_OK, 0, "x", "Unknow error."},
        {E_C_ERRORMASK, 0, "x", "Unknow error."},
        {10, 1, "x", "Unknow error."},
        {4107, 1, "x", "Unknow error."},
        {-1, 1, "x", "Unknow error."},
    };
    for (const auto& row : rows) {
        // Some codes fill several rows, so the trace alone may not identify the row; the compared
        // texts do.
        SCOPED_TRACE("code " + std::to_string(row.code));
        EXPECT_EQ(FormatParserError(row.code, row.pos, row.text), row.expected) << "code " << row.code;
    }
}

TEST(ErrorsRaiseTest, RaiseErrorChoosesTheTextArgumentByCode) {
    TFormion engine;
    // Only stored, never compiled: RaiseError reads its characters by position. Counting from 0,
    // position 2 is '#' and 4 is the final 'd', so a change to this text must keep the
    // E_S_INVALIDCHAR rows in step.
    engine.SetExpression("ab#cd");
    struct TRow {
        int32_t code;
        int32_t pos;
        // "ignored" marks rows whose code supplies its own argument, a parenthesis or a character
        // of the expression. If the passed text were used, it would show up in the message.
        const char* text;
        const char* expected;
    };
    const std::vector<TRow> rows = {
        {E_S_MISSINGLEFT, 1, "ignored", "Unmatched (), missing '('.\r\nPos: 1"},
        {E_S_MISSINGRIGHT, 4, "ignored", "Unmatched (), missing ')'.\r\nPos: 4"},
        // The character at the position of the engine's expression text.
        {E_S_INVALIDCHAR, 2, "ignored", "Invalid character '#'.\r\nPos: 2"},
        {E_S_INVALIDCHAR, 4, "", "Invalid character 'd'.\r\nPos: 4"},
        {E_S_FUNCTIONNOTDEFINED, 0, "ab", "Function 'ab' was not defined.\r\nPos: 0"},
        {E_R_SYSTEMERROR, -1, "50% done", "50% done"},
        {12345, 9, "x", "Unknow error."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        try {
            engine.RaiseError(row.code, row.pos, row.text);
        } catch (const EExpressionError& e) {
            EXPECT_EQ(e.Code(), row.code);
            EXPECT_EQ(e.Pos(), row.pos);
            // Wrapped in a std::string because EXPECT_EQ on two char pointers compares addresses,
            // not characters.
            EXPECT_EQ(std::string(e.what()), row.expected);
            EXPECT_EQ(e.Message(), row.expected);
        }
    }
}

TEST(ErrorsRaiseTest, TheMessageKeepsAnEchoedNulByte) {
    using namespace std::string_literals;
    TFormion engine;
    // The s suffix keeps all five characters; as a plain literal the text would end at the NUL,
    // leaving "1 ". The space after \0 also matters, since a digit there could be read as part of
    // the octal escape.
    engine.SetExpression("1 \0 2"s);
    try {
        engine.Compile();
        ADD_FAILURE() << "no error";
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), E_S_INVALIDCHAR);
        // Compared through Message(), because a C string read from what() would stop at the NUL
        // and lose the closing quote and the position.
        EXPECT_EQ(e.Message(), "Invalid character '\0'.\r\nPos: 2"s);
    }
}

// One failing text with the code, position and message its exception must carry. Both tables below
// hand their rows to ExpectEngineError.
struct TEndToEndRow {
    const char* text;
    int32_t code;
    int32_t pos;
    const char* message;
};

// Compiles text and, if that works, reads the result: whichever fails first.
void ExpectEngineError(TFormion& engine, const TEndToEndRow& row) {
    SCOPED_TRACE(std::string("text: ") + row.text);
    try {
        engine.SetExpression(row.text);
        engine.Compile();
        // Evaluation rows such as "5 / 0" compile without error and throw only here; for a syntax
        // error Compile has already thrown.
        engine.Result();
        // ADD_FAILURE records the failure without leaving the test, so the caller's loop goes on
        // to the remaining rows.
        ADD_FAILURE() << "no error for " << row.text;
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), row.code) << row.text;
        EXPECT_EQ(e.Pos(), row.pos) << row.text;
        EXPECT_EQ(std::string(e.what()), row.message) << row.text;
    }
}

TEST(ErrorsEndToEndTest, CompilationErrorsCarryCodePositionAndMessage) {
    // Positions count from 0. In "(1+2" the missing ')' is reported at 3, the last character, not
    // one past the end; in "1+2)" 3 is the unmatched ')' itself. "sin + 1" is reported as 'Sin',
    // so the message does not echo the spelling typed.
    const std::vector<TEndToEndRow> rows = {
        {"(1+2", E_S_MISSINGRIGHT, 3, "Unmatched (), missing ')'.\r\nPos: 3"},
        {"1+2)", E_S_MISSINGLEFT, 3, "Unmatched (), missing '('.\r\nPos: 3"},
        {"2 # 3", E_S_INVALIDCHAR, 2, "Invalid character '#'.\r\nPos: 2"},
        // Inside an argument list the position is that of the whole text.
        {"Max(1, 2 # 3)", E_S_INVALIDCHAR, 9, "Invalid character '#'.\r\nPos: 9"},
        {"Max(1, Min(2, $))", E_S_NUMERICFORMAT, 14, "'$' is not an valid numeric const.\r\nPos: 14"},
        {"", E_S_EXPRESSIONISNULL, -1, "Expression is empty."},
        {" \t\r\n", E_S_EXPRESSIONISNULL, -1, "Expression is empty."},
        {"sin + 1", E_S_NOTENOUGHARGUMENTS, 0, "Not enough arguments for function 'Sin'.\r\nPos: 0"},
        {"Foo(1)", E_S_FUNCTIONNOTDEFINED, 0, "Function 'Foo' was not defined.\r\nPos: 0"},
        {"1 + @", E_S_INVALIDIDENTIFIER, 4, "Invalid identifier name '@'.\r\nPos: 4"},
    };
    for (const auto& row : rows) {
        // A new engine for each row, so no expression, variable or result of one row can affect
        // the next.
        TFormion engine;
        ExpectEngineError(engine, row);
    }
}

// Adds nothing to its base but a suite name of its own. GoogleTest does not allow TEST and TEST_F
// in one suite, so these tests cannot join ErrorsEndToEndTest.
class ErrorsEvaluationTest : public test::PinnedLocaleTest {};

TEST_F(ErrorsEvaluationTest, EvaluationErrorsCarryCodePositionAndMessage) {
    // Only the function errors carry a position, and even they leave it out of the message. DIV
    // and / report division by zero under different codes. -2147483648 DIV -1 would be 2147483648,
    // one more than an Integer holds, and 1E308 * 10 exceeds the largest Double, about 1.8E308.
    const std::vector<TEndToEndRow> rows = {
        {"x", E_C_ARGUMENTNOTASSIGNED, -1, "Variable 'x' was not assigned."},
        {"5 DIV 0", E_C_DIVBYZERO, -1, "Division by zero"},
        {"5 / 0", E_C_ZERODIVIDE, -1, "Floating point division by zero"},
        {"1E308 * 10", E_C_OVERFLOW, -1, "Floating point overflow"},
        {"(-8) ^ (1/3)", E_C_INVALIDOP, -1, "Invalid floating point operation"},
        {"(-2147483647 - 1) DIV -1", E_C_INTOVERFLOW, -1, "Integer overflow"},
        {"Sqrt(-1)", E_C_FUNCTIONERROR, 0, "Execute funtion 'Sqrt' error."},
        {"Custom(1)", E_C_FUNCTIONERROR, 0, "Execute funtion 'Custom' error."},
        // Value-type failures are system errors with the value type's message.
        {"obj + 1", E_R_SYSTEMERROR, -1, "Invalid variant operation"},
        {"Text() * 2", E_R_SYSTEMERROR, -1, "Could not convert variant of type (String) into type (Double)"},
    };
    for (const auto& row : rows) {
        TFormion engine;
        // Both functions must be declared before the text is compiled; otherwise the call would
        // fail as E_S_FUNCTIONNOTDEFINED, as Foo(1) does above.
        engine.Functions().Add("Custom", 1, true);
        engine.Functions().Add("Text", 0, false);
        // Custom is left unimplemented; Text returns the 8-bit text abc.
        engine.SetOnCustomFunction([](int32_t, const std::string& name, const Variant&, Variant& result) {
            // For Custom the result stays Empty, which the engine reports as E_C_FUNCTIONERROR.
            // The call to Text succeeds, so its row fails later, when the multiplication cannot
            // turn "abc" into a Double.
            if (name == "Text") result = Variant(std::string("abc"));
        });
        // Gives obj a value, so reading it does not raise E_C_ARGUMENTNOTASSIGNED as x does; it is
        // the addition that rejects an error value.
        engine.Variables().Add("obj").SetValue(Variant::Error(0));
        ExpectEngineError(engine, row);
    }
}

}  // namespace
}  // namespace quillet
