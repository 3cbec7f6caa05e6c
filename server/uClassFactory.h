// The class factory of the one creatable class, and the module-wide count of factory
// references that, with the object count, decides whether the DLL may unload.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

#include "uFailure.h"

namespace quillet::server {

using TCreateFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** object) noexcept;

// Outstanding references to class factories of this module (interlocked).
LONG FactoryRefCount() noexcept;

// A factory is a static object of the module: AddRef and Release only move the factory
// count, and Release never frees it. `site` is where a failed creation is reported from:
// the class's own interface and ProgID.
class TClassFactory final : public IClassFactory {
public:
    constexpr TClassFactory(TCreateFunction create, const TFailureSite& site) noexcept
        : create_(create), site_(&site) {}
    TClassFactory(const TClassFactory&) = delete;
    TClassFactory& operator=(const TClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    TCreateFunction create_;
    const TFailureSite* site_;
};

// True when a person can see and answer a message box shown by this process now; false
// for services, tasks without a logged-on desktop, locked or hidden desktops and
// displayless hosts, where a modal box would wait forever.
bool CanShowUserInterface() noexcept;

// The text the factory's message box shows: the failure's message, with a period
// appended when its last character sorts after ".".
std::wstring CreationFailureText(const std::wstring& message);

}  // namespace quillet::server
