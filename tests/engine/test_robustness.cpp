// Random texts from the language's own vocabulary: every one compiles and
// evaluates to a value or fails with an engine error, never anything worse
// (the sanitizer build checks memory on the way).
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>

#include "test_support.h"
#include "uFormion.h"

using namespace quillet;

namespace {

class RobustnessTest : public test::PinnedLocaleTest {};

// Besides ordinary tokens there are unfinished numbers ("1e", "0x"), numbers beyond the range of
// Int64 or double, and characters that start no operand. Function names bring their opening
// parenthesis, so it is left to chance whether a ")" follows. F and G are the custom functions
// that the test registers.
const char* const kPieces[] = {
    "1", "0", "2.5", ".5", "1e3", "1e", "$FF", "0x", "017", "09", "2147483647", "9223372036854775807",
    "99999999999999999999", "1e400", "1e-400", ".", "x", "y", "X", "_z", "Pi", "E", "MaxInt", "True", ".F.",
    ".T", "EndOfPeriod", "StartOfPeriod", "+", "-", "*", "/", "^", "%", "DIV", "MOD", "AND", "OR", "XOR", "NOT",
    "SHL", "SHR", "=", "<>", "<", ">", "<=", ">=", "==", "(", ")", ",", "@", "#", "?", " ", "\t", "\v",
    "Sqrt(", "Max(", "Min(", "Sin(", "Random(", "RandFrom(", "IRR(", "NPV(", "Poly(", "RoundTo(", "F(", "G(",
    "GCD(", "SumInt(", "Pow(", "ArcTanh(", "Cube(", "Ceil(",
};

const char* const kOperands[] = {"1", "0", "2.5", "$10", "017", "2147483647", "9223372036854775807", "1e300",
                                 "x", "y", "X", "_z", "Pi", "E", "MaxInt", "True", ".F.", "StartOfPeriod"};
// The blanks keep word operators apart from their operands; without them "x DIV y" would run
// together into one name.
const char* const kBinary[] = {" + ", " - ", " * ", " / ", " ^ ", " DIV ", " MOD ", " AND ", " OR ", " XOR ",
                               " SHL ", " SHR ", " = ", " <> ", " < ", " >= "};
const char* const kFunctions[] = {"Sqrt", "Max", "Min", "Sin", "Random", "RandFrom", "IRR", "NPV", "Poly",
                                  "RoundTo", "F", "G", "GCD", "SumInt", "Pow", "ArcTanh", "Cube", "Ceil",
                                  "Round", "FVAL", "SYD", "Ln", "Exp", "Hypot", "Mean"};

// A mostly well-formed text: operands joined by operators, with calls,
// parentheses, signs, NOT and "%" at random, nested at most `depth` deep.
std::string Generate(std::mt19937& random, int depth) {
    // n must not be zero, since it is a divisor.
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::string text;
    const size_t terms = 1 + pick(4);
    for (size_t t = 0; t < terms; ++t) {
        if (t) text += kBinary[pick(std::size(kBinary))];
        // Below the top levels signs are more frequent: at depth 0 two of four draws give "-" or
        // "NOT ", deeper texts get them in two of eight.
        switch (pick(depth > 0 ? 8 : 4)) {
            case 0: text += "-"; break;
            case 1: text += "NOT "; break;
            default: break;
        }
        // At depth 0 the choice is fixed to an operand, which ends the recursion. Otherwise a draw
        // of 0 or 3 gives an operand, 1 a parenthesis and 2 a call. The call gets zero to three
        // arguments whatever the function expects, so wrong argument counts come up too.
        switch (depth > 0 ? pick(4) : 0) {
            case 1: text += "(" + Generate(random, depth - 1) + ")"; break;
            case 2: {
                text += kFunctions[pick(std::size(kFunctions))];
                text += "(";
                const size_t args = pick(4);
                for (size_t a = 0; a < args; ++a) text += (a ? ", " : "") + Generate(random, depth - 1);
                text += ")";
                break;
            }
            default: text += kOperands[pick(std::size(kOperands))]; break;
        }
        if (pick(8) == 0) text += "%";
    }
    return text;
}

TEST_F(RobustnessTest, RandomTextsFailOnlyWithEngineErrors) {
    // A fixed seed makes a failure repeat on the next run. The custom function handler draws from
    // this generator as well, so the number of calls the engine makes shifts the texts of later
    // rounds.
    std::mt19937 random(12345);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // Used both for variables and as results of G: Null and Empty for unassigned operands,
    // infinity and 1e308 for overflow, and 2^40 for an integer that 32 bits cannot hold.
    const Variant values[] = {Variant(1.5), Variant(int32_t(-3)), Variant(int64_t(1) << 40), Variant(0.0),
                              Variant::CurrencyRaw(12345), Variant(true), Variant::Null(), Variant(),
                              Variant(std::numeric_limits<double>::infinity()), Variant(1e308)};
    SetRandomSeed(1);
    int compiled = 0, evaluated = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        if (round % 3 == 0) {
            // Loose pieces: mostly errors, each of which must be reported cleanly.
            const size_t length = 1 + pick(24);
            for (size_t i = 0; i < length; ++i) text += kPieces[pick(std::size(kPieces))];
        } else {
            text = Generate(random, 3);
            // Now and then a piece is spliced in at random.
            if (pick(4) == 0) text.insert(pick(text.size() + 1), kPieces[pick(std::size(kPieces))]);
        }
        SCOPED_TRACE(text);
        TFormion engine;
        engine.Functions().Add("F", 1, false);
        engine.Functions().Add("G", 0, false);
        // Loose texts come every third round and Int64 mode every second, so within six rounds
        // both sorts of text run in both modes.
        engine.SetEnableInt64(round % 2 == 0);
        // F hands back its argument. G leaves `result` untouched in one of three draws, so the
        // engine also has to cope with a handler that sets nothing.
        engine.SetOnCustomFunction([&](int32_t, const std::string& name, const Variant& args, Variant& result) {
            if (name == "F") result = args.ArrayValue()[0];
            else if (pick(3) != 0) result = values[pick(std::size(values))];
        });
        engine.SetExpression(text);
        try {
            if (!engine.Compile()) continue;
        } catch (const EExpressionError&) {
            continue;
        }
        ++compiled;
        for (int32_t i = 0; i < engine.Variables().Count(); ++i)
            engine.Variables().Item(i).SetValue(values[pick(std::size(values))]);
        // Conversion failures of the views are caught one by one inside. An exception of a type
        // not named here escapes the loop and fails the test.
        try {
            const TResult& result = engine.Result();
            ++evaluated;
            // Every view gives a value or a conversion failure.
            try { result.AsString(); } catch (const EVariantError&) {} catch (const EMathError&) {}
            try { result.AsFloat(); } catch (const EVariantError&) {} catch (const EMathError&) {}
            try { result.AsHexadecimal(); } catch (const EVariantError&) {} catch (const EMathError&) {}
        } catch (const EExpressionError& e) {
            EXPECT_GT(e.Code(), 0);
        }
    }
    // The vocabulary must reach evaluation often enough to mean something.
    EXPECT_GT(compiled, 1000);
    EXPECT_GT(evaluated, 300) << compiled << " compiled";
}

}  // namespace
