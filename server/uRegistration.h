// Registration of the server: the class keys and the type library, machine-wide under
// HKEY_CLASSES_ROOT, or for the current user alone under HKEY_CURRENT_USER\Software\Classes
// (no administrator rights needed).
#pragma once

#include "uServerClass.h"

#include <string>
#include <vector>

namespace quillet::server {

// One REG_SZ value, its key relative to the classes root.
struct TRegistryRow {
    std::wstring Key;
    std::wstring Name;  // empty: the key's default value
    std::wstring Data;
};

// What the rows say about where the DLL lies. For a registration these are the DLL's own
// paths (ModuleRegistrationPaths); an installer puts its placeholders for the file it
// installs in their place.
struct TRegistrationPaths {
    std::wstring InprocServer;  // InprocServer32's default value
    std::wstring TypeLibrary;   // the file that holds the type library
    std::wstring HelpFolder;    // the type library's HELPDIR
};

TRegistrationPaths ModuleRegistrationPaths(const std::wstring& moduleFile);

// The path written under InprocServer32: the module's long path, or its short (8.3) form
// when the long one has a blank.
std::wstring InprocServerPath(const std::wstring& moduleFile);

// The class's rows, in the order they are written: every key after its parent.
std::vector<TRegistryRow> ClassRows(const TServerClass& serverClass, const std::wstring& inprocServer);

// The rows of every class of `classes`, in order.
std::vector<TRegistryRow> AllClassRows(const std::vector<TServerClass>& classes, const std::wstring& inprocServer);

// The rows the system's type-library registration writes for `library`: the library's
// version key with its path, FLAGS and HELPDIR, and for every dual, oleautomation or
// dispatch interface its Interface\{IID} key naming the system's marshaller. Throws
// std::runtime_error when the library cannot be read.
std::vector<TRegistryRow> TypeLibraryRows(ITypeLib* library, const TRegistrationPaths& paths);

// The rows of every class, in order, then the type library rows: everything a
// registration writes.
std::vector<TRegistryRow> RegistrationRows(const std::vector<TServerClass>& classes, ITypeLib* library,
                                           const TRegistrationPaths& paths);

enum class TRegistrationScope {
    Machine,  // HKEY_CLASSES_ROOT; the type library through the system's registration
    User,     // HKEY_CURRENT_USER\Software\Classes only
};

// S_OK, or E_FAIL at the first step that fails (earlier steps stay done).
HRESULT RegisterServer(const std::vector<TServerClass>& classes, const std::wstring& moduleFile,
                       TRegistrationScope scope = TRegistrationScope::Machine) noexcept;
// S_OK; what cannot be removed (already gone, or still holding other keys) is skipped.
// E_FAIL only when the per-user rows cannot be worked out (the module's type library
// cannot be read).
HRESULT UnregisterServer(const std::vector<TServerClass>& classes, const std::wstring& moduleFile,
                         TRegistrationScope scope = TRegistrationScope::Machine) noexcept;

}  // namespace quillet::server
