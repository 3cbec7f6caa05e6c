#include "uExpression.h"

#include <olectl.h>

#include <vector>

#include "uBuildIns.h"
#include "uFormionFactory.h"
#include "uOwners.h"
#include "uPlatform.h"
#include "uValueCrossing.h"

namespace quillet::server {

namespace {

// ---- enumerators over a snapshot (connection points and connections) ----

struct TConnection {
    TComPtr<IUnknown> sink;
    DWORD cookie;
};

IConnectionPoint* HandOut(const TComPtr<IConnectionPoint>& point) { return TComPtr<IConnectionPoint>(point).Detach(); }
CONNECTDATA HandOut(const TConnection& c) { return CONNECTDATA{TComPtr<IUnknown>(c.sink).Detach(), c.cookie}; }

template <typename Enum, typename Element, typename Held>
class TSnapshotEnumerator final : public TComObject<TSnapshotEnumerator<Enum, Element, Held>, Enum> {
public:
    using TItems = std::shared_ptr<const std::vector<Held>>;
    TSnapshotEnumerator(TItems items, size_t position) noexcept : items_(std::move(items)), position_(position) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Element* out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (count == 0) return S_OK;
        if (!out) return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < items_->size()) out[n++] = HandOut((*items_)[position_++]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        size_t left = items_->size() - position_;
        position_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** clone) override {
        if (!clone) return E_POINTER;
        *clone = nullptr;
        try {
            *clone = TSnapshotEnumerator::Make(items_, position_).Detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    TItems items_;
    size_t position_;
};

using TConnectionPointsEnumerator = TSnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, TComPtr<IConnectionPoint>>;
using TConnectionsEnumerator = TSnapshotEnumerator<IEnumConnections, CONNECTDATA, TConnection>;

}  // namespace

// ---- the event connection point ----

// The one connection point of a server object. It keeps its container alive and
// keeps the connection state there, so the same point is handed out while a
// client holds it.
class TEventConnectionPoint final : public TComObject<TEventConnectionPoint, IConnectionPoint> {
public:
    explicit TEventConnectionPoint(TFormion& owner) noexcept
        : owner_(owner), container_(owner.ControllingUnknown()) {
        owner_.eventPoint_ = this;
    }
    ~TEventConnectionPoint() { owner_.eventPoint_ = nullptr; }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override {
        if (!pIID) return E_POINTER;
        *pIID = DIID_IParserEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        if (!ppCPC) return E_POINTER;
        *ppCPC = TComPtr<IConnectionPointContainer>(&owner_).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
        return owner_.Advise(pUnkSink, pdwCookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override { return owner_.Unadvise(dwCookie); }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override {
        return owner_.EnumConnections(ppEnum);
    }

private:
    TFormion& owner_;
    TComPtr<IUnknown> container_;
};

// ---- the result recycler ----

namespace {
// The slot's mark once its server object is gone; no object lives there.
char g_closedMark;
void* const kClosed = &g_closedMark;
}  // namespace

// Only the living server object takes, on its apartment's thread (as it runs its
// engine), so the slot is never closed here and plain reads and writes serve: a
// Park racing with them finds the slot taken and frees its own object.
T_Result* TResultRecycler::Take(const TResult& holder) noexcept {
    void* parked = slot_;
    if (!parked) return nullptr;
    slot_ = nullptr;
    auto* result = static_cast<T_Result*>(parked);
    if (result->Views(holder)) return result;
    delete result;
    return nullptr;
}

bool TResultRecycler::Park(T_Result* result) noexcept {
    return InterlockedCompareExchangePointer(&slot_, result, nullptr) == nullptr;
}

void TResultRecycler::Close() noexcept {
    void* parked = InterlockedExchangePointer(&slot_, kClosed);
    if (parked && parked != kClosed) delete static_cast<T_Result*>(parked);
}

// ---- T_Result ----

HRESULT T_Result::get_Value(VARIANT* Value) {
    return Call([&] { ToVariant(holder_->Value(), *Value); }, Value);
}
HRESULT T_Result::get_IsNull(VARIANT_BOOL* Value) {
    return Call([&] { *Value = ToVariantBool(holder_->IsNull()); }, Value);
}
HRESULT T_Result::get_AsInteger(LONG* Value) {
    return Call([&] { *Value = holder_->AsInteger(); }, Value);
}
HRESULT T_Result::get_AsFloat(double* Value) {
    // A Double result is read without arithmetic, so without the floating-point
    // guard; every conversion takes the guarded way.
    if (Value && holder_->ReadDouble(*Value)) return S_OK;
    return Call([&] { *Value = holder_->AsFloat(); }, Value);
}
HRESULT T_Result::get_AsString(BSTR* Value) {
    return Call([&] { *Value = ToBstr(holder_->AsString()); }, Value);
}
HRESULT T_Result::get_AsCurrency(CURRENCY* Value) {
    return Call([&] { Value->int64 = holder_->AsCurrency(); }, Value);
}
HRESULT T_Result::get_AsInt64(hyper* Value) {
    return Call([&] { *Value = holder_->AsInt64(); }, Value);
}
HRESULT T_Result::get_AsHexadecimal(BSTR* Value) {
    return Call([&] { *Value = ToBstr(holder_->AsHexadecimal()); }, Value);
}
HRESULT T_Result::get_AsOctal(BSTR* Value) {
    return Call([&] { *Value = ToBstr(holder_->AsOctal()); }, Value);
}
HRESULT T_Result::get_AsBoolean(VARIANT_BOOL* Value) {
    return Call([&] { *Value = ToVariantBool(holder_->AsBoolean()); }, Value);
}

// ---- TExpError ----

HRESULT TExpError::get_Code(LONG* Value) {
    return Call([&] { *Value = code_; }, Value);
}
HRESULT TExpError::get_Pos(LONG* Value) {
    return Call([&] { *Value = pos_; }, Value);
}
HRESULT TExpError::get_Message(BSTR* Value) {
    return Call([&] { *Value = ToBstr(message_); }, Value);
}

// ---- TFormion ----

template <typename Body, typename... Outs>
HRESULT TFormion::Call(Body&& body, Outs*... outs) noexcept {
    return Guarded(SiteOf<IFormion>(), body, outs...);
}

TFormion::TFormion(IUnknown* outer) : TComObject(outer) { SetUp(); }

void TFormion::SetUp() {
    engine_ = std::make_shared<quillet::TFormion>();
    results_ = std::make_shared<TResultRecycler>();
    // The collections see the engine's collections through references that share
    // the engine's ownership block, so they expire together with the engine.
    functionsObject_ = T_Functions::Make(std::shared_ptr<TFunctions>(engine_, &engine_->Functions()));
    variablesObject_ = T_Variables::Make(std::shared_ptr<TVariables>(engine_, &engine_->Variables()));
    engine_->SetOnCustomFunction([this](int32_t index, const std::string& name, const Variant& args, Variant& result) {
        Relay(201, index, name, args, result);
    });
    engine_->SetOnPredefiendFunction([this](int32_t id, const std::string& name, const Variant& args, Variant& result) {
        Relay(202, id, name, args, result);
    });
}

TFormion::~TFormion() {
    // The order of the object's teardown: collections, engine, sink, connections.
    functionsObject_ = nullptr;
    variablesObject_ = nullptr;
    engine_.reset();
    results_->Close();
    eventSink_ = nullptr;
    connection_ = nullptr;
}

HRESULT TFormion::InterfaceSupportsErrorInfo(REFIID riid) {
    return IsIID<IUnknown>(riid) || FindInterface(riid) ? S_OK : S_FALSE;
}

HRESULT TFormion::GetClassInfo(ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    try {
        *ppTI = TComPtr<ITypeInfo>(TypeInfoOf(CLSID_Formion)).Detach();
        return S_OK;
    } catch (...) {
        return CurrentFailure().result;
    }
}

// ---- connection points ----

// The connection point container is this object; its one event point is made when
// a client first asks for it, and lives while the client holds it.
HRESULT TFormion::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (!IsIID<IParserEvents>(riid)) return CONNECT_E_NOCONNECTION;
    try {
        *ppCP = eventPoint_ ? TComPtr<IConnectionPoint>(eventPoint_).Detach()
                            : TEventConnectionPoint::Make(*this).Detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TFormion::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        TComPtr<IConnectionPoint> point;
        HRESULT hr = FindConnectionPoint(DIID_IParserEvents, point.Put());
        if (FAILED(hr)) return hr;
        auto items = std::make_shared<std::vector<TComPtr<IConnectionPoint>>>(1, point);
        *ppEnum = TConnectionPointsEnumerator::Make(std::move(items), 0).Detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TFormion::Advise(IUnknown* sink, DWORD* cookie) noexcept {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    if (connection_) return CONNECT_E_ADVISELIMIT;
    TComPtr<IDispatch> events;
    HRESULT hr = sink->QueryInterface(DIID_IParserEvents, reinterpret_cast<void**>(events.Put()));
    if (FAILED(hr)) return hr;
    if (!events) return E_NOINTERFACE;
    UpdateEventSink(events.Get());
    connection_ = TComPtr<IUnknown>(sink);
    *cookie = 1;  // the list position plus 1
    return S_OK;
}

HRESULT TFormion::Unadvise(DWORD cookie) noexcept {
    if (cookie != 1 || !connection_) return CONNECT_E_NOCONNECTION;
    UpdateEventSink(nullptr);
    // Released last: releasing the sink may run client code.
    TComPtr<IUnknown> released = std::move(connection_);
    return S_OK;
}

HRESULT TFormion::EnumConnections(IEnumConnections** ppEnum) noexcept {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        auto items = std::make_shared<std::vector<TConnection>>();
        if (connection_) items->push_back(TConnection{connection_, 1});
        *ppEnum = TConnectionsEnumerator::Make(std::move(items), 0).Detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void TFormion::UpdateEventSink(IDispatch* sink) noexcept { eventSink_ = TComPtr<IDispatch>(sink); }

// ---- the event relay ----

void TFormion::Relay(DISPID member, int32_t indexOrID, const std::string& name, const Variant& args, Variant& result) {
    // Held for the call: the handler may disconnect itself.
    TComPtr<IDispatch> sink = eventSink_;
    if (!sink) return;
    TVariant slot;  // starts empty: the engine's incoming result is not passed on
    TVariant index, text, array;
    V_VT(index.Get()) = VT_I4;
    V_I4(index.Get()) = indexOrID;
    V_BSTR(text.Get()) = ToBstr(name);
    V_VT(text.Get()) = VT_BSTR;
    ToVariant(args, *array.Get());
    // Positional arguments travel in reverse order; the result slot goes by reference.
    VARIANT argv[4] = {};
    argv[0].vt = VT_BYREF | VT_VARIANT;
    argv[0].pvarVal = slot.Get();
    argv[1] = *array.Get();
    argv[2] = *text.Get();
    argv[3] = *index.Get();
    DISPPARAMS params{argv, nullptr, 4, 0};
    EXCEPINFO exception{};
    {
        TFloatCallOut clientState(activeGuard_);
        // What the handler returns or raises is ignored: the slot tells.
        sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &exception, nullptr);
    }
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    result = FromVariant(*slot.Get());
}

// ---- the error record ----

void TFormion::ClearLastError() {
    lastErrorCode_ = E_S_OK;
    lastErrorPos_ = -1;
    lastErrorMessage_.clear();
}

void TFormion::RecordError(const TFailure& failure) {
    lastErrorCode_ = failure.isEngineError ? failure.code : E_R_SYSTEMERROR;
    lastErrorPos_ = failure.isEngineError ? failure.position : -1;
    lastErrorMessage_ = failure.message;
}

template <typename Body>
void TFormion::Recorded(Body&& body) {
    try {
        body();
    } catch (...) {
        TFailure failure = CurrentFailure();
        RecordError(failure);
        // The recorded code never becomes the HRESULT.
        throw EComError(E_UNEXPECTED, failure.message);
    }
}

// ---- IFormion ----

HRESULT TFormion::get_Compiled(VARIANT_BOOL* Value) {
    return Call([&](const TFloatGuard& guard) {
        if (engine_->IsCompiled()) {
            *Value = VARIANT_TRUE;
            return;
        }
        *Value = VARIANT_FALSE;
        *Value = ToVariantBool(CompileRecorded(guard));
    }, Value);
}

bool TFormion::CompileRecorded(const TFloatGuard& guard) {
    ClearLastError();
    // Compilation may call out to the sink, which may release this object (and with
    // it the engine): held for the call.
    TComPtr<IUnknown> alive(ControllingUnknown());
    TActiveFloatGuard active(activeGuard_, guard);
    bool compiled = false;
    Recorded([&] { compiled = engine_->Compile(); });
    return compiled;
}

HRESULT TFormion::get_Error(IParserError** Value) {
    return Call([&] { *Value = TExpError::Make(lastErrorCode_, lastErrorPos_, lastErrorMessage_).Detach(); }, Value);
}

HRESULT TFormion::get_Expression(BSTR* Value) {
    return Call([&] { *Value = ToBstr(engine_->Expression()); }, Value);
}

HRESULT TFormion::put_Expression(BSTR a) {
    return Call([&] { engine_->SetExpression(FromBstr(a)); });
}

HRESULT TFormion::get_Functions(IParserFunctions** Value) {
    return Call([&] { *Value = TComPtr<IParserFunctions>(functionsObject_).Detach(); }, Value);
}

HRESULT TFormion::get_Variables(IParserVariables** Value) {
    return Call([&] { *Value = TComPtr<IParserVariables>(variablesObject_).Detach(); }, Value);
}

HRESULT TFormion::Randomize(LONG inRandSeed) {
    return Call([&] {
        if (inRandSeed == 0) return SetRandomSeed(0);
        uint64_t counter = platform::PerformanceCounter();
        SetRandomSeed(counter != 0 ? static_cast<uint32_t>(counter) : platform::TickCount());
    });
}

HRESULT TFormion::get_Result(IParserResult** Value) {
    return Call([&](const TFloatGuard& guard) {
        ClearLastError();
        // Evaluation calls out to a connected sink, which may release this object
        // (and with it the engine): held for the call. Without a sink no client
        // code runs, and the two interlocked operations are saved.
        TComPtr<IUnknown> alive(eventSink_ ? ControllingUnknown() : nullptr);
        TActiveFloatGuard active(activeGuard_, guard);
        // The engine's Result evaluates when its value is stale, once per read: a
        // Null result is stale again as soon as it is stored.
        Recorded([&] { *Value = ResultObject(engine_->Result()).Detach(); });
    }, Value);
}

TComPtr<T_Result> TFormion::ResultObject(const TResult& holder) {
    if (T_Result* recycled = results_->Take(holder)) return recycled->Revive();
    return T_Result::Make(engine_->ResultHolder(), results_);
}

HRESULT TFormion::get_EnableInt64(VARIANT_BOOL* Value) {
    return Call([&] { *Value = ToVariantBool(engine_->EnableInt64()); }, Value);
}

HRESULT TFormion::put_EnableInt64(VARIANT_BOOL a) {
    return Call([&] { engine_->SetEnableInt64(a != VARIANT_FALSE); });
}

// ---- the route of FormionRows ----

namespace {
char g_moduleObjectKey;
}  // namespace

const void* ModuleObjectKey() noexcept { return &g_moduleObjectKey; }

TFormion* TFormion::Object(const void* moduleKey) noexcept {
    return moduleKey == ModuleObjectKey() ? this : nullptr;
}

quillet::TFormion& TFormion::CompiledEngine(const TFloatGuard& guard) {
    if (!engine_->IsCompiled()) CompileRecorded(guard);
    return *engine_;
}

TRowReport TFormion::EvaluateRows(std::span<const TColumn> columns, std::span<Variant> results,
                                  const TRowOptions& options, const TFloatGuard& guard) {
    ClearLastError();
    // Handlers run client code, which may release this object: it and its engine are
    // held for the call.
    TComPtr<IUnknown> alive(ControllingUnknown());
    const std::shared_ptr<quillet::TFormion> engine = engine_;
    TActiveFloatGuard active(activeGuard_, guard);
    TRowReport report;
    Recorded([&] { report = quillet::EvaluateRows(*engine, columns, results, options); });
    return report;
}

void TFormion::FailWithRowError(const TRowError& error) {
    TFailure failure;
    failure.message = error.Message;
    failure.isEngineError = true;
    failure.code = error.Code;
    failure.position = error.Pos;
    RecordError(failure);
    throw EComError(E_UNEXPECTED, failure.message);
}

// ---- creation ----

HRESULT CreateFormion(IUnknown* outer, REFIID riid, void** object) noexcept {
    TFloatGuard guard;
    try {
        return TFormion::CreateInstance(outer, riid, object);
    } catch (...) {
        // The message goes to the thread's error information, for the factory's report.
        return Report(SiteOf<IFormion>(), CurrentFailure());
    }
}

}  // namespace quillet::server
