// The server object Formion (TFormion), which publishes one engine through
// IFormion and relays the engine's function events to a connected sink, and the
// result (T_Result, a live view) and error (TExpError, a snapshot) objects it
// hands out.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <memory>
#include <span>
#include <string>

#include "Quillet_TLB.h"
#include "uComObject.h"
#include "uParserElement.h"
#include "uRows.h"

namespace quillet::server {
class TFormion;
}  // namespace quillet::server

// The server's own route to the object behind an IFormion it is handed (FormionRows
// takes the caller's Formion): an interface that no type library describes and no
// marshaller carries, so only a Formion of this module, in the caller's apartment,
// answers it. Object gives the object only to a caller that shows this module's key,
// so an object of another copy of the DLL (another version, another layout) is not
// taken for ours.
struct IFormionObject : public IUnknown {
    virtual quillet::server::TFormion* STDMETHODCALLTYPE Object(const void* moduleKey) noexcept = 0;
};
__CRT_UUID_DECL(IFormionObject, 0x6B1D2E0A, 0x4C57, 0x4F2B, 0x9A, 0x61, 0x3E, 0x0F, 0x8D, 0x52, 0xC4, 0x17)

namespace quillet::server {

// The key of this module that IFormionObject::Object asks for.
const void* ModuleObjectKey() noexcept;

class T_Result;

// The result object a client released last, kept by its server object to be
// handed out again by the next Result read: a loop that reads Result and releases
// it then costs no allocation. A released object is no longer observable, so
// reusing it changes nothing a client can see; one the client still holds is
// never reused. A parked object still counts for the module until its server
// object frees it at its end. One slot, which a release fills by an interlocked
// operation, so that even a release on a foreign thread cannot lose an object or
// hand one out twice.
class TResultRecycler {
public:
    TResultRecycler() = default;
    TResultRecycler(const TResultRecycler&) = delete;
    TResultRecycler& operator=(const TResultRecycler&) = delete;

    // The parked object when it views `holder`, else null (one that views another
    // holder is freed).
    T_Result* Take(const TResult& holder) noexcept;
    // Parks an object whose count reached 0; false when the slot is taken or
    // closed, and the caller frees it.
    bool Park(T_Result* result) noexcept;
    // At the end of the server object: frees the parked object and parks no more.
    void Close() noexcept;

private:
    void* volatile slot_ = nullptr;  // the parked T_Result, or kClosed
};

// A live view of the engine's result holder. It shares ownership of the holder,
// never of the engine: after the server object is gone it keeps reading the last
// result instead of freed memory.
class T_Result final : public TParserElementBase<T_Result, IParserResult> {
public:
    T_Result(std::shared_ptr<const TResult> holder, std::shared_ptr<TResultRecycler> recycler)
        : holder_(std::move(holder)), recycler_(std::move(recycler)) {}

    // At count 0: back to the recycler while its server object lives, else freed.
    static void Destroy(T_Result* result) noexcept {
        if (!result->recycler_ || !result->recycler_->Park(result)) delete result;
    }
    bool Views(const TResult& holder) const noexcept { return holder_.get() == &holder; }
    // A recycled object handed out again, with its one reference.
    TComPtr<T_Result> Revive() noexcept {
        TakeFirstReference();
        return TComPtr<T_Result>::Adopt(this);
    }

    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* Value) override;
    HRESULT STDMETHODCALLTYPE get_IsNull(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsInteger(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsFloat(double* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsString(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsCurrency(CURRENCY* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsInt64(hyper* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsHexadecimal(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsOctal(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE get_AsBoolean(VARIANT_BOOL* Value) override;

private:
    std::shared_ptr<const TResult> holder_;
    std::shared_ptr<TResultRecycler> recycler_;
};

// A copy of the server object's recorded error at the time it was asked for.
class TExpError final : public TParserElementBase<TExpError, IParserError> {
public:
    TExpError(int32_t code, int32_t pos, std::string message)
        : code_(code), pos_(pos), message_(std::move(message)) {}

    HRESULT STDMETHODCALLTYPE get_Code(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_Pos(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_Message(BSTR* Value) override;

private:
    int32_t code_;
    int32_t pos_;
    std::string message_;
};

class TEventConnectionPoint;

class TFormion final : public TComObject<TFormion, TDispatchOf<IFormion>, ISupportErrorInfo, IProvideClassInfo,
                                         IConnectionPointContainer, IFormionObject> {
public:
    // Runs SetUp; `outer` is the controlling unknown when aggregated.
    explicit TFormion(IUnknown* outer);
    ~TFormion();

    // ISupportErrorInfo, IProvideClassInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IFormion
    HRESULT STDMETHODCALLTYPE get_Compiled(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE get_Error(IParserError** Value) override;
    HRESULT STDMETHODCALLTYPE get_Expression(BSTR* Value) override;
    HRESULT STDMETHODCALLTYPE put_Expression(BSTR a) override;
    HRESULT STDMETHODCALLTYPE get_Functions(IParserFunctions** Value) override;
    HRESULT STDMETHODCALLTYPE get_Variables(IParserVariables** Value) override;
    HRESULT STDMETHODCALLTYPE Randomize(LONG inRandSeed) override;
    HRESULT STDMETHODCALLTYPE get_Result(IParserResult** Value) override;
    HRESULT STDMETHODCALLTYPE get_EnableInt64(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_EnableInt64(VARIANT_BOOL a) override;

    // IFormionObject
    TFormion* STDMETHODCALLTYPE Object(const void* moduleKey) noexcept override;

    // For FormionRows, inside one of its calls (`guard` is that call's guard):
    // The engine, compiled as a Compiled read compiles it (a failure recorded for
    // Error), with the variables the text creates.
    quillet::TFormion& CompiledEngine(const TFloatGuard& guard);
    // The engine's row evaluation as a loop of Result reads would run it: the error
    // record cleared first, events relayed to the sink under the caller's
    // floating-point state, the object kept alive, and a failure that ends the call
    // recorded for Error.
    TRowReport EvaluateRows(std::span<const TColumn> columns, std::span<Variant> results, const TRowOptions& options,
                            const TFloatGuard& guard);
    // Records a row's failure as a failing Result read records it, and fails with its
    // message.
    [[noreturn]] void FailWithRowError(const TRowError& error);

private:
    friend class TEventConnectionPoint;

    void SetUp();
    // The single-sink event point's state: one list position, so the cookie of a
    // connection is always 1.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept;
    HRESULT Unadvise(DWORD cookie) noexcept;
    HRESULT EnumConnections(IEnumConnections** ppEnum) noexcept;
    void UpdateEventSink(IDispatch* sink) noexcept;

    // Compiles as a Compiled read does: the record cleared, a failure recorded.
    bool CompileRecorded(const TFloatGuard& guard);

    void ClearLastError();
    void RecordError(const TFailure& failure);
    // Runs body; a failure is recorded for Error before it is reported.
    template <typename Body>
    void Recorded(Body&& body);

    // Sends one engine function event to the sink (DISPID 201 or 202).
    void Relay(DISPID member, int32_t indexOrID, const std::string& name, const Variant& args, Variant& result);

    template <typename Body, typename... Outs>
    static HRESULT Call(Body&& body, Outs*... outs) noexcept;

    // A result object viewing `holder`: the recycled one when there is one.
    TComPtr<T_Result> ResultObject(const TResult& holder);

    TEventConnectionPoint* eventPoint_ = nullptr;  // the point while a client holds it
    TComPtr<IUnknown> connection_;                 // the point's sink list of one
    TComPtr<IDispatch> eventSink_;
    std::shared_ptr<quillet::TFormion> engine_;
    std::shared_ptr<TResultRecycler> results_;
    // The guard of the call that runs the engine, for the event relay.
    const TFloatGuard* activeGuard_ = nullptr;
    TComPtr<IParserFunctions> functionsObject_;
    TComPtr<IParserVariables> variablesObject_;
    int32_t lastErrorCode_ = 0;
    int32_t lastErrorPos_ = 0;
    std::string lastErrorMessage_;
};

}  // namespace quillet::server
