// A compiled client of the registered Quillet.dll: creates Formion by class id through the
// component services, early-bound through the vtables and late-bound through IDispatch,
// with an event sink; and the class factory and unload answers of the DLL's exports.
#include "client_support.h"

#include <gtest/gtest.h>

#include <cmath>

using quillet::client::Invoke;
using quillet::client::TakeBstr;
using quillet::client::TEventSink;
using quillet::client::TVariant;
using quillet::server::TComPtr;

namespace {

using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using TCanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// A class id the DLL does not serve: ClassFactoryAnswers passes it to DllGetClassObject and
// expects CLASS_E_CLASSNOTAVAILABLE.
const CLSID kUnknownClass = {0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34}};

// Fixture that runs a test body inside a single-threaded apartment. Locals of the body are
// destroyed before TearDown, so the smart pointers there are gone before CoUninitialize. The
// helpers that return a value check with EXPECT, because the ASSERT macros contain a bare return
// and compile only in void functions; a failed check in a helper therefore does not stop the
// caller.
class Client : public ::testing::Test {
protected:
    // S_FALSE (the thread was already initialized) also counts as success and needs its own
    // CoUninitialize. A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown() override { CoUninitialize(); }

    // On failure the pointer comes back null with only a non-fatal failure recorded, so a test
    // that uses the object must first check it with ASSERT_TRUE.
    static TComPtr<IFormion> Create() {
        TComPtr<IFormion> formion;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_IFormion,
                                         reinterpret_cast<void**>(formion.Put())));
        return formion;
    }

    // Expects S_OK for malformed text too: "1 + * 2" is accepted here, and the syntax error shows
    // up only when Compiled is read. The string stays the caller's under the COM rules for in
    // parameters, so it is freed right after the call.
    static void SetExpression(IFormion* formion, const wchar_t* text) {
        BSTR expression = SysAllocString(text);
        EXPECT_EQ(S_OK, formion->put_Expression(expression));
        SysFreeString(expression);
    }

    // The index is either text, matched as a name without regard to case, or a number, taken as a
    // position from 0. For "a+b*2-c/3", Long(1) is b and Long(2) is c.
    static TComPtr<IParserVariable> Variable(IFormion* formion, const TVariant& index) {
        TComPtr<IParserVariables> variables;
        EXPECT_EQ(S_OK, formion->get_Variables(variables.Put()));
        TComPtr<IParserVariable> variable;
        EXPECT_EQ(S_OK, variables->get_Item(*index, variable.Put()));
        return variable;
    }

    static double ResultAsFloat(IFormion* formion) {
        TComPtr<IParserResult> result;
        EXPECT_EQ(S_OK, formion->get_Result(result.Put()));
        // NaN equals nothing, itself included, so a missing result or a failed read also fails the
        // caller's EXPECT_DOUBLE_EQ instead of passing as some number.
        double value = std::nan("");
        if (result) {
            EXPECT_EQ(S_OK, result->get_AsFloat(&value));
        }
        return value;
    }

    struct TErrorRecord {
        LONG Code;
        LONG Pos;
        std::wstring Message;
    };
    static TErrorRecord LastError(IFormion* formion) {
        TComPtr<IParserError> error;
        EXPECT_EQ(S_OK, formion->get_Error(error.Put()));
        // Start values no test expects. 0 and -1 would not do, since both are real positions: a
        // fresh object reports 0, a cleared record -1.
        TErrorRecord record{-99, -99, L"?"};
        if (!error) return record;
        error->get_Code(&record.Code);
        error->get_Pos(&record.Pos);
        BSTR message = nullptr;
        error->get_Message(&message);
        record.Message = TakeBstr(message);
        return record;
    }

    // The loaded server module: the exports of the very DLL the component services loaded.
    static HMODULE ServerModule() {
        // GetModuleHandleW finds only a module that is already loaded and adds no reference to it.
        // A test must therefore have created an object before it asks for an export, and the
        // handle must not be freed.
        HMODULE module = GetModuleHandleW(L"Quillet.dll");
        EXPECT_NE(nullptr, module);
        return module;
    }
    static TCanUnloadNow CanUnloadNow() {
        // The detour through void (*)() keeps GCC from warning about a cast between incompatible
        // function types. A missing export stays null through both casts, so the caller can test
        // for it.
        return reinterpret_cast<TCanUnloadNow>(
            reinterpret_cast<void (*)()>(GetProcAddress(ServerModule(), "DllCanUnloadNow")));
    }
    static TGetClassObject GetClassObject() {
        return reinterpret_cast<TGetClassObject>(
            reinterpret_cast<void (*)()>(GetProcAddress(ServerModule(), "DllGetClassObject")));
    }
};

// Sets the three variables through three different setters (float, integer, variant) and checks
// that they all reach the same evaluation.
TEST_F(Client, EarlyBoundVariablesByNameAndIndex) {
    TComPtr<IFormion> formion = Create();
    ASSERT_TRUE(formion);
    SetExpression(formion.Get(), L"a+b*2-c/3");
    VARIANT_BOOL compiled = VARIANT_FALSE;
    ASSERT_EQ(S_OK, formion->get_Compiled(&compiled));
    EXPECT_EQ(VARIANT_TRUE, compiled);
    TComPtr<IParserVariables> variables;
    ASSERT_EQ(S_OK, formion->get_Variables(variables.Put()));
    LONG count = 0;
    ASSERT_EQ(S_OK, variables->Count(&count));
    EXPECT_EQ(3, count);
    // By name, in any letter case, and by position.
    ASSERT_EQ(S_OK, Variable(formion.Get(), TVariant::Text(L"A"))->put_AsFloat(1.5));
    ASSERT_EQ(S_OK, Variable(formion.Get(), TVariant::Long(1))->put_AsInteger(4));
    TVariant nine = TVariant::Double(9);
    ASSERT_EQ(S_OK, Variable(formion.Get(), TVariant::Text(L"c"))->put_Value(*nine));
    // With a = 1.5, b = 4 and c = 9 this is 1.5 + 8 - 3 = 6.5. Mixing up two variables or ignoring
    // precedence would give another number.
    EXPECT_DOUBLE_EQ(1.5 + 4 * 2 - 9.0 / 3, ResultAsFloat(formion.Get()));
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, Variable(formion.Get(), TVariant::Long(2))->get_Name(&name));
    EXPECT_EQ(L"c", TakeBstr(name));
}

// Goes through names and variants alone after the first query for IDispatch, as a scripting client
// does; the nested objects are reached through the dispatch pointers in the returned variants.
TEST_F(Client, LateBoundThroughIDispatch) {
    TComPtr<IFormion> formion = Create();
    ASSERT_TRUE(formion);
    TComPtr<IDispatch> dispatch = formion.As<IDispatch>();
    ASSERT_TRUE(dispatch);
    ASSERT_EQ(S_OK, Invoke(dispatch.Get(), L"Expression", DISPATCH_PROPERTYPUT, {TVariant::Text(L"x*y+Sqrt(16)")}));
    TVariant compiled;
    ASSERT_EQ(S_OK, Invoke(dispatch.Get(), L"Compiled", DISPATCH_PROPERTYGET, {}, &compiled));
    EXPECT_EQ(VT_BOOL, compiled->vt);
    TVariant variables;
    ASSERT_EQ(S_OK, Invoke(dispatch.Get(), L"Variables", DISPATCH_PROPERTYGET, {}, &variables));
    ASSERT_NE(nullptr, variables.Dispatch());
    // The expression spells the second variable "y" while the lookup uses "Y", so the late-bound
    // path is checked for case-insensitive names as well.
    for (const auto& [name, value] : {std::pair{L"x", 3.0}, std::pair{L"Y", 5.0}}) {
        TVariant item;
        // Both flags are passed because script languages cannot tell an indexed property from a
        // method call, so Item has to answer to the combination.
        ASSERT_EQ(S_OK, Invoke(variables.Dispatch(), L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                               {TVariant::Text(name)}, &item));
        ASSERT_NE(nullptr, item.Dispatch());
        ASSERT_EQ(S_OK, Invoke(item.Dispatch(), L"Value", DISPATCH_PROPERTYPUT, {TVariant::Double(value)}));
    }
    TVariant result;
    ASSERT_EQ(S_OK, Invoke(dispatch.Get(), L"Result", DISPATCH_PROPERTYGET, {}, &result));
    TVariant asFloat;
    ASSERT_EQ(S_OK, Invoke(result.Dispatch(), L"AsFloat", DISPATCH_PROPERTYGET, {}, &asFloat));
    // 3 * 5 + Sqrt(16) = 15 + 4 = 19.
    EXPECT_DOUBLE_EQ(19.0, asFloat.AsDouble());

    // A failing member: DISP_E_EXCEPTION with the engine's message and the ProgID as source.
    ASSERT_EQ(S_OK, Invoke(dispatch.Get(), L"Expression", DISPATCH_PROPERTYPUT, {TVariant::Text(L"1+(2")}));
    EXCEPINFO exception{};
    EXPECT_EQ(DISP_E_EXCEPTION, Invoke(dispatch.Get(), L"Compiled", DISPATCH_PROPERTYGET, {}, &compiled, &exception));
    // Invoke itself returns only the general DISP_E_EXCEPTION; the member's own HRESULT travels in
    // scode.
    EXPECT_EQ(E_UNEXPECTED, exception.scode);
    EXPECT_EQ(L"Quillet.Formion", TakeBstr(exception.bstrSource));
    EXPECT_FALSE(TakeBstr(exception.bstrDescription).empty());
    // The caller owns the strings in EXCEPINFO. The structure started zeroed and SysFreeString
    // accepts null, so this holds whether or not a help file was set.
    SysFreeString(exception.bstrHelpFile);
}

// Attaches a sink through the connection point, declares a custom function and lets the sink
// supply both its value and a replacement for a built-in one. The second half checks the
// connection point's own rules for limits and cookies.
TEST_F(Client, EventSinkImplementsCustomFunctionAndOverridesBuiltIn) {
    TComPtr<IFormion> formion = Create();
    ASSERT_TRUE(formion);
    TComPtr<TEventSink> sink = TEventSink::Create(
        [](DISPID event, LONG id, const std::wstring& name, const std::vector<double>& arguments, VARIANT* slot) {
            // Event 201 asks for a custom function's value, event 202 offers a built-in function
            // for overriding. A call that matches neither branch leaves the slot untouched and
            // still returns S_OK.
            if (event == 201 && name == L"MyFunction" && arguments.size() == 2) {
                slot->vt = VT_R8;
                slot->dblVal = arguments[0] * arguments[1];
            } else if (event == 202 && id == 6) {  // Sqrt
                // An integer on purpose beside the VT_R8 above: the engine must convert the slot's
                // type before it adds.
                slot->vt = VT_I4;
                slot->lVal = 42;
            }
            return S_OK;
        });
    TComPtr<IConnectionPointContainer> container = formion.As<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_IParserEvents, point.Put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(sink.Get(), &cookie));
    EXPECT_EQ(1u, cookie);

    TComPtr<IParserFunctions> functions;
    ASSERT_EQ(S_OK, formion->get_Functions(functions.Put()));
    BSTR name = SysAllocString(L"MyFunction");
    TComPtr<IParserFunction> declared;
    ASSERT_EQ(S_OK, functions->Add(name, 2, VARIANT_TRUE, declared.Put()));
    SysFreeString(name);

    SetExpression(formion.Get(), L"MyFunction(a, 3) + Sqrt(9)");
    VARIANT_BOOL compiled = VARIANT_FALSE;
    ASSERT_EQ(S_OK, formion->get_Compiled(&compiled));
    ASSERT_EQ(S_OK, Variable(formion.Get(), TVariant::Text(L"a"))->put_AsFloat(2.5));
    // 7.5 from the sink's product plus 42 from the override gives 49.5. If the override were
    // ignored, Sqrt(9) would add 3 and the sum would be 10.5.
    EXPECT_DOUBLE_EQ(2.5 * 3 + 42, ResultAsFloat(formion.Get()));
    ASSERT_FALSE(sink->Calls.empty());
    // MyFunction is the left operand and has to be evaluated first, so its call is the first one
    // recorded, with its arguments in source order.
    EXPECT_EQ(201, sink->Calls.front().Event);
    EXPECT_EQ(L"MyFunction", sink->Calls.front().Name);
    EXPECT_EQ((std::vector<double>{2.5, 3}), sink->Calls.front().Arguments);

    // One sink only; cookies start at 1 again after Unadvise.
    TComPtr<TEventSink> second = TEventSink::Create(
        [](DISPID, LONG, const std::wstring&, const std::vector<double>&, VARIANT*) { return S_OK; });
    DWORD secondCookie = 0;
    EXPECT_EQ(CONNECT_E_ADVISELIMIT, point->Advise(second.Get(), &secondCookie));
    // The only live cookie is 1, so 2 names no connection; the refusal must leave the real one in
    // place for the next line.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(cookie + 1));
    ASSERT_EQ(S_OK, point->Unadvise(cookie));
    ASSERT_EQ(S_OK, point->Advise(second.Get(), &secondCookie));
    EXPECT_EQ(1u, secondCookie);
    TComPtr<IConnectionPoint> none;
    // IFormion is an interface the object implements, not one it fires events through, so it has
    // no connection point.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IFormion, none.Put()));
    ASSERT_EQ(S_OK, point->Unadvise(secondCookie));
}

// A sink that answers with a failure must make the evaluation fail, leaving the compile
// unaffected. The test ends by checking that no reference to the sink is left behind.
TEST_F(Client, FailingSinkMakesCustomFunctionFail) {
    TComPtr<IFormion> formion = Create();
    ASSERT_TRUE(formion);
    TComPtr<TEventSink> sink = TEventSink::Create(
        [](DISPID, LONG, const std::wstring&, const std::vector<double>&, VARIANT*) { return E_FAIL; });
    TComPtr<IConnectionPointContainer> container = formion.As<IConnectionPointContainer>();
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(DIID_IParserEvents, point.Put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(sink.Get(), &cookie));
    TComPtr<IParserFunctions> functions;
    ASSERT_EQ(S_OK, formion->get_Functions(functions.Put()));
    BSTR name = SysAllocString(L"Broken");
    TComPtr<IParserFunction> declared;
    ASSERT_EQ(S_OK, functions->Add(name, 0, VARIANT_FALSE, declared.Put()));
    SysFreeString(name);
    SetExpression(formion.Get(), L"Broken() + 1");
    VARIANT_BOOL compiled = VARIANT_FALSE;
    ASSERT_EQ(S_OK, formion->get_Compiled(&compiled));
    TComPtr<IParserResult> result;
    EXPECT_EQ(E_UNEXPECTED, formion->get_Result(result.Put()));
    EXPECT_EQ(4106, LastError(formion.Get()).Code);  // E_C_FUNCTIONERROR
    ASSERT_EQ(S_OK, point->Unadvise(cookie));
    // Releasing the server object released the sink it held.
    formion = nullptr;
    // The connection point and the container may keep the server object alive just as formion
    // does, so all three go before the sink's count is read.
    point = nullptr;
    container = nullptr;
    // The one reference left is the test's own smart pointer.
    EXPECT_EQ(1, sink->RefCount());
}

// Follows one object's error record through a fresh state, a syntax error, a blank expression, a
// failed evaluation and a success. The order matters, since each stage checks what the one before
// left or replaced.
TEST_F(Client, ErrorRecordAcrossCompileAndResult) {
    TComPtr<IFormion> formion = Create();
    ASSERT_TRUE(formion);
    TErrorRecord fresh = LastError(formion.Get());
    EXPECT_EQ(0, fresh.Code);
    EXPECT_EQ(0, fresh.Pos);
    EXPECT_EQ(L"", fresh.Message);

    // A syntax error: the put succeeds, Result reads null, Compiled fails and records it.
    SetExpression(formion.Get(), L"1 + * 2");
    TComPtr<IParserResult> result;
    ASSERT_EQ(S_OK, formion->get_Result(result.Put()));
    VARIANT_BOOL isNull = VARIANT_FALSE;
    ASSERT_EQ(S_OK, result->get_IsNull(&isNull));
    EXPECT_EQ(VARIANT_TRUE, isNull);
    VARIANT_BOOL compiled = VARIANT_TRUE;
    EXPECT_EQ(E_UNEXPECTED, formion->get_Compiled(&compiled));
    TErrorRecord syntax = LastError(formion.Get());
    // Syntax errors are expected in 1 to 9 and evaluation errors above 4096, such as 4106 for a
    // failing sink, so the ranges tell which stage failed.
    EXPECT_GT(syntax.Code, 0);
    EXPECT_LT(syntax.Code, 10);
    EXPECT_GE(syntax.Pos, 0);
    EXPECT_FALSE(syntax.Message.empty());
    TComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.Put()));  // the failure rule's error information
    BSTR description = nullptr;
    // GetErrorInfo takes the error object off the thread and clears it, so a second call would
    // find nothing. Its text must equal the message in the record.
    info->GetDescription(&description);
    EXPECT_EQ(syntax.Message, TakeBstr(description));

    SetExpression(formion.Get(), L"   ");
    EXPECT_EQ(E_UNEXPECTED, formion->get_Compiled(&compiled));
    EXPECT_EQ(9, LastError(formion.Get()).Code);  // E_S_EXPRESSIONISNULL
    // A blank expression has no place to point at, hence -1, whereas the syntax error above had a
    // position of 0 or more.
    EXPECT_EQ(-1, LastError(formion.Get()).Pos);

    // Well formed, so it compiles; the division fails only when the result is asked for.
    SetExpression(formion.Get(), L"1/0");
    ASSERT_EQ(S_OK, formion->get_Compiled(&compiled));
    EXPECT_EQ(E_UNEXPECTED, formion->get_Result(result.Put()));
    const LONG evaluationCode = LastError(formion.Get()).Code;
    EXPECT_GT(evaluationCode, 4096);
    ASSERT_EQ(S_OK, formion->get_Compiled(&compiled));  // already compiled: record untouched
    EXPECT_EQ(evaluationCode, LastError(formion.Get()).Code);

    SetExpression(formion.Get(), L"2*3");
    ASSERT_EQ(S_OK, formion->get_Compiled(&compiled));
    EXPECT_DOUBLE_EQ(6, ResultAsFloat(formion.Get()));
    TErrorRecord cleared = LastError(formion.Get());
    EXPECT_EQ(0, cleared.Code);
    // A cleared record differs from a fresh one: the position is -1 here, but 0 on an object that
    // has not been used.
    EXPECT_EQ(-1, cleared.Pos);
    EXPECT_EQ(L"", cleared.Message);
}

// The variables collection must be one lasting object, while Result makes a new one per read. Also
// checks that the object names its own class through type information.
TEST_F(Client, SameCollectionsNewResults) {
    TComPtr<IFormion> formion = Create();
    ASSERT_TRUE(formion);
    TComPtr<IParserVariables> first;
    TComPtr<IParserVariables> second;
    ASSERT_EQ(S_OK, formion->get_Variables(first.Put()));
    ASSERT_EQ(S_OK, formion->get_Variables(second.Put()));
    EXPECT_EQ(first.Get(), second.Get());
    TComPtr<IParserResult> one;
    TComPtr<IParserResult> two;
    ASSERT_EQ(S_OK, formion->get_Result(one.Put()));
    ASSERT_EQ(S_OK, formion->get_Result(two.Put()));
    // Both results are still held here, so the second cannot have reused the address of a released
    // first one.
    EXPECT_NE(one.Get(), two.Get());
    TComPtr<IProvideClassInfo> provider = formion.As<IProvideClassInfo>();
    ASSERT_TRUE(provider);
    TComPtr<ITypeInfo> classInfo;
    ASSERT_EQ(S_OK, provider->GetClassInfo(classInfo.Put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, classInfo->GetTypeAttr(&attributes));
    EXPECT_TRUE(IsEqualGUID(CLSID_Formion, attributes->guid));
    // The attributes belong to the type info and must go back to it, after the last read of the
    // guid.
    classInfo->ReleaseTypeAttr(attributes);
}

TEST_F(Client, ClassFactoryAnswers) {
    TComPtr<IFormion> keepLoaded = Create();  // makes sure the DLL is loaded
    ASSERT_TRUE(keepLoaded);
    TGetClassObject getClassObject = GetClassObject();
    ASSERT_NE(nullptr, getClassObject);

    // A non-null start value, so that the check below proves the export clears the out pointer
    // when it refuses.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(kUnknownClass, IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);

    TComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(CLSID_Formion, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())));
    TComPtr<IUnknown> outer;  // any controlling unknown will do for the refusals
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(outer.Put())));
    // One row per CreateInstance call. The second is refused because an aggregating caller may ask
    // only for IUnknown; the third because the created object is not itself a class factory.
    struct TRow {
        IUnknown* Outer;
        const IID* Interface;
        bool NullOut;
        HRESULT Expected;
    } rows[] = {
        {nullptr, &IID_IFormion, true, E_POINTER},
        {outer.Get(), &IID_IFormion, false, CLASS_E_NOAGGREGATION},
        {nullptr, &IID_IClassFactory, false, E_NOINTERFACE},
        {nullptr, &IID_IDispatch, false, S_OK},
        {nullptr, &IID_IConnectionPointContainer, false, S_OK},
    };
    for (const TRow& row : rows) {
        void* created = reinterpret_cast<void*>(1);
        EXPECT_EQ(row.Expected, factory->CreateInstance(row.Outer, *row.Interface, row.NullOut ? nullptr : &created))
            << "row " << (&row - rows);
        if (!row.NullOut) {
            // A pointer must come back exactly when the call succeeds. Since created starts at 1,
            // a refusal that leaves it untouched fails here.
            EXPECT_EQ(row.Expected == S_OK, created != nullptr) << "row " << (&row - rows);
            // CreateInstance hands over one reference. Every COM interface begins with the
            // IUnknown methods, so the pointer can be released as IUnknown whatever interface was
            // asked for.
            if (row.Expected == S_OK) static_cast<IUnknown*>(created)->Release();
        }
    }
}

// An outer object that aggregates a Formion: holds the inner IUnknown and delegates
// IFormion to it.
class TOuter final : public IUnknown {
public:
    // Answers IUnknown itself, which makes this object the identity of the pair, and passes other
    // interfaces to the inner object. That works only because inner is the inner object's own,
    // non-delegating IUnknown; a delegating one would call straight back here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the stack
    TComPtr<IUnknown> inner;
    // The initial 1 stands for the stack variable itself, so the count returns to 1 when clients
    // have released what they took.
    ULONG refs = 1;
};

TEST_F(Client, AggregatedUnderAnOuterObject) {
    TComPtr<IFormion> keepLoaded = Create();
    TOuter outer;
    // Aggregation requires asking for IUnknown, the one interface that controls the inner object's
    // lifetime rather than the outer's.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Formion, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(outer.inner.Put())));
    IFormion* formion = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IFormion, reinterpret_cast<void**>(&formion)));
    // The aggregated object's interfaces answer for the outer object.
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, formion->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // COM identity: asking any interface of the pair for IUnknown must yield the same pointer,
    // here the outer object's.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    SetExpression(formion, L"6*7");
    VARIANT_BOOL compiled = VARIANT_FALSE;
    ASSERT_EQ(S_OK, formion->get_Compiled(&compiled));
    EXPECT_DOUBLE_EQ(42, ResultAsFloat(formion));
    // This pointer lives in the inner object, so it is released before inner is dropped; its
    // reference is counted on the outer object.
    formion->Release();
    outer.inner = nullptr;
    // Back at the starting count: the inner object forwarded as many Release calls as AddRef
    // calls.
    EXPECT_EQ(1u, outer.refs);
}

// Checks that the DLL reports itself busy for a live object, a factory, a server lock and the
// various objects handed out. An S_OK needs every count in the process to be zero, so a reference
// leaked by an earlier test would also show up here.
TEST_F(Client, DllCanUnloadNowCountsEverythingAClientHolds) {
    TComPtr<IFormion> probe = Create();
    ASSERT_TRUE(probe);
    TCanUnloadNow canUnloadNow = CanUnloadNow();
    TGetClassObject getClassObject = GetClassObject();
    ASSERT_NE(nullptr, canUnloadNow);
    EXPECT_EQ(S_FALSE, canUnloadNow());
    probe = nullptr;
    // S_OK only permits unloading. Nothing here asks COM to free unused libraries, so the two
    // function pointers stay usable for the rest of the test.
    EXPECT_EQ(S_OK, canUnloadNow());

    TComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(CLSID_Formion, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())));
    EXPECT_EQ(S_FALSE, canUnloadNow());  // a factory reference is outstanding
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    factory = nullptr;
    EXPECT_EQ(S_FALSE, canUnloadNow());  // the lock alone keeps the DLL
    // The lock belongs to the DLL, not to the factory it was taken through, so a newly fetched
    // factory can undo it.
    ASSERT_EQ(S_OK, getClassObject(CLSID_Formion, IID_IClassFactory, reinterpret_cast<void**>(factory.Put())));
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    factory = nullptr;
    EXPECT_EQ(S_OK, canUnloadNow());

    // Every kind of object handed out keeps the DLL, also after the server object is gone.
    using THolder = TComPtr<IUnknown> (*)(IFormion*);
    // Each entry makes one kind of object and returns a reference to it alone. Intermediate
    // collections and containers are released on return, so they cannot be what keeps the DLL
    // busy.
    const THolder holders[] = {
        [](IFormion* f) { TComPtr<IParserVariables> v; f->get_Variables(v.Put()); return v.As<IUnknown>(); },
        [](IFormion* f) { TComPtr<IParserFunctions> v; f->get_Functions(v.Put()); return v.As<IUnknown>(); },
        [](IFormion* f) { TComPtr<IParserResult> v; f->get_Result(v.Put()); return v.As<IUnknown>(); },
        [](IFormion* f) { TComPtr<IParserError> v; f->get_Error(v.Put()); return v.As<IUnknown>(); },
        [](IFormion* f) {
            TComPtr<IParserFunctions> functions;
            f->get_Functions(functions.Put());
            TComPtr<IUnknown> enumerator;
            functions->_NewEnum(enumerator.Put());
            return enumerator;
        },
        [](IFormion* f) {
            TComPtr<IParserFunctions> functions;
            f->get_Functions(functions.Put());
            TComPtr<IParserFunction> item;
            // No function was added and no expression set, so position 0 must be a built-in
            // function.
            functions->get_Item(*TVariant::Long(0), item.Put());
            return item.As<IUnknown>();
        },
        [](IFormion* f) {
            TComPtr<IConnectionPointContainer> container = TComPtr<IFormion>(f).As<IConnectionPointContainer>();
            TComPtr<IConnectionPoint> point;
            container->FindConnectionPoint(DIID_IParserEvents, point.Put());
            return point.As<IUnknown>();
        },
        [](IFormion* f) {
            TComPtr<IConnectionPointContainer> container = TComPtr<IFormion>(f).As<IConnectionPointContainer>();
            TComPtr<IEnumConnectionPoints> points;
            container->EnumConnectionPoints(points.Put());
            return points.As<IUnknown>();
        },
    };
    for (size_t i = 0; i < std::size(holders); ++i) {
        TComPtr<IFormion> formion = Create();
        ASSERT_TRUE(formion);
        TComPtr<IUnknown> held = holders[i](formion.Get());
        ASSERT_TRUE(held) << "holder " << i;
        // The server object's own pointer goes first, leaving the held object as the test's only
        // reference into the DLL.
        formion = nullptr;
        EXPECT_EQ(S_FALSE, canUnloadNow()) << "holder " << i;
        held = nullptr;
        // Must be S_OK before the next round, or a leak from this holder would make the next
        // S_FALSE meaningless.
        EXPECT_EQ(S_OK, canUnloadNow()) << "holder " << i;
    }
}

}  // namespace
