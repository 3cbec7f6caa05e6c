// The four functions the component services call in an in-process server.
#include "Quillet_TLB.h"
#include "uClassFactory.h"
#include "uFormionFactory.h"
#include "uRegistration.h"
#include "uServerModule.h"

#include <olectl.h>

namespace {

using quillet::server::SiteOf;

quillet::server::TClassFactory g_formionFactory(&quillet::server::CreateFormion, SiteOf<IFormion>());
quillet::server::TClassFactory g_formionRowsFactory(&quillet::server::CreateFormionRows, SiteOf<IFormionRows>());

}  // namespace

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    quillet::server::TClassFactory* factory = IsEqualCLSID(classId, CLSID_Formion)       ? &g_formionFactory
                                              : IsEqualCLSID(classId, CLSID_FormionRows) ? &g_formionRowsFactory
                                                                                         : nullptr;
    if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
    // A factory serves only a class its type library describes.
    HRESULT failure = S_OK;
    if (!quillet::server::ModuleServerClass(classId, &failure)) return failure;
    return factory->QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow() {
    // Every object a client can hold counts itself, so no view can outlive the code.
    return quillet::server::ModuleLockCount() == 0 && quillet::server::FactoryRefCount() == 0 ? S_OK : S_FALSE;
}

namespace {

HRESULT Register(bool install, quillet::server::TRegistrationScope scope) {
    std::vector<quillet::server::TServerClass> classes;
    if (!quillet::server::ModuleServerClasses(classes)) return E_FAIL;
    const std::wstring moduleFile = quillet::server::ModuleFilePath();
    return install ? quillet::server::RegisterServer(classes, moduleFile, scope)
                   : quillet::server::UnregisterServer(classes, moduleFile, scope);
}

}  // namespace

STDAPI DllRegisterServer() { return Register(true, quillet::server::TRegistrationScope::Machine); }

STDAPI DllUnregisterServer() { return Register(false, quillet::server::TRegistrationScope::Machine); }

// regsvr32 /i[:command] calls this (after DllRegisterServer, or alone with /n).
// "user" registers for the current user only, which needs no administrator rights:
// regsvr32 /n /i:user Quillet.dll, and regsvr32 /u /n /i:user Quillet.dll to remove it.
// An empty command is the machine-wide registration; anything else is refused.
STDAPI DllInstall(BOOL install, PCWSTR command) {
    using quillet::server::TRegistrationScope;
    if (!command || !*command) return Register(install != FALSE, TRegistrationScope::Machine);
    if (CompareStringOrdinal(command, -1, L"user", -1, TRUE) == CSTR_EQUAL)
        return Register(install != FALSE, TRegistrationScope::User);
    return E_INVALIDARG;
}
