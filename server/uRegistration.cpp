#include "uRegistration.h"

#include "uComPtr.h"

#include <cstdio>
#include <vector>

namespace quillet::server {

namespace {

struct TRegistryValue {
    std::wstring Key;
    const wchar_t* Name;  // nullptr: the key's default value
    std::wstring Data;
};

std::wstring ClassKey(const TServerClass& serverClass) { return L"CLSID\\" + GuidText(serverClass.ClassId); }

std::wstring VersionText(const TServerClass& serverClass) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"%d.%d", serverClass.MajorVersion, serverClass.MinorVersion);
    return buffer;
}

// The values in the order they are written.
std::vector<TRegistryValue> RegistryValues(const TServerClass& serverClass, const std::wstring& moduleFile) {
    const std::wstring classKey = ClassKey(serverClass);
    return {
        {classKey, nullptr, serverClass.Description},
        {classKey + L"\\InprocServer32", nullptr, InprocServerPath(moduleFile)},
        // A DLL whose model is not the single-threaded one says so.
        {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {serverClass.ProgId, nullptr, serverClass.Description},
        {serverClass.ProgId + L"\\Clsid", nullptr, GuidText(serverClass.ClassId)},
        {classKey + L"\\ProgID", nullptr, serverClass.ProgId},
        {classKey + L"\\Version", nullptr, VersionText(serverClass)},
        {classKey + L"\\TypeLib", nullptr, GuidText(serverClass.LibraryId)},
    };
}

// Children before parents, in the order they are removed.
std::vector<std::wstring> RegistryKeys(const TServerClass& serverClass) {
    const std::wstring classKey = ClassKey(serverClass);
    return {
        classKey + L"\\TypeLib",        classKey + L"\\Version", classKey + L"\\ProgID",
        serverClass.ProgId + L"\\Clsid", serverClass.ProgId,      classKey + L"\\InprocServer32",
        classKey,
    };
}

// Written through the wide registry calls: the registry keeps text as UTF-16, so a value
// reads back the same as through the ANSI calls, and a path outside the ANSI code page
// is stored intact.
bool WriteValue(const TRegistryValue& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, value.Key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG status =
        RegSetValueExW(key, value.Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.Data.c_str()),
                       static_cast<DWORD>((value.Data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::wstring Folder(const std::wstring& file) {
    const size_t slash = file.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
}

}  // namespace

std::wstring InprocServerPath(const std::wstring& moduleFile) {
    if (moduleFile.find(L' ') == std::wstring::npos) return moduleFile;
    const DWORD n = GetShortPathNameW(moduleFile.c_str(), nullptr, 0);
    if (n == 0) return moduleFile;  // the volume keeps no short names: the long path still works
    std::wstring shortPath(n, L'\0');
    const DWORD written = GetShortPathNameW(moduleFile.c_str(), shortPath.data(), n);
    if (written == 0 || written >= n) return moduleFile;
    shortPath.resize(written);
    return shortPath;
}

HRESULT RegisterServer(const TServerClass& serverClass, const std::wstring& moduleFile) noexcept {
    try {
        TComPtr<ITypeLib> library;
        if (FAILED(LoadTypeLibEx(moduleFile.c_str(), REGKIND_NONE, library.Put()))) return E_FAIL;
        std::wstring path = moduleFile;
        std::wstring helpFolder = Folder(moduleFile);
        if (FAILED(RegisterTypeLib(library.Get(), path.data(), helpFolder.data()))) return E_FAIL;
        for (const TRegistryValue& value : RegistryValues(serverClass, moduleFile)) {
            if (!WriteValue(value)) return E_FAIL;  // the HRESULT alone reports it
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT UnregisterServer(const TServerClass& serverClass) noexcept {
    try {
        // Not registered (any more) is no failure: unregistering twice succeeds twice.
        UnRegisterTypeLib(serverClass.LibraryId, serverClass.MajorVersion, serverClass.MinorVersion, 0,
                          serverClass.System);
        for (const std::wstring& key : RegistryKeys(serverClass)) RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace quillet::server
