// The one way to make each server object: used by the class factory and by test programs
// that link the server's objects directly.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace quillet::server {

// Creates a Formion object, aggregated when `outer` is not null (then `riid` must be
// IID_IUnknown), and returns the interface `riid` in `*object`. Never throws. When
// the object cannot be made (for example the type library is not registered) it
// returns the failure's HRESULT and leaves the message in the thread's error
// information (GetErrorInfo).
HRESULT CreateFormion(IUnknown* outer, REFIID riid, void** object) noexcept;

// The same for a FormionRows object.
HRESULT CreateFormionRows(IUnknown* outer, REFIID riid, void** object) noexcept;

}  // namespace quillet::server
