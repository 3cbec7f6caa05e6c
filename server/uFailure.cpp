/*
 * Carries a failure from a C++ exception to the COM boundary. CheckResult turns a failing HRESULT
 * into an EComError; at the boundary CurrentFailure sorts whatever was caught into a TFailure, and
 * Report puts its message into the calling thread's error information and hands back its HRESULT
 * for the member to return.
 */
#include "uFailure.h"

#include <new>

#include "uComPtr.h"
#include "uFormion.h"
#include "uPlatform.h"
#include "uSystemMessage.h"

namespace quillet::server {

void CheckResult(HRESULT hr, std::string_view what) {
    if (SUCCEEDED(hr)) return;
    const std::wstring system = SystemMessage(hr);
    char code[16];
    // Ten characters and the terminator, so 16 bytes suffice: E_POINTER gives 0x80004003.
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string message(what);
    message += system.empty() ? std::string(" failed (") + code + ")"
                              : ": " + NarrowMessage(system) + " (" + code + ")";
    throw EComError(hr, message);
}

std::string NarrowMessage(std::wstring_view text) {
    // The cast relies on wchar_t being 16 bits wide, as it is on Windows.
    return platform::WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring WideMessage(std::string_view text) {
    const std::u16string wide = platform::AnsiToWide(text);
    return std::wstring(wide.begin(), wide.end());
}

// Rethrows the exception in flight to find its type. EComError and bad_alloc must be caught before
// std::exception, their base, or the HRESULT and the fixed text would be lost.
TFailure CurrentFailure() noexcept {
    TFailure failure;
    try {
        try {
            throw;
        } catch (const EExpressionError& e) {
            // The result stays E_UNEXPECTED; the engine's own code travels only in the code field.
            failure.isEngineError = true;
            failure.code = e.Code();
            failure.position = e.Pos();
            failure.message = e.Message();  // what() ends at a NUL byte the message may echo
        } catch (const EComError& e) {
            // Only a negative code of the platform becomes the member's result.
            if (FAILED(e.Result())) failure.result = e.Result();
            failure.message = e.what();
        } catch (const std::bad_alloc&) {
            failure.message = "Out of memory";
        } catch (const std::exception& e) {
            failure.message = e.what();
        } catch (...) {
            failure.message = "Unexpected failure";
        }
    } catch (...) {
        // Copying the message itself failed: keep the code, lose the text.
    }
    return failure;
}

HRESULT Report(const TFailureSite& site, const TFailure& failure) noexcept {
    // Code and position are not passed on: error information gets the message alone.
    return Report(site, failure.result, failure.message);
}

HRESULT Report(const TFailureSite& site, HRESULT result, std::string_view message) noexcept {
    try {
        SetThreadErrorInfo(site, WideMessage(message));
    } catch (...) {
        // Out of memory while describing a failure: the HRESULT still tells it.
    }
    return result;
}

void SetThreadErrorInfo(const TFailureSite& site, const std::wstring& description) noexcept {
    TComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put()))) return;
    create->SetGUID(*site.iid);
    create->SetSource(const_cast<LPOLESTR>(site.source));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    create->SetHelpFile(const_cast<LPOLESTR>(L""));
    create->SetHelpContext(0);
    // SetErrorInfo takes its own reference, so both local pointers may release theirs on return.
    if (TComPtr<IErrorInfo> info = create.As<IErrorInfo>()) SetErrorInfo(0, info.Get());
}

}  // namespace quillet::server
