// Type information of the registered type library, loaded once (by library GUID,
// version 1.0, locale 0) and kept, and the IDispatch of every dual interface, served
// from it in one place. The common late-bound calls are served faster by
// uDirectDispatch first; whatever it does not serve goes to the type information.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "uFailure.h"

namespace quillet::server {

// The type description of an interface or class of the library; throws EComError
// when the library is not registered or lacks the GUID. The pointer is owned by the
// cache and valid until ReleaseTypeInfo.
ITypeInfo* TypeInfoOf(REFGUID guid);
// For a dual interface, its vtable side, which Invoke calls through; for anything
// else the description itself.
ITypeInfo* VtableTypeInfoOf(REFGUID guid);

// Drops the cache, for test programs that unregister the library and register it
// again: objects created afterwards load it anew. The module needs no call: the
// cache is freed with it.
void ReleaseTypeInfo() noexcept;

// IDispatch served from the type description of `site.iid`; `instance` is the
// object's interface pointer of that iid.
HRESULT DispatchGetTypeInfo(REFIID iid, UINT index, ITypeInfo** info) noexcept;
HRESULT DispatchGetIDsOfNames(REFIID iid, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept;
HRESULT DispatchInvoke(const TFailureSite& site, void* instance, DISPID member, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError) noexcept;

// The IDispatch members of a dual interface; as a base of TComObject it answers
// Interface and IDispatch.
template <typename Interface>
class TDispatchOf : public Interface {
public:
    using TDualInterface = Interface;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        return DispatchGetTypeInfo(__uuidof(Interface), index, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispatchGetIDsOfNames(__uuidof(Interface), riid, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override {
        return DispatchInvoke(SiteOf<Interface>(), static_cast<Interface*>(this), member, riid, flags, params, result,
                              exception, argumentError);
    }
};

}  // namespace quillet::server
