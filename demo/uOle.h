// Small owners for automation values (BSTR, VARIANT) and the one way the demo turns a
// failed automation call into an error the user sees.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <exception>
#include <string>
#include <string_view>

namespace quillet::demo {

// A failure shown to the user: it ends the running event handler, and the message loop's
// error handler puts the message in a message box.
class EDemoError : public std::exception {
public:
    explicit EDemoError(std::wstring message) : message_(std::move(message)) {}
    const std::wstring& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return "QuilletDemo error"; }

private:
    std::wstring message_;
};

// The system's text for an HRESULT, without the trailing blanks and periods the message
// tables carry (the error box adds its own period).
std::wstring SystemErrorText(HRESULT hr);

// Raises the failure of a vtable call: the description the server left in the thread's
// error information when there is one, otherwise the system's text for the HRESULT.
[[noreturn]] void RaiseOleError(HRESULT hr);

inline void OleCheck(HRESULT hr) {
    if (FAILED(hr)) RaiseOleError(hr);
}

// Owns one BSTR.
class TBstr {
public:
    TBstr() noexcept = default;
    explicit TBstr(std::wstring_view text);
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    ~TBstr() { SysFreeString(value_); }

    BSTR Get() const noexcept { return value_; }
    // For calls that return a new BSTR: frees what was held.
    BSTR* Put() noexcept {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::wstring Text() const { return value_ ? std::wstring(value_, SysStringLen(value_)) : std::wstring(); }

private:
    BSTR value_ = nullptr;
};

// Owns one VARIANT: cleared on destruction and before every refill.
class TVariant {
public:
    TVariant() noexcept { VariantInit(&value_); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
    ~TVariant() { VariantClear(&value_); }

    VARIANT* Get() noexcept { return &value_; }
    const VARIANT* Get() const noexcept { return &value_; }
    VARIANT* Put() noexcept {
        VariantClear(&value_);
        return &value_;
    }
    VARTYPE Type() const noexcept { return V_VT(&value_); }

private:
    VARIANT value_;
};

}  // namespace quillet::demo
