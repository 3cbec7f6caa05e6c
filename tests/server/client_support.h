// Small helpers shared by the compiled clients of Quillet.dll (tests and benchmarks):
// an owning VARIANT, late-bound calls by name, and an event sink for IParserEvents.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include "Quillet_TLB.h"
#include "uComPtr.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace quillet::client {

using server::TComPtr;

// A VARIANT that clears itself.
class TVariant {
public:
    TVariant() noexcept { VariantInit(&v_); }
    // The target is initialised first because VariantCopy clears its destination before writing,
    // and a random type tag there would make it free garbage. The copy is deep: a string is
    // duplicated and an interface pointer gets its own reference.
    explicit TVariant(const VARIANT& value) {
        VariantInit(&v_);
        VariantCopy(&v_, const_cast<VARIANT*>(&value));
    }
    TVariant(const TVariant& other) : TVariant(other.v_) {}
    TVariant& operator=(const TVariant& other) {
        // VariantCopy releases the old content of v_ itself, so no separate clear is needed here.
        if (this != &other) VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
        return *this;
    }
    ~TVariant() { VariantClear(&v_); }

    static TVariant Long(LONG value) {
        TVariant r;
        r.v_.vt = VT_I4;
        r.v_.lVal = value;
        return r;
    }
    static TVariant Double(double value) {
        TVariant r;
        r.v_.vt = VT_R8;
        r.v_.dblVal = value;
        return r;
    }
    // The text is copied into a new BSTR that the returned object owns and frees.
    static TVariant Text(const wchar_t* value) {
        TVariant r;
        r.v_.vt = VT_BSTR;
        r.v_.bstrVal = SysAllocString(value);
        return r;
    }
    static TVariant Bool(bool value) {
        TVariant r;
        r.v_.vt = VT_BOOL;
        // An Automation True is -1 (all bits set), not 1, so the C++ bool has to be mapped rather
        // than assigned.
        r.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }

    VARIANT* Get() noexcept { return &v_; }
    const VARIANT& operator*() const noexcept { return v_; }
    const VARIANT* operator->() const noexcept { return &v_; }
    // For out parameters: the old value is released first, since a callee overwrites the slot
    // without freeing what it held. Get() leaves the content alone and suits reading or passing a
    // value in.
    VARIANT* Put() noexcept {
        VariantClear(&v_);
        return &v_;
    }
    // The value converted to double (NaN when it has none).
    double AsDouble() const {
        // A VT_R8 owns no memory, so the converted copy needs no VariantClear. The NaN of a failed
        // conversion compares unequal to every number, so an equality check against an expected
        // value then fails.
        VARIANT converted;
        VariantInit(&converted);
        if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&v_), 0, VT_R8))) return __builtin_nan("");
        return converted.dblVal;
    }
    // The pointer is borrowed, without a new reference: it stays valid as long as this object
    // keeps its value.
    IDispatch* Dispatch() const noexcept { return v_.vt == VT_DISPATCH ? v_.pdispVal : nullptr; }

private:
    VARIANT v_;
};

// Takes over the BSTR and frees it, so the caller must not use it again. The length comes from the
// BSTR's own prefix, which keeps embedded null characters; a null BSTR gives an empty string.
inline std::wstring TakeBstr(BSTR text) {
    std::wstring r = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return r;
}

// Late-bound call by name: arguments in natural order; DISPATCH_PROPERTYPUT gets the
// named argument DISPID_PROPERTYPUT, as script hosts pass it.
inline HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<TVariant> arguments,
                      TVariant* result = nullptr, EXCEPINFO* exception = nullptr) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // These are bitwise copies that own nothing: the strings and references still belong to the
    // TVariants in the argument list, which outlive the call. Clearing them here would free
    // everything twice.
    std::vector<VARIANT> reversed(arguments.size());
    size_t i = arguments.size();
    // IDispatch::Invoke wants the last argument first. For {a, b}, i starts at 2, so a lands in
    // reversed[1] and b in reversed[0].
    for (const TVariant& argument : arguments) reversed[--i] = *argument;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A named argument takes the first places of rgvarg, so the value being assigned must be the
    // last of the natural arguments, which the reversal puts at index 0.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        parameters.rgdispidNamedArgs = &putId;
        parameters.cNamedArgs = 1;
    }
    // Receives the error strings when the caller passes no EXCEPINFO, so they can be freed below.
    // A caller that passes its own must free its strings itself. Zeroed fields are harmless, as
    // SysFreeString accepts null.
    EXCEPINFO local{};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result ? result->Put() : nullptr,
                        exception ? exception : &local, nullptr);
    if (!exception) {
        SysFreeString(local.bstrSource);
        SysFreeString(local.bstrDescription);
        SysFreeString(local.bstrHelpFile);
    }
    return hr;
}

// An IParserEvents sink: each event goes to a handler that may set the result slot and
// may fail.
class TEventSink final : public IDispatch {
public:
    struct TCall {
        DISPID Event;
        LONG IndexOrId;
        std::wstring Name;
        std::vector<double> Arguments;
    };
    // (event, index or id, name, arguments, result slot) -> HRESULT the handler reports
    using THandler = std::function<HRESULT(DISPID, LONG, const std::wstring&, const std::vector<double>&, VARIANT*)>;

    explicit TEventSink(THandler handler) : handler_(std::move(handler)) {}
    // The object is born with a count of 1, and that first reference is what Adopt is given.
    static TComPtr<TEventSink> Create(THandler handler) {
        return TComPtr<TEventSink>::Adopt(new TEventSink(std::move(handler)));
    }

    // The events in order of arrival. An event is added before its handler runs, so those whose
    // handler fails are listed too; events refused for their argument count or types are not.
    std::vector<TCall> Calls;
    LONG RefCount() const noexcept { return refs_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // The events interface is a dispinterface, so its calls come in through IDispatch::Invoke
        // and the IDispatch pointer serves for all three ids.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID_IParserEvents)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // Positional arguments arrive last first: index/id, name, argument array, result slot.
        if (!parameters || parameters->cArgs != 4) return DISP_E_BADPARAMCOUNT;
        const VARIANT& slot = parameters->rgvarg[0];
        const VARIANT& array = parameters->rgvarg[1];
        const VARIANT& name = parameters->rgvarg[2];
        const VARIANT& index = parameters->rgvarg[3];
        // Checked before any use: lVal, bstrVal and pvarVal share one union, so reading a member
        // that does not match the tag would misread the data as another type.
        if (slot.vt != (VT_BYREF | VT_VARIANT) || index.vt != VT_I4 || name.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        TCall call{id, index.lVal, std::wstring(name.bstrVal, SysStringLen(name.bstrVal)), {}};
        // Any other kind of array is not an error: the event is recorded with an empty argument
        // list.
        if (array.vt == (VT_ARRAY | VT_VARIANT) && array.parray) {
            LONG low = 0;
            // With high below low the loop does not run, should the bounds calls fail and leave
            // these values.
            LONG high = -1;
            SafeArrayGetLBound(array.parray, 1, &low);
            SafeArrayGetUBound(array.parray, 1, &high);
            for (LONG i = low; i <= high; ++i) {
                VARIANT element;
                VariantInit(&element);
                SafeArrayGetElement(array.parray, &i, &element);
                // SafeArrayGetElement hands out a copy, and TVariant makes a second one that frees
                // itself; the first is cleared on the next line. An argument that is no number is
                // recorded as NaN.
                call.Arguments.push_back(TVariant(element).AsDouble());
                VariantClear(&element);
            }
        }
        // Recorded before the handler is called, and by copy, since the handler still reads from
        // call.
        Calls.push_back(call);
        return handler_(id, call.IndexOrId, call.Name, call.Arguments, slot.pvarVal);
    }

private:
    LONG refs_ = 1;
    THandler handler_;
};

}  // namespace quillet::client
