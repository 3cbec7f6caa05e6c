// The system's own text for an HRESULT. Header only: the server and the demo share it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace quillet::server {

// The message table's text for hr, without the line break and blanks it ends with;
// empty when the system has no text for it.
inline std::wstring SystemMessage(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    struct TLocalFree {
        void operator()(wchar_t* text) const noexcept { LocalFree(text); }
    };
    const std::unique_ptr<wchar_t, TLocalFree> owned(buffer);
    std::wstring text = length != 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return text;
}

}  // namespace quillet::server
