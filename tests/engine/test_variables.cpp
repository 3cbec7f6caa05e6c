// Variables: adding and finding, the assignment kind table, typed views,
// resolution of shared names, copying, and the change notification.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "uFormion.h"
#include "uVariables.h"

namespace quillet {
namespace {

using test::Describe;
using test::Outcome;

// An engine whose OnVariableChanged handler counts its calls.
class VariablesTest : public test::PinnedLocaleTest {
protected:
    // The handler goes in after the base SetUp and captures this, so each test starts with a count
    // of zero and an engine that reports back to the fixture. A test that sets its own handler
    // replaces this one, and notifications_ then stops moving.
    void SetUp() override {
        test::PinnedLocaleTest::SetUp();
        engine_.SetOnVariableChanged([this](TFormion& sender) {
            EXPECT_EQ(&sender, &engine_);
            ++notifications_;
        });
    }
    TVariables& Vars() { return engine_.Variables(); }

    TFormion engine_;
    int notifications_ = 0;
};

TEST_F(VariablesTest, AddCreatesAnUnassignedNullAndNotifies) {
    TVariable& a = Vars().Add("Alpha");
    EXPECT_EQ(a.Name(), "Alpha");
    EXPECT_EQ(a.Index(), 0);
    EXPECT_EQ(Describe(a.Value()), "Null");
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(Vars().ValuesChanged());
    // The single notification comes from the Null that Add assigns to the new variable. Creating a
    // variable is therefore visible to the handler as one assignment, and it also sets
    // ValuesChanged.
    EXPECT_EQ(notifications_, 1);

    // Add does not look for an existing name.
    TVariable& b = Vars().Add("beta");
    // The references a and b are still compared after further Adds, so growing the list must not
    // move variables that already exist. The duplicate gets its own position, 2, although its name
    // matches the variable at 1.
    TVariable& b2 = Vars().Add("BETA");
    EXPECT_EQ(Vars().Count(), 3);
    EXPECT_EQ(b2.Index(), 2);
    // Find ignores case and returns the first match itself.
    EXPECT_EQ(Vars().Find("ALPHA"), &a);
    EXPECT_EQ(Vars().Find("Beta"), &b);
    EXPECT_EQ(Vars().Find("gamma"), nullptr);
    EXPECT_EQ(Vars().Find(""), nullptr);
}

TEST_F(VariablesTest, IndexOutOfBoundsFailsWithTheListError) {
    Vars().Add("a");
    // With one variable, 0 is the only valid index. The cases are the first position past the end,
    // one below the start and one well beyond, and the message must carry the index that was asked
    // for.
    for (int32_t index : {1, -1, 5}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Outcome([&] { return Vars().Variable(index).Value(); }),
                  "!List:List index out of bounds (" + std::to_string(index) + ")");
    }
}

TEST_F(VariablesTest, AssignmentStoresByKind) {
    struct TRow {
        Variant incoming;
        std::string stored;
        bool isNull;
    };
    // The pointer must be non-null: a reference to a real object counts as assigned, while the row
    // with nullptr counts as unassigned.
    auto object = std::make_shared<int>(1);
    // The kind of the incoming value picks the stored kind, not its size. Smallint, ShortInt, Byte
    // and Word all widen to Integer, but LongWord goes to Double even for 7, because its range
    // reaches past 2147483647, as 4000000000 does. Text is parsed into a Double at assignment. Raw
    // currency counts ten-thousandths, so 12345 is 1.2345.
    const std::vector<TRow> rows = {
        {Variant::Smallint(7), "Integer:7", false},
        {Variant(int32_t(-5)), "Integer:-5", false},
        {Variant::ShortInt(-3), "Integer:-3", false},
        {Variant::Byte(200), "Integer:200", false},
        {Variant::Word(65535), "Integer:65535", false},
        {Variant::Single(1.5f), "Double:1.5", false},
        {Variant(2.25), "Double:2.25", false},
        {Variant::LongWord(7), "Double:7", false},
        {Variant::LongWord(4000000000u), "Double:4000000000", false},
        {Variant::CurrencyRaw(12345), "Currency:1.2345", false},
        {Variant(std::string("2.5")), "Double:2.5", false},
        {Variant(std::string(" -3 ")), "Double:-3", false},
        {Variant(std::u16string(u"1e3")), "Double:1000", false},
        {Variant(true), "Boolean:True", false},
        {Variant(false), "Boolean:False", false},
        {Variant(int64_t(1) << 40), "Int64:1099511627776", false},
        {Variant::Date(36526.5), "Date:36526.5", false},
        {Variant::Error(3), "Error", false},
        {Variant::Object(varDispatch, object), "Dispatch", false},
        {Variant::Decimal(TDecimal{}), "Decimal", false},
        {Variant(TVariantArray{Variant(int32_t(1))}), "Array", false},
        // Unassigned values: Empty, Null, a reference to nothing.
        {Variant(), "Empty", true},
        {Variant::Null(), "Null", true},
        {Variant::Object(varUnknown, nullptr), "Unknown", true},
    };
    // Each row gets a new variable named v, and the Clear at the end of the loop is needed:
    // without it the next Add would create a duplicate name that shares the first one's value.
    for (const auto& row : rows) {
        SCOPED_TRACE("assign " + Describe(row.incoming));
        TVariable& v = Vars().Add("v");
        // A new variable is already null, so without this step the rows that expect isNull true
        // would pass even if the assignment did nothing.
        v.SetValue(Variant(int32_t(99)));  // start from an assigned value
        // Add and the assignment of 99 have both set the flag and raised the count. Clearing the
        // flag and remembering the count isolates the effect of the one assignment under test.
        Vars().SetValuesChanged(false);
        const int before = notifications_;
        v.SetValue(row.incoming);
        EXPECT_EQ(Describe(v.Value()), row.stored) << Describe(row.incoming);
        EXPECT_EQ(v.IsNull(), row.isNull) << Describe(row.incoming);
        EXPECT_TRUE(Vars().ValuesChanged());
        EXPECT_EQ(notifications_, before + 1);
        Vars().Clear();
    }
}

TEST_F(VariablesTest, TextThatIsNoNumberChangesNothing) {
    TVariable& v = Vars().Add("v");
    v.SetValue(Variant(int32_t(4)));
    Vars().SetValuesChanged(false);
    const int before = notifications_;
    // Each text fails for its own reason: no digits, a comma where the fixture's locale reads a
    // point, no characters at all, and a hexadecimal form. Empty text is an error here and not
    // another way to unassign.
    for (const char* text : {"abc", "1,5", "", "0x10"}) {
        SCOPED_TRACE(text);
        // The conversion has to finish before anything is stored. That is why the old Integer 4,
        // the changed flag and the notification count all survive the exception.
        EXPECT_EQ(Outcome([&] { v.SetValue(Variant(std::string(text))); return v.Value(); }),
                  "!Variant:Could not convert variant of type (String) into type (Double)");
        EXPECT_EQ(Describe(v.Value()), "Integer:4");
        EXPECT_FALSE(v.IsNull());
    }
    EXPECT_FALSE(Vars().ValuesChanged());
    EXPECT_EQ(notifications_, before);

    // An unassigned variable stays unassigned.
    TVariable& w = Vars().Add("w");
    // Wide text takes the same path as narrow text, but the message names its source type as
    // OleStr instead of String.
    EXPECT_EQ(Outcome([&] { w.SetValue(Variant(std::u16string(u"x"))); return w.Value(); }),
              "!Variant:Could not convert variant of type (OleStr) into type (Double)");
    EXPECT_TRUE(w.IsNull());
    EXPECT_EQ(Describe(w.Value()), "Null");
}

TEST(VariablesLocaleTest, TextIsReadWithTheLocaleSeparator) {
    // The pin must be in force before SetValue, since text is converted when it is assigned and
    // not when it is read. Under the comma, 2,5 becomes the Double 2.5 and the text 2.5 is
    // refused.
    test::TLocalePin comma(',');
    TVariables vars;
    TVariable& v = vars.Add("v");
    v.SetValue(Variant(std::string("2,5")));
    EXPECT_EQ(Describe(v.Value()), "Double:2.5");
    EXPECT_THROW(v.SetValue(Variant(std::string("2.5"))), EVariantError);
}

TEST_F(VariablesTest, TypedViews) {
    TVariable& v = Vars().Add("v");
    // Unassigned: neutral values without converting.
    for (const Variant& unassigned : {Variant(), Variant::Null()}) {
        // Both unassigned forms are tried because they are different values that must give the
        // same neutral views. A plain conversion would not do: converting Null to Integer raises
        // an error.
        v.SetValue(unassigned);
        SCOPED_TRACE(Describe(unassigned));
        EXPECT_EQ(v.AsInteger(), 0);
        EXPECT_EQ(v.AsInt64(), 0);
        EXPECT_EQ(v.AsFloat(), 0.0);
        EXPECT_EQ(v.AsCurrency(), 0);
        EXPECT_FALSE(v.AsBoolean());
    }
    // One Double seen through every view: the integer views give 2, the currency view gives the
    // raw count 2.5 * 10000 = 25000, and a nonzero number reads as true.
    v.SetValue(Variant(2.5));
    EXPECT_EQ(v.AsInteger(), 2);
    EXPECT_EQ(v.AsInt64(), 2);
    EXPECT_EQ(v.AsFloat(), 2.5);
    EXPECT_EQ(v.AsCurrency(), 25000);
    EXPECT_TRUE(v.AsBoolean());
    // 3000000000 is above the Integer maximum of 2147483647 but well inside Int64, so only the
    // narrower view overflows.
    v.SetValue(Variant(3e9));
    EXPECT_EQ(Outcome([&] { return Variant(v.AsInteger()); }),
              "!Variant:Overflow while converting variant of type (Double) into type (Integer)");
    EXPECT_EQ(v.AsInt64(), 3000000000);
    // An Error value counts as assigned, so the neutral zero does not apply and the view has to
    // attempt the conversion.
    v.SetValue(Variant::Error(1));
    EXPECT_EQ(Outcome([&] { return Variant(v.AsFloat()); }),
              "!Variant:Could not convert variant of type (Error) into type (Double)");

    // Typed writes make a value of their kind and assign it.
    const int before = notifications_;
    v.SetAsInteger(7);
    EXPECT_EQ(Describe(v.Value()), "Integer:7");
    // The kind follows the setter: 7 would fit an Integer but is kept as Int64.
    v.SetAsInt64(7);
    EXPECT_EQ(Describe(v.Value()), "Int64:7");
    v.SetAsFloat(0.5);
    EXPECT_EQ(Describe(v.Value()), "Double:0.5");
    // The argument is the raw scaled count, so 15000 stands for 1.5.
    v.SetAsCurrency(15000);
    EXPECT_EQ(Describe(v.Value()), "Currency:1.5");
    v.SetAsBoolean(true);
    EXPECT_EQ(Describe(v.Value()), "Boolean:True");
    EXPECT_EQ(notifications_, before + 5);
}

// ---------------------------------------------------------------------------
// Resolution: variables of one name share the first one's value.
// ---------------------------------------------------------------------------

TEST_F(VariablesTest, ARenameTakesEffectAtTheNextMembershipChange) {
    TVariable& a = Vars().Add("A");
    TVariable& b = Vars().Add("B");
    a.SetValue(Variant(int32_t(1)));
    b.SetValue(Variant(int32_t(2)));

    b.SetName("a");
    // Not yet shared: B keeps its own value, reads and writes its own.
    EXPECT_EQ(Describe(b.Value()), "Integer:2");
    // Variable(i) returns the variable that position i resolves to, while Item(i) returns the one
    // stored there. The two differ only once names are shared, so comparing addresses shows
    // whether sharing has taken effect.
    EXPECT_EQ(&Vars().Variable(1), &b);
    b.SetValue(Variant(int32_t(3)));
    EXPECT_EQ(Describe(a.Value()), "Integer:1");
    EXPECT_EQ(Describe(b.Value()), "Integer:3");

    Vars().Add("C");  // a membership change
    EXPECT_EQ(&Vars().Variable(1), &a);
    EXPECT_EQ(Describe(b.Value()), "Integer:1");
    // After the Add, a write through b lands in a, just as a read through b comes from it.
    b.SetValue(Variant(int32_t(5)));
    EXPECT_EQ(Describe(a.Value()), "Integer:5");

    // IsNull is the variable's own state; the shared value is A's.
    a.SetValue(Variant::Null());
    EXPECT_TRUE(a.IsNull());
    EXPECT_FALSE(b.IsNull());
    EXPECT_EQ(Describe(b.Value()), "Null");
    // B's own state is assigned, so its views convert the shared Null and fail.
    EXPECT_EQ(Outcome([&] { return Variant(b.AsInteger()); }),
              "!Variant:Could not convert variant of type (Null) into type (Integer)");
}

// The typed assignments store a value of the variable's own kind in place:
// they must still follow the resolution and notify, whatever came first.
TEST_F(VariablesTest, TypedAssignmentsFollowTheResolutionAndNotify) {
    const struct {
        const char* kind;
        std::function<void(TVariable&, int)> assign;
    } forms[] = {
        {"Double", [](TVariable& v, int x) { v.SetAsFloat(x); }},
        {"Integer", [](TVariable& v, int x) { v.SetAsInteger(x); }},
    };
    // Each form runs on its own engine, so names, sharing and handlers from the first pass cannot
    // affect the second, and the fixture's counter is not involved.
    for (const auto& form : forms) {
        SCOPED_TRACE(form.kind);
        TFormion engine;
        TVariables& vars = engine.Variables();
        TVariable& a = vars.Add("A");
        TVariable& b = vars.Add("B");
        // These first assignments give each variable the kind under test, so that the later ones
        // meet a stored value of the same kind.
        form.assign(a, 1);
        form.assign(b, 2);
        b.SetName("a");
        form.assign(b, 3);  // not yet shared
        EXPECT_EQ(Describe(a.Value()), std::string(form.kind) + ":1");
        vars.Add("C");
        form.assign(b, 4);  // shared since the membership change
        EXPECT_EQ(Describe(a.Value()), std::string(form.kind) + ":4");

        // The first assignment goes to a directly and the second reaches a through b. Each must
        // notify once, which makes 2.
        int notified = 0;
        engine.SetOnVariableChanged([&](TFormion&) { ++notified; });
        form.assign(a, 5);
        form.assign(b, 6);
        EXPECT_EQ(notified, 2);
        // Removing the handler must stop the calls without stopping the store: the count stays at
        // 2 while the value becomes 7, which b also reads.
        engine.SetOnVariableChanged(nullptr);
        form.assign(a, 7);
        EXPECT_EQ(notified, 2);
        EXPECT_EQ(Describe(b.Value()), std::string(form.kind) + ":7");

        // The reference a must not be used after this line. B moves down to position 0 and
        // resolves to itself, so the next assignment has to land in B's own storage.
        vars.Delete(0);  // B is first of its name now, and holds A's last value no more
        EXPECT_EQ(&vars.Variable(0), &b);
        form.assign(b, 8);
        EXPECT_EQ(Describe(vars.Item(0).Value()), std::string(form.kind) + ":8");
    }
}

TEST_F(VariablesTest, DeletingTheSharedVariableUnsharesAtOnce) {
    TVariable& a = Vars().Add("x");
    a.SetValue(Variant(int32_t(1)));
    TVariable& b = Vars().Add("y");
    b.SetValue(Variant(int32_t(2)));
    b.SetName("X");
    // The rename alone does not share anything; this Add makes the second variable resolve to the
    // first, so it reads 1 instead of its own 2.
    Vars().Add("z");
    EXPECT_EQ(Describe(Vars().Item(1).Value()), "Integer:1");
    Vars().Delete(0);  // a membership change: the survivor is first of its name
    ASSERT_EQ(Vars().Count(), 2);
    EXPECT_EQ(Vars().Item(0).Name(), "X");
    EXPECT_EQ(Vars().Item(0).Index(), 0);
    EXPECT_EQ(Vars().Item(1).Index(), 1);
    // Sharing only hid the survivor's own value and never overwrote it, so 2 shows again once the
    // first variable is gone.
    EXPECT_EQ(Describe(Vars().Item(0).Value()), "Integer:2");
    EXPECT_EQ(&Vars().Variable(0), &Vars().Item(0));
}

TEST_F(VariablesTest, AddingADuplicateNameAssignsNullToTheFirst) {
    TVariable& a = Vars().Add("v");
    a.SetValue(Variant(int32_t(8)));
    TVariable& dup = Vars().Add("V");  // its Null goes to its resolution, the first
    // The 8 is lost: adding a name that exists already resets the value that all variables of that
    // name read.
    EXPECT_EQ(Describe(a.Value()), "Null");
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(dup.IsNull());
    EXPECT_EQ(&Vars().Variable(1), &a);
}

TEST_F(VariablesTest, EmptyNamesNeverShare) {
    TVariable& a = Vars().Add("");
    TVariable& b = Vars().Add("");
    a.SetValue(Variant(int32_t(1)));
    b.SetValue(Variant(int32_t(2)));
    // This membership change resolves the names again. If two empty names counted as equal, b
    // would now read a's 1.
    Vars().Add("c");
    EXPECT_EQ(Describe(a.Value()), "Integer:1");
    EXPECT_EQ(Describe(b.Value()), "Integer:2");
    EXPECT_EQ(&Vars().Variable(1), &b);
}

TEST_F(VariablesTest, RenameIsSeenByFind) {
    TVariable& a = Vars().Add("first");
    TVariable& b = Vars().Add("second");
    EXPECT_EQ(Vars().Find("SECOND"), &b);
    // Find follows a rename at once, unlike value sharing, which waits for the next membership
    // change. The lookup just before makes sure an earlier successful search leaves no stale
    // answer behind.
    b.SetName("third");
    EXPECT_EQ(Vars().Find("second"), nullptr);
    EXPECT_EQ(Vars().Find("Third"), &b);
    // Both variables are now called third, and the one at the lower position wins. Once it is
    // deleted, the same search returns the other, now at position 0.
    a.SetName("third");
    EXPECT_EQ(Vars().Find("third"), &a);
    Vars().Delete(0);
    EXPECT_EQ(Vars().Find("third"), &Vars().Item(0));
    Vars().Clear();
    EXPECT_EQ(Vars().Count(), 0);
    EXPECT_EQ(Vars().Find("third"), nullptr);
}

TEST_F(VariablesTest, DeleteMovesLaterVariablesDown) {
    for (const char* name : {"a", "b", "c"}) Vars().Add(name);
    Vars().Delete(0);
    ASSERT_EQ(Vars().Count(), 2);
    EXPECT_EQ(Vars().Item(0).Name(), "b");
    EXPECT_EQ(Vars().Item(0).Index(), 0);
    EXPECT_EQ(Vars().Item(1).Name(), "c");
    EXPECT_EQ(Vars().Item(1).Index(), 1);
    // The search must return the variable at its new position, so a remembered index from before
    // the deletion would be wrong.
    EXPECT_EQ(Vars().Find("C"), &Vars().Item(1));
}

// ---------------------------------------------------------------------------
// Copy.
// ---------------------------------------------------------------------------

TEST_F(VariablesTest, CopyFromCopiesOwnValuesAndMakesUnassignedOnesEmpty) {
    TVariables source;  // no owner: nobody is notified
    source.Add("A").SetValue(Variant::Smallint(5));
    source.Add("B");                       // unassigned (Null)
    source.Add("C").SetValue(Variant());   // unassigned (Empty)
    source.Add("D").SetValue(Variant(std::string("1.5")));
    source.Add("E").SetValue(Variant(int32_t(7)));
    source.Item(4).SetName("a");  // E now bears A's name; its own value is 7

    // This variable shows that CopyFrom replaces the list instead of appending to it: the count
    // afterwards is 5, and old can no longer be found.
    Vars().Add("old");
    Vars().SetValuesChanged(false);
    // Add has just notified, so the count restarts here. The copies of A, D and E are assigned and
    // account for the 3 expected below; B and C are not and add nothing.
    notifications_ = 0;
    Vars().CopyFrom(source);

    ASSERT_EQ(Vars().Count(), 5);
    const char* names[] = {"A", "B", "C", "D", "a"};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Vars().Item(i).Name(), names[i]) << i;
    EXPECT_EQ(Describe(Vars().Item(0).Value()), "Integer:5");
    EXPECT_EQ(Describe(Vars().Item(1).Value()), "Empty");  // not Null
    EXPECT_TRUE(Vars().Item(1).IsNull());
    EXPECT_EQ(Describe(Vars().Item(2).Value()), "Empty");
    EXPECT_EQ(Describe(Vars().Item(3).Value()), "Double:1.5");
    // The copy of E holds its own 7 and is assigned, but after the copy it
    // resolves to the first variable of its name.
    EXPECT_FALSE(Vars().Item(4).IsNull());
    // The result also shows that the 7 copied for the last variable did not overwrite the first
    // one's 5, so names must not be resolved until the copying is done.
    EXPECT_EQ(Describe(Vars().Item(4).Value()), "Integer:5");
    // One notification for each assigned copy, none for the unassigned.
    EXPECT_EQ(notifications_, 3);
    EXPECT_TRUE(Vars().ValuesChanged());
    EXPECT_EQ(Vars().Find("old"), nullptr);
}

TEST_F(VariablesTest, CopyOfOnlyUnassignedVariablesChangesNoValue) {
    TVariables source;
    source.Add("x");
    source.Add("y");
    Vars().SetValuesChanged(false);
    notifications_ = 0;
    // Unlike Add, which assigns a Null and notifies, copying unassigned variables only changes the
    // membership. The count becomes 2 while the flag and the notifications stay untouched.
    engine_.SetVariables(source);
    EXPECT_EQ(Vars().Count(), 2);
    EXPECT_FALSE(Vars().ValuesChanged());
    EXPECT_EQ(notifications_, 0);
}

// ---------------------------------------------------------------------------
// The change notification, through the engine.
// ---------------------------------------------------------------------------

TEST_F(VariablesTest, CompilingCreatesOneVariablePerNameAndNotifiesOnce) {
    // The two spellings differ only in case, so they yield one variable, which keeps the spelling
    // met first. The one notification matches the creation of a single variable.
    engine_.SetExpression("A + a");
    ASSERT_TRUE(engine_.Compile());
    ASSERT_EQ(Vars().Count(), 1);
    EXPECT_EQ(Vars().Item(0).Name(), "A");
    EXPECT_EQ(Describe(Vars().Item(0).Value()), "Null");
    EXPECT_TRUE(Vars().Item(0).IsNull());
    EXPECT_EQ(notifications_, 1);
}

TEST_F(VariablesTest, EveryAssignmentNotifiesEvenOfTheSameValue) {
    TVariable& v = Vars().Add("v");
    notifications_ = 0;
    v.SetValue(Variant(int32_t(1)));
    v.SetValue(Variant(int32_t(1)));
    v.SetValue(Variant::Null());
    EXPECT_EQ(notifications_, 3);
}

TEST_F(VariablesTest, AHandlerFailureComesOutOfTheAssignmentAfterTheValueIsStored) {
    TVariable& v = Vars().Add("v");
    // This replaces the counting handler. SetValue stores the value and sets the changed flag
    // before it calls the handler, so the exception passes through to the caller but undoes
    // neither.
    engine_.SetOnVariableChanged([](TFormion&) { throw std::runtime_error("handler failed"); });
    Vars().SetValuesChanged(false);
    try {
        v.SetValue(Variant(2.0));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_EQ(Describe(v.Value()), "Double:2");
    EXPECT_TRUE(Vars().ValuesChanged());
}

TEST_F(VariablesTest, EvaluationReadsTheResolvedValue) {
    TVariable& x = Vars().Add("x");
    TVariable& y = Vars().Add("y");
    x.SetValue(Variant(int32_t(10)));
    y.SetValue(Variant(int32_t(1)));
    engine_.SetExpression("y * 2");
    ASSERT_TRUE(engine_.Compile());
    EXPECT_EQ(Describe(engine_.Result().Value()), "Integer:2");
    // The expression is not compiled again after this. The program must look up what y resolves to
    // at each evaluation, so the 21 stored in x gives 21 * 2 = 42.
    y.SetName("X");
    Vars().Add("z");  // y now shares x's value
    y.SetValue(Variant(int32_t(21)));
    EXPECT_EQ(Describe(x.Value()), "Integer:21");
    EXPECT_EQ(Describe(engine_.Result().Value()), "Integer:42");
}

TEST_F(VariablesTest, EvaluationOfDoublesReadsTheResolvedValueToo) {
    TVariable& x = Vars().Add("x");
    TVariable& y = Vars().Add("y");
    x.SetValue(Variant(10.5));
    y.SetValue(Variant(1.5));
    engine_.SetExpression("y * 2");
    ASSERT_TRUE(engine_.Compile());
    EXPECT_EQ(Describe(engine_.Result().Value()), "Double:3");
    y.SetName("X");
    Vars().Add("z");
    // The value is written once through x and once through y, and the program, still the one
    // compiled from y * 2, must see both: 5 * 2 = 10, then 21 * 2 = 42.
    x.SetValue(Variant(5.0));  // y now reads x's value
    EXPECT_EQ(Describe(engine_.Result().Value()), "Double:10");
    y.SetValue(Variant(21.0));
    EXPECT_EQ(Describe(x.Value()), "Double:21");
    EXPECT_EQ(Describe(engine_.Result().Value()), "Double:42");
}

TEST_F(VariablesTest, AProgramReadsVariablesByPosition) {
    engine_.SetExpression("a + b");
    ASSERT_TRUE(engine_.Compile());
    Vars().Item(0).SetValue(Variant(1.0));
    Vars().Item(1).SetValue(Variant(2.0));
    EXPECT_EQ(Describe(engine_.Result().Value()), "Double:3");
    // After a deletion the second reference points past the end.
    Vars().Delete(0);
    // The former b now sits at position 0 and receives 4, but the compiled program still asks for
    // positions 0 and 1. Deleting variables does not adjust a program, so reading position 1
    // fails.
    Vars().Item(0).SetValue(Variant(4.0));
    try {
        engine_.Result();
        FAIL() << "no error";
    } catch (const EExpressionError& e) {
        // The list error reaches the caller as an EExpressionError that keeps the original
        // message, with the system error code and a position of -1.
        EXPECT_EQ(e.Code(), E_R_SYSTEMERROR);
        EXPECT_EQ(e.Pos(), -1);
        EXPECT_STREQ(e.what(), "List index out of bounds (1)");
    }
}

}  // namespace
}  // namespace quillet
