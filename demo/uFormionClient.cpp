#include "uFormionClient.h"

#include "uOle.h"

#include <new>

namespace quillet::demo {
namespace {

constexpr DISPID kDispIdCustomFunction = 201;
constexpr DISPID kDispIdBuildInFunction = 202;

}  // namespace

// The late-bound receiver of IParserEvents. It has no type information: the server calls it
// by DISPID only. Holds no reference to its client; the client detaches it before it goes.
class TFormionClient::TEventSink final : public IDispatch {
public:
    explicit TEventSink(TFormionClient* owner) noexcept : owner_(owner) {}

    void Detach() noexcept { owner_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
            IsEqualGUID(riid, DIID_IParserEvents)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO* exception, UINT* argumentError) override {
        if (!owner_) return S_OK;
        if (member != kDispIdCustomFunction && member != kDispIdBuildInFunction) return S_OK;
        // Both events carry (index or ID, name, argument array, result by reference); the
        // positional arguments arrive last first.
        if (!params || params->cArgs != 4 || params->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
        VARIANT* args[4];
        for (UINT i = 0; i < 4; ++i) args[i] = &params->rgvarg[3 - i];
        VARIANT* result = args[3];
        if (V_VT(result) != (VT_BYREF | VT_VARIANT) || !V_VARIANTREF(result)) {
            if (argumentError) *argumentError = 0;
            return DISP_E_TYPEMISMATCH;
        }
        TVariant index, name;
        if (FAILED(VariantChangeType(index.Get(), args[0], 0, VT_I4))) {
            if (argumentError) *argumentError = 3;
            return DISP_E_TYPEMISMATCH;
        }
        if (FAILED(VariantChangeType(name.Get(), args[1], 0, VT_BSTR))) {
            if (argumentError) *argumentError = 2;
            return DISP_E_TYPEMISMATCH;
        }
        VARIANT* slot = V_VARIANTREF(result);
        VariantClear(slot);
        try {
            owner_->Dispatch(member, V_I4(index.Get()),
                             std::wstring(V_BSTR(name.Get()), SysStringLen(V_BSTR(name.Get()))), *args[2], slot);
        } catch (const EDemoError& failure) {
            // The failure goes back to the server as the handler's exception; the slot
            // stays empty, so the server reports the function as failed.
            VariantClear(slot);
            if (exception) {
                *exception = EXCEPINFO{};
                exception->scode = E_FAIL;
                exception->bstrDescription =
                    SysAllocStringLen(failure.Message().data(), static_cast<UINT>(failure.Message().size()));
            }
            return DISP_E_EXCEPTION;
        } catch (const std::bad_alloc&) {
            VariantClear(slot);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    ~TEventSink() = default;

    LONG references_ = 1;
    TFormionClient* owner_;
};

TFormionClient::TFormionClient()
    : sink_(server::TComPtr<TEventSink>::Adopt(new TEventSink(this))) {}

TFormionClient::~TFormionClient() {
    Disconnect();
    sink_->Detach();
}

IFormion* TFormionClient::DefaultInterface() {
    if (!formion_) Connect();
    return formion_.Get();
}

void TFormionClient::Connect() {
    // A running object of the class first (there never is one for an in-process server),
    // otherwise a new instance.
    server::TComPtr<IUnknown> object;
    if (FAILED(GetActiveObject(CLSID_Formion, nullptr, object.Put())) || !object) {
        const HRESULT created = CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                                 IID_IUnknown, reinterpret_cast<void**>(object.Put()));
        if (FAILED(created)) throw EDemoError(SystemErrorText(created));
    }
    server::TComPtr<IFormion> formion;
    if (const HRESULT hr = object->QueryInterface(IID_IFormion, reinterpret_cast<void**>(formion.Put())); FAILED(hr))
        throw EDemoError(SystemErrorText(hr));

    // The sink is connected before anything can evaluate. An object without the event
    // point still works; only its custom functions then fail.
    if (auto container = object.As<IConnectionPointContainer>()) {
        server::TComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (SUCCEEDED(container->FindConnectionPoint(DIID_IParserEvents, point.Put())) &&
            SUCCEEDED(point->Advise(sink_.Get(), &cookie))) {
            eventPoint_ = std::move(point);
            cookie_ = cookie;
        }
    }
    formion_ = std::move(formion);
}

void TFormionClient::Disconnect() noexcept {
    if (eventPoint_) {
        eventPoint_->Unadvise(cookie_);
        eventPoint_.Reset();
        cookie_ = 0;
    }
    formion_.Reset();
}

void TFormionClient::Dispatch(DISPID member, LONG index, const std::wstring& name, const VARIANT& args,
                              VARIANT* result) {
    const TFunctionEvent& handler = member == kDispIdCustomFunction ? onCustomFunction_ : onBuildInFunction_;
    if (handler) handler(*this, index, name, args, result);
}

}  // namespace quillet::demo
