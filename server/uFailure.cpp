#include "uFailure.h"

#include <new>

#include "uComPtr.h"
#include "uFormion.h"
#include "uPlatform.h"

namespace quillet::server {

void CheckResult(HRESULT hr, std::string_view what) {
    if (SUCCEEDED(hr)) return;
    std::string message(what);
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string system = n && text ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r' || system.back() == ' ')) system.pop_back();
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    message += system.empty() ? std::string(" failed (") + code + ")" : std::string(": ") + system + " (" + code + ")";
    throw EComError(hr, message);
}

TFailure CurrentFailure() noexcept {
    TFailure failure;
    try {
        try {
            throw;
        } catch (const EExpressionError& e) {
            failure.isEngineError = true;
            failure.code = e.Code();
            failure.position = e.Pos();
            failure.message = e.what();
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
    return Report(site, failure.result, failure.message);
}

HRESULT Report(const TFailureSite& site, HRESULT result, std::string_view message) noexcept {
    try {
        TComPtr<ICreateErrorInfo> create;
        if (FAILED(CreateErrorInfo(create.Put()))) return result;
        std::u16string wide = platform::AnsiToWide(message);
        std::wstring description(wide.begin(), wide.end());
        create->SetGUID(*site.iid);
        create->SetSource(const_cast<LPOLESTR>(site.source));
        create->SetDescription(description.data());
        create->SetHelpFile(const_cast<LPOLESTR>(L""));
        create->SetHelpContext(0);
        if (TComPtr<IErrorInfo> info = create.As<IErrorInfo>()) SetErrorInfo(0, info.Get());
    } catch (...) {
        // Out of memory while describing a failure: the HRESULT still tells it.
    }
    return result;
}

}  // namespace quillet::server
