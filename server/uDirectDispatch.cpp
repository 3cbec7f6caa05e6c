#include "uDirectDispatch.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <functional>
#include <iterator>
#include <string_view>
#include <vector>

#include "uComPtr.h"
#include "uOwners.h"
#include "uPublishedRows.h"
#include "uTypeInfo.h"

namespace quillet::server {

namespace {

// ---- the members called straight through the vtable ----

// A member's value, by its automation type: how a put passes it.
using TWriter = HRESULT (*)(void* function, void* instance, const void* value);

// A COM member is, by the binary standard, a function of the standard call
// convention whose first parameter is the interface pointer: C clients call
// `This->lpVtbl->Member(This, ...)`. So a vtable entry is called as such a function.
template <typename T>
HRESULT CallWriter(void* function, void* instance, const void* value) {
    T v;
    std::memcpy(&v, value, sizeof(T));
    return reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, T)>(function)(instance, v);
}

struct TDirectType {
    VARTYPE vt;
    TWriter writer;  // null: read only (interfaces and variants)
};

constexpr TDirectType kDirectTypes[] = {
    {VT_I4, &CallWriter<LONG>},          {VT_R8, &CallWriter<double>},      {VT_BOOL, &CallWriter<VARIANT_BOOL>},
    {VT_CY, &CallWriter<CY>},            {VT_I8, &CallWriter<LONGLONG>},    {VT_BSTR, &CallWriter<BSTR>},
    {VT_VARIANT, nullptr},               {VT_DISPATCH, nullptr},            {VT_UNKNOWN, nullptr},
};

const TDirectType* DirectType(VARTYPE vt) noexcept {
    for (const TDirectType& t : kDirectTypes)
        if (t.vt == vt) return &t;
    return nullptr;
}

struct TMember {
    DISPID id = DISPID_UNKNOWN;
    INVOKEKIND kind = INVOKE_FUNC;
    const TDirectType* type = nullptr;  // null: the type library's Invoke serves the member
    bool reader = false;                // reads its one [out, retval] value; else a put of one value
    size_t slot = 0;                    // vtable index
};

// The automation type of a pointed-to value: interfaces that can be dispatched
// are VT_DISPATCH, as the type library's Invoke hands them out; anything it would
// convert otherwise is VT_EMPTY (not called directly).
VARTYPE PointedType(ITypeInfo* info, const TYPEDESC& pointer) noexcept {
    if (pointer.vt != VT_PTR || !pointer.lptdesc) return VT_EMPTY;
    const TYPEDESC& target = *pointer.lptdesc;
    if (target.vt != VT_PTR) return target.vt == VT_USERDEFINED ? VARTYPE{VT_EMPTY} : target.vt;
    if (!target.lptdesc || target.lptdesc->vt != VT_USERDEFINED) return VT_EMPTY;
    TComPtr<ITypeInfo> referenced;
    if (FAILED(info->GetRefTypeInfo(target.lptdesc->hreftype, referenced.Put()))) return VT_EMPTY;
    const TTypeAttr attributes(referenced.Get());
    const bool dispatchable = attributes && (attributes->typekind == TKIND_DISPATCH ||
                                             (attributes->typekind == TKIND_INTERFACE &&
                                              (attributes->wTypeFlags & TYPEFLAG_FDUAL)));
    return dispatchable ? VT_DISPATCH : VT_EMPTY;
}

// `slots` is the size of the interface's vtable in entries.
TMember Classify(ITypeInfo* info, const FUNCDESC& f, size_t slots) noexcept {
    TMember m;
    m.id = f.memid;
    m.kind = f.invkind;
    // oVft is a SHORT holding the member's byte offset in the vtable: read as unsigned
    // 16 bits, and without the two low bits, which are never part of an offset (a
    // multiple of the pointer size) but may carry the flag that the binary format
    // keeps in the lowest bit, when a loader passes it on.
    m.slot = (static_cast<size_t>(f.oVft) & 0xFFFC) / sizeof(void*);
    // Past IUnknown and IDispatch and inside the vtable the library describes: a plain
    // HRESULT member of the standard call convention with one parameter. The object
    // behind `instance` is ours, built from the same interface definition, so that
    // entry is the member the library describes.
    const bool virtualMember = f.funckind == FUNC_VIRTUAL || f.funckind == FUNC_PUREVIRTUAL;
    if (m.slot < 7 || m.slot >= slots || !virtualMember || f.callconv != CC_STDCALL || f.cParams != 1 ||
        f.cParamsOpt != 0 || f.elemdescFunc.tdesc.vt != VT_HRESULT)
        return m;
    const ELEMDESC& parameter = f.lprgelemdescParam[0];
    const USHORT flags = parameter.paramdesc.wParamFlags;
    if (flags & PARAMFLAG_FOPT) return m;
    if ((f.invkind == INVOKE_PROPERTYGET || f.invkind == INVOKE_FUNC) && (flags & PARAMFLAG_FRETVAL)) {
        m.reader = true;
        m.type = DirectType(PointedType(info, parameter.tdesc));
    } else if (f.invkind == INVOKE_PROPERTYPUT && !(flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL))) {
        const TDirectType* type = DirectType(parameter.tdesc.vt);
        if (type && type->writer) m.type = type;
    }
    return m;
}

// The vtable side's functions in order; none for anything but an interface.
std::vector<TMember> Members(ITypeInfo* info) {
    std::vector<TMember> members;
    const TTypeAttr attributes(info);
    if (!attributes || attributes->typekind != TKIND_INTERFACE) return members;
    const size_t slots = attributes->cbSizeVft / sizeof(void*);
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        const TFuncDesc f(info, i);
        if (!f) return {};
        members.push_back(Classify(info, *f, slots));
    }
    return members;
}

// ---- the names asked for ----

// A name a client asked for, folded to lower case, and its DISPID.
constexpr size_t kMaxNameLength = 32;
constexpr size_t kMaxNames = 64;  // per interface; more are looked up uncached

struct TNameRow {
    size_t hash = 0;
    size_t length = 0;
    wchar_t text[kMaxNameLength] = {};
    DISPID id = DISPID_UNKNOWN;
};

// Lower-cases name into buffer; false when it does not fit (such names are not
// cached). ASCII letters directly: the C runtime's towlower costs several
// nanoseconds a character.
bool Fold(const wchar_t* name, wchar_t (&buffer)[kMaxNameLength], size_t& length) noexcept {
    for (length = 0; name[length]; ++length) {
        if (length == std::size(buffer)) return false;
        const wchar_t c = name[length];
        buffer[length] = c < 0x80 ? (c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c)
                                  : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return true;
}

// ---- one row per interface ----

// What is kept of an interface is plain data read from the type library, the same
// for every load of it: it stays when the type information is released.
struct TInterfaceRow {
    GUID iid{};
    std::vector<TMember> members;
    TPublishedRows<TNameRow, kMaxNames> names;
};

// Null when the type library cannot describe iid: the type information then
// serves the call and reports why.
TInterfaceRow* InterfaceRow(REFIID iid) noexcept {
    static TPublishedRows<TInterfaceRow, 16> rows;
    const auto same = [&iid](const TInterfaceRow& row) { return IsEqualGUID(row.iid, iid) != 0; };
    if (TInterfaceRow* row = rows.Find(same)) return row;
    try {
        return rows.Append(same, [&](TInterfaceRow& row) {
            row.members = Members(VtableTypeInfoOf(iid));
            row.iid = iid;
        });
    } catch (...) {
        return nullptr;
    }
}

// Numbers convert to numbers alike under every locale; only such conversions are
// made here, the others are left to the type library's Invoke.
bool IsNumber(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
        case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: case VT_BOOL:
            return true;
        default:
            return false;
    }
}

// The argument of a put in the property's type `vt`: as it came (directly or by
// reference; a script variable arrives as a reference to a variant), or a number
// converted as the type library's Invoke converts it (into `converted`). Null
// when the type library's Invoke must convert or fail.
const void* Argument(const VARIANT& argument, VARTYPE vt, VARIANT& converted) noexcept {
    const VARIANT* a = &argument;
    if (a->vt == (VT_BYREF | VT_VARIANT)) {
        if (!a->pvarVal) return nullptr;
        a = a->pvarVal;
    }
    if (a->vt == vt) return &a->llVal;
    if (a->vt == (VT_BYREF | vt)) return a->byref;
    const VARTYPE from = a->vt & ~VT_BYREF;
    if (!IsNumber(vt) || !IsNumber(from) || ((a->vt & VT_BYREF) && !a->byref)) return nullptr;
    if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(a), 0, vt))) return nullptr;
    return &converted.llVal;
}

// A reader: the member's one [out, retval] value in `result`.
HRESULT Read(const TMember& m, void* function, void* instance, VARIANT* result, EXCEPINFO* exception) noexcept {
    VARIANT value;
    VariantInit(&value);
    value.llVal = 0;
    using TReader = HRESULT(STDMETHODCALLTYPE*)(void*, void*);
    void* out = m.type->vt == VT_VARIANT ? static_cast<void*>(&value) : static_cast<void*>(&value.llVal);
    const HRESULT hr = reinterpret_cast<TReader>(function)(instance, out);
    // The value goes out typed also when the member failed (then cleared by the
    // failure rule), as the type library's Invoke hands it out.
    if (m.type->vt != VT_VARIANT) value.vt = m.type->vt;
    if (result)
        *result = value;
    else
        VariantClear(&value);
    return FAILED(hr) ? DispatchException(hr, exception) : S_OK;
}

}  // namespace

HRESULT DispatchException(HRESULT failure, EXCEPINFO* exception) noexcept {
    if (exception) {
        *exception = EXCEPINFO{};
        exception->scode = failure;
        TComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.Put()) == S_OK && info) {
            info->GetSource(&exception->bstrSource);
            info->GetDescription(&exception->bstrDescription);
            info->GetHelpFile(&exception->bstrHelpFile);
            info->GetHelpContext(&exception->dwHelpContext);
        }
    }
    return DISP_E_EXCEPTION;
}

bool InvokeDirectly(REFIID iid, void* instance, DISPID id, WORD flags, const DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, HRESULT& hr) noexcept {
    if (!params) return false;
    const TInterfaceRow* row = InterfaceRow(iid);
    if (!row) return false;
    // The first function of that DISPID that the flags ask for, as Invoke picks.
    const TMember* m = nullptr;
    for (const TMember& candidate : row->members)
        if (candidate.id == id && (candidate.kind & flags)) {
            m = &candidate;
            break;
        }
    if (!m || !m->type) return false;
    // `instance` is the object's pointer of interface iid (TDispatchOf passes
    // static_cast<Interface*>(this)), so its first word is that interface's vtable,
    // and Classify kept only slots inside it.
    void* function = (*static_cast<void***>(instance))[m->slot];
    if (m->reader) {
        if (params->cArgs != 0 || params->cNamedArgs != 0) return false;
        hr = Read(*m, function, instance, result, exception);
        return true;
    }
    if (params->cArgs != 1 || params->cNamedArgs != 1 || !params->rgvarg || !params->rgdispidNamedArgs ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return false;
    VARIANT converted;
    VariantInit(&converted);
    const void* value = Argument(params->rgvarg[0], m->type->vt, converted);
    if (!value) return false;
    hr = m->type->writer(function, instance, value);
    if (FAILED(hr)) hr = DispatchException(hr, exception);
    return true;
}

bool IDsOfNamesDirectly(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids, HRESULT& hr) noexcept {
    // A single name (no named arguments) is answered from the rows after its first
    // lookup.
    wchar_t buffer[kMaxNameLength];
    size_t length = 0;
    if (count != 1 || !names[0] || !Fold(names[0], buffer, length)) return false;
    TInterfaceRow* row = InterfaceRow(iid);
    if (!row) return false;
    const std::wstring_view key(buffer, length);
    const size_t hash = std::hash<std::wstring_view>()(key);
    const auto same = [&](const TNameRow& name) {
        return name.hash == hash && std::wstring_view(name.text, name.length) == key;
    };
    if (const TNameRow* found = row->names.Find(same)) {
        ids[0] = found->id;
        hr = S_OK;
        return true;
    }
    try {
        hr = TypeInfoOf(iid)->GetIDsOfNames(names, 1, ids);
    } catch (...) {
        return false;
    }
    if (SUCCEEDED(hr)) {
        row->names.Append(same, [&](TNameRow& name) {
            name.hash = hash;
            name.length = length;
            std::copy(key.begin(), key.end(), name.text);
            name.id = ids[0];
        });
    }
    return true;
}

}  // namespace quillet::server
