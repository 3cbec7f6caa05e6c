#include "uClassFactory.h"

#include "Quillet_TLB.h"
#include "uComPtr.h"
#include "uFailure.h"
#include "uOwners.h"
#include "uServerModule.h"
#include "uSystemMessage.h"

#include <versionhelpers.h>

namespace quillet::server {

namespace {

LONG g_factoryRefCount = 0;

const wchar_t kMessageCaption[] = L"Quillet";

// The thread's error information left by the failed creation, or the system's text for
// the HRESULT when there is none.
std::wstring FailureMessage(HRESULT failure) {
    TComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        TBstr description;
        if (SUCCEEDED(info->GetDescription(description.Put())) && !description.Text().empty())
            return description.Text();
    }
    std::wstring text = SystemMessage(failure);
    if (text.empty()) {
        wchar_t code[32];
        wsprintfW(code, L"Error 0x%08lX", static_cast<unsigned long>(failure));
        text = code;
    }
    return text;
}

bool UserObjectName(HANDLE object, std::wstring& name) {
    wchar_t buffer[256];
    DWORD needed = 0;
    if (!GetUserObjectInformationW(object, UOI_NAME, buffer, sizeof buffer, &needed)) return false;
    name = buffer;
    return true;
}

// Wine reports every process as sitting on an interactive, visible desktop, also when it
// runs without any display (its null driver): there only the host's display says whether
// anyone can see a window.
bool WineHostHasDisplay() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return true;  // not Wine
    using THostVersion = void(CDECL*)(const char** system, const char** release);
    const auto hostVersion = reinterpret_cast<THostVersion>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_host_version")));
    if (hostVersion) {
        const char* system = nullptr;
        const char* release = nullptr;
        hostVersion(&system, &release);
        if (system && lstrcmpA(system, "Darwin") == 0) return true;  // the macOS driver needs no X display
    }
    for (const wchar_t* variable : {L"DISPLAY", L"WAYLAND_DISPLAY"}) {
        wchar_t value[8];
        const DWORD n = GetEnvironmentVariableW(variable, value, 8);
        if (n > 0) return true;
    }
    return false;
}

}  // namespace

LONG FactoryRefCount() noexcept { return InterlockedCompareExchange(&g_factoryRefCount, 0, 0); }

HRESULT TClassFactory::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&g_factoryRefCount)); }

ULONG TClassFactory::Release() { return static_cast<ULONG>(InterlockedDecrement(&g_factoryRefCount)); }

HRESULT TClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    const HRESULT hr = create_(outer, riid, object);
    // An object that does not answer the interface asked for is no creation failure.
    if (SUCCEEDED(hr) || hr == E_NOINTERFACE) return hr;
    try {
        const std::wstring message = FailureMessage(hr);
        if (CanShowUserInterface()) {
            MessageBoxW(nullptr, CreationFailureText(message).c_str(), kMessageCaption,
                        MB_OK | MB_ICONSTOP | MB_SETFOREGROUND | MB_TASKMODAL);
        }
        // Left for the caller as the thread's error information: the box may not have
        // been shown, and a compiled client reads the reason from there.
        SetThreadErrorInfo(*site_, message);
    } catch (...) {
        // Out of memory while reporting: the HRESULT still tells the caller.
    }
    return E_UNEXPECTED;
}

HRESULT TClassFactory::LockServer(BOOL lock) {
    const HRESULT hr = CoLockObjectExternal(this, lock, TRUE);
    if (SUCCEEDED(hr)) {
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
    }
    return hr;
}

bool CanShowUserInterface() noexcept {
    // Services, and tasks that run whether or not a user is logged on, get a window
    // station of their own that is not interactive.
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
        !(flags.dwFlags & WSF_VISIBLE))
        return false;
    // Since session isolation, session 0 belongs to services alone: nobody looks at it,
    // even for a service allowed to interact with the desktop.
    DWORD session = 0;
    if (IsWindowsVistaOrGreater() && (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0))
        return false;
    // The box appears on the thread's desktop: it must be the one taking user input now
    // (not a hidden desktop, not a locked or disconnected session).
    try {
        const HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
        if (!input) return false;
        std::wstring inputName;
        std::wstring threadName;
        const bool named = UserObjectName(input, inputName);
        CloseDesktop(input);
        if (!named || !UserObjectName(GetThreadDesktop(GetCurrentThreadId()), threadName) ||
            lstrcmpiW(inputName.c_str(), threadName.c_str()) != 0)
            return false;
    } catch (...) {
        return false;
    }
    if (GetSystemMetrics(SM_CMONITORS) < 1) return false;
    return WineHostHasDisplay();
}

std::wstring CreationFailureText(const std::wstring& message) {
    if (!message.empty() && message.back() > L'.') return message + L".";
    return message;
}

}  // namespace quillet::server
