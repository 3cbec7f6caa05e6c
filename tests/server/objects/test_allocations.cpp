// The client's loop - assign a variable, read Result, read a view of it - through
// the vtable and late bound through IDispatch, allocates nothing of its own once
// warm: the result object a client released comes back, and the direct calls of
// IDispatch need no buffers. Counts this program's operator new.
#include "server_test_support.h"
#include "../../support/counting_new.h"

namespace quillet::server::test {
namespace {

DISPID IdOf(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return id;
}

TEST_F(ServerTest, TheClientLoopAllocatesNothingOnceWarm) {
    TComPtr<IFormion> f = NewFormion();
    SetExpression(f.Get(), L"a+b*2-c/3");
    VARIANT_BOOL compiled = 0;
    ASSERT_EQ(f->get_Compiled(&compiled), S_OK);
    TComPtr<IParserVariables> variables = VariablesOf(f.Get());
    for (const wchar_t* name : {L"b", L"c"}) {
        TComPtr<IParserVariable> v = ItemOf<IParserVariable>(variables.Get(), TVar::Str(name));
        ASSERT_TRUE(v);
        ASSERT_EQ(v->put_AsFloat(2.5), S_OK);
    }
    TComPtr<IParserVariable> a = ItemOf<IParserVariable>(variables.Get(), TVar::Str(L"a"));
    ASSERT_TRUE(a);

    double sum = 0;
    auto earlyBound = [&](double value) {
        a->put_AsFloat(value);
        TComPtr<IParserResult> r;
        ASSERT_EQ(f->get_Result(r.Put()), S_OK);
        double x = 0;
        r->get_AsFloat(&x);
        sum += x;
    };
    // As a script asks: names every time, the value as a script variable.
    auto lateBound = [&](double value) {
        TVar number = TVar::R8(value);
        VARIANT argument;
        argument.vt = VT_BYREF | VT_VARIANT;
        argument.pvarVal = &number.v;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&argument, &named, 1, 1};
        a->Invoke(IdOf(a.Get(), L"asfloat"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        TVar result;
        f->Invoke(IdOf(f.Get(), L"Result"), IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &result.v,
                  nullptr, nullptr);
        ASSERT_EQ(result.v.vt, VT_DISPATCH);
        TVar x;
        result.v.pdispVal->Invoke(IdOf(result.v.pdispVal, L"AsFloat"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                  &x.v, nullptr, nullptr);
        ASSERT_EQ(x.v.vt, VT_R8);
        sum += x.v.dblVal;
    };
    for (double value : {1.5, 2.5}) {
        earlyBound(value);
        lateBound(value);
    }

    const long before = quillet::test::Allocations();
    for (int i = 0; i < 100; ++i) {
        earlyBound(i);
        lateBound(i + 0.5);
    }
    EXPECT_EQ(quillet::test::Allocations() - before, 0);
    EXPECT_NE(sum, 0);
}

}  // namespace
}  // namespace quillet::server::test
