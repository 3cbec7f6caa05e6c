// Shared by the tests of the server objects: creating objects the way the class
// factory does, calling by name through IDispatch, reading error information, and
// a fixture that checks every object a test made is gone when it ends.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Quillet_TLB.h"
#include "uComPtr.h"
#include "uFormionFactory.h"
#include "uServerModule.h"

namespace quillet::server::test {

// The type library file the program registered at start (set by main).
extern std::wstring g_typeLibraryPath;

// Owns a VARIANT.
struct TVar {
    VARIANT v;
    TVar() noexcept { VariantInit(&v); }
    TVar(const TVar& other) : TVar() { VariantCopy(&v, const_cast<VARIANT*>(&other.v)); }
    TVar& operator=(const TVar& other) {
        if (this != &other) VariantCopy(&v, const_cast<VARIANT*>(&other.v));
        return *this;
    }
    ~TVar() { VariantClear(&v); }
    static TVar I4(LONG x) { TVar r; r.v.vt = VT_I4; r.v.lVal = x; return r; }
    static TVar R8(double x) { TVar r; r.v.vt = VT_R8; r.v.dblVal = x; return r; }
    static TVar Str(const wchar_t* s) { TVar r; r.v.vt = VT_BSTR; r.v.bstrVal = SysAllocString(s); return r; }
    static TVar Bool(bool b) { TVar r; r.v.vt = VT_BOOL; r.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return r; }
    static TVar Null() { TVar r; r.v.vt = VT_NULL; return r; }
};

// Owns a BSTR.
struct TBstr {
    BSTR b = nullptr;
    TBstr() = default;
    explicit TBstr(const wchar_t* s) : b(SysAllocString(s)) {}
    explicit TBstr(std::wstring_view s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~TBstr() { SysFreeString(b); }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    std::wstring Str() const { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
};

inline TComPtr<IFormion> NewFormion() {
    TComPtr<IFormion> f;
    HRESULT hr = CreateFormion(nullptr, IID_IFormion, reinterpret_cast<void**>(f.Put()));
    EXPECT_EQ(hr, S_OK);
    return f;
}

inline void SetExpression(IFormion* f, const wchar_t* text) {
    TBstr b(text);
    ASSERT_EQ(f->put_Expression(b.b), S_OK);
}

inline TComPtr<IParserVariables> VariablesOf(IFormion* f) {
    TComPtr<IParserVariables> v;
    EXPECT_EQ(f->get_Variables(v.Put()), S_OK);
    return v;
}

inline TComPtr<IParserFunctions> FunctionsOf(IFormion* f) {
    TComPtr<IParserFunctions> v;
    EXPECT_EQ(f->get_Functions(v.Put()), S_OK);
    return v;
}

inline TComPtr<IParserVariable> AddVariable(IParserVariables* vars, const wchar_t* name) {
    TBstr b(name);
    TComPtr<IParserVariable> v;
    EXPECT_EQ(vars->Add(b.b, v.Put()), S_OK);
    return v;
}

template <typename Item, typename Collection>
TComPtr<Item> ItemOf(Collection* c, const TVar& index, HRESULT expected = S_OK) {
    TComPtr<Item> item;
    EXPECT_EQ(c->get_Item(index.v, item.Put()), expected);
    return item;
}

struct TRecordedError {
    LONG code = 0;
    LONG pos = 0;
    std::wstring message;
};

inline TRecordedError ErrorOf(IFormion* f) {
    TRecordedError r;
    TComPtr<IParserError> e;
    EXPECT_EQ(f->get_Error(e.Put()), S_OK);
    if (!e) return r;
    TBstr m;
    EXPECT_EQ(e->get_Code(&r.code), S_OK);
    EXPECT_EQ(e->get_Pos(&r.pos), S_OK);
    EXPECT_EQ(e->get_Message(&m.b), S_OK);
    r.message = m.Str();
    return r;
}

// The calling thread's error information, taken (and so cleared) by the read.
struct TThreadError {
    bool present = false;
    GUID guid{};
    std::wstring source;
    std::wstring description;
};

inline TThreadError TakeThreadError() {
    TThreadError r;
    TComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return r;
    r.present = true;
    info->GetGUID(&r.guid);
    TBstr source, description;
    info->GetSource(&source.b);
    info->GetDescription(&description.b);
    r.source = source.Str();
    r.description = description.Str();
    return r;
}

inline void ClearThreadError() { SetErrorInfo(0, nullptr); }

// Late-bound calls by name, as scripting clients make them.
struct TDispatchCall {
    HRESULT hr = E_FAIL;
    TVar result;
    EXCEPINFO exception{};
    TDispatchCall() = default;
    TDispatchCall(const TDispatchCall&) = delete;
    ~TDispatchCall() {
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
};

inline DISPID DispIdOf(IDispatch* d, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << "name";
    return id;
}

// args are in the natural order; they are handed over in the reverse order that
// IDispatch::Invoke expects. A put gets the DISPID_PROPERTYPUT named argument.
inline void Invoke(IDispatch* d, const wchar_t* name, WORD flags, std::vector<TVar> args, TDispatchCall& call) {
    DISPID id = DispIdOf(d, name);
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    UINT argError = 0;
    call.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? nullptr : &call.result.v,
                        &call.exception, &argError);
}

inline TComPtr<IDispatch> DispatchOf(const TVar& v) {
    if (v.v.vt != VT_DISPATCH) return TComPtr<IDispatch>();
    return TComPtr<IDispatch>(v.v.pdispVal);
}

// Every test ends with no object of the server left alive.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { ClearThreadError(); }
    void TearDown() override { EXPECT_EQ(ModuleLockCount(), 0) << "objects of the server still alive"; }
};

}  // namespace quillet::server::test
