// The lexical level: blanks, cutting and classifying tokens, numeric
// literals; directly and through compilation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "uFormion.h"
#include "uScanner.h"

namespace quillet {
namespace {

using test::Describe;

// Covers the whole string from offset 0 to its size. The last field is false here, so no separator
// counts as appended; the tests that need an argument list's separator build their TSourceText by
// hand with true.
TSourceText Whole(const std::string& text) { return TSourceText{text, 0, static_cast<int32_t>(text.size()), false}; }

// The tokens of a text as "code@start-end"; numeric literals as
// "N@start-end" (or "BAD@..."/"RANGE@..."), read with ReadNumericLiteral.
std::string Tokens(const std::string& text) {
    TSourceText source = Whole(text);
    std::string out;
    TToken token;
    // The loop carries the position itself: both branches set pos to the end of what they consumed
    // before NextToken is asked again. An end that did not move past the start would make this
    // loop run forever.
    int32_t pos = 0;
    while (NextToken(source, pos, token)) {
        if (!out.empty()) out += ' ';
        // For a number only the start of the token is used. Where it ends is decided by
        // ReadNumericLiteral, which also reports an end when it fails, so scanning goes on after a
        // bad literal: "$1F+0x" gives N@0-3, then 143@3-4, then BAD@4-6.
        if (token.isNumber) {
            TLiteral lit = ReadNumericLiteral(source, token.start);
            const char* tag = lit.status == TLiteral::Ok ? "N" : lit.status == TLiteral::BadFormat ? "BAD" : "RANGE";
            out += std::string(tag) + "@" + std::to_string(token.start) + "-" + std::to_string(lit.end);
            pos = lit.end;
        } else {
            out += std::to_string(token.code) + "@" + std::to_string(token.start) + "-" + std::to_string(token.end);
            pos = token.end;
        }
    }
    return out;
}

TEST(ScannerTokenTest, CutsTokens) {
    struct TRow {
        std::string text;
        const char* expected;
    };
    // Positions are zero-based and the end is exclusive. The cut depends on what is left of the
    // text: ".T." is one token of three characters and ".Tx" is cut the same way but stays unknown
    // (130), while ".T" has only two characters left, so its dot is read as a number and T follows
    // as a name. In "x1.5" the name run takes "x1", which leaves ".5" as a number.
    const std::vector<TRow> rows = {
        {"\t\n\f\r x", "130@5-6"},
        {"   ", ""},
        {"", ""},
        // VT is not blank: it is a token of its own.
        {"\v", "130@0-1"},
        {"\v1", "130@0-1 N@1-2"},
        // Two relation characters always make one token.
        {"a<=b", "130@0-1 149@1-3 130@3-4"},
        {">=", "148@0-2"},
        {"<>", "150@0-2"},
        {"==", "130@0-2"},
        {"=>", "130@0-2"},
        {"<<=", "130@0-2 147@2-3"},
        {"< =", "152@0-1 147@2-3"},
        {"=", "147@0-1"},
        // Dotted Boolean spellings are three characters when three are left.
        {".T.", "158@0-3"},
        {".n.", "159@0-3"},
        {".Tx", "130@0-3"},
        {".yes", "130@0-3 130@3-4"},
        {".T", "N@0-1 130@1-2"},
        {".5", "N@0-2"},
        {".e5", "N@0-3"},
        // Names are the longest run of name characters.
        {"abc_1+x", "130@0-5 143@5-6 130@6-7"},
        {"_x", "130@0-2"},
        {"NOT5", "130@0-4"},
        {"x1.5", "130@0-2 N@2-4"},
        {"2x", "N@0-1 130@1-2"},
        {"1 000", "N@0-1 N@2-5"},
        {"Max(1,2)", "130@0-3 153@3-4 N@4-5 132@5-6 N@6-7 154@7-8"},
        {"a%^*/", "130@0-1 134@1-2 135@2-3 136@3-4 138@4-5"},
        {"$1F+0x", "N@0-3 143@3-4 BAD@4-6"},
        // Anything else is one character.
        {"#?", "130@0-1 130@1-2"},
        {"\xE9t\xE9", "130@0-1 130@1-2 130@2-3"},
        {"@x", "131@0-1 130@1-2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("text: " + row.text);
        EXPECT_EQ(Tokens(row.text), row.expected) << row.text;
    }
}

// Calls ClassifyToken directly, so it can also be given strings that the cutting step does not
// produce, such as the empty one. The codes checked here are the ones that appear in the token
// strings above and, as "#code", in the compiled programs below.
TEST(ScannerTokenTest, ClassifiesWithoutRegardToCase) {
    struct TRow {
        const char* text;
        int code;
    };
    // The letter case is ignored for words, single letters and the dotted spellings alike. A match
    // needs the whole token: "Pie", "Tru" and "NOTX" fall back to 130 although each shares its
    // beginning with a known word.
    const std::vector<TRow> rows = {
        {"@", 131},      {",", 132},      {"NOT", 133},   {"not", 133},         {"%", 134},
        {"^", 135},      {"*", 136},      {"Div", 137},   {"/", 138},           {"mod", 139},
        {"aNd", 140},    {"shr", 141},    {"SHL", 142},   {"+", 143},           {"-", 144},
        {"or", 145},     {"Xor", 146},    {"=", 147},     {">=", 148},          {"<=", 149},
        {"<>", 150},     {">", 151},      {"<", 152},     {"(", 153},           {")", 154},
        {"Pi", 155},     {"PI", 155},     {"pi", 155},    {"E", 156},           {"e", 156},
        {"MaxInt", 157}, {"maxint", 157}, {"True", 158},  {"TRUE", 158},        {".T.", 158},
        {".t.", 158},    {".Y.", 158},    {".y.", 158},   {"False", 159},       {"false", 159},
        {".F.", 159},    {".f.", 159},    {".N.", 159},   {".n.", 159},         {"EndOfPeriod", 160},
        {"startofperiod", 161},
        // Codes 129 and 130 are never looked up; everything unknown is 130.
        {"Function", 130}, {"Number", 130}, {"", 130}, {"x", 130}, {"==", 130}, {".Tx", 130},
        {"NOTX", 130},     {"Pie", 130},    {"Tru", 130}, {"#", 130},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("token: ") + row.text);
        EXPECT_EQ(ClassifyToken(row.text), row.code) << row.text;
    }
}

// ---------------------------------------------------------------------------
// Numeric literals.
// ---------------------------------------------------------------------------

std::string ReadLiteral(const TSourceText& source, int32_t& end) {
    TLiteral lit = ReadNumericLiteral(source, 0);
    end = lit.end;
    if (lit.status == TLiteral::BadFormat) return "BadFormat";
    if (lit.status == TLiteral::OutOfRange) return "OutOfRange";
    return Describe(lit.value);
}

// The expected string is either "Type:value" or the name of the failing status. Checking the type
// matters as much as the value, because the same number can come out as Byte, Integer, Int64 or
// Double depending on how it is written.
struct TLiteralRow {
    std::string text;
    const char* expected;
    // Offset of the first character that was not consumed. For "$1G" it is 2, since G is no
    // hexadecimal digit; for "1e+" it is 3, because marker and sign count as consumed even though
    // the literal fails.
    int32_t end;
};

void CheckLiterals(const std::vector<TLiteralRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE("literal: " + row.text);
        // No literal can end at -1, so a leftover start value could not pass for a result. The
        // first expectation fills end through the reference, so it has to stay ahead of the one
        // that compares it.
        int32_t end = -1;
        EXPECT_EQ(ReadLiteral(Whole(row.text), end), row.expected) << row.text;
        EXPECT_EQ(end, row.end) << row.text;
    }
}

TEST(ScannerLiteralTest, Hexadecimal) {
    // The largest 32-bit value is already Int64 here, while the decimal spelling 2147483647 is
    // still Integer. The limit is tested before each further digit: 15 digits of $7FFFFFFFFFFFFFFF
    // give 2^59 - 1, so the 16th is taken and the result is 2^63 - 1. 15 digits of
    // $FFFFFFFFFFFFFFFF give 2^60 - 1, which is past the limit, so reading ends at 16 with one F
    // left over.
    CheckLiterals({
        {"0x1F", "Integer:31", 4},
        {"0X1f", "Integer:31", 4},
        {"0$1F", "Integer:31", 4},
        {"$1F", "Integer:31", 3},
        {"0x1E", "Integer:30", 4},
        {"$FE", "Integer:254", 3},
        {"$1G", "Integer:1", 2},
        {"0x1Fz", "Integer:31", 4},
        {"$7FFFFFFE", "Integer:2147483646", 9},
        {"$7FFFFFFF", "Int64:2147483647", 9},
        {"$80000000", "Int64:2147483648", 9},
        // Reading stops once the value reaches 2^59.
        {"$7FFFFFFFFFFFFFFF", "Int64:9223372036854775807", 17},
        {"$FFFFFFFFFFFFFFFF", "Int64:1152921504606846975", 16},
        {"$8000000000000001", "Int64:576460752303423488", 16},
        // No digit at all.
        {"$", "BadFormat", 1},
        {"0x", "BadFormat", 2},
        {"0X", "BadFormat", 2},
        {"0$", "BadFormat", 2},
        {"$G", "BadFormat", 1},
        {"0xg", "BadFormat", 2},
        {"$ 1", "BadFormat", 1},
    });
}

TEST(ScannerLiteralTest, OctalAndTheLoneZero) {
    // An 8 or 9 directly after the leading zero is taken as one single digit, so "09999" reads as
    // 9 and ends at 2. After an octal digit it ends the literal instead: "018" reads as 1. In the
    // long row, 1 and twenty sevens make 2^61 - 1, which is past the limit, so the last seven
    // stays unread and the end is 22.
    CheckLiterals({
        {"017", "Integer:15", 3},
        {"0777", "Integer:511", 4},
        {"09", "Integer:9", 2},
        {"08", "Integer:8", 2},
        {"018", "Integer:1", 2},
        {"09999", "Integer:9", 2},
        {"00", "Integer:0", 2},
        {"017777777776", "Integer:2147483646", 12},
        {"017777777777", "Int64:2147483647", 12},
        // Reading stops once the value reaches 2^60.
        {"01" + std::string(21, '7'), "Int64:2305843009213693951", 22},
        // A zero that is the last character of the text is a Byte.
        {"0", "Byte:0", 1},
        {"0 ", "Integer:0", 1},
        {"0+1", "Integer:0", 1},
        {"0.5", "Double:0.5", 3},
        {"0e1", "Double:0", 3},
    });
    // A zero followed only by an argument list's appended separator is not last.
    const std::string zero = "0";
    int32_t end = -1;
    // The string itself holds no separator; only the flag says that one follows. That alone
    // changes the result from Byte:0, as in the table above, to Integer:0, and the end still does
    // not count the separator.
    EXPECT_EQ(ReadLiteral(TSourceText{zero, 0, 1, true}, end), "Integer:0");
    EXPECT_EQ(end, 1);
}

TEST(ScannerLiteralTest, DecimalIntegers) {
    // A digit is taken only if the value still fits. For 9223372036854775808 the first 18 digits
    // give 922337203685477580, and adding the final 8 would exceed the largest Int64, so the
    // literal ends at 18 and the 8 is left for the next token.
    CheckLiterals({
        {"42", "Integer:42", 2},
        {"123abc", "Integer:123", 3},
        {"2147483647", "Integer:2147483647", 10},
        {"2147483648", "Int64:2147483648", 10},
        {"9223372036854775807", "Int64:9223372036854775807", 19},
        // A digit that would pass the largest Int64 starts the next token.
        {"9223372036854775808", "Int64:922337203685477580", 18},
        {"99999999999999999999", "Int64:999999999999999999", 18},
        {"1234567890123456789012", "Int64:1234567890123456789", 19},
    });
}

TEST(ScannerLiteralTest, FloatingPoint) {
    // A period or exponent lifts the Int64 limit: all 30 digits before ".0" are consumed, where
    // the same run without it would be cut short. Digits are optional around the period, so even
    // "." reads as 0. The described values show 15 significant digits, so these rows do not prove
    // the last bits of a Double.
    CheckLiterals({
        {"1.5", "Double:1.5", 3},
        {".5", "Double:0.5", 2},
        {"1.", "Double:1", 2},
        {"1e5", "Double:100000", 3},
        {"1.5E-3", "Double:0.0015", 6},
        {"1E+2", "Double:100", 4},
        {"1.e2", "Double:100", 4},
        {"12e-1", "Double:1.2", 5},
        {".e5", "Double:0", 3},
        {".", "Double:0", 1},
        {"3000000000.5", "Double:3000000000.5", 12},
        {"1.2.3", "Double:1.2", 3},
        {"1e5x", "Double:100000", 3},
        {"123456789012345678901234567890.0", "Double:1.23456789012346E29", 32},
        {"1.7976931348623157e308", "Double:1.79769313486232E308", 22},
        // An exponent marker needs a digit: the quote ends after marker and sign.
        {"1e", "BadFormat", 2},
        {"1E", "BadFormat", 2},
        {"1e+", "BadFormat", 3},
        {"2.5E", "BadFormat", 4},
        {"1e-x", "BadFormat", 3},
        {".E", "BadFormat", 2},
        // Beyond the Double range; below it reads as zero.
        {"1e400", "OutOfRange", 5},
        {"1.8e308", "OutOfRange", 7},
        {"1e99999999999999999999", "OutOfRange", 22},
        {"1e-400", "Double:0", 6},
        {"1e-99999999999999999999", "Double:0", 23},
    });
    // The literal before an argument list's separator ends at the separator.
    const std::string text = "1e";
    int32_t end = -1;
    EXPECT_EQ(ReadLiteral(TSourceText{text, 0, 2, true}, end), "BadFormat");
    EXPECT_EQ(end, 2);
}

TEST(ScannerLiteralTest, SubnormalLiteralsAreNotZero) {
    // Only a literal below the smallest Double reads as 0; 1e-310 is a
    // (subnormal) Double and keeps its value.
    for (const char* text : {"1e-310", "4.9e-324", "0.000001e-305"}) {
        SCOPED_TRACE(text);
        const std::string s = text;
        TLiteral lit = ReadNumericLiteral(Whole(s), 0);
        // Fatal on purpose of order: the value is inspected only after the status is known to be
        // Ok, and read as a Double only after its type is confirmed. A failure here ends the test
        // and skips the remaining spellings.
        ASSERT_EQ(lit.status, TLiteral::Ok);
        ASSERT_EQ(lit.value.VType(), varDouble);
        // The C library serves as the reference. strtod follows the decimal point of the current C
        // locale, so the third spelling relies on that being a dot.
        const double expected = std::strtod(text, nullptr);
        // Guards the reference itself: if strtod returned 0, the next comparison would accept a
        // literal that had been flushed to zero. That comparison is exact, since a described value
        // would hide differences in the last digits.
        EXPECT_GT(expected, 0.0);
        EXPECT_EQ(lit.value.DoubleValue(), expected) << text;
    }
}

// ---------------------------------------------------------------------------
// Through compilation.
// ---------------------------------------------------------------------------

// The compiled program: operator and marker items as "#code", values described.
std::string ProgramOf(TFormion& engine) {
    std::string out;
    const TExpQueue& program = engine.Program();
    for (int32_t i = 0; i < program.Count(); ++i) {
        if (i) out += ' ';
        // A code of zero marks a plain value; any other code is printed as a number. Items appear
        // in program order, operands before their operator, so "1<=2" becomes "Integer:1 Integer:2
        // #149".
        uint8_t code = ItemCode(program.At(i));
        out += code ? "#" + std::to_string(code) : Describe(program.At(i));
    }
    return out;
}

// Adds nothing to its base fixture and only gives the compile tests a suite name of their own.
class ScannerCompileTest : public test::PinnedLocaleTest {};

TEST_F(ScannerCompileTest, LiteralsAndConstantsAsCompiled) {
    struct TRow {
        std::string text;
        const char* program;
    };
    // The type of a zero depends on its place: in "0+1" it is an Integer, in "1+0" it is the last
    // character and so a Byte. Named constants appear as plain values without a marker. Each
    // unknown name appears as #130 followed by an Integer, 0 for the first name and 1 for the
    // second in the last row. The div, Mod, shl row shows these operators being applied from left
    // to right.
    const std::vector<TRow> rows = {
        {"0", "Byte:0"},
        {"0+1", "Integer:0 Integer:1 #143"},
        {"1+0", "Integer:1 Byte:0 #143"},
        {"Max(0)", "Integer:0 Integer:1 #129 Integer:26"},
        {"2147483647", "Integer:2147483647"},
        {"2147483648", "Int64:2147483648"},
        {"$7FFFFFFF", "Int64:2147483647"},
        {"017", "Integer:15"},
        {"1e-400", "Double:0"},
        {".T. AND .n.", "Boolean:True Boolean:False #140"},
        {".y. or .F.", "Boolean:True Boolean:False #145"},
        {"TRUE XOR false", "Boolean:True Boolean:False #146"},
        {"MaxInt", "Integer:2147483647"},
        {"EndOfPeriod", "ShortInt:0"},
        {"startofperiod", "ShortInt:1"},
        {"\t1\r\n+\f2", "Integer:1 Integer:2 #143"},
        {"1 div 2 Mod 3 shl 1", "Integer:1 Integer:2 #137 Integer:3 #139 Integer:1 #142"},
        {"1<=2", "Integer:1 Integer:2 #149"},
        // Words the lookup does not know are names, even "Function" and "Number".
        {"Function + Number", "#130 Integer:0 #130 Integer:1 #143"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("text: " + row.text);
        // A new engine for each row keeps names and compiled state of one text out of the next;
        // the last row counts on its names being numbered from 0.
        TFormion engine;
        engine.SetExpression(row.text);
        // Compile reports errors by throwing. Catching here turns an unexpected error into a
        // failure that names the text, and the remaining rows still run.
        try {
            EXPECT_TRUE(engine.Compile());
            EXPECT_EQ(ProgramOf(engine), row.program) << row.text;
        } catch (const EExpressionError& e) {
            ADD_FAILURE() << row.text << ": " << e.what();
        }
    }
    TFormion engine;
    engine.SetExpression("pi + E + e");
    ASSERT_TRUE(engine.Compile());
    // The items are pi, E, #143, e, #143, which is why the constants are read at 0, 1 and 3. The
    // count is asserted first so that those positions exist. The values are compared as exact
    // Doubles, not through the rounded description.
    ASSERT_EQ(engine.Program().Count(), 5);
    EXPECT_EQ(engine.Program().At(0).VType(), varDouble);
    EXPECT_EQ(engine.Program().At(0).DoubleValue(), 3.141592653589793);
    EXPECT_EQ(engine.Program().At(1).DoubleValue(), 2.718281828459045);
    EXPECT_EQ(engine.Program().At(3).DoubleValue(), 2.718281828459045);
    EXPECT_EQ(engine.Variables().Count(), 0);  // e is the constant, never a variable
}

TEST_F(ScannerCompileTest, LexicalErrorsAsReported) {
    struct TRow {
        std::string text;
        int32_t code;
        // Zero-based offset in the whole expression, also for an error inside an argument list:
        // the "0x" in "Max(1, 0x)" is reported at 7, not relative to its argument.
        int32_t pos;
        std::string message;  // empty: not checked
    };
    // The same stray token is reported differently by place. Where an operand is expected it is an
    // invalid identifier and quoted whole, as '==' in "== b"; after a complete operand it is an
    // invalid character and only its first character is quoted, as '=' in "a == b". In the row of
    // twenty nines the literal takes 18 digits, so the digit at offset 18 is the stray one.
    const std::vector<TRow> rows = {
        {"$", E_S_NUMERICFORMAT, 0, "'$' is not an valid numeric const.\r\nPos: 0"},
        {"1 + 0x", E_S_NUMERICFORMAT, 4, "'0x' is not an valid numeric const.\r\nPos: 4"},
        {"1e", E_S_NUMERICFORMAT, 0, "'1e' is not an valid numeric const.\r\nPos: 0"},
        {"2 * 1e+", E_S_NUMERICFORMAT, 4, "'1e+' is not an valid numeric const.\r\nPos: 4"},
        {"2.5E*2", E_S_NUMERICFORMAT, 0, "'2.5E' is not an valid numeric const.\r\nPos: 0"},
        // In an argument list the appended separator is never quoted.
        {"Max(1, 0x)", E_S_NUMERICFORMAT, 7, "'0x' is not an valid numeric const.\r\nPos: 7"},
        {"Max(1e)", E_S_NUMERICFORMAT, 4, "'1e' is not an valid numeric const.\r\nPos: 4"},
        {"Max(2, $)", E_S_NUMERICFORMAT, 7, "'$' is not an valid numeric const.\r\nPos: 7"},
        // Literals that end early leave a stray token behind.
        {"1.2.3", E_S_INVALIDCHAR, 3, "Invalid character '.'.\r\nPos: 3"},
        {"018", E_S_INVALIDCHAR, 2, "Invalid character '8'.\r\nPos: 2"},
        {"99999999999999999999", E_S_INVALIDCHAR, 18, "Invalid character '9'.\r\nPos: 18"},
        {"1 000", E_S_INVALIDCHAR, 2, "Invalid character '0'.\r\nPos: 2"},
        {"$FFFFFFFFFFFFFFFF", E_S_INVALIDCHAR, 16, "Invalid character 'F'.\r\nPos: 16"},
        // VT is not blank.
        {"1\v+2", E_S_INVALIDCHAR, 1, "Invalid character '\v'.\r\nPos: 1"},
        {"\v1", E_S_INVALIDIDENTIFIER, 0, "Invalid identifier name '\v'.\r\nPos: 0"},
        // Tokens that mean nothing.
        {"a == b", E_S_INVALIDCHAR, 2, "Invalid character '='.\r\nPos: 2"},
        {"== b", E_S_INVALIDIDENTIFIER, 0, "Invalid identifier name '=='.\r\nPos: 0"},
        {".Tx", E_S_INVALIDIDENTIFIER, 0, "Invalid identifier name '.Tx'.\r\nPos: 0"},
        {"1 + .Tx", E_S_INVALIDIDENTIFIER, 4, "Invalid identifier name '.Tx'.\r\nPos: 4"},
        {"x.T.", E_S_INVALIDCHAR, 1, "Invalid character '.'.\r\nPos: 1"},
        // A float literal beyond the Double range: a system error at its start.
        {"1e400", E_R_SYSTEMERROR, 0, ""},
        {"2 + 1e400", E_R_SYSTEMERROR, 4, ""},
        {"Max(1, 1e400)", E_R_SYSTEMERROR, 7, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("text: " + row.text);
        TFormion engine;
        engine.SetExpression(row.text);
        try {
            // The return value is ignored because each row has to throw. Returning at all, even
            // with false, reaches the failure below.
            engine.Compile();
            ADD_FAILURE() << "compiled: " << row.text;
        } catch (const EExpressionError& e) {
            EXPECT_EQ(e.Code(), row.code) << row.text;
            EXPECT_EQ(e.Pos(), row.pos) << row.text;
            // The rows for literals beyond the Double range leave the message empty, so only their
            // code and position are checked.
            if (!row.message.empty()) {
                EXPECT_EQ(std::string(e.what()), row.message) << row.text;
            }
        }
        // Runs after the handler for each row: a failed compilation must not leave the engine
        // marked as compiled.
        EXPECT_FALSE(engine.IsCompiled());
    }
}

}  // namespace
}  // namespace quillet
