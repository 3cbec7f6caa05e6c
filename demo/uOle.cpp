#include "uOle.h"

#include "uComPtr.h"

#include <cstdio>
#include <new>

namespace quillet::demo {

std::wstring SystemErrorText(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer) text.assign(buffer, length);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
    if (text.empty()) {
        wchar_t fallback[32];
        std::swprintf(fallback, 32, L"OLE error %08X", static_cast<unsigned>(hr));
        text = fallback;
    }
    return text;
}

TBstr::TBstr(std::wstring_view text) {
    value_ = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value_) throw std::bad_alloc();
}

void RaiseOleError(HRESULT hr) {
    server::TComPtr<IErrorInfo> info;
    std::wstring message;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        TBstr description;
        if (SUCCEEDED(info->GetDescription(description.Put()))) message = description.Text();
    }
    if (message.empty()) message = SystemErrorText(hr);
    throw EDemoError(std::move(message));
}

}  // namespace quillet::demo
