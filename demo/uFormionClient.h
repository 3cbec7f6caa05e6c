// The client-side component that stands for one server object of the class Formion.
// It connects on the first call made through it, hooks its own event sink to the object's
// IParserEvents connection point, and disconnects and releases the object when destroyed.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "Quillet_TLB.h"
#include "uComPtr.h"

#include <functional>
#include <string>

namespace quillet::demo {

class TFormionClient {
public:
    // (sender, inFunctionIndex or inFunctionID, inFunctionName, inArgsArray, Result); Result
    // is cleared before the handler runs. A handler may throw EDemoError.
    using TFunctionEvent =
        std::function<void(TFormionClient& sender, LONG index, const std::wstring& name, const VARIANT& args,
                           VARIANT* result)>;

    TFormionClient();
    ~TFormionClient();
    TFormionClient(const TFormionClient&) = delete;
    TFormionClient& operator=(const TFormionClient&) = delete;

    void SetOnCustomFunction(TFunctionEvent handler) { onCustomFunction_ = std::move(handler); }
    void SetOnBuildInFunction(TFunctionEvent handler) { onBuildInFunction_ = std::move(handler); }

    // The object's IFormion; connects first when not yet connected. Throws EDemoError
    // when the object cannot be created.
    IFormion* DefaultInterface();

private:
    class TEventSink;
    friend class TEventSink;

    void Connect();
    void Disconnect() noexcept;
    // Called by the sink for each event it receives.
    void Dispatch(DISPID member, LONG index, const std::wstring& name, const VARIANT& args, VARIANT* result);

    server::TComPtr<IFormion> formion_;
    server::TComPtr<IConnectionPoint> eventPoint_;
    server::TComPtr<TEventSink> sink_;
    DWORD cookie_ = 0;
    TFunctionEvent onCustomFunction_;
    TFunctionEvent onBuildInFunction_;
};

}  // namespace quillet::demo
