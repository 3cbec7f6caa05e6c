#include "uParserElement.h"

namespace quillet::server {

namespace {

// Index resolution of Item and Remove: text names an item (the first of that
// name, any letter case); anything else is compared with 0 and Count by the
// language's comparisons and then converted as AsInteger converts. Null when
// nothing is selected.
template <typename Item>
typename Item::TEngineItem* Resolve(typename Item::TEngineCollection& collection, const VARIANT& index) {
    const Variant key = FromVariant(index);
    if (key.VType() == varOleStr) return collection.Find(EngineText(key.OleStrValue()));
    if (key.VType() == varString) return collection.Find(key.StringValue());
    if (VarCompare(key, Variant(0)) < 0 || VarCompare(key, Variant(collection.Count())) >= 0) return nullptr;
    return &Item::ItemAt(collection, VarToInt32(key));
}

// A new item view over a member of collection, handed out with its reference.
template <typename Item>
typename Item::TInterface* NewItem(typename Item::TEngineCollection& collection,
                                   typename Item::TEngineItem& member) {
    return Item::Make(collection.Shared(member)).Detach();
}

}  // namespace

// ---- T_Variable ----
//
// Without a variable the value reads as Null, the state as null and the typed views
// as their neutral values; the setters do nothing.

HRESULT T_Variable::get_Value(VARIANT* Value) { return Read(Value, &TVariable::ValueRef, Variant::Null()); }
HRESULT T_Variable::put_Value(VARIANT a) {
    return Call([&] {
        // Reading a variant may call the client (an object's AddRef): the variable
        // is held for the call.
        if (auto v = item_.Lock()) v->SetValue(FromVariant(a));
    });
}
HRESULT T_Variable::get_IsNull(VARIANT_BOOL* Value) { return Read(Value, &TVariable::IsNull, true); }
HRESULT T_Variable::get_AsBoolean(VARIANT_BOOL* Value) { return Read(Value, &TVariable::AsBoolean, false); }
HRESULT T_Variable::put_AsBoolean(VARIANT_BOOL a) { return Write(&TVariable::SetAsBoolean, a != VARIANT_FALSE); }
HRESULT T_Variable::get_AsCurrency(CURRENCY* Value) { return Read(Value, &TVariable::AsCurrency, 0); }
HRESULT T_Variable::put_AsCurrency(CURRENCY a) { return Write(&TVariable::SetAsCurrency, a.int64); }
HRESULT T_Variable::get_AsInteger(LONG* Value) { return Read(Value, &TVariable::AsInteger, 0); }
HRESULT T_Variable::put_AsInteger(LONG a) { return Write(&TVariable::SetAsInteger, a); }
HRESULT T_Variable::get_AsFloat(double* Value) { return Read(Value, &TVariable::AsFloat, 0.0); }
HRESULT T_Variable::put_AsFloat(double a) {
    // A loop's common assignment stores a payload and computes nothing: it runs
    // without the floating-point guard, whose reading of the control words costs
    // more than the store. Everything else takes the guarded way.
    if (TVariable* item = item_.Get(); item && item->SetAsFloatInPlace(a)) return S_OK;
    return Write(&TVariable::SetAsFloat, a);
}
HRESULT T_Variable::get_AsInt64(hyper* Value) { return Read(Value, &TVariable::AsInt64, 0); }
HRESULT T_Variable::put_AsInt64(hyper a) { return Write(&TVariable::SetAsInt64, a); }

// ---- T_Function ----
//
// Without a declaration the count reads as 0, FunctionID as -1 and both flags as
// False; the setter does nothing.

HRESULT T_Function::get_Arguments(LONG* Value) { return Read(Value, &TFunction::Argc, 0); }
HRESULT T_Function::put_Arguments(LONG a) { return Write(&TFunction::SetArgc, a); }
HRESULT T_Function::get_FunctionID(LONG* Value) { return Read(Value, &TFunction::FunctionID, -1); }
HRESULT T_Function::get_IsFixedArguments(VARIANT_BOOL* Value) { return Read(Value, &TFunction::IsFixedArg, false); }
HRESULT T_Function::get_IsBuildInFunction(VARIANT_BOOL* Value) {
    return Read(Value, &TFunction::IsBuildInFunction, false);
}

// ---- the collections ----
//
// A collection whose engine is gone counts 0, finds and adds nothing and removes
// nothing; its enumerators deliver nothing.

template <typename Derived, typename Interface, typename Item>
HRESULT TCollectionView<Derived, Interface, Item>::get_Item(VARIANT Index, TItemInterface** Value) {
    return this->Call([&] {
        const auto collection = collection_.lock();
        if (!collection) return;
        if (auto* found = Resolve<Item>(*collection, Index)) *Value = NewItem<Item>(*collection, *found);
    }, Value);
}

template <typename Derived, typename Interface, typename Item>
HRESULT TCollectionView<Derived, Interface, Item>::RemoveAll() {
    return this->Call([&] {
        if (const auto collection = collection_.lock()) collection->Clear();
    });
}

template <typename Derived, typename Interface, typename Item>
HRESULT TCollectionView<Derived, Interface, Item>::Count(LONG* Result) {
    return this->Call([&] {
        const auto collection = collection_.lock();
        *Result = collection ? collection->Count() : 0;
    }, Result);
}

template <typename Derived, typename Interface, typename Item>
HRESULT TCollectionView<Derived, Interface, Item>::Remove(VARIANT inIndex) {
    return this->Call([&] {
        const auto collection = collection_.lock();
        if (!collection) return;
        if (auto* found = Resolve<Item>(*collection, inIndex)) collection->Delete(found->Index());
    });
}

template <typename Derived, typename Interface, typename Item>
HRESULT TCollectionView<Derived, Interface, Item>::_NewEnum(IUnknown** Result) {
    return this->Call([&] {
        *Result = TCollectionEnumerator<Interface, TItemInterface>::Make(TComPtr<Interface>(this), 0).Detach();
    }, Result);
}

template <typename Derived, typename Interface, typename Item>
template <typename MakeItem>
HRESULT TCollectionView<Derived, Interface, Item>::AddItem(BSTR name, TItemInterface** Result, MakeItem add) noexcept {
    return this->Call([&] {
        const auto collection = collection_.lock();
        if (!collection) return;
        const std::string text = FromBstr(name);
        auto* found = collection->Find(text);
        *Result = NewItem<Item>(*collection, found ? *found : add(*collection, text));
    }, Result);
}

HRESULT T_Variables::Add(BSTR inVariableName, IParserVariable** Result) {
    return AddItem(inVariableName, Result,
                   [](TVariables& variables, const std::string& name) -> TVariable& { return variables.Add(name); });
}

HRESULT T_Functions::Add(BSTR inFunctionName, LONG inArguments, VARIANT_BOOL inFixedArguments,
                         IParserFunction** Result) {
    // An existing declaration (built-in or custom, any letter case) is returned as it is.
    return AddItem(inFunctionName, Result, [&](TFunctions& functions, const std::string& name) -> TFunction& {
        return functions.Add(name, inArguments, inFixedArguments != VARIANT_FALSE);
    });
}

HRESULT T_Functions::LoadBuildInFunction(LONG* Result) {
    return Call([&] {
        const auto functions = collection_.lock();
        *Result = functions ? functions->LoadBuildInFunction() : 0;
    }, Result);
}

template class TCollectionView<T_Variables, IParserVariables, T_Variable>;
template class TCollectionView<T_Functions, IParserFunctions, T_Function>;

// ---- the enumerators ----

template <typename Collection, typename Item>
LONG TCollectionEnumerator<Collection, Item>::LiveCount() const noexcept {
    LONG count = 0;
    if (FAILED(collection_->Count(&count))) return -1;
    return count;
}

template <typename Collection, typename Item>
HRESULT TCollectionEnumerator<Collection, Item>::Next(ULONG celt, VARIANT* rgVar, ULONG* pceltFetched) {
    if (pceltFetched) *pceltFetched = 0;
    if (celt == 0) return S_OK;
    if (!rgVar) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt) {
        // Count and Item are read afresh at every step; a failure ends the
        // enumeration early, as running out does.
        LONG count = LiveCount();
        if (position_ >= count) break;
        VARIANT index;
        index.vt = VT_I4;
        index.lVal = position_;
        Item* item = nullptr;
        if (FAILED(collection_->get_Item(index, &item)) || !item) break;
        VariantInit(&rgVar[fetched]);
        rgVar[fetched].vt = VT_DISPATCH;
        rgVar[fetched].pdispVal = item;  // takes over the reference
        ++position_;
        ++fetched;
        if (pceltFetched) *pceltFetched = fetched;
    }
    return fetched == celt ? S_OK : S_FALSE;
}

template <typename Collection, typename Item>
HRESULT TCollectionEnumerator<Collection, Item>::Skip(ULONG celt) {
    LONG count = LiveCount();
    if (count < 0) count = 0;
    LONGLONG target = static_cast<LONGLONG>(position_) + celt;
    if (target <= count) {
        position_ = static_cast<LONG>(target);
        return S_OK;
    }
    position_ = count;
    return S_FALSE;
}

template <typename Collection, typename Item>
HRESULT TCollectionEnumerator<Collection, Item>::Reset() {
    position_ = 0;
    return S_OK;
}

template <typename Collection, typename Item>
HRESULT TCollectionEnumerator<Collection, Item>::Clone(IEnumVARIANT** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        *ppEnum = TCollectionEnumerator::Make(collection_, position_).Detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

template class TCollectionEnumerator<IParserVariables, IParserVariable>;
template class TCollectionEnumerator<IParserFunctions, IParserFunction>;

}  // namespace quillet::server
