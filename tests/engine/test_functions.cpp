// Function declarations: the built-in table, LoadBuildInFunction, custom
// declarations, and how the compiler and evaluator use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "uBuildInTable.h"
#include "uFormion.h"
#include "uFunctions.h"

namespace quillet {
namespace {

using test::Describe;
using test::Outcome;

// The built-in table: name and argument count, "n+" meaning n or more.
struct TTableRow {
    // Spelled as declared, since the table test compares it with the row's name exactly, case
    // included.
    const char* name;
    // Held as text so that one comparison with ArgsOf checks both the count and the fixed flag:
    // "2+" matches a count of 2 with the flag off.
    const char* args;
};
// The order matters, because a row's index here is the FunctionID the tests expect: Sqrt is 6, Max
// is 26, and the last row, SYDDepreciation, is 101. Moving a row breaks the literal positions used
// further down.
const TTableRow kExpectedTable[] = {
    {"Abs", "1"}, {"Exp", "1"}, {"Round", "1"}, {"RoundTo", "2"}, {"SimpleRoundTo", "2"}, {"Sqr", "1"},
    {"Sqrt", "1"}, {"Cube", "1"}, {"Root", "2"}, {"Ceil", "1"}, {"Floor", "1"}, {"Frac", "1"}, {"Int", "1"},
    {"Poly", "2+"}, {"LdExp", "2"}, {"MulDiv", "3"}, {"Trunc", "1"}, {"GCD", "2"}, {"LCM", "2"},
    {"IntPow", "2"}, {"Pow", "2"}, {"Ln", "1"}, {"lnXP1", "1"}, {"Log10", "1"}, {"Log2", "1"}, {"LogN", "2"},
    {"Max", "1+"}, {"Min", "1+"}, {"RandG", "2"}, {"Mean", "1+"}, {"Sum", "1+"}, {"SumInt", "1+"},
    {"SumOfSquares", "1+"}, {"Norm", "1+"}, {"Random", "0+"}, {"RandFrom", "1+"}, {"RandRange", "2"},
    {"Sin", "1"}, {"Cos", "1"}, {"Tan", "1"}, {"ArcSin", "1"}, {"ArcCos", "1"}, {"ArcTan", "1"},
    {"ArcTan2", "2"}, {"Cotan", "1"}, {"Secant", "1"}, {"Cosecant", "1"}, {"Hypot", "2"}, {"Cot", "1"},
    {"Sec", "1"}, {"Csc", "1"}, {"Cosh", "1"}, {"Sinh", "1"}, {"Tanh", "1"}, {"CotH", "1"}, {"SecH", "1"},
    {"CscH", "1"}, {"ArcCot", "1"}, {"ArcSec", "1"}, {"ArcCsc", "1"}, {"ArcCosh", "1"}, {"ArcSinh", "1"},
    {"ArcTanh", "1"}, {"ArcCotH", "1"}, {"ArcSecH", "1"}, {"ArcCscH", "1"}, {"RadToDeg", "1"},
    {"RadToGrad", "1"}, {"RadToCycle", "1"}, {"DegToRad", "1"}, {"DegToGrad", "1"}, {"DegToCycle", "1"},
    {"GradToRad", "1"}, {"GradToDeg", "1"}, {"GradToCycle", "1"}, {"CycleToRad", "1"}, {"CycleToDeg", "1"},
    {"CycleToGrad", "1"}, {"DDB", "4"}, {"FVAL", "5"}, {"IPAYMT", "6"}, {"IRATE", "5"}, {"IRR", "2+"},
    {"NPER", "5"}, {"NPV", "3+"}, {"PAYMT", "5"}, {"PPAYMT", "6"}, {"PVAL", "5"}, {"SLN", "3"}, {"SYD", "4"},
    {"DoubleDecliningBalance", "4"}, {"FutureValue", "5"}, {"InterestPayment", "6"}, {"InterestRate", "5"},
    {"InternalRateOfReturn", "2+"}, {"NumberOfPeriods", "5"}, {"NetPresentValue", "3+"}, {"Payment", "5"},
    {"PeriodPayment", "6"}, {"PresentValue", "5"}, {"SLNDepreciation", "3"}, {"SYDDepreciation", "4"},
};
// The loops below index this array with ids up to 101, so a row too few would read past its end;
// this stops the build instead.
static_assert(sizeof(kExpectedTable) / sizeof(kExpectedTable[0]) == 102);

// Gives the notation of kExpectedTable: (1, true) becomes "1" and (2, false) becomes "2+".
std::string ArgsOf(int32_t argc, bool fixed) { return std::to_string(argc) + (fixed ? "" : "+"); }

// The two counts are asserted rather than expected, because the loop uses kBuildInCount as its
// bound for both arrays and must not start if the sizes differ.
TEST(FunctionsTableTest, RowsAreTheBuiltInTable) {
    ASSERT_EQ(kBuildInCount, 102);
    ASSERT_EQ(kBuildInFunctions.size(), 102u);
    for (int32_t id = 0; id < kBuildInCount; ++id) {
        SCOPED_TRACE("row " + std::to_string(id) + " " + kExpectedTable[id].name);
        const TFunctionDefine& row = kBuildInFunctions[static_cast<size_t>(id)];
        EXPECT_EQ(row.Name, kExpectedTable[id].name);
        EXPECT_EQ(ArgsOf(row.Argc, row.IsFixed), kExpectedTable[id].args);
        // Only the presence of a computation is checked here; what it computes is left to tests
        // that evaluate.
        EXPECT_NE(row.Compute, nullptr);
    }
    // The long-name twins declare what their short-name rows declare.
    for (int32_t k = 0; k < 12; ++k) {
        SCOPED_TRACE("twin " + std::to_string(90 + k));
        // The twelve short financial names fill rows 78 to 89 and their long names rows 90 to 101
        // in the same order, so a fixed distance of 12 pairs them: k = 4 compares IRR (82) with
        // InternalRateOfReturn (94), both "2+".
        const TFunctionDefine& shortRow = kBuildInFunctions[static_cast<size_t>(78 + k)];
        const TFunctionDefine& longRow = kBuildInFunctions[static_cast<size_t>(90 + k)];
        EXPECT_EQ(ArgsOf(longRow.Argc, longRow.IsFixed), ArgsOf(shortRow.Argc, shortRow.IsFixed));
        // Equal pointers mean that both names run the very same function, so their results cannot
        // drift apart.
        EXPECT_EQ(longRow.Compute, shortRow.Compute);
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with an engine of its own
// and may clear, rename or delete declarations freely.
class FunctionsTest : public test::PinnedLocaleTest {
protected:
    // Hands out the engine's own list, not a copy: what a test changes here is what the next
    // compile in engine_ sees.
    TFunctions& Funcs() { return engine_.Functions(); }

    // Compiles text; "" on success, else "code@pos".
    std::string CompileOutcome(const std::string& text) {
        // Only EExpressionError is turned into text; an exception of another type leaves the
        // helper and fails the test. Positions count from 0, so an error at the first character
        // ends in "@0".
        engine_.SetExpression(text);
        try {
            engine_.Compile();
            return "";
        } catch (const EExpressionError& e) {
            return std::to_string(e.Code()) + "@" + std::to_string(e.Pos());
        }
    }

    // Compiles and reads the result; the result described or "code@pos".
    std::string Evaluate(const std::string& text) {
        engine_.SetExpression(text);
        try {
            engine_.Compile();
            // The result is read inside the try block, so an EExpressionError raised while
            // evaluating is reported in the same form as one from compiling.
            return Describe(engine_.Result().Value());
        } catch (const EExpressionError& e) {
            return std::to_string(e.Code()) + "@" + std::to_string(e.Pos());
        }
    }

    // Every declaration as the table shows it, in order.
    void ExpectTableOrder(int32_t from, int32_t count) {
        // The id walks the expected table while from shifts the place in the engine's list.
        // FunctionID must equal the id and Index the shifted place, so the two agree only when
        // from is 0.
        for (int32_t id = 0; id < count; ++id) {
            SCOPED_TRACE("position " + std::to_string(from + id));
            const TFunction& f = Funcs().Function(from + id);
            EXPECT_EQ(f.Name(), kExpectedTable[id].name);
            EXPECT_EQ(ArgsOf(f.Argc(), f.IsFixedArg()), kExpectedTable[id].args);
            EXPECT_EQ(f.FunctionID(), id);
            EXPECT_TRUE(f.IsBuildInFunction());
            EXPECT_EQ(f.Index(), from + id);
        }
    }

    TFormion engine_;
};

TEST_F(FunctionsTest, AFreshEngineDeclaresTheTableInOrder) {
    ASSERT_EQ(Funcs().Count(), 102);
    ExpectTableOrder(0, 102);
    // The return value is the number of declarations added. Every name is already present, so a
    // second load adds none and the count stays at 102.
    EXPECT_EQ(Funcs().LoadBuildInFunction(), 0);
    EXPECT_EQ(Funcs().Count(), 102);
}

TEST_F(FunctionsTest, LoadAfterClearRestoresEveryPosition) {
    Funcs().Clear();
    EXPECT_EQ(Funcs().Count(), 0);
    EXPECT_EQ(Funcs().Find("Abs"), nullptr);
    EXPECT_EQ(Funcs().LoadBuildInFunction(), 102);
    ASSERT_EQ(Funcs().Count(), 102);
    ExpectTableOrder(0, 102);
}

TEST_F(FunctionsTest, LoadAppendsOnlyWhatIsMissing) {
    // Deleting closes the gap: Cube moves from position 7 to 6 and the last row from 101 to 100.
    // FunctionID does not move with the position, so Cube still reports 7.
    Funcs().Delete(6);  // Sqrt
    ASSERT_EQ(Funcs().Count(), 101);
    EXPECT_EQ(Funcs().Function(5).Name(), "Sqr");
    EXPECT_EQ(Funcs().Function(6).Name(), "Cube");
    EXPECT_EQ(Funcs().Function(6).FunctionID(), 7);
    EXPECT_EQ(Funcs().Function(6).Index(), 6);
    EXPECT_EQ(Funcs().Function(100).Name(), "SYDDepreciation");
    EXPECT_EQ(Funcs().Find("sqrt"), nullptr);

    // The missing row is appended at the end, not put back at position 6, so a reload does not
    // restore the original order unless the list was empty.
    EXPECT_EQ(Funcs().LoadBuildInFunction(), 1);
    ASSERT_EQ(Funcs().Count(), 102);
    const TFunction& sqrt = Funcs().Function(101);
    EXPECT_EQ(sqrt.Name(), "Sqrt");
    EXPECT_EQ(sqrt.FunctionID(), 6);
    EXPECT_EQ(sqrt.Argc(), 1);
    EXPECT_TRUE(sqrt.IsFixedArg());
    EXPECT_EQ(sqrt.Index(), 101);
    // Names are matched without regard to case, and the pointer is that of the row itself.
    EXPECT_EQ(Funcs().Find("SQRT"), &sqrt);
    // The computation follows FunctionID 6, not position 101, which in the fresh table belongs to
    // SYDDepreciation with its four arguments.
    EXPECT_EQ(Evaluate("Sqrt(16)"), "Double:4");
}

TEST_F(FunctionsTest, CustomDeclarations) {
    // A negative count is stored as 0, here and in SetArgc. A custom declaration has FunctionID -1
    // and takes the next free position, 102 after the built-ins at 0 to 101.
    TFunction& f = Funcs().Add("MyFunction", -3, true);
    EXPECT_EQ(f.Name(), "MyFunction");
    EXPECT_EQ(f.Argc(), 0);
    EXPECT_TRUE(f.IsFixedArg());
    EXPECT_EQ(f.FunctionID(), -1);
    EXPECT_FALSE(f.IsBuildInFunction());
    EXPECT_EQ(f.Index(), 102);
    f.SetArgc(4);
    EXPECT_EQ(f.Argc(), 4);
    f.SetArgc(-1);
    EXPECT_EQ(f.Argc(), 0);
    // Add does not look for the name: the built-in Max stays the one found.
    TFunction& max2 = Funcs().Add("MAX", 5, true);
    EXPECT_EQ(max2.Index(), 103);
    // Find returns the first match in list order, so the row at 26 with its count of 1 hides the
    // later one at 103 with its count of 5.
    EXPECT_EQ(Funcs().Find("max"), &Funcs().Function(26));
    EXPECT_EQ(Funcs().Function(26).Argc(), 1);
}

TEST_F(FunctionsTest, BuiltInCountsCannotChangeButTheirFixedFlagCan) {
    TFunction& sqrt = *Funcs().Find("Sqrt");
    // On a built-in the call is silently ignored, for a valid count as well as a negative one; a
    // custom declaration would take the 3.
    sqrt.SetArgc(3);
    EXPECT_EQ(sqrt.Argc(), 1);
    sqrt.SetArgc(-1);
    EXPECT_EQ(sqrt.Argc(), 1);
    // The error points just past the opening parenthesis: in "Sqrt(1, 2)" that is offset 5, the
    // first argument, not the surplus one.
    EXPECT_EQ(CompileOutcome("Sqrt(1, 2)"), std::to_string(E_S_UNWANTEDARGUMENTS) + "@5");
    // With the flag off the count of 1 becomes a minimum: two arguments now compile, while an
    // empty list is still too short.
    sqrt.SetIsFixedArg(false);
    EXPECT_EQ(CompileOutcome("Sqrt(1, 2)"), "");
    EXPECT_EQ(CompileOutcome("Sqrt()"), std::to_string(E_S_NOTENOUGHARGUMENTS) + "@5");
}

TEST_F(FunctionsTest, CallsAreCheckedAgainstCountAndFixedFlag) {
    // Nothing is added or deleted after this, so f stays the declaration at position 102 through
    // the whole test.
    TFunction& f = Funcs().Add("F", 2, false);
    struct TRow {
        bool fixed;
        const char* text;
        std::string outcome;
    };
    // Offset 2 is the character after "F(", whatever the number of arguments given.
    const std::string notEnough = std::to_string(E_S_NOTENOUGHARGUMENTS) + "@2";
    const std::string unwanted = std::to_string(E_S_UNWANTEDARGUMENTS) + "@2";
    const std::vector<TRow> rows = {
        {false, "F(1, 2)", ""},
        {false, "f(1, 2, 3)", ""},
        {false, "F(1,2,3,4,5,6,7,8,9,10)", ""},
        {false, "F(1)", notEnough},
        {false, "F()", notEnough},
        {true, "F(1, 2)", ""},
        {true, "F(1, 2, 3)", unwanted},
        {true, "F(1)", notEnough},
        // A declared name never stands without its parentheses.
        {true, "F + 1", std::to_string(E_S_NOTENOUGHARGUMENTS) + "@0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + (row.fixed ? " (fixed)" : ""));
        // Set anew for each row, before its compile, so that no row depends on the flag left by
        // the one before.
        f.SetIsFixedArg(row.fixed);
        EXPECT_EQ(CompileOutcome(row.text), row.outcome) << row.text;
    }
    // The message names the declaration as declared, not as written.
    engine_.SetExpression("f(1)");
    try {
        // The text says "f" but the message must say 'F'. The call is one argument short, so it is
        // refused whether or not the flag left by the last row is on.
        engine_.Compile();
        FAIL() << "compiled";
    } catch (const EExpressionError& e) {
        EXPECT_STREQ(e.what(), "Not enough arguments for function 'F'.\r\nPos: 2");
    }
    // The call refers to the declaration by position.
    ASSERT_EQ(CompileOutcome("F(1, 2)"), "");
    // The item after tcFunction is the declaration's position in the list, 102 for F. Its
    // FunctionID could not serve here, being -1 for every custom declaration.
    const TExpQueue& program = engine_.Program();
    ASSERT_EQ(program.Count(), 5);
    EXPECT_EQ(Describe(program.At(2)), "Integer:2");
    EXPECT_EQ(ItemCode(program.At(3)), tcFunction);
    EXPECT_EQ(Describe(program.At(4)), "Integer:102");
}

TEST_F(FunctionsTest, ARenamedBuiltInKeepsItsComputation) {
    std::vector<std::string> hooked;
    // Records each call and leaves the result argument alone; the evaluations below still yield
    // the built-in's own value, so a hook that only watches changes nothing.
    engine_.SetOnPredefiendFunction([&](int32_t id, const std::string& name, const Variant&, Variant&) {
        hooked.push_back(std::to_string(id) + ":" + name);
    });
    Funcs().Find("Sqrt")->SetName("Root2");
    EXPECT_EQ(Evaluate("Root2(9)"), "Double:3");
    EXPECT_EQ(Evaluate("Sqrt(9)"), std::to_string(E_S_FUNCTIONNOTDEFINED) + "@0");
    // Loading looks for missing names, not missing ids. The renamed row no longer answers to
    // "Sqrt", so a new one is appended at 102 and two rows now share FunctionID 6.
    EXPECT_EQ(Funcs().LoadBuildInFunction(), 1);
    ASSERT_EQ(Funcs().Count(), 103);
    EXPECT_EQ(Funcs().Function(102).Name(), "Sqrt");
    EXPECT_EQ(Funcs().Function(102).FunctionID(), 6);
    EXPECT_EQ(Evaluate("Sqrt(16)"), "Double:4");
    EXPECT_EQ(Evaluate("ROOT2(25)"), "Double:5");
    // Sqrt(9) failed to compile and left no entry. The hook receives the declared name, so the
    // call written ROOT2 is recorded as Root2.
    EXPECT_EQ(hooked, (std::vector<std::string>{"6:Root2", "6:Sqrt", "6:Root2"}));
}

TEST_F(FunctionsTest, ACustomDeclarationTakesABuiltInNameAfterClear) {
    Funcs().Clear();
    Funcs().Add("SQRT", 1, true);
    // The custom "SQRT" already holds the name, case aside, so the built-in Sqrt is skipped and
    // the other 101 rows follow it.
    EXPECT_EQ(Funcs().LoadBuildInFunction(), 101);
    ASSERT_EQ(Funcs().Count(), 102);
    EXPECT_EQ(Funcs().Function(0).FunctionID(), -1);
    EXPECT_EQ(Funcs().Function(1).Name(), "Abs");
    EXPECT_EQ(Funcs().Function(1).FunctionID(), 0);
    // Rows before Sqrt sit one place later than in the table, Sqr going from 5 to 6. From Cube on,
    // the skipped row cancels that shift, so position and id agree again at 7.
    EXPECT_EQ(Funcs().Function(6).Name(), "Sqr");
    EXPECT_EQ(Funcs().Function(7).Name(), "Cube");
    EXPECT_EQ(Funcs().Function(7).FunctionID(), 7);

    std::string seen;
    // A custom declaration has no built-in computation, so this handler supplies the value. It is
    // given the position in the list, the declared name and the arguments as one array.
    engine_.SetOnCustomFunction([&](int32_t index, const std::string& name, const Variant& args, Variant& result) {
        seen = std::to_string(index) + ":" + name + ":" + std::to_string(args.ArrayValue().size());
        result = Variant(int32_t(-1));
    });
    // The answer -1 cannot come from a square root, so it shows that the handler ran and the
    // built-in did not.
    EXPECT_EQ(Evaluate("sqrt(4)"), "Integer:-1");
    EXPECT_EQ(seen, "0:SQRT:1");
}

TEST_F(FunctionsTest, ANameThatIsNoIdentifierCanBeDeclaredButNotCalled) {
    // Add and Find take any text as a name; only the compiler insists on an identifier. It stops
    // at offset 3, the "f" after the space.
    TFunction& f = Funcs().Add("my func", 0, false);
    EXPECT_EQ(Funcs().Find("MY FUNC"), &f);
    EXPECT_EQ(CompileOutcome("my func()"), std::to_string(E_S_INVALIDCHAR) + "@3");
}

TEST_F(FunctionsTest, FindFollowsRenamesAndDeletes) {
    TFunction* abs = Funcs().Find("abs");
    ASSERT_EQ(abs, &Funcs().Function(0));
    abs->SetName("Foo");
    EXPECT_EQ(Funcs().Find("abs"), nullptr);
    EXPECT_EQ(Funcs().Find("FOO"), abs);
    EXPECT_EQ(abs->FunctionID(), 0);
    // Two declarations of one name: the first is found.
    Funcs().Function(1).SetName("foo");
    // Position 0 holds "Foo" and position 1, formerly Exp, holds "foo"; the lower position wins.
    EXPECT_EQ(Funcs().Find("Foo"), abs);
    // The remaining "foo" slides into position 0 with its FunctionID of 1, and Round moves from 2
    // to 1. The pointer taken at the start is not used beyond this point.
    Funcs().Delete(0);
    EXPECT_EQ(Funcs().Find("FOO"), &Funcs().Function(0));
    EXPECT_EQ(Funcs().Function(0).FunctionID(), 1);
    EXPECT_EQ(Funcs().Find("Round"), &Funcs().Function(1));
    EXPECT_EQ(Funcs().Function(1).Index(), 1);
}

// Engines share one table of built-in declarations until one changes its
// own: the change stays in that engine, and reading or compiling copies nothing.
TEST(FunctionsSharingTest, ChangesStayInTheEngineThatMadeThem) {
    struct TRow {
        const char* name;
        // A plain function pointer is enough because the lambdas in the rows capture nothing.
        void (*change)(TFunctions&);
    };
    // Each row reaches the list by a different route, since every one of them must detach the
    // engine from the shared table before it writes.
    const TRow rows[] = {
        {"add", [](TFunctions& f) { f.Add("Custom", 1, true); }},
        {"delete", [](TFunctions& f) { f.Delete(6); }},
        {"clear", [](TFunctions& f) { f.Clear(); }},
        {"rename by position", [](TFunctions& f) { f.Function(6).SetName("Root2"); }},
        {"rename found", [](TFunctions& f) { f.Find("sqrt")->SetName("Root2"); }},
        {"fixed flag", [](TFunctions& f) { f.Find("Max")->SetIsFixedArg(true); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One untouched engine exists before the change and another is created after it, so both a
        // leak into living engines and one into the table new engines start from would show.
        TFormion changed, before;
        before.SetExpression("Sqrt(x) + Max(1, 2, 3)");
        ASSERT_TRUE(before.Compile());
        EXPECT_TRUE(before.Functions().IsShared());
        row.change(changed.Functions());
        EXPECT_FALSE(changed.Functions().IsShared());
        TFormion after;
        for (TFormion* other : {&before, &after}) {
            // The checks read through Lookup and At, which leave the table shared. Function hands
            // out a declaration for changing and would detach the engine, spoiling the IsShared
            // check that follows.
            TFunctions& f = other->Functions();
            EXPECT_TRUE(f.IsShared());
            ASSERT_EQ(f.Count(), 102);
            ASSERT_NE(f.Lookup("SQRT"), nullptr);
            EXPECT_EQ(f.Lookup("SQRT")->Index(), 6);
            EXPECT_EQ(f.At(6).Name(), "Sqrt");
            EXPECT_FALSE(f.Lookup("Max")->IsFixedArg());
            EXPECT_EQ(f.Lookup("Custom"), nullptr);
        }
        after.SetExpression("Sqrt(16) + Max(1, 2, 3)");
        ASSERT_TRUE(after.Compile());
        // Sqrt(16) gives 4 and Max(1, 2, 3) gives 3. The three arguments also show that a fixed
        // flag set on Max in the other engine has not reached this one.
        EXPECT_EQ(after.Result().AsFloat(), 7.0);
        EXPECT_TRUE(after.Functions().IsShared());
    }
}

// Taking a copy keeps positions, rows and the generation: compiled programs stay valid.
TEST(FunctionsSharingTest, TheCopyIsTheSharedTable) {
    TFormion engine;
    engine.SetExpression("Sqrt(x)");
    ASSERT_TRUE(engine.Compile());
    engine.Variables().Find("x")->SetAsFloat(16);
    EXPECT_EQ(engine.Result().AsFloat(), 4.0);
    TFunctions& f = engine.Functions();
    const uint64_t generation = f.Generation();
    std::vector<std::string> names;
    for (int32_t i = 0; i < f.Count(); ++i) names.push_back(f.At(i).Name());
    // Asking for a changeable declaration is enough to take the copy, even though nothing is
    // written to it.
    f.Function(0);  // a declaration handed out for changing
    EXPECT_FALSE(f.IsShared());
    // An unchanged generation is what lets the program compiled earlier go on running against the
    // copy.
    EXPECT_EQ(f.Generation(), generation);
    ASSERT_EQ(f.Count(), 102);
    for (int32_t i = 0; i < f.Count(); ++i) {
        EXPECT_EQ(f.At(i).Name(), names[static_cast<size_t>(i)]);
        EXPECT_EQ(f.At(i).Index(), i);
        EXPECT_EQ(f.Find(names[static_cast<size_t>(i)]), &f.Function(i));
    }
    // There is no new Compile here: the old program must find Sqrt in the copied table and give 5
    // for 25.
    engine.Variables().Find("x")->SetAsFloat(25);
    EXPECT_EQ(engine.Result().AsFloat(), 5.0);
}

TEST_F(FunctionsTest, PositionsOutOfBoundsFailWithTheListError) {
    // The nearest wrong values on either side: one past the last position, and one before the
    // first.
    for (int32_t index : {102, -1}) {
        SCOPED_TRACE(index);
        // Function throws before Argc is reached, and Outcome turns the exception into text that
        // carries the offending index.
        EXPECT_EQ(Outcome([&] { return Variant(Funcs().Function(index).Argc()); }),
                  "!List:List index out of bounds (" + std::to_string(index) + ")");
    }
}

}  // namespace
}  // namespace quillet
