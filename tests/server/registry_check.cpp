// Checks the registry entries of the server and the DLL's version resource; run under
// Wine by the registration and package tests. Exit code 0 when every row matches, 1 with
// one line per mismatch otherwise.
//
//   present DLLPATH     the rows regsvr32 writes for the DLL at DLLPATH (HKEY_CLASSES_ROOT)
//   absent              no key of the server's registration is left (HKEY_CLASSES_ROOT)
//   creation-fails      creating the class fails cleanly (only the class keys registered)
//   version DLLPATH     the DLL's version resource
//   dump SCOPE FILE     every key and value of the server's registration under SCOPE
//                       (classes: HKEY_CLASSES_ROOT, machine: HKLM\Software\Classes,
//                       user: HKCU\Software\Classes), sorted, one per line, to FILE;
//                       two dumps compare with diff
//   products PACKAGE FILE   the installed products of the package's upgrade code (every
//                       version of it) with their versions, one per line, to FILE
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// The creatable classes: class id, ProgID and description.
struct TClassRow {
    const wchar_t* ClassId;
    const wchar_t* ProgId;
    const wchar_t* Description;
};
const TClassRow kClasses[] = {
    {L"{87CB6398-F989-4205-ACFC-D3C785661E9F}", L"Quillet.Formion", L"Expression Object"},
    {L"{EECF36C6-2694-44E3-B919-BFEF937DBBC8}", L"Quillet.FormionRows", L"Rows Object"},
};
const wchar_t kLibraryId[] = L"{B4E07AB0-FA8D-47CE-BF36-F636AE4F2151}";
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
    const std::wstring libraryKey = kLibraryKey;
    std::vector<TExpectedValue> rows;
    for (const TClassRow& c : kClasses) {
        const std::wstring classKey = std::wstring(L"CLSID\\") + c.ClassId;
        const std::vector<TExpectedValue> classRows = {
            {classKey, nullptr, c.Description},
            {classKey + L"\\InprocServer32", nullptr, serverPath},
            {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
            {c.ProgId, nullptr, c.Description},
            {std::wstring(c.ProgId) + L"\\Clsid", nullptr, c.ClassId},
            {classKey + L"\\ProgID", nullptr, c.ProgId},
            {classKey + L"\\Version", nullptr, L"1.0"},
            {classKey + L"\\TypeLib", nullptr, L"{B4E07AB0-FA8D-47CE-BF36-F636AE4F2151}"},
        };
        rows.insert(rows.end(), classRows.begin(), classRows.end());
    }
    const std::vector<TExpectedValue> libraryRows = {
        // The type library is registered with the long path and the DLL's folder (with a
        // trailing separator, as an installer writes its folders).
        {libraryKey + L"\\1.0", nullptr, L"Formion COM Library"},
        {libraryKey + L"\\1.0\\0\\" + kLibrarySystem, nullptr, longPath},
        {libraryKey + L"\\1.0\\HELPDIR", nullptr, folder + L"\\"},
    };
    rows.insert(rows.end(), libraryRows.begin(), libraryRows.end());
    for (const TExpectedValue& row : rows) CheckValue(row);
}

// ---- dump: the server's registration as sorted lines ----------------------------------

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

std::wstring ReadDefault(HKEY root, const std::wstring& key) {
    wchar_t data[256] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return L"";
    return data;
}

// Every key of the subtree and every value in it. Key paths and value names compare
// without regard to case, as the registry does; the data exactly.
void DumpTree(HKEY root, const std::wstring& path, std::vector<std::wstring>& lines) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    lines.push_back(Upper(path));
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        std::wstring text = type == REG_SZ ? std::wstring(reinterpret_cast<const wchar_t*>(data.data()), size / 2)
                                           : L"(type " + std::to_wstring(type) + L")";
        text.resize(wcslen(text.c_str()));
        lines.push_back(Upper(path) + L" [" + (nameLength ? Upper(name) : L"(default)") + L"] = \"" + text + L"\"");
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    for (const std::wstring& subkey : subkeys) DumpTree(root, path + L"\\" + subkey, lines);
}

// The classes, their ProgIDs, the type library and every interface registered for it.
std::vector<std::wstring> RegistrationLines(HKEY root) {
    std::vector<std::wstring> lines;
    for (const TClassRow& c : kClasses) {
        DumpTree(root, std::wstring(L"CLSID\\") + c.ClassId, lines);
        DumpTree(root, c.ProgId, lines);
    }
    DumpTree(root, kLibraryKey, lines);
    HKEY interfaces = nullptr;
    if (RegOpenKeyExW(root, L"Interface", 0, KEY_READ, &interfaces) == ERROR_SUCCESS) {
        std::vector<std::wstring> ours;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLength = 256;
            if (RegEnumKeyExW(interfaces, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (Upper(ReadDefault(interfaces, std::wstring(name) + L"\\TypeLib")) == kLibraryId) ours.push_back(name);
        }
        RegCloseKey(interfaces);
        for (const std::wstring& name : ours) DumpTree(root, L"Interface\\" + name, lines);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The scope's root, opened for reading; null when it does not exist.
HKEY OpenScope(const std::wstring& scope) {
    HKEY key = nullptr;
    if (scope == L"classes") return HKEY_CLASSES_ROOT;
    const HKEY hive = scope == L"machine" ? HKEY_LOCAL_MACHINE : scope == L"user" ? HKEY_CURRENT_USER : nullptr;
    if (!hive) {
        Fail(L"unknown scope " + scope);
        return nullptr;
    }
    if (RegOpenKeyExW(hive, L"Software\\Classes", 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

void WriteLines(const std::wstring& file, const std::vector<std::wstring>& lines) {
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (!out) {
        Fail(L"cannot write " + file);
        return;
    }
    for (const std::wstring& line : lines) {
        const std::wstring text = line + L"\n";
        const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
        std::string bytes(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                            nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    std::fclose(out);
}

void Dump(const std::wstring& scope, const std::wstring& file) {
    const HKEY root = OpenScope(scope);
    const std::vector<std::wstring> lines = root ? RegistrationLines(root) : std::vector<std::wstring>();
    if (root && root != HKEY_CLASSES_ROOT) RegCloseKey(root);
    WriteLines(file, lines);
}

// Not one key of the registration is left, the Interface keys included.
void CheckAbsent() {
    for (const std::wstring& line : RegistrationLines(HKEY_CLASSES_ROOT)) Fail(L"HKCR\\" + line + L" still exists");
}

// The package's upgrade code, from its Property table.
std::wstring UpgradeCode(const std::wstring& package) {
    MSIHANDLE database = 0;
    MSIHANDLE view = 0;
    MSIHANDLE record = 0;
    std::wstring code;
    if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
        MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property` = 'UpgradeCode'", &view) ==
            ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        wchar_t value[64] = {};
        DWORD length = 64;
        if (MsiRecordGetStringW(record, 1, value, &length) == ERROR_SUCCESS) code = value;
    }
    for (MSIHANDLE handle : {record, view, database}) {
        if (handle) MsiCloseHandle(handle);
    }
    if (code.empty()) Fail(L"no upgrade code in " + package);
    return code;
}

// The products installed with the package's upgrade code, each with its version.
void ListProducts(const std::wstring& package, const std::wstring& file) {
    const std::wstring upgradeCode = UpgradeCode(package);
    std::vector<std::wstring> lines;
    for (DWORD i = 0;; ++i) {
        wchar_t product[39];
        if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, product) != ERROR_SUCCESS) break;
        wchar_t version[64] = {};
        DWORD length = 64;
        MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &length);
        lines.push_back(std::wstring(product) + L" " + version);
    }
    WriteLines(file, lines);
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
    } else if (mode == L"dump" && argc == 4) {
        Dump(argv[2], argv[3]);
    } else if (mode == L"products" && argc == 4) {
        ListProducts(argv[2], argv[3]);
    } else {
        std::fwprintf(stderr, L"usage: registry_check present DLLPATH | absent | creation-fails | version DLLPATH"
                              L" | dump classes|machine|user FILE | products PACKAGE.msi FILE\n");
        return 2;
    }
    std::fwprintf(stdout, L"registry %ls: %ls\n", mode.c_str(), g_failures ? L"MISMATCH" : L"ok");
    return g_failures ? 1 : 0;
}
