// The owner of a BSTR received from the system: freed on every way out of its scope.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace quillet::server {

class TBstr {
public:
    TBstr() = default;
    ~TBstr() { SysFreeString(Text); }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    // For an out parameter: frees what is held first.
    BSTR* Put() {
        SysFreeString(Text);
        Text = nullptr;
        return &Text;
    }
    // "None" (a null BSTR), as opposed to an empty text.
    bool Null() const { return Text == nullptr; }
    std::wstring Str() const { return Text ? std::wstring(Text, SysStringLen(Text)) : std::wstring(); }
    BSTR Text = nullptr;
};

}  // namespace quillet::server
