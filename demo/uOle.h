// The one way the demo turns a failed automation call into an error the user sees. The
// owners of automation values (TBstr, TVariant) are the server's shared header's: the
// demo includes it but links nothing of the server.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <exception>
#include <string>

#include "uOwners.h"

namespace quillet::demo {

using server::TBstr;
using server::TVariant;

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

}  // namespace quillet::demo
