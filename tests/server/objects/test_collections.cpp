// The variable and function collections, their items and enumerators, values
// crossing in and out, bad VARIANTs, and views that outlive what they view.
#include "server_test_support.h"

#include <functional>
#include <string>
#include <vector>

#include "uFormion.h"
#include "uValueCrossing.h"

namespace quillet::server::test {
namespace {

// A failed read is reported as a test failure and gives an empty string, so a comparison by the
// caller still works.
std::wstring NameOf(IParserVariable* v) {
    TBstr name;
    EXPECT_EQ(v->get_Name(&name.b), S_OK);
    return name.Str();
}

// The start value of -1 is no possible count, so a Count that succeeds without writing its out
// value shows up in the comparison.
LONG CountOf(IParserVariables* c) {
    LONG n = -1;
    EXPECT_EQ(c->Count(&n), S_OK);
    return n;
}

LONG CountOf(IParserFunctions* c) {
    LONG n = -1;
    EXPECT_EQ(c->Count(&n), S_OK);
    return n;
}

TEST_F(ServerTest, ItemResolvesNamesAndPositions) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    AddVariable(vars.Get(), L"x");
    AddVariable(vars.Get(), L"y");
    AddVariable(vars.Get(), L"z");
    struct Row {
        TVar index;
        const wchar_t* name;  // null: nothing selected
    } rows[] = {
        {TVar::Str(L"x"), L"x"},   {TVar::Str(L"X"), L"x"},    {TVar::Str(L"q"), nullptr},
        {TVar::I4(0), L"x"},       {TVar::I4(2), L"z"},        {TVar::I4(3), nullptr},
        {TVar::I4(-1), nullptr},   {TVar::R8(1.0), L"y"},      {TVar::R8(1.4), L"y"},
        {TVar::Null(), nullptr},   {TVar::Str(L""), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name ? row.name : L"(none)");
        TComPtr<IParserVariable> item = ItemOf<IParserVariable>(vars.Get(), row.index);
        if (!row.name) {
            EXPECT_FALSE(item);
            // Without an item there is no name to compare, and ASSERT_TRUE below would end the
            // whole test.
            continue;
        }
        ASSERT_TRUE(item);
        EXPECT_EQ(NameOf(item.Get()), row.name);
    }
    // 2.6 is below Count, but converts to 3: the engine's index error.
    ItemOf<IParserVariable>(vars.Get(), TVar::R8(2.6), E_UNEXPECTED);
    // Takes the error information left by the failed call above. Its GUID names the interface
    // whose member failed, here the collection and not the item.
    TThreadError info = TakeThreadError();
    EXPECT_TRUE(IsEqualGUID(info.guid, IID_IParserVariables));
    EXPECT_EQ(info.source, L"");
    EXPECT_NE(info.description, L"");

    // Two reads of one variable: two objects over one engine variable.
    TComPtr<IParserVariable> a = ItemOf<IParserVariable>(vars.Get(), TVar::Str(L"y"));
    // The same variable by position: "y" was added second, so it is at 1. The value written
    // through a must show through b, although the two pointers differ.
    TComPtr<IParserVariable> b = ItemOf<IParserVariable>(vars.Get(), TVar::I4(1));
    EXPECT_NE(a.Get(), b.Get());
    ASSERT_EQ(a->put_AsInteger(12), S_OK);
    LONG seen = 0;
    EXPECT_EQ(b->get_AsInteger(&seen), S_OK);
    EXPECT_EQ(seen, 12);
}

TEST_F(ServerTest, AddFindsBeforeItCreates) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    // The value 4 marks this variable. Reading it back through the object that Add returns for "X"
    // proves that the existing variable was found, without regard to case, and not replaced by an
    // empty one.
    TComPtr<IParserVariable> x = AddVariable(vars.Get(), L"x");
    x->put_AsInteger(4);
    TComPtr<IParserVariable> again = AddVariable(vars.Get(), L"X");
    EXPECT_EQ(CountOf(vars.Get()), 1);
    LONG value = 0;
    EXPECT_EQ(again->get_AsInteger(&value), S_OK);
    EXPECT_EQ(value, 4);
    AddVariable(vars.Get(), L"");  // names are not validated
    AddVariable(vars.Get(), L"not a name");
    EXPECT_EQ(CountOf(vars.Get()), 3);

    TComPtr<IParserFunctions> funcs = FunctionsOf(f.Get());
    // A new object starts with its 102 built-in functions already in the collection. The counts
    // and positions further down build on this number.
    EXPECT_EQ(CountOf(funcs.Get()), 102);
    TBstr sqrt(L"SQRT");
    TComPtr<IParserFunction> builtIn;
    // The name belongs to a built-in, so Add returns that one and ignores the other arguments: the
    // argument count stays 1, not 5.
    ASSERT_EQ(funcs->Add(sqrt.b, 5, VARIANT_FALSE, builtIn.Put()), S_OK);
    LONG arguments = 0, id = 0;
    VARIANT_BOOL isBuiltIn = 0, fixed = 0;
    EXPECT_EQ(builtIn->get_Arguments(&arguments), S_OK);
    EXPECT_EQ(arguments, 1);
    EXPECT_EQ(builtIn->get_IsBuildInFunction(&isBuiltIn), S_OK);
    EXPECT_EQ(isBuiltIn, VARIANT_TRUE);
    EXPECT_EQ(builtIn->get_FunctionID(&id), S_OK);
    EXPECT_GE(id, 0);

    TBstr mine(L"Mine");
    TComPtr<IParserFunction> custom;
    // The flag is passed as a plain 1, not as VARIANT_TRUE (-1). It must read back as
    // VARIANT_TRUE, so the server stores its truth and not its bits.
    ASSERT_EQ(funcs->Add(mine.b, -3, 1, custom.Put()), S_OK);
    EXPECT_EQ(custom->get_Arguments(&arguments), S_OK);
    EXPECT_EQ(arguments, 0);  // a negative count is stored as 0
    EXPECT_EQ(custom->get_FunctionID(&id), S_OK);
    // A function declared by the client has the id -1, while the built-in above has one of 0 or
    // more.
    EXPECT_EQ(id, -1);
    EXPECT_EQ(custom->get_IsFixedArguments(&fixed), S_OK);
    EXPECT_EQ(fixed, VARIANT_TRUE);
    EXPECT_EQ(custom->put_Arguments(2), S_OK);
    EXPECT_EQ(custom->get_Arguments(&arguments), S_OK);
    EXPECT_EQ(arguments, 2);
    LONG index = 0;
    EXPECT_EQ(custom->get_Index(&index), S_OK);
    // Positions count from 0, so the built-ins fill 0 to 101 and the first added function is at
    // 102.
    EXPECT_EQ(index, 102);
    EXPECT_EQ(CountOf(funcs.Get()), 103);

    EXPECT_EQ(funcs->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(funcs.Get()), 0);
    // The out value is the number of functions added by this call, not the number present: 102
    // into the empty collection, then 0 when all are already there.
    LONG loaded = 0;
    EXPECT_EQ(funcs->LoadBuildInFunction(&loaded), S_OK);
    EXPECT_EQ(loaded, 102);
    EXPECT_EQ(funcs->LoadBuildInFunction(&loaded), S_OK);
    EXPECT_EQ(loaded, 0);
}

TEST_F(ServerTest, RemoveDeletesWhatItFindsAndNothingElse) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    for (const wchar_t* n : {L"a", L"b", L"c"}) AddVariable(vars.Get(), n);
    // Removing a name or position that does not exist succeeds and changes nothing, so the count
    // is still 3.
    EXPECT_EQ(vars->Remove(TVar::Str(L"nobody").v), S_OK);
    EXPECT_EQ(vars->Remove(TVar::I4(7).v), S_OK);
    EXPECT_EQ(CountOf(vars.Get()), 3);
    EXPECT_EQ(vars->Remove(TVar::Str(L"B").v), S_OK);
    EXPECT_EQ(CountOf(vars.Get()), 2);
    // After "b" has gone the list is a, c. Position 0 is then "a", which leaves "c" as the one
    // survivor, now at position 0.
    EXPECT_EQ(vars->Remove(TVar::I4(0).v), S_OK);
    ASSERT_EQ(CountOf(vars.Get()), 1);
    EXPECT_EQ(NameOf(ItemOf<IParserVariable>(vars.Get(), TVar::I4(0)).Get()), L"c");
    EXPECT_EQ(vars->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(vars.Get()), 0);

    TComPtr<IParserFunctions> funcs = FunctionsOf(f.Get());
    EXPECT_EQ(funcs->Remove(TVar::Str(L"sqrt").v), S_OK);  // built-ins can be removed
    EXPECT_EQ(CountOf(funcs.Get()), 101);
    // Removed as "sqrt" and looked up as "Sqrt": the lookup succeeds with a null item, so nothing
    // is left under either spelling.
    EXPECT_FALSE(ItemOf<IParserFunction>(funcs.Get(), TVar::Str(L"Sqrt")));
}

TEST_F(ServerTest, VariableValuesCrossByTheRules) {
    TComPtr<IFormion> f = NewFormion();
    // The collection object is a temporary that is released at the end of this statement; the
    // variable must go on working without it.
    TComPtr<IParserVariable> x = AddVariable(VariablesOf(f.Get()).Get(), L"x");
    VARIANT_BOOL isNull = 0;
    // A variable that was never assigned is Null, yet reads as 0.0 through AsFloat without an
    // error. The start value of 1 below shows that the getter really writes the 0.
    EXPECT_EQ(x->get_IsNull(&isNull), S_OK);
    EXPECT_EQ(isNull, VARIANT_TRUE);
    double unassigned = 1;
    EXPECT_EQ(x->get_AsFloat(&unassigned), S_OK);
    EXPECT_EQ(unassigned, 0.0);

    // The rows run in order on one variable, so a row whose set fails expects the value of the row
    // before it: after "abc" is refused, 3.5 is still there.
    struct Row {
        const char* what;
        std::function<HRESULT()> set;
        HRESULT hr;
        // The type that get_Value gives back, which may differ from the one put in: an Int64 of 5
        // returns as VT_I4, 2^40 does not fit in 32 bits and returns as VT_R8, and an I2 is
        // widened to VT_I4.
        VARTYPE vt;
        // The value after conversion to double. True is -1 whatever nonzero number was put, here
        // 7, and a Currency counts ten-thousandths, so a raw 25000 is 2.5.
        double value;
    } rows[] = {
        {"text 3.5", [&] { return x->put_Value(TVar::Str(L"3.5").v); }, S_OK, VT_R8, 3.5},
        {"text abc", [&] { return x->put_Value(TVar::Str(L"abc").v); }, E_UNEXPECTED, VT_R8, 3.5},
        // Full-width digits are no number of the code page: no look-alike 3.5.
        {"text \uFF13.\uFF15", [&] { return x->put_Value(TVar::Str(L"\uFF13.\uFF15").v); }, E_UNEXPECTED, VT_R8, 3.5},
        {"Int64 2^40", [&] { return x->put_AsInt64(1LL << 40); }, S_OK, VT_R8, 1099511627776.0},
        {"Int64 5", [&] { return x->put_AsInt64(5); }, S_OK, VT_I4, 5},
        {"Boolean", [&] { return x->put_AsBoolean(7); }, S_OK, VT_BOOL, -1},
        {"Currency", [&] { CURRENCY c; c.int64 = 25000; return x->put_AsCurrency(c); }, S_OK, VT_CY, 2.5},
        {"I2 by value", [&] { TVar v; v.v.vt = VT_I2; v.v.iVal = -3; return x->put_Value(v.v); }, S_OK, VT_I4, -3},
        {"Null", [&] { return x->put_Value(TVar::Null().v); }, S_OK, VT_NULL, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.set(), row.hr);
        TVar v;
        ASSERT_EQ(x->get_Value(&v.v), S_OK);
        EXPECT_EQ(v.v.vt, row.vt);
        TVar asDouble;
        // A Null has no conversion to a number, VariantChangeType would fail, so for that row the
        // type is the whole check.
        if (row.vt != VT_NULL) {
            ASSERT_EQ(VariantChangeType(&asDouble.v, &v.v, 0, VT_R8), S_OK);
            EXPECT_EQ(asDouble.v.dblVal, row.value);
        }
    }
    TThreadError info = TakeThreadError();  // from the failed text, cleared by no later success
    EXPECT_TRUE(IsEqualGUID(info.guid, IID_IParserVariable));
}

// VARIANTs the engine cannot take: a clear failure by the rule, never a crash.
TEST_F(ServerTest, BadVariantsFailClearlyInEveryMemberThatTakesOne) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    TComPtr<IParserFunctions> funcs = FunctionsOf(f.Get());
    TComPtr<IParserVariable> x = AddVariable(vars.Get(), L"x");

    std::vector<TVar> bad;
    {
        // Each of these owns what it holds, and push_back makes a deep copy through TVar, so the
        // locals can be cleared at the end of the block while the copies in the vector live on.
        TVar d;
        d.v.vt = VT_DISPATCH;
        // The reference of the temporary pointer passes to the VARIANT, whose destructor releases
        // it; f keeps its own. A plain f.Get() here would release one reference too many.
        d.v.pdispVal = TComPtr<IFormion>(f).Detach();
        bad.push_back(d);
        TVar u;
        u.v.vt = VT_UNKNOWN;
        u.v.punkVal = TComPtr<IFormion>(f).Detach();
        bad.push_back(u);
        TVar a;
        SAFEARRAYBOUND bound{2, 0};
        a.v.vt = VT_ARRAY | VT_VARIANT;
        a.v.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
        bad.push_back(a);
        TVar e;
        e.v.vt = VT_ERROR;
        // This error code is how Automation clients pass an optional argument that was left out.
        e.v.scode = DISP_E_PARAMNOTFOUND;
        bad.push_back(e);
    }
    // Nested reference and record: built by hand, never cleared by VariantClear.
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_I4;
    inner.lVal = 1;
    VARIANT middle;
    middle.vt = VT_BYREF | VT_VARIANT;
    middle.pvarVal = &inner;
    VARIANT nested;
    nested.vt = VT_BYREF | VT_VARIANT;
    // A chain of two references: nested leads to middle and middle to the number 1. One level is
    // legal and is followed, but a reference to a VARIANT may not lead to another such reference.
    nested.pvarVal = &middle;
    VARIANT record;
    VariantInit(&record);
    record.vt = VT_RECORD;
    record.pvRecord = nullptr;
    record.pRecInfo = nullptr;

    VARIANT unknownType;
    VariantInit(&unknownType);
    unknownType.vt = 0x7F;

    // References to nothing (a client's bug): refused before anything follows them.
    VARIANT nullReferences[4];
    // Sets the pointer of the union while the tags are still unset; the lines below then give each
    // element its type.
    for (VARIANT& v : nullReferences) v.byref = nullptr;
    nullReferences[0].vt = VT_BYREF | VT_VARIANT;
    nullReferences[1].vt = VT_BYREF | VT_I4;
    nullReferences[2].vt = VT_BYREF | VT_BSTR;
    VARIANT nullInside;
    nullInside.vt = VT_BYREF | VT_R8;
    nullInside.pdblVal = nullptr;
    nullReferences[3].vt = VT_BYREF | VT_VARIANT;
    // Here the outer reference is valid and the null pointer is one level further in, so checking
    // the outer pointer alone would not catch it.
    nullReferences[3].pvarVal = &nullInside;

    // The vector holds pointers into bad and to the locals above, so nothing may be added to bad
    // from here on: growing it would move its elements.
    std::vector<const VARIANT*> cases;
    for (const TVar& v : bad) cases.push_back(&v.v);
    cases.push_back(&nested);
    cases.push_back(&record);
    cases.push_back(&unknownType);
    for (const VARIANT& v : nullReferences) cases.push_back(&v);

    // The members under one signature, so that each bad value can be tried on each of them: lookup
    // and removal in both collections, then assignment. With 11 values and 5 members that makes 55
    // calls.
    const std::function<HRESULT(const VARIANT&)> members[] = {
        [&](const VARIANT& v) { TComPtr<IParserVariable> r; return vars->get_Item(v, r.Put()); },
        [&](const VARIANT& v) { return vars->Remove(v); },
        [&](const VARIANT& v) { TComPtr<IParserFunction> r; return funcs->get_Item(v, r.Put()); },
        [&](const VARIANT& v) { return funcs->Remove(v); },
        [&](const VARIANT& v) { return x->put_Value(v); },
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        for (size_t m = 0; m < std::size(members); ++m) {
            SCOPED_TRACE(testing::Message() << "case " << c << ", member " << m);
            // Error information stays with the thread until it is taken or replaced, so without
            // this a member that failed silently could pass on the information of an earlier call.
            ClearThreadError();
            HRESULT hr = members[m](*cases[c]);
            EXPECT_TRUE(FAILED(hr));
            TThreadError info = TakeThreadError();
            EXPECT_TRUE(info.present);
            EXPECT_NE(info.description, L"");
        }
    }
    // None of the refused calls may have had an effect: x is still the one variable, all 102
    // functions remain, and x still reads as 0 because it was never assigned.
    EXPECT_EQ(CountOf(vars.Get()), 1);
    EXPECT_EQ(CountOf(funcs.Get()), 102);
    LONG value = 0;
    EXPECT_EQ(x->get_AsInteger(&value), S_OK);
    EXPECT_EQ(value, 0);
}

// Text that the system code page cannot hold exactly fails, naming the character,
// and stores nothing: no look-alike ('p' for U+03C0) and no '?' stands in for it.
TEST_F(ServerTest, TextTheCodePageCannotHoldFailsAndStoresNothing) {
    if (GetACP() != 1252) GTEST_SKIP() << "the rows are written for code page 1252, Wine's default";
    TComPtr<IFormion> f = NewFormion();
    SetExpression(f.Get(), L"a+1");
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    TComPtr<IParserFunctions> funcs = FunctionsOf(f.Get());
    // The variables "a" and "p" exist on purpose. If a Greek letter were turned into its
    // look-alike, the lookups and removals below would find one of them and succeed instead of
    // failing.
    TComPtr<IParserVariable> a = AddVariable(vars.Get(), L"a");
    AddVariable(vars.Get(), L"p");
    TBstr mine(L"Mine");
    TComPtr<IParserFunction> declared;
    ASSERT_EQ(funcs->Add(mine.b, 1, VARIANT_TRUE, declared.Put()), S_OK);

    const struct {
        const wchar_t* text;
        // What the error description must contain: the code point of the offending character. For
        // the surrogate pair this is the one combined value, not its two halves.
        const wchar_t* character;
    } texts[] = {
        {L"\u03C0+1", L"U+03C0"},     // Greek pi: best fit made it 'p'
        {L"\u03B1", L"U+03B1"},       // Greek alpha: best fit made it 'a', the existing variable
        {L"x\u6F22y", L"U+6F22"},     // CJK
        {L"\U0001F600", L"U+1F600"},  // a surrogate pair, one character
    };
    // The TVar returned is a temporary that lives to the end of the full expression, so its string
    // is still valid during the call it is passed to.
    const auto byName = [](const wchar_t* text) { return TVar::Str(text); };
    // The ways by which client text enters the server: the expression, renaming an item, adding,
    // and selecting by name. Remove is tried on the variables.
    const std::function<HRESULT(const wchar_t*)> entries[] = {
        [&](const wchar_t* t) { TBstr b(t); return f->put_Expression(b.b); },
        [&](const wchar_t* t) { TBstr b(t); return a->put_Name(b.b); },
        [&](const wchar_t* t) { TBstr b(t); return declared->put_Name(b.b); },
        [&](const wchar_t* t) { TBstr b(t); TComPtr<IParserVariable> r; return vars->Add(b.b, r.Put()); },
        [&](const wchar_t* t) { TBstr b(t); TComPtr<IParserFunction> r; return funcs->Add(b.b, 1, 0, r.Put()); },
        [&](const wchar_t* t) { TComPtr<IParserVariable> r; return vars->get_Item(byName(t).v, r.Put()); },
        [&](const wchar_t* t) { TComPtr<IParserFunction> r; return funcs->get_Item(byName(t).v, r.Put()); },
        [&](const wchar_t* t) { return vars->Remove(byName(t).v); },
    };
    for (const auto& row : texts) {
        for (size_t entry = 0; entry < std::size(entries); ++entry) {
            SCOPED_TRACE(testing::Message() << row.character << ", entry " << entry);
            ClearThreadError();
            // The result must be the same failure at each entry. A lookup must not answer "not
            // found", which would be S_OK with a null item.
            EXPECT_EQ(entries[entry](row.text), E_UNEXPECTED);
            const TThreadError info = TakeThreadError();
            EXPECT_NE(info.description.find(row.character), std::wstring::npos)
                << std::string(info.description.begin(), info.description.end());
        }
    }
    // After all the failed calls the expression, both names and both counts must be as they were:
    // 2 variables, and the 102 built-ins plus "Mine" make 103 functions.
    TBstr text;
    EXPECT_EQ(f->get_Expression(&text.b), S_OK);
    EXPECT_EQ(text.Str(), L"a+1");
    EXPECT_EQ(NameOf(a.Get()), L"a");
    TBstr name;
    EXPECT_EQ(declared->get_Name(&name.b), S_OK);
    EXPECT_EQ(name.Str(), L"Mine");
    EXPECT_EQ(CountOf(vars.Get()), 2);
    EXPECT_EQ(CountOf(funcs.Get()), 103);

    // Text that the code page holds exactly crosses both ways: Latin-1 letters.
    EXPECT_EQ(a->put_Name(TBstr(L"\u00E9t\u00E9").b), S_OK);
    EXPECT_EQ(NameOf(a.Get()), L"\u00E9t\u00E9");
    SetExpression(f.Get(), L"\u00E9t\u00E9*2");
    TBstr latin;
    EXPECT_EQ(f->get_Expression(&latin.b), S_OK);
    EXPECT_EQ(latin.Str(), L"\u00E9t\u00E9*2");
    // Selecting by name must convert the text in the same way as storing it did, or the renamed
    // variable could not be found again.
    EXPECT_EQ(NameOf(ItemOf<IParserVariable>(vars.Get(), TVar::Str(L"\u00E9t\u00E9")).Get()), L"\u00E9t\u00E9");
}

TEST_F(ServerTest, EnumeratorsFollowTheLiveCollection) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    for (const wchar_t* n : {L"a", L"b", L"c"}) AddVariable(vars.Get(), n);
    TComPtr<IUnknown> unknown;
    ASSERT_EQ(vars->_NewEnum(unknown.Put()), S_OK);
    // _NewEnum hands out a plain IUnknown, as "For Each" in script and Basic clients expects, so
    // the enumerator interface has to be asked for.
    TComPtr<IEnumVARIANT> e = unknown.As<IEnumVARIANT>();
    ASSERT_TRUE(e);

    // Calls Next for n items, checks the count and the HRESULT, and returns the names of the items
    // delivered. S_FALSE means that fewer than n came, which includes none at all.
    auto next = [&](IEnumVARIANT* en, ULONG n, ULONG expectFetched, HRESULT expectHr) {
        std::vector<TVar> out(n);
        std::vector<VARIANT> raw(n);
        // No expected count is 99, so the check also shows that Next writes the count when it
        // delivers nothing.
        ULONG fetched = 99;
        EXPECT_EQ(en->Next(n, raw.data(), &fetched), expectHr);
        EXPECT_EQ(fetched, expectFetched);
        std::vector<std::wstring> names;
        for (ULONG i = 0; i < fetched; ++i) {
            // Ownership moves into out by a plain bitwise copy: raw is never cleared, and out[i]
            // was empty, so each item is released once, when out is destroyed.
            out[i].v = raw[i];
            EXPECT_EQ(raw[i].vt, VT_DISPATCH);
            TComPtr<IParserVariable> v = TComPtr<IDispatch>(raw[i].pdispVal).As<IParserVariable>();
            names.push_back(v ? NameOf(v.Get()) : L"?");
        }
        return names;
    };
    EXPECT_EQ(next(e.Get(), 2, 2, S_OK), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(next(e.Get(), 2, 1, S_FALSE), (std::vector<std::wstring>{L"c"}));
    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping beyond the end gives S_FALSE and leaves the position at the end, so the next call
    // delivers nothing.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    EXPECT_EQ(next(e.Get(), 1, 0, S_FALSE), std::vector<std::wstring>{});
    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping exactly the three items there are is a full success, although nothing is left after
    // it.
    EXPECT_EQ(e->Skip(3), S_OK);
    EXPECT_EQ(e->Reset(), S_OK);
    VARIANT none;
    // Asking for no items succeeds and leaves the uninitialised VARIANT alone. The count pointer
    // may be null here.
    EXPECT_EQ(e->Next(0, &none, nullptr), S_OK);

    // Clone after one Next: the clone's first Next delivers the second item.
    EXPECT_EQ(next(e.Get(), 1, 1, S_OK), std::vector<std::wstring>{L"a"});
    TComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    // The clone starts from the position e had when it was copied, and advancing the clone does
    // not move e, which still stands at 1.
    EXPECT_EQ(next(clone.Get(), 1, 1, S_OK), std::vector<std::wstring>{L"b"});

    // Changes during an enumeration show: a deletion before the position skips one,
    // an appended item is reached.
    EXPECT_EQ(vars->Remove(TVar::Str(L"a").v), S_OK);  // e stands at 1: "b" moves to 0
    // The list is now b, c, d and e stands at 1, so it delivers c and d: "b" slid below the
    // position and is missed.
    AddVariable(vars.Get(), L"d");
    EXPECT_EQ(next(e.Get(), 5, 2, S_FALSE), (std::vector<std::wstring>{L"c", L"d"}));

    // The enumerator keeps its collection object alive; the functions enumerate too.
    unknown = nullptr;
    // The other references are dropped so that e is left to hold its collection alone once vars is
    // released below.
    clone = nullptr;
    TComPtr<IUnknown> fe;
    // The functions collection is a temporary too, so after this statement its enumerator is what
    // keeps it alive.
    ASSERT_EQ(FunctionsOf(f.Get())->_NewEnum(fe.Put()), S_OK);
    vars = nullptr;
    f = nullptr;
    EXPECT_EQ(next(e.Get(), 1, 0, S_FALSE), std::vector<std::wstring>{});  // engine gone: nothing
    VARIANT one;
    ULONG fetched = 9;
    // With the engine gone this enumerator also reports the end and a count of 0, instead of an
    // error.
    EXPECT_EQ(fe.As<IEnumVARIANT>()->Next(1, &one, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

// Items whose engine member was deleted, and collections whose engine is gone,
// answer as missing instead of touching freed memory.
TEST_F(ServerTest, ViewsOutliveWhatTheyView) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    TComPtr<IParserFunctions> funcs = FunctionsOf(f.Get());
    TComPtr<IParserVariable> x = AddVariable(vars.Get(), L"x");
    TComPtr<IParserVariable> y = AddVariable(vars.Get(), L"y");
    // The result read at the very end depends on this value: 1.5 * 4 = 6.
    x->put_AsFloat(1.5);
    // Taken before RemoveAll, so that the test holds an item whose function is deleted under it.
    TComPtr<IParserFunction> sqrt = ItemOf<IParserFunction>(funcs.Get(), TVar::Str(L"Sqrt"));
    SetExpression(f.Get(), L"x*4");
    VARIANT_BOOL compiled = 0;
    ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
    TComPtr<IParserResult> result;
    // The result is fetched while x still exists; what follows removes the variable, the functions
    // and at last the server object itself.
    ASSERT_EQ(f->get_Result(result.Put()), S_OK);

    EXPECT_EQ(vars->Remove(TVar::Str(L"x").v), S_OK);
    EXPECT_EQ(funcs->RemoveAll(), S_OK);
    // y moved to position 0 and still answers.
    LONG index = 7;
    // An item finds its position anew at each call and does not remember the 1 it was added at.
    // The start value of 7 shows that the getter writes.
    EXPECT_EQ(y->get_Index(&index), S_OK);
    EXPECT_EQ(index, 0);

    // What a variable item answers once its variable is gone: an empty name, a Null value and the
    // position -1, each with S_OK. The setters also succeed but store nothing, which IsNull
    // confirms after two assignments.
    auto expectDeadVariable = [](IParserVariable* v) {
        TBstr name;
        EXPECT_EQ(v->get_Name(&name.b), S_OK);
        EXPECT_EQ(name.Str(), L"");
        TVar value;
        EXPECT_EQ(v->get_Value(&value.v), S_OK);
        EXPECT_EQ(value.v.vt, VT_NULL);
        LONG i = 7;
        EXPECT_EQ(v->get_Index(&i), S_OK);
        EXPECT_EQ(i, -1);
        TBstr other(L"other");
        EXPECT_EQ(v->put_Name(other.b), S_OK);
        EXPECT_EQ(v->put_Value(TVar::I4(3).v), S_OK);
        EXPECT_EQ(v->put_AsFloat(2), S_OK);
        VARIANT_BOOL isNull = 0;
        EXPECT_EQ(v->get_IsNull(&isNull), S_OK);
        EXPECT_EQ(isNull, VARIANT_TRUE);
    };
    expectDeadVariable(x.Get());

    TBstr name;
    EXPECT_EQ(sqrt->get_Name(&name.b), S_OK);
    EXPECT_EQ(name.Str(), L"");
    LONG value = 7;
    // A deleted function answers in the same way: no name, 0 arguments, and -1 as both its id and
    // its position.
    EXPECT_EQ(sqrt->get_Arguments(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(sqrt->get_FunctionID(&value), S_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(sqrt->get_Index(&value), S_OK);
    EXPECT_EQ(value, -1);
    // As with a deleted variable, setting a property is accepted and has no effect to look for.
    EXPECT_EQ(sqrt->put_Arguments(3), S_OK);
    // Every success writes its out value: the flags read False, not whatever the
    // caller's variable held.
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(sqrt->get_IsFixedArguments(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    EXPECT_EQ(sqrt->get_IsBuildInFunction(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);

    // The server object goes: collections, items and results stay safe.
    f = nullptr;
    // Until the line above y was a live variable at position 0; now it must answer just as the
    // removed x did.
    expectDeadVariable(y.Get());
    EXPECT_EQ(CountOf(vars.Get()), 0);
    EXPECT_FALSE(ItemOf<IParserVariable>(vars.Get(), TVar::I4(0)));
    // Add still returns S_OK, which AddVariable itself checks, but it has no engine to add to and
    // gives back a null item. Callers must therefore test the pointer and not just the HRESULT.
    EXPECT_FALSE(AddVariable(vars.Get(), L"z"));
    EXPECT_EQ(vars->Remove(TVar::I4(0).v), S_OK);
    EXPECT_EQ(vars->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(funcs.Get()), 0);
    LONG loaded = 7;
    EXPECT_EQ(funcs->LoadBuildInFunction(&loaded), S_OK);
    EXPECT_EQ(loaded, 0);
    TBstr fn(L"f");
    TComPtr<IParserFunction> none;
    EXPECT_EQ(funcs->Add(fn.b, 1, 0, none.Put()), S_OK);
    EXPECT_FALSE(none);
    // The result keeps the last value it viewed.
    double last = 0;
    // The object was never read before this point, so the 6 must come from what it holds itself:
    // the variable and the server object are both gone.
    EXPECT_EQ(result->get_AsFloat(&last), S_OK);
    EXPECT_EQ(last, 6.0);
}

TEST_F(ServerTest, ResultConversionFailuresFollowTheRule) {
    TComPtr<IFormion> f = NewFormion();
    // The product is too large for a LONG but is a valid result, so compiling and get_Result
    // succeed and the failure appears in get_AsInteger alone.
    SetExpression(f.Get(), L"MaxInt*4");
    VARIANT_BOOL compiled = 0;
    ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
    TComPtr<IParserResult> r;
    ASSERT_EQ(f->get_Result(r.Put()), S_OK);
    // Cleared so that the information checked below can come from nothing but the failed
    // conversion.
    ClearThreadError();
    LONG narrow = 7;
    EXPECT_EQ(r->get_AsInteger(&narrow), E_UNEXPECTED);
    TThreadError info = TakeThreadError();
    EXPECT_TRUE(info.present);
    EXPECT_TRUE(IsEqualGUID(info.guid, IID_IParserResult));
    EXPECT_EQ(info.source, L"");
    EXPECT_NE(info.description, L"");
    // Not recorded by the server object.
    EXPECT_EQ(ErrorOf(f.Get()).code, 0);
}

// The value crossing on its own: engine values out to VARIANTs.
TEST(ValueCrossingTest, EngineValuesBecomeAutomationValues) {
    // An integer becomes VT_I4 when it fits in a signed 32-bit number and VT_R8 when it does not:
    // -2^31 just fits, 2^31 just does not. A Smallint keeps its own type, VT_I2.
    struct Row {
        const char* what;
        Variant value;
        VARTYPE vt;
        // The value as a double, to show that the change of type lost nothing. The raw currency of
        // 15000 ten-thousandths is 1.5, and the text "12" is parsed to 12.
        double number;
    } rows[] = {
        {"byte", Variant::Byte(200), VT_I4, 200},
        {"shortint", Variant::ShortInt(-5), VT_I4, -5},
        {"word", Variant::Word(65535), VT_I4, 65535},
        {"longword small", Variant::LongWord(7), VT_I4, 7},
        {"longword 2^31", Variant::LongWord(2147483648u), VT_R8, 2147483648.0},
        {"int64 -2^31", Variant(static_cast<int64_t>(-2147483648LL)), VT_I4, -2147483648.0},
        {"int64 5e9", Variant(static_cast<int64_t>(5000000000LL)), VT_R8, 5e9},
        {"smallint", Variant::Smallint(-2), VT_I2, -2},
        {"single", Variant::Single(0.5f), VT_R4, 0.5},
        {"currency", Variant::CurrencyRaw(15000), VT_CY, 1.5},
        {"date", Variant::Date(2.0), VT_DATE, 2},
        {"boolean", Variant(true), VT_BOOL, -1},
        {"text", Variant("12"), VT_BSTR, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TVar out;
        ToVariant(row.value, out.v);
        EXPECT_EQ(out.v.vt, row.vt);
        TVar number;
        // The locale is fixed to US English, so that reading the text row does not depend on the
        // settings of the machine.
        ASSERT_EQ(VariantChangeTypeEx(&number.v, &out.v, MAKELCID(0x0409, SORT_DEFAULT), 0, VT_R8), S_OK);
        EXPECT_EQ(number.v.dblVal, row.number);
    }
    TVar array;
    // Elements follow the same rules as single values, so the Byte becomes a VT_I4, and the inner
    // array becomes a SAFEARRAY of its own inside an element.
    ToVariant(Variant(TVariantArray{Variant::Byte(1), Variant("a"), Variant(TVariantArray{Variant(2.5)})}), array.v);
    ASSERT_EQ(array.v.vt, VT_ARRAY | VT_VARIANT);
    // Neither bound can be 9 here, so a call that failed and wrote nothing would be noticed.
    LONG lower = 9, upper = 9;
    SafeArrayGetLBound(array.v.parray, 1, &lower);
    SafeArrayGetUBound(array.v.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    VARIANT* items = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array.v.parray, reinterpret_cast<void**>(&items)), S_OK);
    EXPECT_EQ(items[0].vt, VT_I4);
    EXPECT_EQ(items[1].vt, VT_BSTR);
    EXPECT_EQ(items[2].vt, VT_ARRAY | VT_VARIANT);
    // Access locks the array, and a locked array cannot be destroyed, so it has to be unlocked
    // before the destructor of TVar clears it.
    SafeArrayUnaccessData(array.v.parray);

    // And client values in, unchanged in kind, references followed.
    TVar text = TVar::Str(L"x");
    TVar byRef;
    byRef.v.vt = VT_BYREF | VT_VARIANT;
    // byRef points at the string and does not own it, so text must outlive its use.
    byRef.v.pvarVal = &text.v;
    EXPECT_EQ(FromVariant(byRef.v).VType(), varOleStr);
    // Drops the borrowed pointer, so that the destructor finds an empty value.
    byRef.v.vt = VT_EMPTY;
    LONG raw = 42;
    VARIANT longRef;
    longRef.vt = VT_BYREF | VT_I4;
    longRef.plVal = &raw;
    // The number is read through the client's pointer during the call and arrives as an ordinary
    // integer value, no longer a reference.
    Variant in = FromVariant(longRef);
    EXPECT_EQ(in.VType(), varInteger);
    EXPECT_EQ(in.IntegerValue(), 42);
}

}  // namespace
}  // namespace quillet::server::test
