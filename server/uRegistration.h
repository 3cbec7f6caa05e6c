// Self-registration of the server: the type library and the class keys under
// HKEY_CLASSES_ROOT.
#pragma once

#include "uServerClass.h"

#include <string>

namespace quillet::server {

// The path written under InprocServer32: the module's long path, or its short (8.3) form
// when the long one has a blank.
std::wstring InprocServerPath(const std::wstring& moduleFile);

// S_OK, or E_FAIL at the first step that fails (earlier steps stay done).
HRESULT RegisterServer(const TServerClass& serverClass, const std::wstring& moduleFile) noexcept;
// S_OK; what cannot be removed (already gone, or still holding other keys) is skipped.
HRESULT UnregisterServer(const TServerClass& serverClass) noexcept;

}  // namespace quillet::server
