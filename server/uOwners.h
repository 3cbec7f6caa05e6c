// Owners of what automation calls hand out - a BSTR, a VARIANT, a type library's
// descriptions - given back on every way out of their scope. Header only: the server,
// the type-library writer and the demo share it, and the demo links nothing of the
// server. COM interface references have their own owner, TComPtr (uComPtr.h).
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <climits>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::server {

// Owns one BSTR. A null BSTR ("none") is told apart from an empty text by IsNull.
class TBstr {
public:
    TBstr() noexcept = default;
    // A new BSTR holding text; throws std::bad_alloc when it cannot be made.
    explicit TBstr(std::wstring_view text) {
        if (text.size() > UINT_MAX / sizeof(wchar_t)) throw std::bad_alloc();
        value_ = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!value_) throw std::bad_alloc();
    }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    ~TBstr() { SysFreeString(value_); }

    BSTR Get() const noexcept { return value_; }
    // For calls that return a new BSTR: frees what is held first.
    BSTR* Put() noexcept {
        SysFreeString(std::exchange(value_, nullptr));
        return &value_;
    }
    // Hands the BSTR over to the caller (an out parameter) without freeing it.
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(value_, nullptr); }
    bool IsNull() const noexcept { return value_ == nullptr; }
    std::wstring Text() const { return value_ ? std::wstring(value_, SysStringLen(value_)) : std::wstring(); }

private:
    BSTR value_ = nullptr;
};

// Owns one VARIANT: cleared on destruction and before every refill.
class TVariant {
public:
    TVariant() noexcept { VariantInit(&value_); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
    ~TVariant() { VariantClear(&value_); }

    VARIANT* Get() noexcept { return &value_; }
    const VARIANT* Get() const noexcept { return &value_; }
    // For calls that fill a VARIANT: clears what is held first.
    VARIANT* Put() noexcept {
        VariantClear(&value_);
        return &value_;
    }
    VARTYPE Type() const noexcept { return V_VT(&value_); }

private:
    VARIANT value_;
};

// A description that a type library or type description hands out (Get, after the
// member's index if any) and takes back (Release). Holds nothing when Get failed;
// Result() then says why.
template <typename Owner, typename T, auto Get, void (STDMETHODCALLTYPE Owner::*Release)(T*)>
class TDescription {
public:
    template <typename... Index>
    explicit TDescription(Owner* owner, Index... index) noexcept : owner_(owner) {
        result_ = (owner->*Get)(index..., &description_);
        if (FAILED(result_)) description_ = nullptr;
    }
    ~TDescription() {
        if (description_) (owner_->*Release)(description_);
    }
    TDescription(const TDescription&) = delete;
    TDescription& operator=(const TDescription&) = delete;

    HRESULT Result() const noexcept { return result_; }
    explicit operator bool() const noexcept { return description_ != nullptr; }
    const T* operator->() const noexcept { return description_; }
    const T& operator*() const noexcept { return *description_; }

private:
    Owner* owner_;
    T* description_ = nullptr;
    HRESULT result_ = E_UNEXPECTED;
};

using TLibAttr = TDescription<ITypeLib, TLIBATTR, &ITypeLib::GetLibAttr, &ITypeLib::ReleaseTLibAttr>;
using TTypeAttr = TDescription<ITypeInfo, TYPEATTR, &ITypeInfo::GetTypeAttr, &ITypeInfo::ReleaseTypeAttr>;
using TFuncDesc = TDescription<ITypeInfo, FUNCDESC, &ITypeInfo::GetFuncDesc, &ITypeInfo::ReleaseFuncDesc>;
using TVarDesc = TDescription<ITypeInfo, VARDESC, &ITypeInfo::GetVarDesc, &ITypeInfo::ReleaseVarDesc>;

}  // namespace quillet::server
