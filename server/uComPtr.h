// The one owner of COM interface references in this server: every AddRef has its
// Release in a destructor, so no path (early return, exception) can leak or
// over-release a reference.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <type_traits>
#include <utility>

namespace quillet::server {

template <typename T>
class TComPtr {
public:
    TComPtr() noexcept = default;
    TComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to p.
    explicit TComPtr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    TComPtr(const TComPtr& other) noexcept : TComPtr(other.p_) {}
    TComPtr(TComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // From a pointer to a class or derived interface: the reference moves along.
    template <typename U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>)
    TComPtr(TComPtr<U>&& other) noexcept : p_(other.Detach()) {}
    ~TComPtr() { Reset(); }

    TComPtr& operator=(const TComPtr& other) noexcept {
        TComPtr(other).Swap(*this);
        return *this;
    }
    TComPtr& operator=(TComPtr&& other) noexcept {
        TComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    TComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (a fresh out parameter).
    static TComPtr Adopt(T* p) noexcept {
        TComPtr r;
        r.p_ = p;
        return r;
    }
    // Hands the reference over to the caller (an out parameter) without releasing it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }

    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void Swap(TComPtr& other) noexcept { std::swap(p_, other.p_); }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // For calls that return a new reference through T**: releases what was held.
    T** Put() noexcept {
        Reset();
        return &p_;
    }

    // Asks the held object for another interface; an empty pointer when it has none.
    template <typename U>
    TComPtr<U> As() const noexcept {
        TComPtr<U> r;
        if (p_) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(r.Put()));
        return r;
    }

private:
    T* p_ = nullptr;
};

}  // namespace quillet::server
