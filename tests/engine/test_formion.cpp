// The engine object: expression text, compilation state, the result cache,
// and handlers that change the engine while it evaluates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uFormion.h"

using namespace quillet;

namespace {

TEST(FormionTest, StartsEmpty) {
    TFormion engine;
    EXPECT_EQ(engine.Functions().Count(), 102);
    EXPECT_EQ(engine.Variables().Count(), 0);
    EXPECT_FALSE(engine.IsCompiled());
    EXPECT_TRUE(engine.Result().Value().IsEmpty());
    EXPECT_FALSE(engine.AutoCompile());
    EXPECT_FALSE(engine.Obliged());
    EXPECT_FALSE(engine.EnableInt64());
    EXPECT_FALSE(engine.DesignMode());
}

TEST(FormionTest, CompilesOnlyWhenAskedUnlessAutoCompile) {
    TFormion engine;
    engine.SetExpression("1+2");
    EXPECT_TRUE(engine.Result().Value().IsEmpty());  // reading the result never compiles
    EXPECT_TRUE(engine.Compile());
    EXPECT_EQ(engine.Result().AsInteger(), 3);

    TFormion automatic;
    automatic.SetAutoCompile(true);
    automatic.SetExpression("2*3");
    EXPECT_TRUE(automatic.IsCompiled());
    EXPECT_EQ(automatic.Result().AsInteger(), 6);
    EXPECT_THROW(automatic.SetExpression("2*"), EExpressionError);
    EXPECT_EQ(automatic.Expression(), "2*");
    EXPECT_FALSE(automatic.IsCompiled());
    EXPECT_TRUE(automatic.Result().Value().IsEmpty());
}

TEST(FormionTest, KeepsProgramAndResultForTheSameText) {
    TFormion engine;
    int calls = 0;
    engine.Functions().Add("F", 0, false);
    engine.SetOnCustomFunction([&](int32_t, const std::string&, const Variant&, Variant& r) {
        r = Variant(int32_t(++calls));
    });
    engine.SetExpression("F()");
    engine.Compile();
    EXPECT_EQ(engine.Result().AsInteger(), 1);
    engine.SetExpression("F()");  // same text: nothing dropped
    EXPECT_TRUE(engine.IsCompiled());
    EXPECT_EQ(engine.Result().AsInteger(), 1);
    engine.SetExpression("f()");  // letter case counts for the text
    EXPECT_FALSE(engine.IsCompiled());
    EXPECT_TRUE(engine.Result().IsNull());
}

TEST(FormionTest, CompileTwiceCompilesOnce) {
    TFormion engine;
    int notified = 0;
    engine.SetOnVariableChanged([&](TFormion&) { ++notified; });
    engine.SetExpression("x + y");
    EXPECT_TRUE(engine.Compile());
    EXPECT_TRUE(engine.Compile());
    EXPECT_EQ(engine.Variables().Count(), 2);
    EXPECT_EQ(notified, 2);
}

TEST(FormionTest, CachesTheResultUntilAValueChanges) {
    TFormion engine;
    int calls = 0;
    Variant answer(int32_t(5));
    engine.Functions().Add("F", 1, true);
    engine.SetOnCustomFunction([&](int32_t, const std::string&, const Variant&, Variant& r) {
        ++calls;
        r = answer;
    });
    engine.SetExpression("F(x)");
    engine.Compile();
    TVariable& x = engine.Variables().Item(0);
    EXPECT_THROW(engine.Result(), EExpressionError);  // x has no value yet
    x.SetAsFloat(1);
    engine.Result();
    engine.Result();
    EXPECT_EQ(calls, 1);
    x.SetAsFloat(1);  // the same value still counts as a change
    engine.Result();
    EXPECT_EQ(calls, 2);
    engine.SetObliged(true);
    engine.Result();
    engine.Result();
    EXPECT_EQ(calls, 4);
    engine.SetObliged(false);
    answer = Variant::Null();  // a Null result is evaluated again on every read
    x.SetAsFloat(2);
    engine.Result();
    engine.Result();
    EXPECT_EQ(calls, 6);
}

TEST(FormionTest, AFailedEvaluationKeepsTheStoredResultAndChangedFlag) {
    TFormion engine;
    engine.SetExpression("10 / x");
    engine.Compile();
    engine.Variables().Item(0).SetAsFloat(2);
    EXPECT_EQ(engine.Result().AsFloat(), 5.0);
    engine.Variables().Item(0).SetAsFloat(0);
    EXPECT_THROW(engine.Result(), EExpressionError);
    EXPECT_TRUE(engine.Variables().ValuesChanged());
    engine.SetDesignMode(true);
    EXPECT_EQ(engine.Result().AsFloat(), 5.0);
}

// UsedVariables: the names, through their positions, that the program of
// each text reads, for texts compiled one after the other in one engine
// (whose variables stay from one text to the next).
TEST(FormionTest, UsedVariablesAreThoseTheCompiledProgramReads) {
    struct TRow {
        const char* text;
        std::vector<std::string> used;  // in the order first read
        int32_t variables;              // in the collection afterwards
    };
    const TRow rows[] = {
        {"y + 2 * x + Y", {"y", "x"}, 2},
        {"Sin(z) + x", {"z", "x"}, 3},            // y stays in the collection, unused
        {"1 + Pi * MaxInt", {}, 3},               // constants are no variables
        {"Max(x, Max(w, x)) ^ -w%", {"x", "w"}, 4},
        {"a + (b", {}, 6},                        // a failed compile: no program, a and b created
        {"b", {"b"}, 6},
    };
    TFormion engine;
    EXPECT_TRUE(engine.UsedVariables().empty());  // nothing compiled
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        engine.SetExpression(row.text);
        try {
            engine.Compile();
        } catch (const EExpressionError&) {
        }
        std::vector<std::string> names;
        for (int32_t position : engine.UsedVariables()) names.push_back(engine.Variables().Item(position).Name());
        EXPECT_EQ(names, row.used);
        EXPECT_EQ(engine.Variables().Count(), row.variables);
    }
}

// The program refers to positions: after the collection changes, the same
// text keeps its program, which names positions that no longer exist until
// a different text (here, the empty one) drops it.
TEST(FormionTest, ClearingTheVariablesKeepsTheProgramOfTheSameText) {
    TFormion engine;
    engine.SetExpression("a * b");
    engine.Compile();
    engine.Variables().Clear();
    engine.SetExpression("a * b");  // the same text: nothing to compile
    EXPECT_EQ(engine.UsedVariables(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(engine.Variables().Count(), 0);
    try {
        engine.Result();
        ADD_FAILURE() << "a program reading removed variables evaluated";
    } catch (const EExpressionError& e) {
        EXPECT_EQ(e.Code(), E_R_SYSTEMERROR);
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }

    // Clear first, then set a different text: compiling creates the variables anew.
    engine.SetExpression("");
    engine.Variables().Clear();
    engine.SetExpression("a * b");
    engine.Compile();
    EXPECT_EQ(engine.UsedVariables(), (std::vector<int32_t>{0, 1}));
    engine.Variables().Item(0).SetAsInteger(6);
    engine.Variables().Item(1).SetAsInteger(7);
    EXPECT_EQ(engine.Result().AsInteger(), 42);
}

TEST(FormionTest, DesignModeNeitherCompilesNorEvaluates) {
    TFormion engine;
    engine.SetDesignMode(true);
    engine.SetAutoCompile(true);
    engine.SetExpression("1+1");
    EXPECT_FALSE(engine.IsCompiled());
    engine.Compile();
    EXPECT_TRUE(engine.Result().Value().IsEmpty());
    engine.SetDesignMode(false);
    EXPECT_EQ(engine.Result().AsInteger(), 2);
}

// Handlers may change the engine in every way while it evaluates; the running
// evaluation must go on reading only live memory (the sanitizer build checks).
TEST(FormionTest, SurvivesHandlersThatChangeTheEngine) {
    struct TRow {
        const char* name;
        std::function<void(TFormion&)> change;
    };
    const TRow rows[] = {
        {"change the text", [](TFormion& e) { e.SetExpression("1 + 1"); }},
        {"change and compile the text", [](TFormion& e) { e.SetExpression("2 + 2"); e.Compile(); }},
        {"clear the variables", [](TFormion& e) { e.Variables().Clear(); }},
        {"delete the declaration", [](TFormion& e) { e.Functions().Delete(e.Functions().Count() - 1); }},
        {"clear the declarations", [](TFormion& e) { e.Functions().Clear(); }},
        {"rename the declaration", [](TFormion& e) { e.Functions().Function(102).SetName("G"); }},
        {"assign a variable", [](TFormion& e) { e.Variables().Item(0).SetAsFloat(100); }},
        {"read the result", [](TFormion& e) { e.SetObliged(false); e.Result(); }},
        {"replace the handler", [](TFormion& e) { e.SetOnCustomFunction(nullptr); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TFormion engine;
        engine.Functions().Add("F", 1, true);
        int depth = 0;
        auto change = row.change;
        engine.SetOnCustomFunction([&engine, &depth, change](int32_t, const std::string&, const Variant& args, Variant& r) {
            if (depth++ == 0) change(engine);
            r = args.ArrayValue()[0];
        });
        engine.SetExpression("F(x) + x * F(2)");
        engine.Compile();
        engine.Variables().Item(0).SetAsFloat(3);
        try {
            Variant v = engine.Evaluate();
            (void)v;
        } catch (const EExpressionError&) {
            // Failing cleanly is fine; reading freed memory is not.
        }
    }
}

TEST(FormionTest, VariableHandlerMayChangeTheEngineWhileCompiling) {
    TFormion engine;
    engine.SetOnVariableChanged([](TFormion& e) {
        if (e.Variables().Count() == 2) e.SetExpression("y");
    });
    engine.SetExpression("a + b + c");
    EXPECT_FALSE(engine.Compile());  // overtaken by the new text
    EXPECT_EQ(engine.Expression(), "y");
    engine.SetOnVariableChanged(nullptr);
    EXPECT_TRUE(engine.Compile());
}

}  // namespace

namespace {

// Observers outside the engine (the automation objects) hold weak references:
// they must see a deleted member, or a freed engine, as gone.
TEST(FormionObserverTest, WeakReferencesExpireWithTheirMembers) {
    auto engine = std::make_unique<TFormion>();
    std::weak_ptr<TVariable> a = engine->Variables().Shared(engine->Variables().Add("a"));
    std::weak_ptr<TVariable> b = engine->Variables().Shared(engine->Variables().Add("b"));
    std::weak_ptr<TFunction> sqrt = engine->Functions().Shared(*engine->Functions().Find("Sqrt"));
    std::weak_ptr<TFunction> custom = engine->Functions().Shared(engine->Functions().Add("f", 1, true));

    engine->Variables().Delete(0);
    EXPECT_TRUE(a.expired());
    ASSERT_FALSE(b.expired());
    EXPECT_EQ(b.lock()->Index(), 0);
    EXPECT_EQ(&engine->Variables().Item(0), b.lock().get());

    engine->Functions().Clear();
    EXPECT_TRUE(sqrt.expired());
    EXPECT_TRUE(custom.expired());

    std::weak_ptr<TVariable> c = engine->Variables().Shared(engine->Variables().Add("c"));
    engine.reset();
    EXPECT_TRUE(b.expired());
    EXPECT_TRUE(c.expired());
}

TEST(FormionObserverTest, ResultHolderOutlivesTheEngineAndIsNotEvaluatedByReading) {
    auto engine = std::make_unique<TFormion>();
    engine->SetExpression("6*7");
    std::shared_ptr<const TResult> holder = engine->ResultHolder();
    EXPECT_TRUE(holder->IsNull());  // reading the holder never evaluates
    ASSERT_TRUE(engine->Compile());
    EXPECT_EQ(engine->Result().AsInteger(), 42);
    EXPECT_EQ(holder->AsInteger(), 42);
    engine.reset();
    EXPECT_EQ(holder->AsInteger(), 42);
    EXPECT_EQ(holder->AsString(), "42");
}

}  // namespace
