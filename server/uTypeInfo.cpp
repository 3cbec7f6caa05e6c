#include "uTypeInfo.h"

#include <atomic>
#include <cwctype>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Quillet_TLB.h"
#include "uComPtr.h"
#include "uFailure.h"

namespace quillet::server {

namespace {

// Looked up by a folded name in a stack buffer, so a cached lookup allocates nothing.
struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view s) const noexcept { return std::hash<std::wstring_view>()(s); }
};

// One row per type description asked for; there are fewer than ten.
struct TTypeEntry {
    GUID guid{};
    TComPtr<ITypeInfo> description;  // what GetTypeInfo hands out
    TComPtr<ITypeInfo> vtable;       // the dual interface's vtable side, which Invoke calls through
    std::unordered_map<std::wstring, DISPID, TNameHash, std::equal_to<>> names;  // lower-cased name -> DISPID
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

class TShared {
public:
    explicit TShared(SRWLOCK& l) noexcept : l_(l) { AcquireSRWLockShared(&l_); }
    ~TShared() { ReleaseSRWLockShared(&l_); }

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
            SUCCEEDED(e.description->GetRefTypeInfo(ref, side.Put())))
            e.vtable = side;
    }
    e.guid = guid;
    cache.count.store(n + 1, std::memory_order_release);
    return e;
}

// Lower-cases name into buffer; false when it does not fit (such names are not cached).
bool Fold(const wchar_t* name, wchar_t (&buffer)[64], size_t& length) noexcept {
    for (length = 0; name[length]; ++length) {
        if (length == std::size(buffer)) return false;
        buffer[length] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(name[length])));
    }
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
        cache.entries[i].names.clear();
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
        // Scripts ask for the same few names on every call: a single name (no
        // named arguments) is answered from the cache after its first lookup.
        wchar_t buffer[64];
        size_t length = 0;
        if (count == 1 && names[0] && Fold(names[0], buffer, length)) {
            std::wstring_view key(buffer, length);
            {
                TShared hold(Cache().lock);
                auto it = e.names.find(key);
                if (it != e.names.end()) {
                    ids[0] = it->second;
                    return S_OK;
                }
            }
            HRESULT hr = e.description->GetIDsOfNames(names, 1, ids);
            if (SUCCEEDED(hr)) {
                TExclusive hold(Cache().lock);
                e.names.emplace(std::wstring(key), ids[0]);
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
        return e.vtable->Invoke(instance, member, flags, params, result, exception, argumentError);
    } catch (...) {
        return CurrentFailure().result;
    }
}

}  // namespace quillet::server
