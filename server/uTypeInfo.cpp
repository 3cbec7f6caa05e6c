#include "uTypeInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quillet_TLB.h"
#include "uComPtr.h"
#include "uFailure.h"

namespace quillet::server {

namespace {

// A name a client asked for, folded to lower case, and its DISPID. Rows are
// appended under the cache's lock and never change until ReleaseTypeInfo, so a
// published row is read without it: scripts ask for the same few names on every
// call, and a lock of the platform costs more than the whole lookup.
constexpr size_t kMaxNameLength = 32;
constexpr size_t kMaxNames = 64;  // per type description; more are looked up uncached

struct TNameRow {
    size_t hash;
    size_t length;
    wchar_t text[kMaxNameLength];
    DISPID id;

    bool Is(std::wstring_view name, size_t nameHash) const noexcept {
        return hash == nameHash && std::wstring_view(text, length) == name;
    }
};

// ---- members that Invoke calls directly ----
//
// The type library's own Invoke coerces through heap buffers and costs several times
// the member it calls. The common late-bound shapes - a property read or a
// parameterless method with a return value, and a property put of a value that has
// the property's type or is a number - are called here straight through the vtable,
// with the answers the type library's Invoke gives: the value in the result
// variant, or DISP_E_EXCEPTION with the thread's error information. Every other
// shape (text conversions, named or optional arguments, variants by value) still
// goes to it.

// A member's value, by its automation type: how a put passes it.
using TWriter = HRESULT (*)(void* function, void* instance, const void* value);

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

// One row per type description asked for; there are fewer than ten.
struct TTypeEntry {
    GUID guid{};
    TComPtr<ITypeInfo> description;  // what GetTypeInfo hands out
    TComPtr<ITypeInfo> vtable;       // the dual interface's vtable side, which Invoke calls through
    std::vector<TMember> members;    // the vtable side's functions in order, for direct calls
    std::unique_ptr<TNameRow[]> names = std::make_unique<TNameRow[]>(kMaxNames);
    std::atomic<size_t> nameCount{0};

    const TNameRow* FindName(std::wstring_view name, size_t nameHash) const noexcept {
        const size_t n = nameCount.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            if (names[i].Is(name, nameHash)) return &names[i];
        return nullptr;
    }
};

constexpr size_t kMaxEntries = 16;

struct TTypeCache {
    SRWLOCK lock = SRWLOCK_INIT;
    TComPtr<ITypeLib> library;
    TTypeEntry entries[kMaxEntries];
    std::atomic<size_t> count{0};
};

TTypeCache& Cache() {
    static TTypeCache cache;
    return cache;
}

class TExclusive {
public:
    explicit TExclusive(SRWLOCK& l) noexcept : l_(l) { AcquireSRWLockExclusive(&l_); }
    ~TExclusive() { ReleaseSRWLockExclusive(&l_); }

private:
    SRWLOCK& l_;
};

// Entries are appended under the lock and never change until ReleaseTypeInfo, so
// a published entry is read without it.
TTypeEntry* FindPublished(TTypeCache& cache, REFGUID guid) noexcept {
    size_t n = cache.count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
        if (IsEqualGUID(cache.entries[i].guid, guid)) return &cache.entries[i];
    return nullptr;
}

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
    TYPEATTR* attributes = nullptr;
    if (FAILED(referenced->GetTypeAttr(&attributes))) return VT_EMPTY;
    bool dispatchable = attributes->typekind == TKIND_DISPATCH ||
                        (attributes->typekind == TKIND_INTERFACE && (attributes->wTypeFlags & TYPEFLAG_FDUAL));
    referenced->ReleaseTypeAttr(attributes);
    return dispatchable ? VT_DISPATCH : VT_EMPTY;
}

TMember Classify(ITypeInfo* info, const FUNCDESC& f) noexcept {
    TMember m;
    m.id = f.memid;
    m.kind = f.invkind;
    m.slot = (static_cast<size_t>(f.oVft) & 0xFFFC) / sizeof(void*);
    // Past IUnknown and IDispatch, a plain HRESULT member with one parameter.
    if (m.slot < 7 || f.callconv != CC_STDCALL || f.cParams != 1 || f.cParamsOpt != 0 ||
        f.elemdescFunc.tdesc.vt != VT_HRESULT)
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

std::vector<TMember> Members(ITypeInfo* info) {
    std::vector<TMember> members;
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes))) return members;
    const UINT count = attributes->typekind == TKIND_INTERFACE ? attributes->cFuncs : 0;
    info->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* f = nullptr;
        if (FAILED(info->GetFuncDesc(i, &f))) return {};
        TMember m = Classify(info, *f);
        info->ReleaseFuncDesc(f);
        members.push_back(m);
    }
    return members;
}

TTypeEntry& Entry(REFGUID guid) {
    TTypeCache& cache = Cache();
    if (TTypeEntry* e = FindPublished(cache, guid)) return *e;
    TExclusive hold(cache.lock);
    if (TTypeEntry* e = FindPublished(cache, guid)) return *e;
    if (!cache.library)
        CheckResult(LoadRegTypeLib(LIBID_Quillet, 1, 0, 0, cache.library.Put()), "Loading the type library Quillet 1.0");
    size_t n = cache.count.load(std::memory_order_relaxed);
    if (n == kMaxEntries) CheckResult(E_OUTOFMEMORY, "Caching type information");
    TTypeEntry& e = cache.entries[n];
    CheckResult(cache.library->GetTypeInfoOfGuid(guid, e.description.Put()), "Reading type information");
    e.vtable = e.description;
    TYPEATTR* attributes = nullptr;
    if (SUCCEEDED(e.description->GetTypeAttr(&attributes))) {
        bool dual = attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL);
        e.description->ReleaseTypeAttr(attributes);
        HREFTYPE ref = 0;
        TComPtr<ITypeInfo> side;
        if (dual && SUCCEEDED(e.description->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
            SUCCEEDED(e.description->GetRefTypeInfo(ref, side.Put()))) {
            e.vtable = side;
            e.members = Members(side.Get());
        }
    }
    e.guid = guid;
    cache.count.store(n + 1, std::memory_order_release);
    return e;
}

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

// The type library Invoke's answer to a failed member.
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

// Calls `member` straight through the vtable when its shape allows; false when
// the type library's Invoke must serve the call. `hr` is then Invoke's answer.
bool InvokeDirectly(const TTypeEntry& e, void* instance, DISPID id, WORD flags, const DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* exception, HRESULT& hr) noexcept {
    if (!params) return false;
    // The first function of that DISPID that the flags ask for, as Invoke picks.
    const TMember* m = nullptr;
    for (const TMember& candidate : e.members)
        if (candidate.id == id && (candidate.kind & flags)) {
            m = &candidate;
            break;
        }
    if (!m || !m->type) return false;
    void* function = (*static_cast<void***>(instance))[m->slot];
    if (m->reader) {
        if (params->cArgs != 0 || params->cNamedArgs != 0) return false;
        VARIANT value;
        VariantInit(&value);
        value.llVal = 0;
        using TReader = HRESULT(STDMETHODCALLTYPE*)(void*, void*);
        void* out = m->type->vt == VT_VARIANT ? static_cast<void*>(&value) : static_cast<void*>(&value.llVal);
        hr = reinterpret_cast<TReader>(function)(instance, out);
        // The value goes out typed also when the member failed (then cleared by
        // the failure rule), as the type library's Invoke hands it out.
        if (m->type->vt != VT_VARIANT) value.vt = m->type->vt;
        if (result)
            *result = value;
        else
            VariantClear(&value);
        hr = FAILED(hr) ? DispatchException(hr, exception) : S_OK;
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

}  // namespace

ITypeInfo* TypeInfoOf(REFGUID guid) { return Entry(guid).description.Get(); }

void ReleaseTypeInfo() noexcept {
    TTypeCache& cache = Cache();
    TExclusive hold(cache.lock);
    size_t n = cache.count.exchange(0);
    for (size_t i = 0; i < n; ++i) {
        cache.entries[i].description = nullptr;
        cache.entries[i].vtable = nullptr;
        cache.entries[i].nameCount.store(0, std::memory_order_relaxed);
        cache.entries[i].members.clear();
    }
    cache.library = nullptr;
}

HRESULT DispatchGetTypeInfo(REFIID iid, UINT index, ITypeInfo** info) noexcept {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    try {
        *info = TComPtr<ITypeInfo>(TypeInfoOf(iid)).Detach();
        return S_OK;
    } catch (...) {
        return CurrentFailure().result;
    }
}

HRESULT DispatchGetIDsOfNames(REFIID iid, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
    if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    try {
        TTypeEntry& e = Entry(iid);
        // A single name (no named arguments) is answered from the rows after its
        // first lookup.
        wchar_t buffer[kMaxNameLength];
        size_t length = 0;
        if (count == 1 && names[0] && Fold(names[0], buffer, length)) {
            const std::wstring_view key(buffer, length);
            const size_t hash = std::hash<std::wstring_view>()(key);
            if (const TNameRow* row = e.FindName(key, hash)) {
                ids[0] = row->id;
                return S_OK;
            }
            HRESULT hr = e.description->GetIDsOfNames(names, 1, ids);
            if (SUCCEEDED(hr)) {
                TExclusive hold(Cache().lock);
                const size_t n = e.nameCount.load(std::memory_order_relaxed);
                if (n < kMaxNames && !e.FindName(key, hash)) {
                    TNameRow& row = e.names[n];
                    row.hash = hash;
                    row.length = length;
                    std::copy(key.begin(), key.end(), row.text);
                    row.id = ids[0];
                    e.nameCount.store(n + 1, std::memory_order_release);
                }
            }
            return hr;
        }
        return e.description->GetIDsOfNames(names, count, ids);
    } catch (...) {
        return CurrentFailure().result;
    }
}

HRESULT DispatchInvoke(REFIID iid, void* instance, DISPID member, REFIID riid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* exception, UINT* argumentError) noexcept {
    if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // A put by reference, or both put flags at once, is a plain put: no property
    // here takes an object.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) flags = DISPATCH_PROPERTYPUT;
    try {
        TTypeEntry& e = Entry(iid);
        HRESULT hr = S_OK;
        if (InvokeDirectly(e, instance, member, flags, params, result, exception, hr)) return hr;
        return e.vtable->Invoke(instance, member, flags, params, result, exception, argumentError);
    } catch (...) {
        return CurrentFailure().result;
    }
}

}  // namespace quillet::server
