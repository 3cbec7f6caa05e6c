// Checks the registry entries of the server after regsvr32 (`present DLLPATH`) or after
// regsvr32 /u (`absent`), or that creating the class fails cleanly when only the class
// keys are registered (`creation-fails`); also the DLL's version resource (`version DLLPATH`). Run under Wine by test_registration.sh; exit code 0 when every
// row matches, 1 with one line per mismatch otherwise.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t kClassKey[] = L"CLSID\\{87CB6398-F989-4205-ACFC-D3C785661E9F}";
const wchar_t kLibraryKey[] = L"TypeLib\\{B4E07AB0-FA8D-47CE-BF36-F636AE4F2151}";
#ifdef _WIN64
const wchar_t kLibrarySystem[] = L"win64";
#else
const wchar_t kLibrarySystem[] = L"win32";
#endif

struct TExpectedValue {
    std::wstring Key;
    const wchar_t* Name;  // nullptr: default value
    std::wstring Data;
};

int g_failures = 0;

void Fail(const std::wstring& what) {
    std::fwprintf(stdout, L"FAIL: %ls\n", what.c_str());
    ++g_failures;
}

bool KeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

void CheckValue(const TExpectedValue& row) {
    const std::wstring where = L"HKCR\\" + row.Key + L" [" + (row.Name ? row.Name : L"(default)") + L"]";
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, row.Key.c_str(), row.Name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                     &size) != ERROR_SUCCESS) {
        Fail(where + L" missing");
        return;
    }
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    RegGetValueW(HKEY_CLASSES_ROOT, row.Key.c_str(), row.Name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size);
    data.resize(wcslen(data.c_str()));
    if (type != REG_SZ) Fail(where + L" is not REG_SZ");
    if (data != row.Data) Fail(where + L" = \"" + data + L"\", expected \"" + row.Data + L"\"");
}

std::wstring ShortPath(const std::wstring& path) {
    std::wstring result(MAX_PATH * 2, L'\0');
    const DWORD n = GetShortPathNameW(path.c_str(), result.data(), static_cast<DWORD>(result.size()));
    result.resize(n);
    return result;
}

std::wstring LongPath(const std::wstring& path) {
    std::wstring result(MAX_PATH * 2, L'\0');
    const DWORD n = GetLongPathNameW(path.c_str(), result.data(), static_cast<DWORD>(result.size()));
    result.resize(n);
    return result;
}

void CheckPresent(const std::wstring& dll) {
    const std::wstring longPath = LongPath(dll);
    const std::wstring folder = longPath.substr(0, longPath.find_last_of(L'\\'));
    const bool blank = longPath.find(L' ') != std::wstring::npos;
    const std::wstring serverPath = blank ? ShortPath(longPath) : longPath;
    if (blank && serverPath.find(L' ') != std::wstring::npos) Fail(L"the short path still has a blank: " + serverPath);
    if (serverPath.empty()) Fail(L"no short path for " + longPath);
    const std::wstring classKey = kClassKey;
    const std::wstring libraryKey = kLibraryKey;
    const std::vector<TExpectedValue> rows = {
        {classKey, nullptr, L"Expression Object"},
        {classKey + L"\\InprocServer32", nullptr, serverPath},
        {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {L"Quillet.Formion", nullptr, L"Expression Object"},
        {L"Quillet.Formion\\Clsid", nullptr, L"{87CB6398-F989-4205-ACFC-D3C785661E9F}"},
        {classKey + L"\\ProgID", nullptr, L"Quillet.Formion"},
        {classKey + L"\\Version", nullptr, L"1.0"},
        {classKey + L"\\TypeLib", nullptr, L"{B4E07AB0-FA8D-47CE-BF36-F636AE4F2151}"},
        // The type library is registered with the long path and the DLL's folder.
        {libraryKey + L"\\1.0", nullptr, L"Formion COM Library"},
        {libraryKey + L"\\1.0\\0\\" + kLibrarySystem, nullptr, longPath},
        {libraryKey + L"\\1.0\\HELPDIR", nullptr, folder},
    };
    for (const TExpectedValue& row : rows) CheckValue(row);
}

void CheckAbsent() {
    const std::wstring classKey = kClassKey;
    for (const std::wstring& key : {classKey, std::wstring(L"Quillet.Formion"), std::wstring(kLibraryKey)}) {
        if (KeyExists(key)) Fail(L"HKCR\\" + key + L" still exists");
    }
}

// Without the registered type library the server object cannot be set up: CoCreateInstance
// must come back with E_UNEXPECTED and the reason, not wait on a message box nobody sees.
void CheckCreationFails() {
    const CLSID formion = {0x87CB6398, 0xF989, 0x4205, {0xAC, 0xFC, 0xD3, 0xC7, 0x85, 0x66, 0x1E, 0x9F}};
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Fail(L"CoInitializeEx");
        return;
    }
    IUnknown* object = nullptr;
    const HRESULT hr =
        CoCreateInstance(formion, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (hr != E_UNEXPECTED) Fail(L"CoCreateInstance returned " + std::to_wstring(hr) + L", expected E_UNEXPECTED");
    if (object) {
        Fail(L"an object was returned");
        object->Release();
    }
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        info->GetDescription(&description);
        std::fwprintf(stdout, L"creation failure: %ls\n", description ? description : L"");
        if (!description || !*description) Fail(L"no description of the failure");
        SysFreeString(description);
        info->Release();
    }
    CoUninitialize();
}

void CheckVersion(const std::wstring& dll) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetFileVersionInfoW(dll.c_str(), 0, size, data.data())) {
        Fail(L"no version resource in " + dll);
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed->dwFileVersionMS != 0x00010000 || fixed->dwFileVersionLS != 317 ||
        fixed->dwProductVersionMS != 0x00010000 || fixed->dwProductVersionLS != 0)
        Fail(L"fixed file or product version");
    WORD* translation = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < 4 || translation[0] != 0x0409 || translation[1] != 1252)
        Fail(L"translation is not 0x0409, 1252");
    const struct {
        const wchar_t* Name;
        const wchar_t* Value;
    } strings[] = {
        {L"FileDescription", L"Mathematic Expression Parser"}, {L"FileVersion", L"1.0.0.317"},
        {L"ProductVersion", L"1.0.0.0"}, {L"OriginalFilename", L"Quillet.dll"},
        {L"ProductName", L"Quillet.dll"}, {L"OleSelfRegister", L"1"},
    };
    for (const auto& row : strings) {
        wchar_t* value = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + row.Name;
        if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
            std::wstring(value) != row.Value)
            Fail(std::wstring(L"version string ") + row.Name);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"present" && argc == 3) {
        CheckPresent(argv[2]);
    } else if (mode == L"absent" && argc == 2) {
        CheckAbsent();
    } else if (mode == L"version" && argc == 3) {
        CheckVersion(argv[2]);
    } else if (mode == L"creation-fails" && argc == 2) {
        CheckCreationFails();
    } else {
        std::fwprintf(stderr, L"usage: registry_check present DLLPATH | absent | creation-fails | version DLLPATH\n");
        return 2;
    }
    std::fwprintf(stdout, L"registry %ls: %ls\n", mode.c_str(), g_failures ? L"MISMATCH" : L"ok");
    return g_failures ? 1 : 0;
}
