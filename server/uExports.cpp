// The four functions the component services call in an in-process server.
#include "Quillet_TLB.h"
#include "uClassFactory.h"
#include "uFormionFactory.h"
#include "uRegistration.h"
#include "uServerModule.h"

#include <olectl.h>

namespace {

quillet::server::TClassFactory g_formionFactory(&quillet::server::CreateFormion);

}  // namespace

STDAPI DllGetClassObject(REFCLSID classId, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(classId, CLSID_Formion)) return CLASS_E_CLASSNOTAVAILABLE;
    // The factory serves only a class its type library describes.
    HRESULT failure = S_OK;
    if (!quillet::server::ModuleServerClass(&failure)) return failure;
    return g_formionFactory.QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow() {
    // Every object a client can hold counts itself, so no view can outlive the code.
    return quillet::server::ModuleLockCount() == 0 && quillet::server::FactoryRefCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    const quillet::server::TServerClass* serverClass = quillet::server::ModuleServerClass();
    if (!serverClass) return E_FAIL;
    return quillet::server::RegisterServer(*serverClass, quillet::server::ModuleFilePath());
}

STDAPI DllUnregisterServer() {
    const quillet::server::TServerClass* serverClass = quillet::server::ModuleServerClass();
    if (!serverClass) return E_FAIL;
    return quillet::server::UnregisterServer(*serverClass);
}
