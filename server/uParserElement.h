// The automation views of the engine's variables and function declarations: the
// two collections, their items and their enumerators.
//
// Views never keep engine objects alive. Each holds a weak reference: a
// collection to its engine collection (it expires with the engine), an item to
// its engine variable or declaration (it expires when that is deleted or its
// engine is freed). An expired view gives the answers of a missing item instead
// of touching freed memory.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>

#include "Quillet_TLB.h"
#include "uComObject.h"
#include "uFailure.h"
#include "uFormion.h"
#include "uTypeInfo.h"

namespace quillet::server {

// The base of every dual-interface view: reference counting, IDispatch over the
// registered type library, ISupportErrorInfo for its own interface, and the
// failure rule with the interface's GUID and no source.
template <typename Derived, typename Interface>
class TParserElementBase : public TComObject<Derived, TDispatchOf<Interface>, ISupportErrorInfo> {
public:
    void* FindInterface(REFIID riid) noexcept {
        if (IsIID<Interface>(riid) || IsIID<IDispatch>(riid)) return static_cast<Interface*>(this);
        if (IsIID<ISupportErrorInfo>(riid)) return static_cast<ISupportErrorInfo*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
        return IsIID<Interface>(riid) ? S_OK : S_FALSE;
    }

protected:
    // Fails (with the platform's code) when the type library is not registered.
    TParserElementBase() { TypeInfoOf(__uuidof(Interface)); }

    template <typename Body, typename... Outs>
    static HRESULT Call(Body&& body, Outs*... outs) noexcept {
        return Guarded(SiteOf<Interface>(), body, outs...);
    }
};

// An item view's reference to its engine object. Get() checks that the object
// still lives without taking a share of it (two interlocked operations less per
// call); that is safe for members that run no client code, because nothing else
// can free the object during an apartment's call. Lock() shares ownership for a
// call that may run client code.
template <typename T>
class TEngineRef {
public:
    explicit TEngineRef(std::weak_ptr<T> object) noexcept : raw_(object.lock().get()), weak_(std::move(object)) {}
    T* Get() const noexcept { return weak_.expired() ? nullptr : raw_; }
    std::shared_ptr<T> Lock() const noexcept { return weak_.lock(); }

private:
    T* raw_;
    std::weak_ptr<T> weak_;
};

class T_Variable final : public TParserElementBase<T_Variable, IParserVariable> {
public:
    explicit T_Variable(std::weak_ptr<TVariable> variable) : variable_(std::move(variable)) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_Name(BSTR a) override;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* Value) override;
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT a) override;
    HRESULT STDMETHODCALLTYPE get_Index(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_IsNull(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsBoolean(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_AsBoolean(VARIANT_BOOL a) override;
    HRESULT STDMETHODCALLTYPE get_AsCurrency(CURRENCY* Value) override;
    HRESULT STDMETHODCALLTYPE put_AsCurrency(CURRENCY a) override;
    HRESULT STDMETHODCALLTYPE get_AsInteger(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE put_AsInteger(LONG a) override;
    HRESULT STDMETHODCALLTYPE get_AsFloat(double* Value) override;
    HRESULT STDMETHODCALLTYPE put_AsFloat(double a) override;
    HRESULT STDMETHODCALLTYPE get_AsInt64(hyper* Value) override;
    HRESULT STDMETHODCALLTYPE put_AsInt64(hyper a) override;

private:
    TEngineRef<TVariable> variable_;
};

class T_Function final : public TParserElementBase<T_Function, IParserFunction> {
public:
    explicit T_Function(std::weak_ptr<TFunction> function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_Name(BSTR a) override;
    HRESULT STDMETHODCALLTYPE get_Arguments(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE put_Arguments(LONG a) override;
    HRESULT STDMETHODCALLTYPE get_FunctionID(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_Index(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_IsFixedArguments(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_IsBuildInFunction(VARIANT_BOOL* Value) override;

private:
    TEngineRef<TFunction> function_;
};

class T_Variables final : public TParserElementBase<T_Variables, IParserVariables> {
public:
    explicit T_Variables(std::weak_ptr<TVariables> variables) : variables_(std::move(variables)) {}

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT Index, IParserVariable** Value) override;
    HRESULT STDMETHODCALLTYPE Add(BSTR inVariableName, IParserVariable** Result) override;
    HRESULT STDMETHODCALLTYPE RemoveAll() override;
    HRESULT STDMETHODCALLTYPE Count(LONG* Result) override;
    HRESULT STDMETHODCALLTYPE Remove(VARIANT inIndex) override;
    HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown** Result) override;

private:
    std::weak_ptr<TVariables> variables_;
};

class T_Functions final : public TParserElementBase<T_Functions, IParserFunctions> {
public:
    explicit T_Functions(std::weak_ptr<TFunctions> functions) : functions_(std::move(functions)) {}

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT Index, IParserFunction** Value) override;
    HRESULT STDMETHODCALLTYPE Add(BSTR inFunctionName, LONG inArguments, VARIANT_BOOL inFixedArguments,
                                  IParserFunction** Result) override;
    HRESULT STDMETHODCALLTYPE RemoveAll() override;
    HRESULT STDMETHODCALLTYPE Count(LONG* Result) override;
    HRESULT STDMETHODCALLTYPE Remove(VARIANT inIndex) override;
    HRESULT STDMETHODCALLTYPE LoadBuildInFunction(LONG* Result) override;
    HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown** Result) override;

private:
    std::weak_ptr<TFunctions> functions_;
};

// Enumerates a collection object by position, reading its live Count and Item at
// every step, so changes made during an enumeration show. Keeps the collection
// object alive.
template <typename Collection>
class TCollectionEnumerator final : public TComObject<TCollectionEnumerator<Collection>, IEnumVARIANT> {
public:
    TCollectionEnumerator(TComPtr<Collection> collection, LONG position) noexcept
        : collection_(std::move(collection)), position_(position) {}

    void* FindInterface(REFIID riid) noexcept {
        return IsIID<IEnumVARIANT>(riid) ? static_cast<IEnumVARIANT*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT* rgVar, ULONG* pceltFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** ppEnum) override;

private:
    LONG LiveCount() const noexcept;

    TComPtr<Collection> collection_;
    LONG position_;
};

using T_VariablesEnumerator = TCollectionEnumerator<IParserVariables>;
using T_FunctionsEnumerator = TCollectionEnumerator<IParserFunctions>;

}  // namespace quillet::server
