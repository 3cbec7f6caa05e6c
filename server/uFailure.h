// The failure rule of every automation member, in one place: catch everything,
// answer E_UNEXPECTED (or the platform's own negative HRESULT), and describe the
// failure to the calling thread's error information (interface GUID, source,
// message). Out parameters are checked and cleared before any work, and the
// engine runs under the floating-point guard.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "Quillet_TLB.h"
#include "uFloatGuard.h"
#include "uServerClass.h"

namespace quillet::server {

// A failure that carries an HRESULT of the component services.
class EComError : public std::runtime_error {
public:
    EComError(HRESULT hr, const std::string& message) : std::runtime_error(message), hr_(hr) {}
    HRESULT Result() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

// Throws EComError when hr is a failure; `what` names the operation that failed.
void CheckResult(HRESULT hr, std::string_view what);

// Messages between wide text and the engine's 8-bit text, through the ANSI code page
// as near as it allows: they are shown, never stored or compared.
std::string NarrowMessage(std::wstring_view text);
std::wstring WideMessage(std::string_view text);

// Where a failure is reported from.
struct TFailureSite {
    const IID* iid;          // the interface whose member failed
    const wchar_t* source;   // the ProgID for the server object, empty for the others
};

// The site of Interface's members: a creatable class's own interface names the
// class's ProgID as source, every other interface none.
template <typename Interface>
inline const TFailureSite& SiteOf() noexcept {
    static constexpr TFailureSite site{&__uuidof(Interface), std::is_same_v<Interface, IFormion>       ? kFormionProgId
                                                             : std::is_same_v<Interface, IFormionRows> ? kFormionRowsProgId
                                                                                                       : L""};
    return site;
}

// What a caught failure means at the boundary.
struct TFailure {
    HRESULT result = E_UNEXPECTED;
    std::string message;          // 8-bit engine text
    bool isEngineError = false;   // an EExpressionError: code and position are its own
    int32_t code = 0;
    int32_t position = -1;
};

// The failure being handled; call only inside a catch block.
TFailure CurrentFailure() noexcept;

// Sets the thread's error information for the failure and returns its HRESULT.
HRESULT Report(const TFailureSite& site, const TFailure& failure) noexcept;
HRESULT Report(const TFailureSite& site, HRESULT result, std::string_view message) noexcept;

// The error information record itself: the site's GUID and source, the description,
// no help file and help context 0, set for the calling thread.
void SetThreadErrorInfo(const TFailureSite& site, const std::wstring& description) noexcept;

// Out parameters: checked for null, then cleared when they are of interface,
// string or variant type. Scalars are left as the caller passed them.
template <typename T>
inline void ClearOut(T*) noexcept {}
inline void ClearOut(BSTR* p) noexcept { *p = nullptr; }
inline void ClearOut(VARIANT* p) noexcept { VariantInit(p); }
template <typename I>
    requires std::is_base_of_v<IUnknown, I>
inline void ClearOut(I** p) noexcept {
    *p = nullptr;
}

// Runs body() by the failure rule; outs are the member's out parameters. A body
// that calls out to client code takes the call's floating-point guard:
// body(const TFloatGuard&).
template <typename Body, typename... Outs>
HRESULT Guarded(const TFailureSite& site, Body&& body, Outs*... outs) noexcept {
    if (((outs == nullptr) || ...)) return Report(site, E_POINTER, "Invalid pointer");
    (ClearOut(outs), ...);
    TFloatGuard guard;
    try {
        if constexpr (std::is_invocable_v<Body&, const TFloatGuard&>)
            body(static_cast<const TFloatGuard&>(guard));
        else
            body();
        return S_OK;
    } catch (...) {
        return Report(site, CurrentFailure());
    }
}

}  // namespace quillet::server
