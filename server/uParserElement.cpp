#include "uParserElement.h"

#include <climits>

#include "uPlatform.h"
#include "uValueCrossing.h"

namespace quillet::server {

namespace {

// Index resolution of Item and Remove: text names an item (the first of that
// name, any letter case); anything else is compared with 0 and Count by the
// language's comparisons and then converted as AsInteger converts. `at` is the
// collection's positional access. Null when nothing is selected.
template <typename Collection, typename At>
auto Resolve(Collection& collection, const VARIANT& index, At at) -> decltype(&at(0)) {
    Variant key = FromVariant(index);
    if (key.VType() == varOleStr) return collection.Find(platform::WideToAnsi(key.OleStrValue()));
    if (key.VType() == varString) return collection.Find(key.StringValue());
    if (VarCompare(key, Variant(0)) < 0 || VarCompare(key, Variant(collection.Count())) >= 0) return nullptr;
    return &at(VarToInt32(key));
}

// The item interface that a collection's Item hands out.
template <typename Collection>
struct TItemOf;
template <>
struct TItemOf<IParserVariables> {
    using type = IParserVariable;
};
template <>
struct TItemOf<IParserFunctions> {
    using type = IParserFunction;
};

}  // namespace

// ---- T_Variable ----

HRESULT T_Variable::get_Name(BSTR* Value) {
    return Call([&] {
        auto v = variable_.Get();
        *Value = ToBstr(v ? std::string_view(v->Name()) : std::string_view());
    }, Value);
}

HRESULT T_Variable::put_Name(BSTR a) {
    return Call([&] {
        if (auto v = variable_.Get()) v->SetName(FromBstr(a));
    });
}

HRESULT T_Variable::get_Value(VARIANT* Value) {
    return Call([&] {
        auto v = variable_.Get();
        if (!v) {
            Value->vt = VT_NULL;
            return;
        }
        ToVariant(v->ValueRef(), *Value);
    }, Value);
}

HRESULT T_Variable::put_Value(VARIANT a) {
    return Call([&] {
        // Reading a variant may call the client (an object's AddRef).
        if (auto v = variable_.Lock()) v->SetValue(FromVariant(a));
    });
}

HRESULT T_Variable::get_Index(LONG* Value) {
    return Call([&] {
        auto v = variable_.Get();
        *Value = v ? v->Index() : -1;
    }, Value);
}

// Without a variable the state reads as null and the typed views as their
// neutral values, as Value reads as Null; the setters do nothing.
HRESULT T_Variable::get_IsNull(VARIANT_BOOL* Value) {
    return Call([&] {
        auto v = variable_.Get();
        *Value = ToVariantBool(!v || v->IsNull());
    }, Value);
}

HRESULT T_Variable::get_AsBoolean(VARIANT_BOOL* Value) {
    return Call([&] {
        auto v = variable_.Get();
        *Value = ToVariantBool(v && v->AsBoolean());
    }, Value);
}

HRESULT T_Variable::put_AsBoolean(VARIANT_BOOL a) {
    return Call([&] {
        if (auto v = variable_.Get()) v->SetAsBoolean(a != VARIANT_FALSE);
    });
}

HRESULT T_Variable::get_AsCurrency(CURRENCY* Value) {
    return Call([&] {
        auto v = variable_.Get();
        Value->int64 = v ? v->AsCurrency() : 0;
    }, Value);
}

HRESULT T_Variable::put_AsCurrency(CURRENCY a) {
    return Call([&] {
        if (auto v = variable_.Get()) v->SetAsCurrency(a.int64);
    });
}

HRESULT T_Variable::get_AsInteger(LONG* Value) {
    return Call([&] {
        auto v = variable_.Get();
        *Value = v ? v->AsInteger() : 0;
    }, Value);
}

HRESULT T_Variable::put_AsInteger(LONG a) {
    return Call([&] {
        if (auto v = variable_.Get()) v->SetAsInteger(a);
    });
}

HRESULT T_Variable::get_AsFloat(double* Value) {
    return Call([&] {
        auto v = variable_.Get();
        *Value = v ? v->AsFloat() : 0.0;
    }, Value);
}

HRESULT T_Variable::put_AsFloat(double a) {
    return Call([&] {
        if (auto v = variable_.Get()) v->SetAsFloat(a);
    });
}

HRESULT T_Variable::get_AsInt64(hyper* Value) {
    return Call([&] {
        auto v = variable_.Get();
        *Value = v ? v->AsInt64() : 0;
    }, Value);
}

HRESULT T_Variable::put_AsInt64(hyper a) {
    return Call([&] {
        if (auto v = variable_.Get()) v->SetAsInt64(a);
    });
}

// ---- T_Function ----

HRESULT T_Function::get_Name(BSTR* Value) {
    return Call([&] {
        auto f = function_.Get();
        *Value = ToBstr(f ? std::string_view(f->Name()) : std::string_view());
    }, Value);
}

HRESULT T_Function::put_Name(BSTR a) {
    return Call([&] {
        if (auto f = function_.Get()) f->SetName(FromBstr(a));
    });
}

HRESULT T_Function::get_Arguments(LONG* Value) {
    return Call([&] {
        auto f = function_.Get();
        *Value = f ? f->Argc() : 0;
    }, Value);
}

HRESULT T_Function::put_Arguments(LONG a) {
    return Call([&] {
        if (auto f = function_.Get()) f->SetArgc(a);
    });
}

HRESULT T_Function::get_FunctionID(LONG* Value) {
    return Call([&] {
        auto f = function_.Get();
        *Value = f ? f->FunctionID() : -1;
    }, Value);
}

HRESULT T_Function::get_Index(LONG* Value) {
    return Call([&] {
        auto f = function_.Get();
        *Value = f ? f->Index() : -1;
    }, Value);
}

HRESULT T_Function::get_IsFixedArguments(VARIANT_BOOL* Value) {
    return Call([&] {
        if (auto f = function_.Get()) *Value = ToVariantBool(f->IsFixedArg());
    }, Value);
}

HRESULT T_Function::get_IsBuildInFunction(VARIANT_BOOL* Value) {
    return Call([&] {
        if (auto f = function_.Get()) *Value = ToVariantBool(f->IsBuildInFunction());
    }, Value);
}

// ---- T_Variables ----

HRESULT T_Variables::get_Item(VARIANT Index, IParserVariable** Value) {
    return Call([&] {
        auto variables = variables_.lock();
        if (!variables) return;
        TVariables& c = *variables;
        if (TVariable* found = Resolve(c, Index, [&c](int32_t i) -> TVariable& { return c.Variable(i); }))
            *Value = T_Variable::Make(c.Shared(*found)).Detach();
    }, Value);
}

HRESULT T_Variables::Add(BSTR inVariableName, IParserVariable** Result) {
    return Call([&] {
        auto variables = variables_.lock();
        if (!variables) return;
        std::string name = FromBstr(inVariableName);
        TVariable* found = variables->Find(name);
        if (!found) found = &variables->Add(name);
        *Result = T_Variable::Make(variables->Shared(*found)).Detach();
    }, Result);
}

HRESULT T_Variables::RemoveAll() {
    return Call([&] {
        if (auto variables = variables_.lock()) variables->Clear();
    });
}

HRESULT T_Variables::Count(LONG* Result) {
    return Call([&] {
        auto variables = variables_.lock();
        *Result = variables ? variables->Count() : 0;
    }, Result);
}

HRESULT T_Variables::Remove(VARIANT inIndex) {
    return Call([&] {
        auto variables = variables_.lock();
        if (!variables) return;
        TVariables& c = *variables;
        if (TVariable* found = Resolve(c, inIndex, [&c](int32_t i) -> TVariable& { return c.Variable(i); }))
            c.Delete(found->Index());
    });
}

HRESULT T_Variables::_NewEnum(IUnknown** Result) {
    return Call([&] {
        *Result = T_VariablesEnumerator::Make(TComPtr<IParserVariables>(this), 0).Detach();
    }, Result);
}

// ---- T_Functions ----

HRESULT T_Functions::get_Item(VARIANT Index, IParserFunction** Value) {
    return Call([&] {
        auto functions = functions_.lock();
        if (!functions) return;
        TFunctions& c = *functions;
        if (TFunction* found = Resolve(c, Index, [&c](int32_t i) -> TFunction& { return c.Function(i); }))
            *Value = T_Function::Make(c.Shared(*found)).Detach();
    }, Value);
}

HRESULT T_Functions::Add(BSTR inFunctionName, LONG inArguments, VARIANT_BOOL inFixedArguments,
                         IParserFunction** Result) {
    return Call([&] {
        auto functions = functions_.lock();
        if (!functions) return;
        std::string name = FromBstr(inFunctionName);
        // An existing declaration (built-in or custom, any letter case) is
        // returned as it is.
        TFunction* found = functions->Find(name);
        if (!found) found = &functions->Add(name, inArguments, inFixedArguments != VARIANT_FALSE);
        *Result = T_Function::Make(functions->Shared(*found)).Detach();
    }, Result);
}

HRESULT T_Functions::RemoveAll() {
    return Call([&] {
        if (auto functions = functions_.lock()) functions->Clear();
    });
}

HRESULT T_Functions::Count(LONG* Result) {
    return Call([&] {
        auto functions = functions_.lock();
        *Result = functions ? functions->Count() : 0;
    }, Result);
}

HRESULT T_Functions::Remove(VARIANT inIndex) {
    return Call([&] {
        auto functions = functions_.lock();
        if (!functions) return;
        TFunctions& c = *functions;
        if (TFunction* found = Resolve(c, inIndex, [&c](int32_t i) -> TFunction& { return c.Function(i); }))
            c.Delete(found->Index());
    });
}

HRESULT T_Functions::LoadBuildInFunction(LONG* Result) {
    return Call([&] {
        auto functions = functions_.lock();
        *Result = functions ? functions->LoadBuildInFunction() : 0;
    }, Result);
}

HRESULT T_Functions::_NewEnum(IUnknown** Result) {
    return Call([&] {
        *Result = T_FunctionsEnumerator::Make(TComPtr<IParserFunctions>(this), 0).Detach();
    }, Result);
}

// ---- the enumerators ----

template <typename Collection>
LONG TCollectionEnumerator<Collection>::LiveCount() const noexcept {
    LONG count = 0;
    if (FAILED(collection_->Count(&count))) return -1;
    return count;
}

template <typename Collection>
HRESULT TCollectionEnumerator<Collection>::Next(ULONG celt, VARIANT* rgVar, ULONG* pceltFetched) {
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
        typename TItemOf<Collection>::type* item = nullptr;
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

template <typename Collection>
HRESULT TCollectionEnumerator<Collection>::Skip(ULONG celt) {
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

template <typename Collection>
HRESULT TCollectionEnumerator<Collection>::Reset() {
    position_ = 0;
    return S_OK;
}

template <typename Collection>
HRESULT TCollectionEnumerator<Collection>::Clone(IEnumVARIANT** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        *ppEnum = TCollectionEnumerator::Make(collection_, position_).Detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

template class TCollectionEnumerator<IParserVariables>;
template class TCollectionEnumerator<IParserFunctions>;

}  // namespace quillet::server
