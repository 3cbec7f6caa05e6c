// Text → value and kind, text → evaluation error, function calls and events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "test_support.h"
#include "uFormion.h"

using namespace quillet;

namespace {

class EvaluatorTest : public test::PinnedLocaleTest {};

struct TValueRow {
    const char* text;
    const char* kind;
    const char* value;  // AsString
};

// Variables available to every row: A = false, I = 7 (Integer), D = 2.5,
// L = 2^40 (Int64), C = Currency 10, S = text "3" (stored as the Double 3).
void DeclareVariables(TFormion& engine) {
    engine.Variables().Add("A").SetValue(Variant(false));
    engine.Variables().Add("I").SetValue(Variant(int32_t(7)));
    engine.Variables().Add("D").SetValue(Variant(2.5));
    engine.Variables().Add("L").SetValue(Variant(int64_t(1) << 40));
    engine.Variables().Add("C").SetValue(Variant::CurrencyRaw(100000));
    engine.Variables().Add("S").SetValue(Variant("3"));
}

TEST_F(EvaluatorTest, ComputesValuesOfTheirKind) {
    const TValueRow rows[] = {
        {"1 + 2 * 3", "Integer", "7"},
        {"7 / 2", "Double", "3.5"},
        {"6 / 3", "Double", "2"},
        {"7 DIV 2", "Integer", "3"},
        {"-7 DIV 2", "Integer", "-3"},
        {"-7 MOD 2", "Integer", "-1"},
        {"2147483647 + 1", "Double", "2147483648"},
        {"9223372036854775807 + 1", "Int64", "-9223372036854775808"},
        {"7.5 DIV 2", "Integer", "4"},
        {"6.5 DIV 1", "Integer", "6"},
        {"1 SHL 33", "Integer", "2"},
        {"-1 SHR 28", "Integer", "15"},
        {"L SHL 64", "Int64", "0"},
        {"L SHR 40", "Int64", "1"},
        {"True AND False", "Boolean", "False"},
        {"NOT True", "Boolean", "False"},
        {"NOT 5", "Integer", "-6"},
        {"NOT 2.5", "Integer", "-3"},
        {"1 + True", "Int64", "0"},
        {"True + 1", "Integer", "0"},
        {"-True", "Int64", "1"},
        {"A AND True", "Boolean", "False"},
        {"True AND A", "Int64", "0"},
        {"2 ^ 3 ^ 2", "Double", "64"},
        {"2 ^ (3) ^ 2", "Double", "512"},
        {"(-8) ^ 3", "Double", "-512"},
        {"0 ^ 0", "Double", "1"},
        {"2 ^ -2", "Double", "0.25"},
        {"2 ^ 0.5", "Double", "1.4142135623731"},
        {"50%", "Double", "0.5"},
        {"10 %", "Double", "0.1"},
        {"1 - +2", "Integer", "-1"},
        {"2 * +3", "Integer", "6"},
        {"--3", "Integer", "3"},
        {"- - 3", "Integer", "3"},
        {"-3", "Integer", "-3"},
        {"1 = 1", "Boolean", "True"},
        {"1 <> 1.0", "Boolean", "False"},
        {"2 >= 3", "Boolean", "False"},
        {"True > False", "Boolean", "True"},
        {"1 < 2 = True", "Boolean", "True"},
        {"I + D", "Double", "9.5"},
        {"I * L", "Int64", "7696581394432"},
        {"L / 2", "Double", "549755813888"},
        {"C / 4", "Currency", "2.5"},
        {"10 / C", "Double", "1"},
        {"C * 1.00005", "Currency", "10.0005"},
        {"C + 0.12345", "Currency", "10.1235"},
        {"S * 2", "Double", "6"},
        {"Pi", "Double", "3.14159265358979"},
        {"E", "Double", "2.71828182845905"},
        {"MaxInt + 0", "Integer", "2147483647"},
        {"StartOfPeriod", "ShortInt", "1"},
        {"0", "Byte", "0"},
        {"1/3", "Double", "0.333333333333333"},
        {"1e15", "Double", "1E15"},
        {"0.0001", "Double", "0.0001"},
        {"0.00001", "Double", "1E-5"},
        {"Max(I, 2 * D, 3)", "Double", "7"},
        {"Sqrt(16) + Sqr(2)", "Double", "8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        DeclareVariables(engine);
        engine.SetExpression(row.text);
        try {
            ASSERT_TRUE(engine.Compile());
            const Variant& value = engine.Result().Value();
            EXPECT_STREQ(VarTypeName(value.VType()), row.kind);
            EXPECT_EQ(engine.Result().AsString(), row.value);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

struct TFailureRow {
    const char* text;
    int32_t code;
    int32_t pos;
    const char* message;  // nullptr: not checked
};

TEST_F(EvaluatorTest, TranslatesFaultsToCodes) {
    const TFailureRow rows[] = {
        {"5 / 0", E_C_ZERODIVIDE, -1, "Floating point division by zero"},
        {"0 / 0.0", E_C_INVALIDOP, -1, nullptr},
        {"5 DIV 0", E_C_DIVBYZERO, -1, "Division by zero"},
        {"5 MOD 0", E_C_DIVBYZERO, -1, nullptr},
        {"L DIV 0", E_C_DIVBYZERO, -1, nullptr},
        {"1E308 * 10", E_C_OVERFLOW, -1, "Floating point overflow"},
        {"1E308 / 1E-10", E_C_OVERFLOW, -1, nullptr},
        {"10 ^ 400", E_C_OVERFLOW, -1, nullptr},
        {"(-8) ^ (1/3)", E_C_INVALIDOP, -1, "Invalid floating point operation"},
        {"0 ^ -1", E_C_ZERODIVIDE, -1, nullptr},
        {"0 ^ -0.5", E_C_ZERODIVIDE, -1, nullptr},
        {"X", E_C_ARGUMENTNOTASSIGNED, -1, "Variable 'X' was not assigned."},
        {"Sqrt(-1)", E_C_FUNCTIONERROR, 0, "Execute funtion 'Sqrt' error."},
        {"Sqrt(X)", E_C_ARGUMENTNOTASSIGNED, -1, nullptr},
        {"F(1)", E_C_FUNCTIONERROR, 0, "Execute funtion 'F' error."},
        {"3e9 SHL 1", E_R_SYSTEMERROR, -1, "Overflow while converting variant of type (Double) into type (Integer)"},
        {"1e30 DIV 1", E_C_INVALIDOP, -1, nullptr},
        {"(-2147483647 - 1) DIV -1", E_C_INTOVERFLOW, -1, "Integer overflow"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        DeclareVariables(engine);
        engine.Functions().Add("F", 1, true);
        engine.SetExpression(row.text);
        ASSERT_TRUE(engine.Compile());
        test::ExpectExpressionError([&] { engine.Result(); }, row.code, row.pos, row.message);
        engine.SetDesignMode(true);
        EXPECT_TRUE(engine.Result().IsNull());  // a failure stores nothing
    }
}

// A counting custom function F(x, ...) returning its first argument plus 1,
// or what the test sets in `answer`.
struct TCustomFixture {
    TFormion engine;
    int calls = 0;
    Variant answer;  // Empty: return first argument + 1
    std::vector<uint16_t> argKinds;

    TCustomFixture() {
        engine.Functions().Add("F", 0, false);
        engine.SetOnCustomFunction([this](int32_t inIndex, const std::string& name, const Variant& args, Variant& result) {
            ++calls;
            EXPECT_EQ(name, "F");
            EXPECT_EQ(inIndex, kBuildInCount);
            EXPECT_TRUE(result.IsEmpty());
            EXPECT_EQ(args.VType(), varArray | varVariant);
            argKinds.clear();
            for (const auto& a : args.ArrayValue()) argKinds.push_back(a.VType());
            if (!answer.IsEmpty())
                result = answer;
            else if (!args.ArrayValue().empty())
                result = VarBinaryOp(TVarOp::Add, args.ArrayValue()[0], Variant(int32_t(1)));
        });
    }
};

TEST_F(EvaluatorTest, CallsCustomFunctionsThroughTheEvent) {
    TCustomFixture f;
    f.answer = Variant("ab");
    f.engine.SetExpression("F(1) + F(2)");
    ASSERT_TRUE(f.engine.Compile());
    EXPECT_EQ(f.engine.Result().Value().VType(), varString);
    EXPECT_EQ(f.engine.Result().AsString(), "abab");
    EXPECT_EQ(f.calls, 2);

    TCustomFixture g;
    g.answer = Variant::Null();
    g.engine.SetExpression("F(1) + 1");
    ASSERT_TRUE(g.engine.Compile());
    EXPECT_TRUE(g.engine.Result().Value().IsNullValue());
    EXPECT_TRUE(g.engine.Result().IsNull());
    EXPECT_EQ(g.engine.Result().AsInteger(), 0);
}

TEST_F(EvaluatorTest, HandsInt64ArgumentsAsDoubleUnlessEnabled) {
    TCustomFixture f;
    f.engine.SetExpression("F(1234567890123, 1)");
    ASSERT_TRUE(f.engine.Compile());
    f.engine.Result();
    EXPECT_EQ(f.argKinds, (std::vector<uint16_t>{varDouble, varInteger}));

    f.engine.SetEnableInt64(true);
    f.engine.SetObliged(true);
    f.engine.Result();
    EXPECT_EQ(f.argKinds, (std::vector<uint16_t>{varInt64, varInteger}));
}

TEST_F(EvaluatorTest, ReportsEveryFailureInsideACallAsAFunctionError) {
    struct TRow {
        const char* name;
        std::function<void(Variant&)> handler;  // nullptr: no handler at all
    };
    const TRow rows[] = {
        {"no handler", nullptr},
        {"result left Empty", [](Variant&) {}},
        {"handler throws", [](Variant&) { throw std::runtime_error("boom"); }},
        {"handler throws anything", [](Variant&) { throw 42; }},
        {"object reference to nothing", [](Variant& r) { r = Variant::Object(varDispatch, nullptr); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TFormion engine;
        engine.Functions().Add("G", 0, false);
        if (row.handler) {
            auto handler = row.handler;
            engine.SetOnCustomFunction(
                [handler](int32_t, const std::string&, const Variant&, Variant& result) { handler(result); });
        }
        engine.SetExpression("1 + G()");
        ASSERT_TRUE(engine.Compile());
        test::ExpectExpressionError([&] { engine.Result(); }, E_C_FUNCTIONERROR, 0, "Execute funtion 'G' error.");
    }
}

TEST_F(EvaluatorTest, LetsTheBuiltInHookAnswerFirst) {
    TFormion engine;
    std::vector<int32_t> seen;
    engine.SetOnPredefiendFunction([&](int32_t id, const std::string& name, const Variant& args, Variant& result) {
        seen.push_back(id);
        EXPECT_EQ(args.ArrayValue().size(), 1u);
        if (id == 6) {
            EXPECT_EQ(name, "Sqrt");
            result = Variant(int32_t(42));
        }
    });
    engine.SetExpression("Sqrt(9) + Abs(-1)");
    ASSERT_TRUE(engine.Compile());
    EXPECT_EQ(engine.Result().AsInteger(), 43);
    EXPECT_EQ(seen, (std::vector<int32_t>{6, 0}));
}

TEST_F(EvaluatorTest, LongNameTwinsReachTheHookWithTheirOwnId) {
    TFormion engine;
    int32_t seen = -1;
    engine.SetOnPredefiendFunction(
        [&](int32_t id, const std::string&, const Variant&, Variant&) { seen = id; });
    engine.SetExpression("SLNDepreciation(1000, 100, 9)");
    ASSERT_TRUE(engine.Compile());
    EXPECT_EQ(engine.Result().AsFloat(), 100.0);
    EXPECT_EQ(seen, 100);
}

TEST_F(EvaluatorTest, FailsCleanlyWhenPositionsNoLongerExist) {
    TFormion engine;
    engine.SetExpression("x + Sqrt(4)");
    ASSERT_TRUE(engine.Compile());
    engine.Variables().Item(0).SetAsFloat(1);
    EXPECT_EQ(engine.Result().AsFloat(), 3.0);

    engine.Variables().Clear();
    engine.SetObliged(true);
    try {
        engine.Result();
        ADD_FAILURE() << "evaluated";
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), E_R_SYSTEMERROR);
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    engine.Variables().Add("x").SetAsFloat(2);
    engine.Functions().Clear();
    try {
        engine.Result();
        ADD_FAILURE() << "evaluated";
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), E_R_SYSTEMERROR);
        EXPECT_STREQ(e.what(), "List index out of bounds (6)");
    }
    engine.SetDesignMode(true);  // reads the holder without evaluating
    EXPECT_EQ(engine.Result().AsFloat(), 3.0);  // still the last good value
}

}  // namespace

namespace {

// Both engines give the same: the same kind and bits, or the same error code,
// position and message; and the result holders keep the same value either way.
void ExpectSameOutcome(TFormion& fast, TFormion& full) {
    auto outcome = [](TFormion& engine, Variant& value) -> std::string {
        try {
            value = engine.Result().Value();
            return "";
        } catch (const EExpressionError& e) {
            return std::to_string(e.Code()) + "@" + std::to_string(e.Pos()) + " " + e.what();
        }
    };
    auto same = [](const Variant& x, const Variant& y) {
        EXPECT_EQ(x.VType(), y.VType());
        if (x.VType() == varDouble && y.VType() == varDouble) {
            double p = x.DoubleValue(), q = y.DoubleValue();
            EXPECT_TRUE((std::isnan(p) && std::isnan(q)) || std::memcmp(&p, &q, sizeof p) == 0) << p << " vs " << q;
        } else {
            EXPECT_EQ(test::Describe(x), test::Describe(y));
        }
    };
    Variant x, y;
    EXPECT_EQ(outcome(fast, x), outcome(full, y));
    same(x, y);
    same(fast.ResultHolder()->Value(), full.ResultHolder()->Value());
}

// An engine with its fast lanes and one without, compiled alike.
struct TLanePair {
    TFormion fast, full;
    explicit TLanePair(const char* text) {
        fast.SetMachineCodeAfterRuns(test::kQuickMachineCode);
        full.SetFastLane(false);
        for (TFormion* engine : {&fast, &full}) {
            engine->SetExpression(text);
            engine->Compile();
        }
    }
    // Does the same to both, then compares.
    template <class Step>
    void Both(Step step) {
        step(fast);
        step(full);
        ExpectSameOutcome(fast, full);
    }
};

// Texts and values of a, b and c for the Double lane.
const char* const kDoubleTexts[] = {
    "a+b*2-c/3", "(b + a / b) * (a - b / a)", "((1.23 * a^2) / b) - 123.123", "a^2", "a^3", "a^-2", "a^b",
    "(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", "a/((a+b)*(a-b))/b", "-a + 10%", "a%", "2*3*a",
    "Sqrt(a) + Max(a, b, c) - Min(c, 1)", "Sqrt(a*b)", "Abs(a - b) / c", "1/(a*Sqrt(2*Pi))*E^(-0.5*((b-a)/a)^2)",
    "a * 0", "a / 0", "a - a", "1 - a",
    // The register form: a lone variable, a lone constant, several uses of one register.
    "a", "2.5", "a*a*a - a", "-a", "-(a*b)", "c%", "(a+b)%",
    // Constant parts computed once, and the faults they must not swallow.
    "2*Pi*a", "a*2*Pi", "Pi/2 + a", "-2.5*a", "2.5^2 + a", "E^2*a", "(1 + 2.5) * (3.5 - 1) * a", "10% * a",
    "Sin(2*Pi) + a", "Sqrt(2) * a", "1/0 + a", "a + 1/0", "0/0 * a", "(1e308*10) * 0 + a", "1e308*10 - a",
    "Sqrt(-1) + a", "(-8)^(1/3) + a", "0^(-1) + a", "Ln(0) + a", "-(1e308*10) + a", "1e308%*1e5 + a",
    // Calls: arguments in place, gathered, constant and computed together.
    "Max(1, 2.5, a)", "Max(a, 2, Min(b, 3))", "Hypot(a, b) + ArcTan2(1, a)", "Max(3.33, Min(Sqrt(1 - Sin(2 * a) + Cos(Pi / b) / 3), 1.11))",
    "Sin(a)*Cos(b)+Sqrt(c)", "Sqrt(Sqrt(Sqrt(a)))", "Max(a, b, c, 1, 2, 3, 4, 5)", "Min(Max(a, 1), Max(b, 2))",
    // The accumulator form: each operand order, values set aside and taken back, a call
    // while another value waits.
    "a - b*c", "2 - a*b", "2/(a+b)", "a/(b-c)", "(a+b)/(b-c)", "(a+b)^(b-c)", "2^(a+b)", "a^(b+c)",
    "(a+b)*(b+c)*(c+a)", "a*b + Max(c, a)", "Sqrt(a*a) + Max(a*b, c*a, 2)", "(a-b)/(c-a)-(b-c)/(a-b)",
    "-(a/b)/-(b/c)", "Sin(a)/Sin(b)", "a*b - Sqrt(c) * (a + Max(b, c*2))",
    // More values set aside than machine code keeps in registers.
    "(a-b)/(b-c)/((a+c)/((a-c)/((b+c)/(a*c-b))))", "a*(b*(c*(a*(b*(c-1)-2)-3)-4)-5)/((a+1)*((b+2)*((c+3)*(a+4))))",
    // Values checked only where a chain of sums and products ends: every way a
    // non-finite value in the middle could come out finite.
    "1/(a*b*1e300)", "c/(a*b*1e300)", "2^(a*b*1e300)", "(a*b*1e300)^0", "ArcTan(a*b*1e300)",
    "Min(a*b*1e300, 1)", "Max(1, -(a*1e308*b))", "(a*1e308)*(b*1e308)*0", "a*b*0 + 1/(c*1e308*1e10)",
    "1/-(a*1e308*b)", "1/((a*1e308)%)", "1/(a - a*1e308*1e10)", "(a/0)*0 + 1", "1/(1/(a*0))",
};
const double kInf = std::numeric_limits<double>::infinity();
const double kDoubleValues[][3] = {
    {1.5, 2.5, 3.5}, {0, 0, 0}, {-2, 0.5, -1}, {1e308, 10, 1e-308}, {kInf, 1, 2}, {-kInf, kInf, 0},
    {std::numeric_limits<double>::quiet_NaN(), 1, 1}, {1e-320, 1e-320, 5}, {-0.0, 3, -7}, {123456789.123, -1e-9, 4},
};
const char* const kNames[] = {"a", "b", "c"};

void AssignDoubles(TFormion& engine, const double (&values)[3]) {
    for (int i = 0; i < 3; ++i)
        if (TVariable* variable = engine.Variables().Find(kNames[i])) variable->SetAsFloat(values[i]);
}

// The fast lanes must give exactly what the full evaluation gives: the same
// kind and bits, or the same error.
TEST_F(EvaluatorTest, FastLaneAgreesWithTheFullEvaluation) {
    for (const char* text : kDoubleTexts) {
        for (const auto& v : kDoubleValues) {
            SCOPED_TRACE(::testing::Message() << text << " with " << v[0] << ", " << v[1] << ", " << v[2]);
            TLanePair engines(text);
            engines.Both([&](TFormion& engine) { AssignDoubles(engine, v); });
        }
    }
}

// A formula over the rows of a table: every variable changes before every
// evaluation of one engine, long enough for its code to be translated to
// machine code, which must then give exactly the same, and hand over every
// fault and non-finite value as the lane's own run does.
TEST_F(EvaluatorTest, EveryVariableChangingAgreesRunAfterRun) {
    for (const char* text : kDoubleTexts) {
        TLanePair engines(text);
        for (int round = 0; round < 4; ++round) {
            for (size_t row = 0; row < std::size(kDoubleValues); ++row) {
                SCOPED_TRACE(::testing::Message() << text << " in round " << round << " at row " << row);
                engines.Both([&](TFormion& engine) { AssignDoubles(engine, kDoubleValues[row]); });
            }
        }
    }
}

// Squares are taken in extended precision and then rounded to a Double (as
// repeated squaring does), which differs from the plain product now and then:
// at these values, near powers of two, for tiny squares and overflowing ones.
// Machine code must give the extended product's bits every time.
TEST_F(EvaluatorTest, SquaresKeepTheExtendedProduct) {
    const double values[] = {
        0.23171861662026719, 24295.056497721671, 45596.011482903792, 20735.533151136671, 0.000407408949340251,
        1.5312967892313113e-06, 7370.8672098457519, 53284.167587154661, 1.414213562372638, 2.8284271247452759,
        11.313708498981104, 1.4142135623730951, 3, -0.5, 1e-160, 3e-170, 1e200, -1e155, 0.0, -0.0,
    };
    for (const char* text : {"a^2", "a^2 + b", "b - a^2", "(a*b)^2", "1/(a^2)"}) {
        TLanePair engines(text);
        for (int round = 0; round < 3; ++round) {
            for (double v : values) {
                SCOPED_TRACE(::testing::Message() << text << " with " << v << " in round " << round);
                engines.Both([&](TFormion& engine) {
                    const double row[3] = {v, 1.0 + round, 0};
                    AssignDoubles(engine, row);
                });
            }
        }
    }
}

// One engine evaluated again and again while the variables change a few at a
// time: calls and powers that read only unchanged variables keep their value
// from the run before, and must give exactly what a full evaluation gives,
// also after a run that failed half-way or a value that came back.
TEST_F(EvaluatorTest, PartsOfUnchangedVariablesAgreeAcrossRuns) {
    const char* texts[] = {
        "Sin(2 * a) + Cos(Pi / b)", "Sqrt(111.111 - Sin(2 * a) + Cos(Pi / b) / 333.333)",
        "a + (Cos(b - Sin(2 / a * Pi)) - Sin(a - Cos(2 * b / Pi))) - b", "a*b + Cos(c)", "Sin(Cos(b)) * a",
        "Ln(c) + a", "1/Ln(c) - a", "2^(b*c) + a", "b^c * a", "Max(b, c, 1) / a", "Max(a, Cos(b), c*2)",
        "(a + Sqrt(b)) * (c - Sqrt(b))", "Sin(b) + Sin(b + c) + Sin(a + b + c)", "ArcTan(b*c*1e300) + a",
        "a*b + c*Sqrt(b) - Sqrt(c)/a",
    };
    // Each step changes the variables given (NaN: left as it is).
    const double n = std::numeric_limits<double>::quiet_NaN();
    const double steps[][3] = {
        {1.5, 2.5, 3.5}, {1.6, n, n}, {1.7, n, n}, {n, 2.6, n}, {1.5, n, n}, {n, n, 0},  {1.8, n, n},
        {n, n, 3.5},     {n, 0, n},   {1.9, n, n}, {n, 2.5, n}, {-0.0, n, n}, {0.0, n, n}, {n, n, -1},
        {2.0, n, n},     {n, 1e308, 10}, {2.1, n, n}, {n, kInf, n}, {2.2, n, n}, {n, 2.5, 3.5}, {2.3, n, n},
    };
    for (const char* text : texts) {
        TLanePair engines(text);
        double current[3] = {0, 0, 0};
        // Twice through: the second time in machine code.
        for (size_t run = 0; run < 2 * std::size(steps); ++run) {
            const size_t step = run % std::size(steps);
            for (int i = 0; i < 3; ++i)
                if (!std::isnan(steps[step][i])) current[i] = steps[step][i];
            SCOPED_TRACE(::testing::Message() << text << " at step " << step << " with " << current[0] << ", "
                                              << current[1] << ", " << current[2]);
            engines.Both([&](TFormion& engine) {
                for (int i = 0; i < 3; ++i) {
                    TVariable* variable = engine.Variables().Find(kNames[i]);
                    if (variable && !std::isnan(steps[step][i])) variable->SetAsFloat(current[i]);
                }
            });
        }
    }
}

// The Integer lane: Integer variables and constants keep the Integer rule's
// exact results, and every overflow (done again as a Double), every fault of
// DIV and MOD and every odd shift count comes out as the full evaluation has
// it, evaluation after evaluation.
TEST_F(EvaluatorTest, IntegerLaneAgreesWithTheFullEvaluation) {
    const char* texts[] = {
        "a+b", "a-b", "a*b", "a div b", "a mod b", "(a+b) div 2", "a*3+b", "-a", "NOT a", "a shl c", "a shr c",
        "a and b", "a or b", "a xor b", "a+b*c-a div c", "(a*b) mod c", "2147483647 + a", "a*a*a", "-(a-b)",
        "a div b div c", "a", "7", "-7", "3*4+a", "2147483647+1+a", "5 div 0 + a", "a mod b + a div b",
        "(a xor b) shl (c and 3)", "NOT (a or b) and c", "a - (b - (c - (a - (b - c))))",
        // Not all Integers: the Integer lane steps aside.
        "a + 1.5", "a / b", "a + b * 2.0 - c", "a + StartOfPeriod", "-StartOfPeriod + a", "a + 10000000000",
        "a = b", "a + True",
    };
    const int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    const int32_t values[][3] = {
        {1, 2, 3},         {0, 0, 0},        {-7, 2, -1},           {kMax, 1, -1},     {kMin, -1, 2},
        {kMin, 0, 31},     {65536, 65536, 32}, {46341, 46341, -33}, {-1, 33, 7},       {123456789, -987654, 3},
        {kMax, kMax, kMin}, {kMin, kMin, 64},  {-46341, 46340, 1},   {1, 1, 0},         {12, 5, -4},
    };
    for (const char* text : texts) {
        TLanePair running(text);
        for (int round = 0; round < 2; ++round) {
            for (const auto& v : values) {
                SCOPED_TRACE(::testing::Message() << text << " with " << v[0] << ", " << v[1] << ", " << v[2]);
                auto assign = [&](TFormion& engine) {
                    for (int i = 0; i < 3; ++i)
                        if (TVariable* variable = engine.Variables().Find(kNames[i])) variable->SetAsInteger(v[i]);
                };
                if (round == 0) TLanePair(text).Both(assign);  // the first evaluation of a fresh engine
                running.Both(assign);
            }
        }
    }
}

// Integer variables beside Double ones (or all Integers where the Integer
// lane cannot go) run the Double lane over their values where that gives the
// full evaluation's value and kind: sums, differences and products of
// Integers that overflow 32 bits, exact or not as Doubles, quotients, and the
// texts where an Integer result, a negation or a square must leave it to the
// full evaluation. Each kind pattern runs long enough for machine code.
TEST_F(EvaluatorTest, MixedKindsAgreeWithTheFullEvaluation) {
    const char* texts[] = {
        "a*3+b", "a+b*2-c/3", "(b + a / b) * (a - b / a)", "a/((a+b)*(a-b))/b", "a*b*c + 0.5", "a*b - c",
        "(a+b)/2", "a/b", "a*a*a*b", "(a*b)*(a*b) + c", "a*b*c*a*b*c + 0.25", "2*3*a + b", "-a + b", "-(a*b) + c",
        "a^2 + b", "a% + b", "a*b", "a+b+c", "a - 2147483648.0 * b", "1.5 * a * b", "Sin(a) + b", "a + 1e300*b",
        // 64-bit literals: their sums and products wrap where a Double's would not.
        "a + 10000000000", "a * 10000000000 + b", "a * 2147483648 + b", "2147483647 + a + b", "(a + b) * 3000000000",
    };
    const int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    const double integers[] = {0, 1, -7, 3, kMax, kMin, 46341, 65536, 123456789, -1};
    const double doubles[] = {1.5, -0.0, 2.5e9, 1e-320, 0.1, -3, 1e308, 7, 0, kInf};
    // Which of a, b, c hold Integers.
    const bool patterns[][3] = {{true, false, false}, {false, true, false}, {true, true, false}, {true, true, true}};
    for (const char* text : texts) {
        for (const auto& pattern : patterns) {
            TLanePair engines(text);
            for (int round = 0; round < 6; ++round) {
                for (size_t row = 0; row < std::size(integers); ++row) {
                    SCOPED_TRACE(::testing::Message() << text << " with Integers " << pattern[0] << pattern[1]
                                                      << pattern[2] << " in round " << round << " at row " << row);
                    engines.Both([&](TFormion& engine) {
                        for (int i = 0; i < 3; ++i) {
                            TVariable* variable = engine.Variables().Find(kNames[i]);
                            if (!variable) continue;
                            const size_t at = (row + static_cast<size_t>(i) * 3) % std::size(integers);
                            if (pattern[i])
                                variable->SetAsInteger(static_cast<int32_t>(integers[at]));
                            else
                                variable->SetAsFloat(doubles[at]);
                        }
                    });
                }
            }
        }
    }
}

// The client's common mix, an Integer and a Double, takes the Double lane and
// then machine code; an Integer result or a negated Integer does not.
TEST_F(EvaluatorTest, MixedKindsTakeTheDoubleLaneWhereExact) {
    const struct {
        const char* text;
        bool lane;
    } rows[] = {{"a*3+b", true}, {"a/((a+b)*(a-b))/b", true}, {"a+b*2-c/3", true}, {"-a + b", false},
                {"a^2 + b", false}, {"a% + b", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        engine.SetMachineCodeAfterRuns(test::kQuickMachineCode);
        engine.SetExpression(row.text);
        ASSERT_TRUE(engine.Compile());
        for (const char* name : {"a", "c"})
            if (TVariable* v = engine.Variables().Find(name)) v->SetAsInteger(3);
        if (TVariable* b = engine.Variables().Find("b")) b->SetAsFloat(0.5);
        engine.Result();
        EXPECT_EQ(engine.LaneRun(), row.lane ? TLaneRun::MixedPlain : TLaneRun::Full);
        for (int k = 0; k < 2 * test::kQuickMachineCode; ++k) {
            engine.Variables().Find("a")->SetAsInteger(k);
            engine.Result();
        }
#if defined(__x86_64__)
        EXPECT_EQ(engine.LaneRun(), row.lane ? TLaneRun::MixedMachine : TLaneRun::Full);
#endif
    }
}

// What lanes an engine may take changes under a running program: kinds that
// change (after the program was translated to machine code, too), variables
// deleted, added and renamed, a listener set. Each step is done to both
// engines of a pair, and every outcome compared.
TEST_F(EvaluatorTest, LanesFollowChangesOfKindsAndMembers) {
    auto set = [](const char* name, Variant value) {
        return [name, value](TFormion& engine) {
            if (TVariable* variable = engine.Variables().Find(name)) variable->SetValue(value);
        };
    };
    // Many runs with every variable of a kind changing: long enough for machine code.
    auto runs = [](bool integers) {
        return [integers](TFormion& engine) {
            for (int k = 1; k <= 20; ++k) {
                for (int i = 0; i < engine.Variables().Count(); ++i) {
                    TVariable& variable = engine.Variables().Item(i);
                    if (integers)
                        variable.SetAsInteger(k * (i + 2));
                    else
                        variable.SetAsFloat(k * 0.25 + i);
                }
                try {
                    engine.Result();
                } catch (const EExpressionError&) {
                    // compared after the step
                }
            }
        };
    };
    using TStep = std::function<void(TFormion&)>;
    const struct {
        const char* what;
        TStep step;
    } steps[] = {
        {"doubles", runs(false)},
        {"b an Integer", set("b", Variant(int32_t(3)))},
        {"b a Double again", set("b", Variant(0.5))},
        {"a divides by zero", set("b", Variant(0.0))},
        {"a fault of an earlier step's kind", set("a", Variant(0.0))},
        {"back to numbers", set("a", Variant(2.0))},
        {"c a Currency", set("c", Variant::CurrencyRaw(25000))},
        {"c text", set("c", Variant("4.5"))},
        {"c unassigned", set("c", Variant::Null())},
        {"integers", runs(true)},
        {"an Integer overflow", set("a", Variant(std::numeric_limits<int32_t>::max()))},
        {"a Double among Integers", set("a", Variant(1.5))},
        {"doubles again", runs(false)},
        {"the first variable deleted", [](TFormion& engine) { engine.Variables().Delete(0); }},
        {"a variable added", [](TFormion& engine) { engine.Variables().Add("d").SetAsFloat(3); }},
        {"more doubles", runs(false)},
        {"a renamed, then a member added: it shares the first's value",
         [](TFormion& engine) {
             engine.Variables().Item(1).SetName(engine.Variables().Item(0).Name());
             engine.Variables().Add("e").SetAsFloat(1);
         }},
        {"more doubles once more", runs(false)},
        {"a listener", [](TFormion& engine) { engine.SetOnVariableChanged([](TFormion&) {}); }},
        {"doubles with a listener", runs(false)},
        {"everything deleted", [](TFormion& engine) { engine.Variables().Clear(); }},
    };
    for (const char* text : {"a/b + c", "(a - b) * c", "a + b*c", "a*b - c div 2"}) {
        TLanePair engines(text);
        for (const auto& s : steps) {
            SCOPED_TRACE(::testing::Message() << text << ": " << s.what);
            engines.Both(s.step);
        }
    }
}

}  // namespace

namespace {

// The fast lane must step aside for a hook or a declaration change that comes
// after compilation: in its first runs, once it has run long enough to be
// translated to machine code, and when the run is chosen again after that
// (a change of a variable's kind), through Result and through Evaluate.
TEST_F(EvaluatorTest, LateHooksAndDeclarationChangesAreHonoured) {
    for (int warmRuns : {0, 40})
    for (bool kindChanged : {false, true})
    for (bool throughEvaluate : {false, true}) {
        SCOPED_TRACE(::testing::Message() << warmRuns << " runs before" << (kindChanged ? ", then an Integer" : "")
                                          << (throughEvaluate ? ", through Evaluate" : ""));
        TFormion engine;
        engine.SetMachineCodeAfterRuns(test::kQuickMachineCode);
        engine.SetExpression("Sqrt(x) + 1");
        ASSERT_TRUE(engine.Compile());
        TVariable& x = engine.Variables().Item(0);
        auto value = [&] { return throughEvaluate ? VarToDouble(engine.Evaluate()) : engine.Result().AsFloat(); };
        for (int k = 1; k <= warmRuns; ++k) {
            x.SetAsFloat(k * k);
            EXPECT_EQ(value(), k + 1.0);
        }
        if (kindChanged) {
            x.SetValue(Variant(int32_t(4)));
            EXPECT_EQ(value(), 3.0);
            x.SetValue(Variant(9.0));
        }
        x.SetAsFloat(9);
        EXPECT_EQ(value(), 4.0);

        engine.SetOnPredefiendFunction([](int32_t id, const std::string&, const Variant&, Variant& result) {
            if (id == 6) result = Variant(41.0);
        });
        x.SetAsFloat(9);
        EXPECT_EQ(value(), 42.0);

        engine.SetOnPredefiendFunction(nullptr);
        engine.Functions().Function(6).SetName("Root2");  // a rename keeps the row
        x.SetAsFloat(16);
        EXPECT_EQ(value(), 5.0);

        engine.Functions().Delete(0);  // Sqrt's position now holds Cube
        x.SetAsFloat(2);
        EXPECT_EQ(value(), 9.0);
    }
}

}  // namespace

namespace {

// A program calls declarations by position. When the declarations change
// after compilation (between runs, or from a handler during one), a position
// may hold a built-in that reads more arguments than the call passes: that
// call fails as a function error instead of reading values that are not there.
TEST_F(EvaluatorTest, BuiltInsAtAShiftedPositionCheckTheirArgumentCount) {
    struct TRow {
        const char* text;
        bool fromHandler;      // deleted by F's handler during the run, else before it
        const char* message;
    };
    const TRow rows[] = {
        {"CycleToGrad(2)", false, "Execute funtion 'DDB' error."},      // 1 argument for 4
        {"Round(2.5) * 2", false, "Execute funtion 'RoundTo' error."},  // 1 for 2
        {"F(1) + CycleToGrad(2)", true, "Execute funtion 'DDB' error."},
        {"F(1) + Round(2.5)", true, "Execute funtion 'RoundTo' error."},
    };
    for (const auto& row : rows) {
        for (bool fastLane : {true, false}) {
            SCOPED_TRACE(std::string(row.text) + (fastLane ? " (fast lane)" : ""));
            TFormion engine;
            engine.SetFastLane(fastLane);
            engine.Functions().Add("F", 1, true);
            engine.SetOnCustomFunction([&](int32_t, const std::string&, const Variant&, Variant& result) {
                engine.Functions().Delete(0);
                result = Variant(1.0);
            });
            engine.SetExpression(row.text);
            ASSERT_TRUE(engine.Compile());
            if (!row.fromHandler) engine.Functions().Delete(0);
            test::ExpectExpressionError([&] { engine.Result(); }, E_C_FUNCTIONERROR, 0, row.message);
        }
    }
}

// The same when the declarations change while the text compiles (a new
// variable notifies the client): the call is written against the old
// positions and neither lane may run the built-in that now holds it.
TEST_F(EvaluatorTest, DeclarationsChangedDuringCompilationAreCheckedToo) {
    for (bool fastLane : {true, false}) {
        SCOPED_TRACE(fastLane ? "fast lane" : "full evaluation");
        TFormion engine;
        engine.SetFastLane(fastLane);
        engine.Functions().Clear();
        engine.Functions().Add("G", 0, false);
        engine.Functions().LoadBuildInFunction();  // G at 0, Abs at 1
        engine.SetOnVariableChanged([](TFormion& sender) {
            if (sender.Functions().Find("G")) sender.Functions().Delete(0);
        });
        engine.SetExpression("G() + x");
        ASSERT_TRUE(engine.Compile());
        engine.Variables().Item(0).SetAsFloat(1);
        test::ExpectExpressionError([&] { engine.Result(); }, E_C_FUNCTIONERROR, 0, "Execute funtion 'Abs' error.");
    }
}

}  // namespace
