// The server object: expressions through IFormion against the engine itself, the
// error record, the floating-point guard, IDispatch, the failure rule, aggregation.
#include "server_test_support.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "uBuildIns.h"
#include "uFloatGuard.h"
#include "uFormion.h"
#include "uPlatform.h"
#include "uTypeInfo.h"

namespace quillet::server::test {
namespace {

// What a client sees of one expression: Compiled, then Result and its views.
struct TOutcome {
    HRESULT compiled = E_FAIL;
    VARIANT_BOOL isCompiled = 0;
    HRESULT result = E_FAIL;
    LONG code = -7;
    LONG pos = -7;
    std::wstring message;
    VARTYPE vt = VT_ILLEGAL;
    std::wstring text;
    double asFloat = 0;
    bool controlWordsKept = true;  // the caller's x87 control word and MXCSR after every call
};

uint16_t X87Control() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
uint32_t Mxcsr() {
    uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}
void SetFloatState(uint16_t cw, uint32_t mxcsr) {
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}
// Mask bits: x87 bit 0 invalid, 2 zero-divide, 3 overflow; SSE bits 7, 9, 10. The
// status flags of MXCSR (bits 0 to 5) are left out of the comparison.
constexpr uint16_t kClientX87 = 0x027F & ~(0x1 | 0x4 | 0x8);  // 53-bit precision, three unmasked
constexpr uint32_t kClientMxcsr = 0x1F80 & ~(0x80 | 0x200 | 0x400);

// Makes no floating-point operation of its own, so it can run in a hostile state.
TOutcome RunThroughCom(std::wstring_view expression) {
    TOutcome o;
    const uint16_t cw = X87Control();
    const uint32_t mx = Mxcsr() & ~0x3Fu;
    auto check = [&] {
        if (X87Control() != cw || (Mxcsr() & ~0x3Fu) != mx) o.controlWordsKept = false;
    };
    TComPtr<IFormion> f;
    if (FAILED(CreateFormion(nullptr, IID_IFormion, reinterpret_cast<void**>(f.Put())))) return o;
    check();
    TBstr text(expression);
    f->put_Expression(text.b);
    check();
    auto readError = [&] {
        TComPtr<IParserError> e;
        f->get_Error(e.Put());
        TBstr m;
        e->get_Code(&o.code);
        e->get_Pos(&o.pos);
        e->get_Message(&m.b);
        o.message = m.Str();
    };
    o.compiled = f->get_Compiled(&o.isCompiled);
    check();
    // Result clears the record: a compilation error is read before it.
    if (FAILED(o.compiled)) readError();
    TComPtr<IParserResult> r;
    o.result = f->get_Result(r.Put());
    check();
    if (SUCCEEDED(o.compiled)) readError();
    if (r) {
        TVar value;
        r->get_Value(&value.v);
        o.vt = value.v.vt;
        check();
        TBstr s;
        r->get_AsString(&s.b);
        o.text = s.Str();
        check();
        if (r->get_AsFloat(&o.asFloat) != S_OK) o.asFloat = -12345;
        check();
    }
    return o;
}

// The same expression through the engine itself, in the engine's own state.
struct TReference {
    bool compiles = true;
    bool evaluates = true;
    int32_t code = 0;
    int32_t pos = -1;
    std::string message;
    std::string text;
};

TReference RunInEngine(const std::string& expression) {
    TFloatGuard guard;
    TReference ref;
    quillet::TFormion engine;
    engine.SetExpression(expression);
    try {
        engine.Compile();
    } catch (const EExpressionError& e) {
        ref.compiles = ref.evaluates = false;
        ref.code = e.Code();
        ref.pos = e.Pos();
        ref.message = e.Message();
        return ref;
    }
    try {
        ref.text = engine.Result().AsString();
    } catch (const EExpressionError& e) {
        ref.evaluates = false;
        ref.code = e.Code();
        ref.pos = e.Pos();
        ref.message = e.Message();
    }
    return ref;
}

std::wstring Wide(std::string_view s) {
    std::u16string w = platform::AnsiToWide(s);
    return std::wstring(w.begin(), w.end());
}

// string_view, so that a row can hold a NUL byte.
const std::string_view kExpressions[] = {
    "1+2",
    "2^10",
    "Sqrt(16)*PI",
    "Sin(1.34)+PI^3.5+6%",
    "1/3",
    "Round(2.5)+Round(3.5)",
    "7 mod 3",
    "(1 < 2) and (3 > 2)",
    "1/0",
    "Sqrt(-1)",
    "Ln(0)",
    "1e308*10",
    "10 div 0",
    "MaxInt+1",
    "ArcSin(2)",
    "(1+2",
    "1+2)",
    "1+",
    "",
    "   ",
    "Nothing(1)",
    "Sqrt(1,2)",
    "1.5e",
    "2 # 3",
    // The message echoes the NUL: the client gets all of it, not the text before it.
    std::string_view("1 \0 2", 5),
};

TEST_F(ServerTest, ExpressionsGiveTheEnginesResultsAndErrors) {
    for (std::string_view expression : kExpressions) {
        SCOPED_TRACE(expression);
        TReference ref = RunInEngine(std::string(expression));
        TOutcome got = RunThroughCom(Wide(expression));
        if (!ref.compiles) {
            EXPECT_EQ(got.compiled, E_UNEXPECTED);
            EXPECT_EQ(got.result, S_OK);  // Result never compiles: a null result
            EXPECT_EQ(got.vt, VT_EMPTY);
        } else {
            EXPECT_EQ(got.compiled, S_OK);
            EXPECT_EQ(got.isCompiled, VARIANT_TRUE);
            EXPECT_EQ(got.result, ref.evaluates ? S_OK : E_UNEXPECTED);
        }
        if (!ref.compiles || !ref.evaluates) {
            EXPECT_EQ(got.code, ref.code);
            EXPECT_EQ(got.pos, ref.pos);
            EXPECT_EQ(got.message, Wide(ref.message));
            EXPECT_NE(got.message, L"");
        } else {
            EXPECT_EQ(got.code, 0);
            EXPECT_EQ(got.pos, -1);
            EXPECT_EQ(got.text, Wide(ref.text));
        }
    }
}

// Hosts whose floating-point state differs from the engine's get the same answers,
// errors as errors, and their state back: 53-bit x87 precision with the invalid,
// zero-divide and overflow exceptions unmasked (x87 and SSE), and 53-bit precision
// with every exception masked (the x87 word alone differs).
TEST_F(ServerTest, FloatingPointGuardKeepsResultsAndTheCallersState) {
    const uint16_t savedCw = X87Control();
    const uint32_t savedMx = Mxcsr();
    struct THost {
        uint16_t x87;
        uint32_t mxcsr;
    };
    const THost hosts[] = {{kClientX87, kClientMxcsr}, {0x027F, 0x1F80}};
    for (const THost& host : hosts) {
        for (std::string_view expression : kExpressions) {
            SCOPED_TRACE(testing::Message() << expression << ", host x87 " << host.x87);
            std::wstring text = Wide(expression);
            TOutcome plain = RunThroughCom(text);
            SetFloatState(host.x87, host.mxcsr);
            TOutcome hostile = RunThroughCom(text);
            const uint16_t cwAfter = X87Control();
            const uint32_t mxAfter = Mxcsr();
            SetFloatState(savedCw, savedMx);
            EXPECT_EQ(cwAfter, host.x87);
            EXPECT_EQ(mxAfter & ~0x3Fu, host.mxcsr);
            EXPECT_TRUE(hostile.controlWordsKept);
            EXPECT_EQ(hostile.compiled, plain.compiled);
            EXPECT_EQ(hostile.result, plain.result);
            EXPECT_EQ(hostile.code, plain.code);
            EXPECT_EQ(hostile.pos, plain.pos);
            EXPECT_EQ(hostile.vt, plain.vt);
            EXPECT_EQ(hostile.text, plain.text);
            EXPECT_EQ(std::memcmp(&hostile.asFloat, &plain.asFloat, sizeof(double)), 0);
        }
    }
}

TEST_F(ServerTest, ErrorRecordFollowsCompiledAndResult) {
    TComPtr<IFormion> f = NewFormion();
    TRecordedError fresh = ErrorOf(f.Get());
    EXPECT_EQ(fresh.code, 0);
    EXPECT_EQ(fresh.pos, 0);
    EXPECT_EQ(fresh.message, L"");

    // A syntax error: setting succeeds, Result reads null, Compiled fails and records.
    SetExpression(f.Get(), L"1+(2");
    TComPtr<IParserResult> r;
    ASSERT_EQ(f->get_Result(r.Put()), S_OK);
    VARIANT_BOOL isNull = 0;
    EXPECT_EQ(r->get_IsNull(&isNull), S_OK);
    EXPECT_EQ(isNull, VARIANT_TRUE);
    VARIANT_BOOL compiled = VARIANT_TRUE;
    EXPECT_EQ(f->get_Compiled(&compiled), E_UNEXPECTED);
    EXPECT_EQ(compiled, VARIANT_FALSE);
    TThreadError info = TakeThreadError();
    EXPECT_TRUE(info.present);
    EXPECT_TRUE(IsEqualGUID(info.guid, IID_IFormion));
    EXPECT_EQ(info.source, L"Quillet.Formion");
    TRecordedError syntax = ErrorOf(f.Get());
    EXPECT_EQ(syntax.code, E_S_MISSINGRIGHT);
    EXPECT_EQ(info.description, syntax.message);
    TComPtr<IParserError> kept;
    ASSERT_EQ(f->get_Error(kept.Put()), S_OK);

    // A blank text: code 9 at position -1.
    SetExpression(f.Get(), L"  ");
    EXPECT_EQ(f->get_Compiled(&compiled), E_UNEXPECTED);
    EXPECT_EQ(ErrorOf(f.Get()).code, E_S_EXPRESSIONISNULL);
    EXPECT_EQ(ErrorOf(f.Get()).pos, -1);

    // A successful Result clears the record; the snapshot taken before keeps its values.
    SetExpression(f.Get(), L"1+2");
    EXPECT_EQ(f->get_Compiled(&compiled), S_OK);
    ASSERT_EQ(f->get_Result(r.Put()), S_OK);
    TRecordedError cleared = ErrorOf(f.Get());
    EXPECT_EQ(cleared.code, 0);
    EXPECT_EQ(cleared.pos, -1);
    EXPECT_EQ(cleared.message, L"");
    LONG code = 0;
    EXPECT_EQ(kept->get_Code(&code), S_OK);
    EXPECT_EQ(code, syntax.code);

    // An evaluation error after a successful Compiled stays through a further Compiled.
    SetExpression(f.Get(), L"1/0");
    EXPECT_EQ(f->get_Compiled(&compiled), S_OK);
    EXPECT_EQ(f->get_Result(r.Put()), E_UNEXPECTED);
    EXPECT_EQ(r.Get(), nullptr);
    EXPECT_EQ(f->get_Compiled(&compiled), S_OK);
    EXPECT_EQ(compiled, VARIANT_TRUE);
    EXPECT_EQ(ErrorOf(f.Get()).code, E_C_ZERODIVIDE);

    // Two reads of Error: two objects with equal contents.
    TComPtr<IParserError> e1, e2;
    ASSERT_EQ(f->get_Error(e1.Put()), S_OK);
    ASSERT_EQ(f->get_Error(e2.Put()), S_OK);
    EXPECT_NE(e1.Get(), e2.Get());
}

// Compiles "a*2" and sets a to 2: the variable, for the test to change.
void CompileTwiceA(IFormion* f, TComPtr<IParserVariable>& a) {
    SetExpression(f, L"a*2");
    VARIANT_BOOL compiled = 0;
    ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
    a = ItemOf<IParserVariable>(VariablesOf(f).Get(), TVar::Str(L"a"));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->put_AsFloat(2), S_OK);
}

TEST_F(ServerTest, CollectionsAreTheSameObjectAndResultsAreNewLiveViews) {
    TComPtr<IFormion> f = NewFormion();
    EXPECT_EQ(VariablesOf(f.Get()).Get(), VariablesOf(f.Get()).Get());
    EXPECT_EQ(FunctionsOf(f.Get()).Get(), FunctionsOf(f.Get()).Get());

    TComPtr<IParserVariable> a;
    ASSERT_NO_FATAL_FAILURE(CompileTwiceA(f.Get(), a));
    TComPtr<IParserResult> first, second;
    ASSERT_EQ(f->get_Result(first.Put()), S_OK);
    ASSERT_EQ(a->put_AsFloat(5), S_OK);
    ASSERT_EQ(f->get_Result(second.Put()), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    double x = 0;
    EXPECT_EQ(first->get_AsFloat(&x), S_OK);
    EXPECT_EQ(x, 10);  // the older object shows the newer value

    // The same text keeps the value; another text empties the holder.
    SetExpression(f.Get(), L"a*2");
    VARIANT_BOOL isNull = 0;
    EXPECT_EQ(first->get_IsNull(&isNull), S_OK);
    EXPECT_EQ(isNull, VARIANT_FALSE);
    SetExpression(f.Get(), L"a*3");
    EXPECT_EQ(first->get_IsNull(&isNull), S_OK);
    EXPECT_EQ(isNull, VARIANT_TRUE);
    TBstr hex;
    EXPECT_EQ(first->get_AsHexadecimal(&hex.b), S_OK);
    EXPECT_EQ(hex.Str(), L"0");
}

// A released result object may be handed out again; one a client holds never is,
// and it keeps its value after its server object is gone. Every object comes with
// exactly one reference, and none outlives what a client holds.
TEST_F(ServerTest, ResultObjectsComeBackOnlyAfterTheirLastRelease) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariable> a;
    ASSERT_NO_FATAL_FAILURE(CompileTwiceA(f.Get(), a));
    TComPtr<IParserResult> held;
    ASSERT_EQ(f->get_Result(held.Put()), S_OK);

    IParserResult* released = nullptr;
    for (double value : {3.0, 4.0, 5.0}) {
        ASSERT_EQ(a->put_AsFloat(value), S_OK);
        TComPtr<IParserResult> r;
        ASSERT_EQ(f->get_Result(r.Put()), S_OK);
        EXPECT_NE(r.Get(), held.Get());
        if (released) {
            EXPECT_EQ(r.Get(), released);  // the released one came back
        }
        EXPECT_EQ(r->AddRef(), 2u);
        EXPECT_EQ(r->Release(), 1u);
        double x = 0;
        EXPECT_EQ(r->get_AsFloat(&x), S_OK);
        EXPECT_EQ(x, value * 2);
        released = r.Get();
    }
    // Through IDispatch as well: the variant's release gives the object back.
    for (int i = 0; i < 2; ++i) {
        TDispatchCall call;
        Invoke(f.Get(), L"Result", DISPATCH_PROPERTYGET, {}, call);
        ASSERT_EQ(call.hr, S_OK);
        ASSERT_EQ(call.result.v.vt, VT_DISPATCH);
        EXPECT_NE(call.result.v.pdispVal, static_cast<IDispatch*>(held.Get()));
        EXPECT_EQ(call.result.v.pdispVal, static_cast<IDispatch*>(released));
    }

    // The server object goes with one result parked and one held: only the held one lives on.
    f = nullptr;
    a = nullptr;
    EXPECT_EQ(ModuleLockCount(), 1);
    double last = 0;
    EXPECT_EQ(held->get_AsFloat(&last), S_OK);
    EXPECT_EQ(last, 10.0);
}

TEST_F(ServerTest, EnableInt64AndLargeIntegersCrossAsSpecified) {
    TComPtr<IFormion> f = NewFormion();
    VARIANT_BOOL on = VARIANT_TRUE;
    EXPECT_EQ(f->get_EnableInt64(&on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    EXPECT_EQ(f->put_EnableInt64(2), S_OK);  // any non-zero value is true
    EXPECT_EQ(f->get_EnableInt64(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);

    TComPtr<IParserVariable> big = AddVariable(VariablesOf(f.Get()).Get(), L"big");
    SetExpression(f.Get(), L"big");
    VARIANT_BOOL compiled = 0;
    ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
    struct Row {
        LONGLONG value;
        VARTYPE vt;
    } rows[] = {{5000000000LL, VT_R8}, {-2147483648LL, VT_I4}, {1LL << 40, VT_R8}, {5, VT_I4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        ASSERT_EQ(big->put_AsInt64(row.value), S_OK);
        TComPtr<IParserResult> r;
        ASSERT_EQ(f->get_Result(r.Put()), S_OK);
        TVar v;
        ASSERT_EQ(r->get_Value(&v.v), S_OK);
        EXPECT_EQ(v.v.vt, row.vt);
        if (v.v.vt == VT_R8) {
            EXPECT_EQ(v.v.dblVal, static_cast<double>(row.value));
        }
        if (v.v.vt == VT_I4) {
            EXPECT_EQ(v.v.lVal, row.value);
        }
        hyper exact = 0;
        EXPECT_EQ(r->get_AsInt64(&exact), S_OK);
        EXPECT_EQ(exact, row.value);
        LONG narrow = 0;
        EXPECT_EQ(r->get_AsInteger(&narrow), row.vt == VT_I4 ? S_OK : E_UNEXPECTED);
    }
    // Switching EnableInt64 neither recompiles nor marks the result stale.
    TComPtr<IParserResult> before;
    ASSERT_EQ(f->get_Result(before.Put()), S_OK);
    EXPECT_EQ(f->put_EnableInt64(VARIANT_FALSE), S_OK);
    TComPtr<IParserResult> after;
    ASSERT_EQ(f->get_Result(after.Put()), S_OK);
    hyper v = 0;
    EXPECT_EQ(after->get_AsInt64(&v), S_OK);
    EXPECT_EQ(v, 5);
}

TEST_F(ServerTest, RandomizeZeroRepeatsTheSequence) {
    TComPtr<IFormion> f = NewFormion();
    SetExpression(f.Get(), L"Random(1000000)");
    VARIANT_BOOL compiled = 0;
    ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
    auto draw = [&] {
        // Obliged is off: a changed variable makes the next read evaluate again.
        std::vector<LONG> values;
        TComPtr<IParserVariable> tick = AddVariable(VariablesOf(f.Get()).Get(), L"tick");
        for (int i = 0; i < 5; ++i) {
            tick->put_AsInteger(i);
            TComPtr<IParserResult> r;
            EXPECT_EQ(f->get_Result(r.Put()), S_OK);
            LONG x = 0;
            r->get_AsInteger(&x);
            values.push_back(x);
        }
        return values;
    };
    EXPECT_EQ(f->Randomize(0), S_OK);
    EXPECT_EQ(RandomSeed(), 0u);
    std::vector<LONG> first = draw();
    EXPECT_EQ(f->Randomize(0), S_OK);
    EXPECT_EQ(draw(), first);
    EXPECT_EQ(f->Randomize(7), S_OK);
    EXPECT_NE(RandomSeed(), 7u);  // seeded from the clock, not with the argument
}

// Null out pointers: E_POINTER and nothing touched, on members of every object.
TEST_F(ServerTest, NullOutPointersFailWithEPointer) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    TComPtr<IParserFunctions> funcs = FunctionsOf(f.Get());
    TComPtr<IParserVariable> x = AddVariable(vars.Get(), L"x");
    TComPtr<IParserFunction> sqrt = ItemOf<IParserFunction>(funcs.Get(), TVar::Str(L"Sqrt"));
    SetExpression(f.Get(), L"1");
    TComPtr<IParserResult> r;
    ASSERT_EQ(f->get_Result(r.Put()), S_OK);
    TComPtr<IParserError> e;
    ASSERT_EQ(f->get_Error(e.Put()), S_OK);
    TVar index = TVar::I4(0);
    const std::function<HRESULT()> calls[] = {
        [&] { return f->get_Compiled(nullptr); },
        [&] { return f->get_Error(nullptr); },
        [&] { return f->get_Expression(nullptr); },
        [&] { return f->get_Functions(nullptr); },
        [&] { return f->get_Variables(nullptr); },
        [&] { return f->get_Result(nullptr); },
        [&] { return f->get_EnableInt64(nullptr); },
        [&] { return vars->get_Item(index.v, nullptr); },
        [&] { return vars->Add(nullptr, nullptr); },
        [&] { return vars->Count(nullptr); },
        [&] { return vars->_NewEnum(nullptr); },
        [&] { return funcs->get_Item(index.v, nullptr); },
        [&] { return funcs->Add(nullptr, 0, 0, nullptr); },
        [&] { return funcs->LoadBuildInFunction(nullptr); },
        [&] { return x->get_Name(nullptr); },
        [&] { return x->get_Value(nullptr); },
        [&] { return x->get_AsCurrency(nullptr); },
        [&] { return x->get_AsInt64(nullptr); },
        [&] { return sqrt->get_IsBuildInFunction(nullptr); },
        [&] { return r->get_Value(nullptr); },
        [&] { return r->get_AsString(nullptr); },
        [&] { return e->get_Message(nullptr); },
    };
    LONG count = 0;
    ASSERT_EQ(vars->Count(&count), S_OK);
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](), E_POINTER);
    }
    LONG after = 0;
    ASSERT_EQ(vars->Count(&after), S_OK);
    EXPECT_EQ(after, count);
}

TEST_F(ServerTest, SupportErrorInfoAndProvideClassInfo) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<ISupportErrorInfo> s = f.As<ISupportErrorInfo>();
    ASSERT_TRUE(s);
    for (const IID* iid : {&IID_IFormion, &IID_IDispatch, &IID_IConnectionPointContainer, &IID_IProvideClassInfo})
        EXPECT_EQ(s->InterfaceSupportsErrorInfo(*iid), S_OK);
    EXPECT_EQ(s->InterfaceSupportsErrorInfo(IID_IParserResult), S_FALSE);

    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    TComPtr<ISupportErrorInfo> vs = vars.As<ISupportErrorInfo>();
    ASSERT_TRUE(vs);
    EXPECT_EQ(vs->InterfaceSupportsErrorInfo(IID_IParserVariables), S_OK);
    EXPECT_EQ(vs->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(vs->InterfaceSupportsErrorInfo(IID_IFormion), S_FALSE);

    TComPtr<IProvideClassInfo> p = f.As<IProvideClassInfo>();
    ASSERT_TRUE(p);
    TComPtr<ITypeInfo> info;
    ASSERT_EQ(p->GetClassInfo(info.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, CLSID_Formion));
    info->ReleaseTypeAttr(attributes);

    // The answered interface sets.
    EXPECT_FALSE(f.As<IEnumVARIANT>());
    TComPtr<IUnknown> e;
    ASSERT_EQ(vars->_NewEnum(e.Put()), S_OK);
    EXPECT_TRUE(e.As<IEnumVARIANT>());
    EXPECT_FALSE(e.As<IDispatch>());
    EXPECT_FALSE(e.As<IParserVariables>());
}

TEST_F(ServerTest, DispatchByNameReachesTheSameMembers) {
    TComPtr<IFormion> f = NewFormion();
    IDispatch* d = f.Get();
    EXPECT_EQ(DispIdOf(d, L"Compiled"), 201);
    EXPECT_EQ(DispIdOf(d, L"compiled"), 201);  // names bind without regard to case
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    EXPECT_EQ(DispIdOf(vars.Get(), L"Item"), 0);
    EXPECT_EQ(DispIdOf(vars.Get(), L"_NewEnum"), -4);
    EXPECT_EQ(DispIdOf(FunctionsOf(f.Get()).Get(), L"Item"), 0);
    UINT count = 0;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    TComPtr<ITypeInfo> info;
    EXPECT_EQ(d->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
    EXPECT_EQ(vars->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
    ASSERT_EQ(d->GetTypeInfo(0, 0, info.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IFormion));
    info->ReleaseTypeAttr(attributes);

    {
        TDispatchCall put;
        Invoke(d, L"Expression", DISPATCH_PROPERTYPUT, {TVar::Str(L"x*2")}, put);
        EXPECT_EQ(put.hr, S_OK);
        TDispatchCall compiled;
        Invoke(d, L"Compiled", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, compiled);
        EXPECT_EQ(compiled.hr, S_OK);
        EXPECT_EQ(compiled.result.v.vt, VT_BOOL);
        EXPECT_EQ(compiled.result.v.boolVal, VARIANT_TRUE);
    }
    // A script variable arrives by reference; a put by reference is a plain put.
    {
        TDispatchCall item;
        TVar name = TVar::Str(L"X");
        TVar byRef;
        byRef.v.vt = VT_BYREF | VT_VARIANT;
        byRef.v.pvarVal = &name.v;
        Invoke(vars.Get(), L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {byRef}, item);
        byRef.v.vt = VT_EMPTY;  // not owned
        ASSERT_EQ(item.hr, S_OK);
        TComPtr<IDispatch> x = DispatchOf(item.result);
        ASSERT_TRUE(x);
        TVar three = TVar::I4(3);
        TVar threeRef;
        threeRef.v.vt = VT_BYREF | VT_VARIANT;
        threeRef.v.pvarVal = &three.v;
        TDispatchCall put;
        Invoke(x.Get(), L"Value", DISPATCH_PROPERTYPUTREF, {threeRef}, put);
        threeRef.v.vt = VT_EMPTY;
        EXPECT_EQ(put.hr, S_OK);
        TDispatchCall both;
        Invoke(x.Get(), L"AsFloat", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF, {TVar::R8(3.5)}, both);
        EXPECT_EQ(both.hr, S_OK);
    }
    // For Each: _NewEnum by its DISPID; Item as the default member; Count as a method.
    {
        TDispatchCall count;
        Invoke(vars.Get(), L"Count", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, count);
        ASSERT_EQ(count.hr, S_OK);
        EXPECT_EQ(count.result.v.vt, VT_I4);
        EXPECT_EQ(count.result.v.lVal, 1);
        TDispatchCall newEnum;
        Invoke(vars.Get(), L"_NewEnum", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, newEnum);
        ASSERT_EQ(newEnum.hr, S_OK);
        ASSERT_EQ(newEnum.result.v.vt, VT_UNKNOWN);
        TComPtr<IEnumVARIANT> e = TComPtr<IUnknown>(newEnum.result.v.punkVal).As<IEnumVARIANT>();
        ASSERT_TRUE(e);
        TVar first;
        ULONG fetched = 0;
        EXPECT_EQ(e->Next(1, &first.v, &fetched), S_OK);
        EXPECT_EQ(first.v.vt, VT_DISPATCH);
        TVar index = TVar::I4(0);
        DISPPARAMS params{&index.v, nullptr, 1, 0};
        TVar item;
        EXPECT_EQ(vars->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &item.v,
                               nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(item.v.vt, VT_DISPATCH);
    }
    {
        TDispatchCall result;
        Invoke(d, L"Result", DISPATCH_PROPERTYGET, {}, result);
        ASSERT_EQ(result.hr, S_OK);
        TDispatchCall asFloat;
        Invoke(DispatchOf(result.result).Get(), L"AsFloat", DISPATCH_PROPERTYGET, {}, asFloat);
        ASSERT_EQ(asFloat.hr, S_OK);
        EXPECT_EQ(asFloat.result.v.vt, VT_R8);
        EXPECT_EQ(asFloat.result.v.dblVal, 7.0);
    }
    // A failing member: DISP_E_EXCEPTION with the rule's description and source.
    {
        TDispatchCall put;
        Invoke(d, L"Expression", DISPATCH_PROPERTYPUT, {TVar::Str(L"1/0")}, put);
        TDispatchCall compiled;
        Invoke(d, L"Compiled", DISPATCH_PROPERTYGET, {}, compiled);
        TDispatchCall result;
        Invoke(d, L"Result", DISPATCH_PROPERTYGET, {}, result);
        EXPECT_EQ(result.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(result.exception.scode, E_UNEXPECTED);
        EXPECT_EQ(std::wstring(result.exception.bstrSource ? result.exception.bstrSource : L""), L"Quillet.Formion");
        EXPECT_EQ(std::wstring(result.exception.bstrDescription ? result.exception.bstrDescription : L""),
                  ErrorOf(f.Get()).message);
    }
}

// Without the registered type library no object can serve IDispatch: creation
// fails with the platform's own code and a message, and leaves nothing alive.
TEST_F(ServerTest, CreationFailsWithThePlatformsCodeWithoutTheTypeLibrary) {
    ASSERT_EQ(UnRegisterTypeLib(LIBID_Quillet, 1, 0, 0, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32), S_OK);
    ReleaseTypeInfo();
    TComPtr<IFormion> f;
    HRESULT hr = CreateFormion(nullptr, IID_IFormion, reinterpret_cast<void**>(f.Put()));
    TThreadError info = TakeThreadError();
    // Registered again before any check can end the test.
    TComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLibEx(g_typeLibraryPath.c_str(), REGKIND_NONE, library.Put()), S_OK);
    ASSERT_EQ(RegisterTypeLib(library.Get(), g_typeLibraryPath.data(), nullptr), S_OK);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(hr, E_UNEXPECTED);
    EXPECT_FALSE(f);
    EXPECT_TRUE(info.present);
    EXPECT_NE(info.description.find(L"type library"), std::wstring::npos) << std::string(info.description.begin(), info.description.end());
    EXPECT_EQ(ModuleLockCount(), 0);
    EXPECT_TRUE(NewFormion());
}

// An outer object that counts what reaches its IUnknown.
class TOuter final : public IUnknown {
public:
    TComPtr<IUnknown> inner;
    LONG refs = 1;
    int queries = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        ++queries;
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

TEST_F(ServerTest, AggregatesUnderAnOuterUnknown) {
    TOuter outer;
    TComPtr<IFormion> refused;
    EXPECT_EQ(CreateFormion(&outer, IID_IFormion, reinterpret_cast<void**>(refused.Put())), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(refused);
    ASSERT_EQ(CreateFormion(&outer, IID_IUnknown, reinterpret_cast<void**>(outer.inner.Put())), S_OK);
    {
        TComPtr<IFormion> f;
        ASSERT_EQ(outer.inner->QueryInterface(IID_IFormion, reinterpret_cast<void**>(f.Put())), S_OK);
        EXPECT_EQ(outer.refs, 2);  // references to the aggregate count on the outer object
        // QueryInterface through an inner interface is the outer object's.
        TComPtr<IUnknown> identity;
        ASSERT_EQ(f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.Put())), S_OK);
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
        EXPECT_GE(outer.queries, 1);
        SetExpression(f.Get(), L"6*7");
        VARIANT_BOOL compiled = 0;
        EXPECT_EQ(f->get_Compiled(&compiled), S_OK);
    }
    EXPECT_EQ(outer.refs, 1);
    outer.inner = nullptr;
}

}  // namespace
}  // namespace quillet::server::test
