// The one IUnknown implementation of this server. A class derives from
// TComObject<Self, Interfaces...>, and QueryInterface answers exactly that list
// (a dual interface's base, TDispatchOf<I>, answers I and IDispatch); the template
// also supplies reference counting (interlocked, starting at 0, handing the object
// to `Derived::Destroy` at 0, which frees it unless the class keeps it for reuse),
// aggregation under a controlling outer unknown, and the module count that keeps
// the DLL loaded while the object lives.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>
#include <utility>

#include "uComPtr.h"
#include "uServerModule.h"

namespace quillet::server {

template <typename I>
inline bool IsIID(REFIID riid) noexcept {
    return IsEqualGUID(riid, __uuidof(I)) != 0;
}

template <typename Derived, typename... Interfaces>
class TComObject : public Interfaces... {
public:
    // The IUnknown of every interface of the object: the controlling unknown's,
    // which is the object's own inner unknown unless it is aggregated.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return controlling_->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return controlling_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return controlling_->Release(); }

    // The object's identity: its non-delegating unknown.
    IUnknown* InnerUnknown() noexcept { return &inner_; }
    // The interface of the list that answers riid, or null; the first that does.
    void* FindInterface(REFIID riid) noexcept {
        void* found = nullptr;
        ((found = found ? found : Answer<Interfaces>(riid)), ...);
        return found;
    }
    IUnknown* ControllingUnknown() const noexcept { return controlling_; }

    // A new object (not aggregated) with one reference. Constructor failures
    // propagate as exceptions, for the caller's failure rule.
    template <typename... Args>
    static TComPtr<Derived> Make(Args&&... args) {
        auto* object = new Derived(std::forward<Args>(args)...);
        return TComPtr<Derived>(object);
    }

    // The creation protocol of class factories: with an outer unknown only the
    // inner IUnknown may be asked for. The new object is destroyed again when it
    // does not answer riid.
    template <typename... Args>
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object, Args&&... args) {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer && !IsIID<IUnknown>(riid)) return CLASS_E_NOAGGREGATION;
        auto* created = new Derived(outer, std::forward<Args>(args)...);
        // Held while it is asked: an object that does not answer is freed here.
        TComPtr<IUnknown> inner(created->InnerUnknown());
        return inner->QueryInterface(riid, object);
    }

protected:
    explicit TComObject(IUnknown* outer = nullptr) noexcept : controlling_(outer ? outer : &inner_) {}
    ~TComObject() = default;
    // What happens at count 0; a class hides it to recycle its objects.
    static void Destroy(Derived* object) noexcept { delete object; }
    // The first reference of a recycled object, which nothing else can reach
    // while its count is 0: a plain store serves.
    void TakeFirstReference() noexcept { count_ = 1; }
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

private:
    // What one base of the list answers for.
    template <typename Base>
    void* Answer(REFIID riid) noexcept {
        auto* self = static_cast<Derived*>(this);
        if constexpr (requires { typename Base::TDualInterface; }) {
            using TInterface = typename Base::TDualInterface;
            if (IsIID<TInterface>(riid) || IsIID<IDispatch>(riid)) return static_cast<TInterface*>(self);
        } else if (IsIID<Base>(riid)) {
            return static_cast<Base*>(self);
        }
        return nullptr;
    }

    // The non-delegating unknown: owns the count and the interface lookup.
    struct TInner final : IUnknown {
        TComObject* self;
        explicit TInner(TComObject* s) noexcept : self(s) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
            if (!object) return E_POINTER;
            void* found = IsIID<IUnknown>(riid) ? static_cast<IUnknown*>(this)
                                                : self->FindInterface(riid);
            *object = found;
            if (!found) return E_NOINTERFACE;
            // Counted through the interface handed out: for an aggregated object
            // that is the outer object's count, as the aggregation rules require.
            static_cast<IUnknown*>(found)->AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&self->count_)); }
        ULONG STDMETHODCALLTYPE Release() override {
            LONG n = InterlockedDecrement(&self->count_);
            if (n == 0) Derived::Destroy(static_cast<Derived*>(self));
            return static_cast<ULONG>(n);
        }
    };

    TModuleLock moduleLock_;
    LONG count_ = 0;
    TInner inner_{this};
    IUnknown* controlling_;
};

}  // namespace quillet::server
