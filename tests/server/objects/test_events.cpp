// The event connection point and the relays of the engine's function events.
#include "server_test_support.h"

#include <functional>
#include <string>
#include <vector>

namespace quillet::server::test {
namespace {

// One call the sink received.
struct TEventCall {
    // The tests expect 201 for a call of a function the client declared and 202 for a call of a
    // built-in.
    DISPID member;
    // For member 201 this matches the declared function's get_Index; for member 202 it identifies
    // the built-in, 6 being Sqrt.
    LONG indexOrID;
    std::wstring name;
    // The function's arguments in call order, each converted to double whatever variant type it
    // arrived in.
    std::vector<double> args;
    // Type of the result slot before the handler writes to it; VT_EMPTY means that nothing was
    // passed in.
    VARTYPE resultTypeOnEntry;
    uint16_t x87Control;
};

// An IParserEvents sink; `handler` fills the result slot and returns the HRESULT
// the sink reports.
class TSink final : public IDispatch {
public:
    // One entry for each Invoke that carried four arguments, in order of arrival, kept across
    // changes of handler.
    std::vector<TEventCall> calls;
    // When empty, Invoke returns S_OK and leaves the result slot as it came.
    std::function<HRESULT(const TEventCall&, VARIANT& result)> handler;
    // Set to false, the object denies DIID_IParserEvents but still answers as IUnknown and
    // IDispatch, which is how a test gets Advise to refuse it.
    bool answersEvents = true;
    // Starts at 1 for the test's own hold on a stack object. Release never deletes, so a count
    // back at 1 proves that the server gave up every reference it took.
    LONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
            (answersEvents && IsEqualGUID(riid, DIID_IParserEvents))) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Checks the shape of the event, records it in `calls` and then lets `handler` answer. The
    // four arguments are the index or ID, the name, the array of function arguments and a
    // by-reference result slot.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cArgs, 4u);
        EXPECT_EQ(params->cNamedArgs, 0u);
        // EXPECT_EQ only records a failure and runs on, so this return is what keeps the fixed
        // indexes below inside the argument array.
        if (params->cArgs != 4) return DISP_E_BADPARAMCOUNT;
        TEventCall call{};
        call.member = member;
        uint16_t cw;
        // Stores the x87 control word as the server left it for the sink; the floating-point state
        // test compares it with the client's.
        __asm__ __volatile__("fnstcw %0" : "=m"(cw));
        call.x87Control = cw;
        VARIANT* argv = params->rgvarg;  // reverse order
        // Arguments are stored last to first: of four, argv[3] is the first and argv[0], the
        // result slot, the last.
        EXPECT_EQ(argv[3].vt, VT_I4);
        call.indexOrID = argv[3].lVal;
        EXPECT_EQ(argv[2].vt, VT_BSTR);
        // A null BSTR is a valid empty string, but std::wstring cannot be built from a null
        // pointer.
        call.name = argv[2].bstrVal ? argv[2].bstrVal : L"";
        EXPECT_EQ(argv[1].vt, VT_ARRAY | VT_VARIANT);
        if (argv[1].vt == (VT_ARRAY | VT_VARIANT)) {
            // With these starting values the loop runs zero times if the bounds cannot be read; an
            // array with no elements has the same bounds, 0 and -1.
            LONG lower = 0, upper = -1;
            SafeArrayGetLBound(argv[1].parray, 1, &lower);
            SafeArrayGetUBound(argv[1].parray, 1, &upper);
            EXPECT_EQ(lower, 0);
            for (LONG i = lower; i <= upper; ++i) {
                VARIANT element, number;
                VariantInit(&element);
                VariantInit(&number);
                // Gives a copy that this code owns, hence the VariantClear at the end of each
                // pass. `number` holds a plain double and needs none.
                SafeArrayGetElement(argv[1].parray, &i, &element);
                VariantChangeType(&number, &element, 0, VT_R8);
                call.args.push_back(number.dblVal);
                VariantClear(&element);
            }
        }
        EXPECT_EQ(argv[0].vt, VT_BYREF | VT_VARIANT);
        // Has to be read before the handler runs, since the handler overwrites the type.
        call.resultTypeOnEntry = argv[0].pvarVal->vt;
        // Recorded before the handler runs, so nested events land after the one that caused them.
        // The handler gets the local `call`, not the vector's element, which a nested push_back
        // could move.
        calls.push_back(call);
        return handler ? handler(call, *argv[0].pvarVal) : S_OK;
    }
};

// Sets the text, compiles it and reads Result, which must return `expected`. Compilation must
// succeed even when a failure is expected, so `expected` speaks of evaluation alone. Returns -1 if
// there is no result object.
double Evaluate(IFormion* f, const wchar_t* text, HRESULT expected = S_OK) {
    SetExpression(f, text);
    VARIANT_BOOL compiled = 0;
    // Compiled has to be read first: Result does not compile a new text and would give a null
    // result.
    EXPECT_EQ(f->get_Compiled(&compiled), S_OK);
    TComPtr<IParserResult> r;
    EXPECT_EQ(f->get_Result(r.Put()), expected);
    double x = -1;
    if (r) r->get_AsFloat(&x);
    return x;
}

TComPtr<IConnectionPoint> EventPoint(IFormion* f) {
    TComPtr<IConnectionPointContainer> c = TComPtr<IFormion>(f).As<IConnectionPointContainer>();
    TComPtr<IConnectionPoint> p;
    EXPECT_EQ(c->FindConnectionPoint(DIID_IParserEvents, p.Put()), S_OK);
    return p;
}

// Covers the life of the single connection: refused for other interfaces, taken, full, given up,
// taken again, and released with the server object.
TEST_F(ServerTest, ConnectionPointTakesOneSinkWithCookieOne) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IConnectionPointContainer> c = f.As<IConnectionPointContainer>();
    ASSERT_TRUE(c);
    TComPtr<IConnectionPoint> other;
    EXPECT_EQ(c->FindConnectionPoint(IID_IDispatch, other.Put()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(other);
    TComPtr<IConnectionPoint> p = EventPoint(f.Get());
    EXPECT_EQ(EventPoint(f.Get()).Get(), p.Get());
    IID iid{};
    EXPECT_EQ(p->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(iid, DIID_IParserEvents));
    TComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(p->GetConnectionPointContainer(back.Put()), S_OK);
    EXPECT_EQ(back.Get(), c.Get());

    TSink sink, second, plain;
    plain.answersEvents = false;
    // Starts at a value other than 1, so the check below shows that Advise wrote the cookie.
    DWORD cookie = 9;
    EXPECT_EQ(p->Advise(&plain, &cookie), E_NOINTERFACE);
    // Succeeds right after the refused `plain`, so a failed Advise does not use up the only
    // position.
    EXPECT_EQ(p->Advise(&sink, &cookie), S_OK);
    EXPECT_EQ(cookie, 1u);
    EXPECT_EQ(p->Advise(&second, &cookie), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(p->Unadvise(2), CONNECT_E_NOCONNECTION);
    {
        TComPtr<IEnumConnections> e;
        ASSERT_EQ(p->EnumConnections(e.Put()), S_OK);
        CONNECTDATA data[2];
        ULONG fetched = 0;
        // Two are asked for and one exists: S_FALSE with a count of 1 is the enumerator's way to
        // report a short read.
        EXPECT_EQ(e->Next(2, data, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        EXPECT_EQ(data[0].dwCookie, 1u);
        // Next hands over a counted reference. The temporary takes it over and releases it at the
        // end of the statement; otherwise sink.refs would end at 2.
        TComPtr<IUnknown>::Adopt(data[0].pUnk);
    }
    EXPECT_EQ(p->Unadvise(1), S_OK);
    EXPECT_EQ(p->Unadvise(1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(p->Advise(&second, &cookie), S_OK);
    EXPECT_EQ(cookie, 1u);  // the position is reused
    {
        TComPtr<IEnumConnectionPoints> e;
        ASSERT_EQ(c->EnumConnectionPoints(e.Put()), S_OK);
        IConnectionPoint* points[2] = {};
        ULONG fetched = 0;
        EXPECT_EQ(e->Next(2, points, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        EXPECT_EQ(points[0], p.Get());
        // As above, the enumerator's reference is taken over and released, or the connection point
        // would outlive the test.
        TComPtr<IConnectionPoint>::Adopt(points[0]);
    }
    // Releasing the server object with a sink connected releases the sink.
    p = nullptr;
    back = nullptr;
    c = nullptr;
    f = nullptr;
    // `second` was still connected when the last pointer went, so only the server object's own
    // teardown can have released it.
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(sink.refs, 1);
}

TEST_F(ServerTest, RelaysCustomAndBuiltInFunctionsToTheSink) {
    TComPtr<IFormion> f = NewFormion();
    TBstr name(L"MyFunction");
    TComPtr<IParserFunction> declared;
    // Declares the function with two parameters.
    ASSERT_EQ(FunctionsOf(f.Get())->Add(name.b, 2, VARIANT_TRUE, declared.Put()), S_OK);

    // No sink: a custom function fails with the function error.
    Evaluate(f.Get(), L"MyFunction(1, 2)", E_UNEXPECTED);
    EXPECT_EQ(ErrorOf(f.Get()).code, E_C_FUNCTIONERROR);

    TSink sink;
    // Answers MyFunction and Sqrt and leaves the slot empty for the rest. Weighting the first
    // argument by 10 exposes a wrong order: (3, 4) gives 34, while swapped arguments would give
    // 43.
    sink.handler = [](const TEventCall& call, VARIANT& result) -> HRESULT {
        if (call.member == 201 && call.name == L"MyFunction") {
            result.vt = VT_R8;
            result.dblVal = call.args.at(0) * 10 + call.args.at(1);
        }
        if (call.member == 202 && call.indexOrID == 6) {  // Sqrt overridden
            result.vt = VT_I4;
            result.lVal = 42;
        }
        return S_OK;
    };
    DWORD cookie = 0;
    ASSERT_EQ(EventPoint(f.Get())->Advise(&sink, &cookie), S_OK);
    EXPECT_EQ(Evaluate(f.Get(), L"MyFunction(3, 4)"), 34.0);
    // 42 rather than 3 shows that the sink's answer wins over the engine's own.
    EXPECT_EQ(Evaluate(f.Get(), L"Sqrt(9)"), 42.0);
    // A built-in the sink leaves alone is computed by the engine.
    EXPECT_EQ(Evaluate(f.Get(), L"Abs(-5)"), 5.0);
    // Without these flags the checks inside the loop would pass even if no such event had arrived.
    bool sawCustom = false, sawBuiltIn = false;
    for (const TEventCall& call : sink.calls) {
        EXPECT_EQ(call.resultTypeOnEntry, VT_EMPTY);  // the engine's incoming result is not passed on
        if (call.member == 201) {
            sawCustom = true;
            LONG index = -1;
            declared->get_Index(&index);
            EXPECT_EQ(call.indexOrID, index);
            EXPECT_EQ(call.args, (std::vector<double>{3, 4}));
        }
        // The built-in was offered to the sink too, although the engine computed its value in the
        // end.
        if (call.member == 202 && call.name == L"Abs") sawBuiltIn = true;
    }
    EXPECT_TRUE(sawCustom);
    EXPECT_TRUE(sawBuiltIn);

    // A failing handler is ignored: without a result the custom function fails
    // with the function error, and the sink's own error text is not seen.
    sink.handler = [](const TEventCall&, VARIANT&) -> HRESULT { return E_FAIL; };
    Evaluate(f.Get(), L"MyFunction(1, 1)", E_UNEXPECTED);
    EXPECT_EQ(ErrorOf(f.Get()).code, E_C_FUNCTIONERROR);
    // A result the engine cannot take is no result either: an object, or a reference
    // to nothing (never followed).
    const std::function<void(VARIANT&)> badResults[] = {
        [&](VARIANT& result) {
            result.vt = VT_DISPATCH;
            // Gives the slot a reference of its own. The server must release it when it discards
            // the result, which the final check of sink.refs confirms.
            result.pdispVal = TComPtr<IDispatch>(&sink).Detach();
        },
        [](VARIANT& result) {
            result.vt = VT_BYREF | VT_VARIANT;
            result.pvarVal = nullptr;
        },
        [](VARIANT& result) {
            result.vt = VT_BYREF | VT_R8;
            result.pdblVal = nullptr;
        },
    };
    for (const auto& bad : badResults) {
        // `bad` is captured by reference, which holds because Evaluate runs the handler before
        // this pass of the loop ends.
        sink.handler = [&](const TEventCall&, VARIANT& result) -> HRESULT {
            bad(result);
            return S_OK;
        };
        Evaluate(f.Get(), L"MyFunction(1, 1)", E_UNEXPECTED);
        EXPECT_EQ(ErrorOf(f.Get()).code, E_C_FUNCTIONERROR);
    }
    EXPECT_EQ(EventPoint(f.Get())->Unadvise(cookie), S_OK);
    f = nullptr;
    declared = nullptr;
    // Checked after the server object is gone: neither the connection nor the rejected object
    // result may have kept a reference.
    EXPECT_EQ(sink.refs, 1);
}

// Each read of Result evaluates at most once: a result the engine keeps is read again
// without evaluating, and a Null result (stale as soon as it is stored) is evaluated
// again by the next read, not twice by one.
TEST_F(ServerTest, EachResultReadEvaluatesOnce) {
    struct Row {
        const char* what;
        VARTYPE answer;  // what the sink's function gives
        // A kept number needs one call for three reads; Null needs one call per read, so three.
        size_t callsAfterThreeReads;
        VARIANT_BOOL isNull;
    } rows[] = {
        {"a number, kept", VT_I4, 1, VARIANT_FALSE},
        {"Null, evaluated again by every read", VT_NULL, 3, VARIANT_TRUE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TComPtr<IFormion> f = NewFormion();
        TBstr name(L"Counted");
        TComPtr<IParserFunction> declared;
        ASSERT_EQ(FunctionsOf(f.Get())->Add(name.b, 0, VARIANT_FALSE, declared.Put()), S_OK);
        TSink sink;
        sink.handler = [&row](const TEventCall&, VARIANT& result) -> HRESULT {
            result.vt = row.answer;
            // Only the VT_I4 row uses this value; a VT_NULL variant has none.
            result.lVal = 7;
            return S_OK;
        };
        DWORD cookie = 0;
        ASSERT_EQ(EventPoint(f.Get())->Advise(&sink, &cookie), S_OK);
        SetExpression(f.Get(), L"Counted()");
        VARIANT_BOOL compiled = 0;
        ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
        for (int read = 1; read <= 3; ++read) {
            TComPtr<IParserResult> r;
            ASSERT_EQ(f->get_Result(r.Put()), S_OK);
            if (read == 1) {
                // Exactly one call here shows both that compiling raised no event and that the
                // first read did not evaluate twice.
                EXPECT_EQ(sink.calls.size(), 1u);
            }
            // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the comparison fails unless
            // get_IsNull writes the value.
            VARIANT_BOOL isNull = 5;
            EXPECT_EQ(r->get_IsNull(&isNull), S_OK);
            EXPECT_EQ(isNull, row.isNull);
        }
        EXPECT_EQ(sink.calls.size(), row.callsAfterThreeReads);
        // The sink is declared after `f` and destroyed before it, so it has to be disconnected or
        // the server object would release a dead sink.
        EXPECT_EQ(EventPoint(f.Get())->Unadvise(cookie), S_OK);
    }
}

// The sink runs in its caller's floating-point state, not in the engine's.
TEST_F(ServerTest, SinkRunsInTheCallersFloatingPointState) {
    TComPtr<IFormion> f = NewFormion();
    TBstr name(L"Twice");
    TComPtr<IParserFunction> declared;
    ASSERT_EQ(FunctionsOf(f.Get())->Add(name.b, 1, VARIANT_TRUE, declared.Put()), S_OK);
    TSink sink;
    sink.handler = [](const TEventCall& call, VARIANT& result) -> HRESULT {
        result.vt = VT_R8;
        result.dblVal = call.args.empty() ? 0 : call.args[0] * 2;
        return S_OK;
    };
    DWORD cookie = 0;
    ASSERT_EQ(EventPoint(f.Get())->Advise(&sink, &cookie), S_OK);
    uint16_t saved;
    __asm__ __volatile__("fnstcw %0" : "=m"(saved));
    const uint16_t client = 0x027F;  // 53-bit precision, all masked
    // From here to the restoring fldcw there are no ASSERT macros: one that failed would return
    // with the client's control word still loaded.
    __asm__ __volatile__("fldcw %0" : : "m"(client));
    SetExpression(f.Get(), L"Twice(21)");
    VARIANT_BOOL compiled = 0;
    f->get_Compiled(&compiled);
    TComPtr<IParserResult> r;
    HRESULT hr = f->get_Result(r.Put());
    // Restored before anything is checked, so a failing test cannot pass its control word on to
    // later ones.
    __asm__ __volatile__("fldcw %0" : : "m"(saved));
    ASSERT_EQ(hr, S_OK);
    ASSERT_FALSE(sink.calls.empty());
    // Equality with the whole word shows that the caller's state was put back around the event,
    // not merely its precision.
    EXPECT_EQ(sink.calls.back().x87Control, client);
    double x = 0;
    r->get_AsFloat(&x);
    EXPECT_EQ(x, 42.0);
    EventPoint(f.Get())->Unadvise(cookie);
}

// A sink that releases the last reference to the server object while it runs.
TEST_F(ServerTest, SinkMayReleaseTheServerObjectDuringAnEvent) {
    TComPtr<IFormion> f = NewFormion();
    TBstr name(L"Drop");
    TComPtr<IParserFunction> declared;
    ASSERT_EQ(FunctionsOf(f.Get())->Add(name.b, 0, VARIANT_FALSE, declared.Put()), S_OK);
    // Let go so that the test keeps no other object of this server while `held` is dropped.
    declared = nullptr;
    TSink sink;
    // Borrowed without a reference: valid while `held` or a running call keeps the object alive,
    // and not used after get_Result returns.
    IFormion* raw = f.Get();
    DWORD cookie = 0;
    ASSERT_EQ(EventPoint(f.Get())->Advise(&sink, &cookie), S_OK);
    TComPtr<IFormion> held = std::move(f);  // the only reference left
    sink.handler = [&](const TEventCall&, VARIANT& result) -> HRESULT {
        // Runs inside get_Result and drops the client's last reference in mid-evaluation.
        held = nullptr;
        result.vt = VT_I4;
        result.lVal = 5;
        return S_OK;
    };
    SetExpression(raw, L"Drop()");
    VARIANT_BOOL compiled = 0;
    ASSERT_EQ(raw->get_Compiled(&compiled), S_OK);
    TComPtr<IParserResult> r;
    EXPECT_EQ(raw->get_Result(r.Put()), S_OK);  // the object lives until the call returns
    EXPECT_FALSE(held);
    LONG x = 0;
    ASSERT_TRUE(r);
    // The result object remains readable after its server object has lost its last client
    // reference.
    EXPECT_EQ(r->get_AsInteger(&x), S_OK);
    EXPECT_EQ(x, 5);
}

// A sink that changes the server object while it is being called: the collections
// emptied and the text replaced. The call fails or succeeds cleanly; every view stays safe.
TEST_F(ServerTest, SinkMayChangeTheServerObjectDuringAnEvent) {
    TComPtr<IFormion> f = NewFormion();
    TComPtr<IParserVariables> vars = VariablesOf(f.Get());
    TComPtr<IParserFunctions> funcs = FunctionsOf(f.Get());
    TBstr name(L"Meddle");
    TComPtr<IParserFunction> declared;
    ASSERT_EQ(funcs->Add(name.b, 1, VARIANT_TRUE, declared.Put()), S_OK);
    TComPtr<IParserVariable> a = AddVariable(vars.Get(), L"a");
    a->put_AsFloat(2);
    TSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(EventPoint(f.Get())->Advise(&sink, &cookie), S_OK);
    // The first text needs `a` again after the event has removed it; the second passes one call's
    // result to another, so the handler may run again on collections already emptied.
    const wchar_t* const texts[] = {L"Meddle(a) + a", L"a * Meddle(Meddle(a))"};
    for (int round = 0; round < 2; ++round) {
        for (const wchar_t* text : texts) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            sink.handler = [&](const TEventCall&, VARIANT& result) -> HRESULT {
                vars->RemoveAll();
                funcs->RemoveAll();
                TBstr other(L"1+1");
                f->put_Expression(other.b);
                TComPtr<IParserResult> nested;
                // Re-enters Result while the outer evaluation is still running. The new text has
                // not been compiled, and the outcome is deliberately left unchecked.
                f->get_Result(nested.Put());
                result.vt = VT_I4;
                result.lVal = 3;
                return S_OK;
            };
            LONG loaded = 0;
            // The handler empties the functions, so each later pass has to load the built-ins and
            // declare Meddle again. On the first pass both are already there, so these return
            // values are not checked.
            funcs->LoadBuildInFunction(&loaded);
            TComPtr<IParserFunction> again;
            funcs->Add(name.b, 1, VARIANT_TRUE, again.Put());
            // The previous `a` belongs to a variable the handler removed; a new one is needed
            // before the text is compiled.
            a = AddVariable(vars.Get(), L"a");
            a->put_AsFloat(2);
            SetExpression(f.Get(), text);
            VARIANT_BOOL compiled = 0;
            ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
            TComPtr<IParserResult> r;
            HRESULT hr = f->get_Result(r.Put());
            // Either outcome is allowed; what matters is that the call returns and that any result
            // it gives can still be read.
            EXPECT_TRUE(hr == S_OK || hr == E_UNEXPECTED);
            if (r) {
                TVar value;
                EXPECT_EQ(r->get_Value(&value.v), S_OK);
            }
            LONG count = -1;
            EXPECT_EQ(vars->Count(&count), S_OK);
            // Zero shows that the handler ran and that the interrupted evaluation did not bring
            // its variables back.
            EXPECT_EQ(count, 0);
            TBstr stale;
            EXPECT_EQ(declared->get_Name(&stale.b), S_OK);
            // `declared` refers to the function removed in the first pass: its view still answers
            // S_OK, with an empty name, even after another Meddle has been added.
            EXPECT_EQ(stale.Str(), L"");
        }
    }
    EXPECT_EQ(EventPoint(f.Get())->Unadvise(cookie), S_OK);
}

}  // namespace
}  // namespace quillet::server::test
