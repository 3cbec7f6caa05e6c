/*
 * Turns an HRESULT into readable text and into a thrown EDemoError. RaiseOleError prefers the
 * description in the thread's error object and falls back on SystemErrorText, which tries the
 * system's message, then kKnownFailures, then the bare code.
 */
#include "uOle.h"

#include "uComPtr.h"
#include "uSystemMessage.h"

#include <cstdio>
#include <new>

namespace quillet::demo {
namespace {

// Texts of the component services' failures that a client meets, for systems whose
// message tables lack them (Wine has no text for REGDB_E_CLASSNOTREG, for example).
struct TKnownFailure {
    HRESULT code;
    const wchar_t* text;
};
constexpr TKnownFailure kKnownFailures[] = {
    {REGDB_E_CLASSNOTREG, L"Class not registered"},
    {CO_E_NOTINITIALIZED, L"CoInitialize has not been called"},
    {E_NOINTERFACE, L"No such interface supported"},
    {CO_E_CLASSSTRING, L"Invalid class string"},
    {CO_E_DLLNOTFOUND, L"DLL for class not found"},
    {CO_E_ERRORINDLL, L"Error in the DLL"},
    {E_UNEXPECTED, L"Catastrophic failure"},
    {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation"},
};

}  // namespace

std::wstring SystemErrorText(HRESULT hr) {
    std::wstring text = server::SystemMessage(hr);
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
    // The empty test lets the table answer only when the system had no text, or one of nothing but
    // blanks and periods.
    for (const TKnownFailure& known : kKnownFailures)
        if (text.empty() && known.code == hr) text = known.text;
    if (text.empty()) {
        wchar_t fallback[32];
        // E_FAIL without a text would become "OLE error 80004005", which with its terminator takes
        // 19 of the 32 characters.
        std::swprintf(fallback, 32, L"OLE error %08X", static_cast<unsigned>(hr));
        text = fallback;
    }
    return text;
}

void RaiseOleError(HRESULT hr) {
    server::TComPtr<IErrorInfo> info;
    std::wstring message;
    // GetErrorInfo also clears the thread's error object, so a description is reported once;
    // without one it returns S_FALSE.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        TBstr description;
        if (SUCCEEDED(info->GetDescription(description.Put()))) message = description.Text();
    }
    if (message.empty()) message = SystemErrorText(hr);
    throw EDemoError(std::move(message));
}

}  // namespace quillet::demo
