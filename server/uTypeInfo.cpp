#include "uTypeInfo.h"

#include "Quillet_TLB.h"
#include "uComPtr.h"
#include "uDirectDispatch.h"
#include "uOwners.h"
#include "uPublishedRows.h"
#include "uValueCrossing.h"

namespace quillet::server {

namespace {

// One row per type description asked for; the library has ten.
struct TTypeEntry {
    GUID guid{};
    TComPtr<ITypeInfo> description;  // what GetTypeInfo hands out
    TComPtr<ITypeInfo> vtable;       // a dual interface's vtable side, which Invoke calls through
};

struct TTypeCache {
    TComPtr<ITypeLib> library;  // loaded under the rows' lock
    TPublishedRows<TTypeEntry, 16> entries;
};

TTypeCache& Cache() {
    static TTypeCache cache;
    return cache;
}

// The dual interface's vtable side, or the description itself.
TComPtr<ITypeInfo> VtableSide(ITypeInfo* description) {
    const TTypeAttr attributes(description);
    HREFTYPE ref = 0;
    TComPtr<ITypeInfo> side;
    if (attributes && attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & TYPEFLAG_FDUAL) &&
        SUCCEEDED(description->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
        SUCCEEDED(description->GetRefTypeInfo(ref, side.Put())))
        return side;
    return TComPtr<ITypeInfo>(description);
}

TTypeEntry& Entry(REFGUID guid) {
    TTypeCache& cache = Cache();
    const auto same = [&guid](const TTypeEntry& e) { return IsEqualGUID(e.guid, guid) != 0; };
    if (TTypeEntry* e = cache.entries.Find(same)) return *e;
    TTypeEntry* e = cache.entries.Append(same, [&](TTypeEntry& row) {
        if (!cache.library)
            CheckResult(LoadRegTypeLib(LIBID_Quillet, 1, 0, 0, cache.library.Put()),
                        "Loading the type library Quillet 1.0");
        TComPtr<ITypeInfo> description;
        CheckResult(cache.library->GetTypeInfoOfGuid(guid, description.Put()), "Reading type information");
        row.vtable = VtableSide(description.Get());
        row.description = std::move(description);
        row.guid = guid;
    });
    if (!e) CheckResult(E_OUTOFMEMORY, "Caching type information");
    return *e;
}

}  // namespace

ITypeInfo* TypeInfoOf(REFGUID guid) { return Entry(guid).description.Get(); }

ITypeInfo* VtableTypeInfoOf(REFGUID guid) { return Entry(guid).vtable.Get(); }

void ReleaseTypeInfo() noexcept {
    TTypeCache& cache = Cache();
    cache.entries.Clear();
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
    HRESULT hr = S_OK;
    if (IDsOfNamesDirectly(iid, names, count, ids, hr)) return hr;
    try {
        return TypeInfoOf(iid)->GetIDsOfNames(names, count, ids);
    } catch (...) {
        return CurrentFailure().result;
    }
}

HRESULT DispatchInvoke(const TFailureSite& site, void* instance, DISPID member, REFIID riid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError) noexcept {
    if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // A put by reference, or both put flags at once, is a plain put: no property
    // here takes an object.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) flags = DISPATCH_PROPERTYPUT;
    try {
        // Refused before anything copies an argument: the copies would follow a null
        // reference into a crash. The member is not called, as for any bad VARIANT.
        for (UINT i = 0; params && params->rgvarg && i < params->cArgs; ++i) CheckReferences(params->rgvarg[i]);
    } catch (...) {
        return DispatchException(Report(site, CurrentFailure()), exception);
    }
    HRESULT hr = S_OK;
    if (InvokeDirectly(*site.iid, instance, member, flags, params, result, exception, hr)) return hr;
    try {
        return VtableTypeInfoOf(*site.iid)->Invoke(instance, member, flags, params, result, exception, argumentError);
    } catch (...) {
        return CurrentFailure().result;
    }
}

}  // namespace quillet::server
