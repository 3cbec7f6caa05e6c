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

#include <functional>
#include <memory>
#include <string>

#include "Quillet_TLB.h"
#include "uComObject.h"
#include "uFailure.h"
#include "uFormion.h"
#include "uTypeInfo.h"
#include "uValueCrossing.h"

namespace quillet::server {

// The base of every dual-interface view: reference counting, IDispatch over the
// registered type library, ISupportErrorInfo for its own interface, and the
// failure rule with the interface's GUID and no source.
template <typename Derived, typename Interface>
class TParserElementBase : public TComObject<Derived, TDispatchOf<Interface>, ISupportErrorInfo> {
public:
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

// One engine value handed out through an out parameter, by the crossing rules.
inline void Store(BSTR& out, std::string_view text) { out = ToBstr(text); }
inline void Store(VARIANT& out, const Variant& value) { ToVariant(value, out); }
inline void Store(VARIANT_BOOL& out, bool value) noexcept { out = ToVariantBool(value); }
inline void Store(CURRENCY& out, int64_t amount) noexcept { out.int64 = amount; }
template <typename T, typename V>
    requires std::is_arithmetic_v<T> && std::is_arithmetic_v<V>
inline void Store(T& out, V value) noexcept {
    out = static_cast<T>(value);
}

// The base of an item view over one member of an engine collection. `At` is the
// collection's positional access that Item and the enumerators use.
template <typename Derived, typename Interface, typename EngineItem, typename EngineCollection,
          EngineItem& (EngineCollection::*At)(int32_t)>
class TItemView : public TParserElementBase<Derived, Interface> {
public:
    using TInterface = Interface;
    using TEngineItem = EngineItem;
    using TEngineCollection = EngineCollection;
    static EngineItem& ItemAt(EngineCollection& collection, int32_t position) { return (collection.*At)(position); }

    explicit TItemView(std::weak_ptr<EngineItem> item) : item_(std::move(item)) {}

    // The members both item interfaces have. Without the item the name reads as
    // empty and the position as -1; a new name is not stored.
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* Value) override { return Read(Value, &EngineItem::Name, std::string_view()); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR a) override {
        return Write([&](EngineItem& item) { item.SetName(FromBstr(a)); });
    }
    HRESULT STDMETHODCALLTYPE get_Index(LONG* Value) override { return Read(Value, &EngineItem::Index, -1); }

protected:
    // A read of the item by `get` (a member or a function of the item); `missing`
    // when the item is gone. Every success writes *out.
    template <typename T, typename Getter, typename Missing>
    HRESULT Read(T* out, Getter get, const Missing& missing) noexcept {
        return this->Call([&] {
            if (const EngineItem* item = item_.Get())
                Store(*out, std::invoke(get, *item));
            else
                Store(*out, missing);
        }, out);
    }
    // A change of the item by `set` (a member or a function of the item, given
    // `values`); nothing when the item is gone.
    template <typename Setter, typename... Values>
    HRESULT Write(Setter set, Values... values) noexcept {
        return this->Call([&] {
            if (EngineItem* item = item_.Get()) std::invoke(set, *item, values...);
        });
    }

    TEngineRef<EngineItem> item_;
};

class T_Variable final
    : public TItemView<T_Variable, IParserVariable, TVariable, TVariables, &TVariables::Variable> {
public:
    using TItemView::TItemView;

    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* Value) override;
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT a) override;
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
};

class T_Function final
    : public TItemView<T_Function, IParserFunction, TFunction, TFunctions, &TFunctions::Function> {
public:
    using TItemView::TItemView;

    HRESULT STDMETHODCALLTYPE get_Arguments(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE put_Arguments(LONG a) override;
    HRESULT STDMETHODCALLTYPE get_FunctionID(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_IsFixedArguments(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_IsBuildInFunction(VARIANT_BOOL* Value) override;
};

// The base of a collection view over an engine collection, handing out item views
// of kind Item: every member of the collection interface but Add (and
// LoadBuildInFunction), which the class adds.
template <typename Derived, typename Interface, typename Item>
class TCollectionView : public TParserElementBase<Derived, Interface> {
public:
    using TEngineCollection = typename Item::TEngineCollection;
    using TItemInterface = typename Item::TInterface;

    explicit TCollectionView(std::weak_ptr<TEngineCollection> collection) : collection_(std::move(collection)) {}

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT Index, TItemInterface** Value) override;
    HRESULT STDMETHODCALLTYPE RemoveAll() override;
    HRESULT STDMETHODCALLTYPE Count(LONG* Result) override;
    HRESULT STDMETHODCALLTYPE Remove(VARIANT inIndex) override;
    HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown** Result) override;

protected:
    // Add: the member of that name (the first, any letter case), else the one `add`
    // makes; null while the engine is gone.
    template <typename MakeItem>
    HRESULT AddItem(BSTR name, TItemInterface** Result, MakeItem add) noexcept;

    std::weak_ptr<TEngineCollection> collection_;
};

class T_Variables final : public TCollectionView<T_Variables, IParserVariables, T_Variable> {
public:
    using TCollectionView::TCollectionView;

    HRESULT STDMETHODCALLTYPE Add(BSTR inVariableName, IParserVariable** Result) override;
};

class T_Functions final : public TCollectionView<T_Functions, IParserFunctions, T_Function> {
public:
    using TCollectionView::TCollectionView;

    HRESULT STDMETHODCALLTYPE Add(BSTR inFunctionName, LONG inArguments, VARIANT_BOOL inFixedArguments,
                                  IParserFunction** Result) override;
    HRESULT STDMETHODCALLTYPE LoadBuildInFunction(LONG* Result) override;
};

// Enumerates a collection object by position, reading its live Count and Item at
// every step, so changes made during an enumeration show. Keeps the collection
// object alive.
template <typename Collection, typename Item>
class TCollectionEnumerator final : public TComObject<TCollectionEnumerator<Collection, Item>, IEnumVARIANT> {
public:
    TCollectionEnumerator(TComPtr<Collection> collection, LONG position) noexcept
        : collection_(std::move(collection)), position_(position) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT* rgVar, ULONG* pceltFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** ppEnum) override;

private:
    LONG LiveCount() const noexcept;

    TComPtr<Collection> collection_;
    LONG position_;
};

using T_VariablesEnumerator = TCollectionEnumerator<IParserVariables, IParserVariable>;
using T_FunctionsEnumerator = TCollectionEnumerator<IParserFunctions, IParserFunction>;

}  // namespace quillet::server
