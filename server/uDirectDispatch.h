// The fast path of late-bound calls. The type library's own Invoke coerces through
// heap buffers and costs several times the member it calls, and its GetIDsOfNames
// compares every name of the interface. The shapes scripts use on every call - a
// property read or a parameterless method with a return value, a property put of a
// value of the property's type or of a number, a lookup of one name - are served
// here with the answers the type library gives; everything else is left to it.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace quillet::server {

// Each answers whether it served the call; `hr` is then the call's answer. A call
// that is not served goes to the type information unchanged. `flags` is the
// caller's, with a put by reference already made a plain put; `instance` is the
// object's interface pointer of `iid`.
bool InvokeDirectly(REFIID iid, void* instance, DISPID member, WORD flags, const DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* exception, HRESULT& hr) noexcept;
bool IDsOfNamesDirectly(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids, HRESULT& hr) noexcept;

// The type library Invoke's answer to a member that failed: DISP_E_EXCEPTION, with
// `exception` filled from the thread's error information.
HRESULT DispatchException(HRESULT failure, EXCEPINFO* exception) noexcept;

}  // namespace quillet::server
