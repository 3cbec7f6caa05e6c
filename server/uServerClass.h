// What the embedded type library says about the one creatable class. The class factory
// and self-registration both read it, so the registry, the ProgID and the factory can
// never disagree with the type library. The failure rule names the ProgID as the
// source of the server object's errors also where no module file describes the class
// (test programs that link the objects): kFormionProgId, which the library's names
// give (library "Quillet", class "Formion").
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

namespace quillet::server {

inline constexpr wchar_t kFormionProgId[] = L"Quillet.Formion";

struct TServerClass {
    CLSID ClassId{};
    std::wstring ClassName;    // the class's type description name: "Formion"
    std::wstring Description;  // its doc string: "Expression Object"
    std::wstring ProgId;       // library name "." class name: "Quillet.Formion"
    GUID LibraryId{};
    WORD MajorVersion = 0;
    WORD MinorVersion = 0;
    SYSKIND System = SYS_WIN32;
    IID DefaultInterface{};
    IID EventInterface{};  // GUID_NULL when the class has no default source interface
};

// Reads the description of `classId` from the type library in `moduleFile`. On failure
// returns the failing HRESULT and a message that names the class.
HRESULT DescribeServerClass(const std::wstring& moduleFile, REFCLSID classId, TServerClass& description,
                            std::wstring& message) noexcept;

// The class of this module, read once from the module's own file (thread-safe). Null when
// the type library does not describe it; `failure` then says why.
const TServerClass* ModuleServerClass(HRESULT* failure = nullptr, std::wstring* message = nullptr) noexcept;

// "{XXXXXXXX-XXXX-...}": upper-case braced form, as the registry wants GUIDs.
std::wstring GuidText(REFGUID guid);

}  // namespace quillet::server
