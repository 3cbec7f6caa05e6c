// What the embedded type library says about the creatable classes (Formion, then
// FormionRows). The class factories and self-registration all read it, so the registry,
// the ProgIDs and the factories can never disagree with the type library. The failure
// rule names a class's ProgID as the source of its own interface's errors also where no
// module file describes the class (test programs that link the objects):
// kFormionProgId and kFormionRowsProgId, which the library's names give (library
// "Quillet", classes "Formion" and "FormionRows").
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

#include "Quillet_TLB.h"

namespace quillet::server {

inline constexpr wchar_t kFormionProgId[] = L"Quillet.Formion";
inline constexpr wchar_t kFormionRowsProgId[] = L"Quillet.FormionRows";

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

// The creatable classes of this module, in the order they are registered.
inline const CLSID* const kModuleClassIds[] = {&CLSID_Formion, &CLSID_FormionRows};

// The class `classId` of this module, read once from the module's own file
// (thread-safe). Null when it is none of this module's classes or the type library does
// not describe it; `failure` then says why.
const TServerClass* ModuleServerClass(REFCLSID classId, HRESULT* failure = nullptr,
                                      std::wstring* message = nullptr) noexcept;

// Every class of kModuleClassIds, described; false (and `failure` says why) when one is
// not described.
bool ModuleServerClasses(std::vector<TServerClass>& classes, HRESULT* failure = nullptr) noexcept;

// "{XXXXXXXX-XXXX-...}": upper-case braced form, as the registry wants GUIDs.
std::wstring GuidText(REFGUID guid);

}  // namespace quillet::server
