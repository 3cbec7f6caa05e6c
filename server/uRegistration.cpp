#include "uRegistration.h"

#include "uOwners.h"
#include "uComPtr.h"

#include <cstdio>
#include <stdexcept>

namespace quillet::server {

namespace {

// The system's marshallers: the universal one for dual and oleautomation interfaces, the
// dispatch one for pure dispatch interfaces; named in Interface\{IID} as the system's
// type-library registration names them.
const wchar_t kTypeLibraryMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";
const wchar_t kDispatchMarshaller[] = L"{00020420-0000-0000-C000-000000000046}";

std::wstring ClassKey(const TServerClass& serverClass) { return L"CLSID\\" + GuidText(serverClass.ClassId); }

std::wstring VersionText(const wchar_t* format, WORD major, WORD minor) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, format, major, minor);
    return buffer;
}

const wchar_t* SystemName(SYSKIND system) {
    switch (system) {
    case SYS_WIN16: return L"win16";
    case SYS_WIN32: return L"win32";
    case SYS_WIN64: return L"win64";
    default: return L"mac";
    }
}

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw std::runtime_error(what);
}

// The Interface\{IID} rows of one type description, or none when the system's
// registration would not register it: it registers dispatch interfaces (which include
// the dual ones) and oleautomation interfaces.
void AppendInterfaceRows(ITypeLib* library, UINT index, const std::wstring& libraryId, const std::wstring& version,
                         std::vector<TRegistryRow>& rows) {
    TComPtr<ITypeInfo> info;
    Check(library->GetTypeInfo(index, info.Put()), "type description");
    const TTypeAttr type(info.Get());
    Check(type.Result(), "type attributes");
    const TYPEATTR& attributes = *type;
    const bool automation = attributes.typekind == TKIND_INTERFACE && (attributes.wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    if (attributes.typekind != TKIND_DISPATCH && !automation) return;
    TBstr name;
    Check(library->GetDocumentation(static_cast<INT>(index), name.Put(), nullptr, nullptr, nullptr), "type name");
    const wchar_t* marshaller = attributes.typekind == TKIND_INTERFACE || (attributes.wTypeFlags & TYPEFLAG_FDUAL)
                                    ? kTypeLibraryMarshaller
                                    : kDispatchMarshaller;
    const std::wstring key = L"Interface\\" + GuidText(attributes.guid);
    rows.push_back({key, L"", name.Text()});
    rows.push_back({key + L"\\ProxyStubClsid", L"", marshaller});
    rows.push_back({key + L"\\ProxyStubClsid32", L"", marshaller});
    rows.push_back({key + L"\\TypeLib", L"", libraryId});
    rows.push_back({key + L"\\TypeLib", L"Version", version});
}

// An open key of the registration's root, closed on every way out.
class TRootKey {
public:
    explicit TRootKey(TRegistrationScope scope) {
        if (scope == TRegistrationScope::Machine) {
            Key = HKEY_CLASSES_ROOT;
            return;
        }
        // HKEY_CLASSES_ROOT merges this key over the machine's classes for the user's
        // processes, so what is written here is seen only by this user.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &Key, nullptr) != ERROR_SUCCESS)
            Key = nullptr;
        Owned = Key != nullptr;
    }
    ~TRootKey() {
        if (Owned) RegCloseKey(Key);
    }
    TRootKey(const TRootKey&) = delete;
    TRootKey& operator=(const TRootKey&) = delete;
    HKEY Key = nullptr;

private:
    bool Owned = false;
};

// Written through the wide registry calls: the registry keeps text as UTF-16, so a value
// reads back the same as through the ANSI calls, and a path outside the ANSI code page
// is stored intact.
bool WriteRow(HKEY root, const TRegistryRow& row) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, row.Key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG status =
        RegSetValueExW(key, row.Name.empty() ? nullptr : row.Name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(row.Data.c_str()),
                       static_cast<DWORD>((row.Data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool WriteRows(HKEY root, const std::vector<TRegistryRow>& rows) {
    for (const TRegistryRow& row : rows) {
        if (!WriteRow(root, row)) return false;  // "Error creating system registry entry"
    }
    return true;
}

// Removes the rows' keys, last written first, each with the ancestors it leaves empty
// (TypeLib\{LIBID}\1.0\0 has no value of its own), up to but not including the key's
// first component (CLSID, TypeLib, Interface are everyone's). A key that still holds
// subkeys cannot be deleted and stays: another version or product still uses it.
void RemoveRows(HKEY root, const std::vector<TRegistryRow>& rows) {
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        std::wstring key = row->Key;
        for (;;) {
            RegDeleteKeyW(root, key.c_str());
            const size_t slash = key.find_last_of(L'\\');
            if (slash == std::wstring::npos) break;
            key.resize(slash);
            if (key.find(L'\\') == std::wstring::npos) break;
        }
    }
}

TComPtr<ITypeLib> LoadModuleLibrary(const std::wstring& moduleFile) {
    TComPtr<ITypeLib> library;
    if (FAILED(LoadTypeLibEx(moduleFile.c_str(), REGKIND_NONE, library.Put()))) return nullptr;
    return library;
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

TRegistrationPaths ModuleRegistrationPaths(const std::wstring& moduleFile) {
    // The help folder ends in a separator, as an installer's folder properties do, so an
    // installed copy's rows are the same whether an installer or regsvr32 wrote them.
    return {InprocServerPath(moduleFile), moduleFile, Folder(moduleFile) + L"\\"};
}

std::vector<TRegistryRow> ClassRows(const TServerClass& serverClass, const std::wstring& inprocServer) {
    const std::wstring classKey = ClassKey(serverClass);
    return {
        {classKey, L"", serverClass.Description},
        {classKey + L"\\InprocServer32", L"", inprocServer},
        // A DLL whose model is not the single-threaded one says so.
        {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {serverClass.ProgId, L"", serverClass.Description},
        {serverClass.ProgId + L"\\Clsid", L"", GuidText(serverClass.ClassId)},
        {classKey + L"\\ProgID", L"", serverClass.ProgId},
        {classKey + L"\\Version", L"", VersionText(L"%d.%d", serverClass.MajorVersion, serverClass.MinorVersion)},
        {classKey + L"\\TypeLib", L"", GuidText(serverClass.LibraryId)},
    };
}

std::vector<TRegistryRow> AllClassRows(const std::vector<TServerClass>& classes, const std::wstring& inprocServer) {
    std::vector<TRegistryRow> rows;
    for (const TServerClass& serverClass : classes) {
        const std::vector<TRegistryRow> classRows = ClassRows(serverClass, inprocServer);
        rows.insert(rows.end(), classRows.begin(), classRows.end());
    }
    return rows;
}

std::vector<TRegistryRow> TypeLibraryRows(ITypeLib* library, const TRegistrationPaths& paths) {
    const TLibAttr attributes(library);
    Check(attributes.Result(), "library attributes");
    const TLIBATTR& libraryAttributes = *attributes;
    TBstr name;
    TBstr doc;
    Check(library->GetDocumentation(-1, name.Put(), doc.Put(), nullptr, nullptr), "library name");

    const std::wstring libraryId = GuidText(libraryAttributes.guid);
    // The system writes the version key and the interfaces' Version in hexadecimal.
    const std::wstring version =
        VersionText(L"%x.%x", libraryAttributes.wMajorVerNum, libraryAttributes.wMinorVerNum);
    const std::wstring versionKey = L"TypeLib\\" + libraryId + L"\\" + version;
    wchar_t locale[16];
    std::swprintf(locale, 16, L"%lx", static_cast<unsigned long>(libraryAttributes.lcid));
    std::vector<TRegistryRow> rows = {
        // The library's title: its help string, else its name.
        {versionKey, L"", doc.IsNull() ? name.Text() : doc.Text()},
        {versionKey + L"\\" + locale + L"\\" + SystemName(libraryAttributes.syskind), L"", paths.TypeLibrary},
        {versionKey + L"\\FLAGS", L"", std::to_wstring(libraryAttributes.wLibFlags)},
        {versionKey + L"\\HELPDIR", L"", paths.HelpFolder},
    };
    const UINT count = library->GetTypeInfoCount();
    for (UINT index = 0; index < count; ++index) AppendInterfaceRows(library, index, libraryId, version, rows);
    return rows;
}

std::vector<TRegistryRow> RegistrationRows(const std::vector<TServerClass>& classes, ITypeLib* library,
                                           const TRegistrationPaths& paths) {
    std::vector<TRegistryRow> rows = AllClassRows(classes, paths.InprocServer);
    std::vector<TRegistryRow> libraryRows = TypeLibraryRows(library, paths);
    rows.insert(rows.end(), libraryRows.begin(), libraryRows.end());
    return rows;
}

HRESULT RegisterServer(const std::vector<TServerClass>& classes, const std::wstring& moduleFile,
                       TRegistrationScope scope) noexcept {
    try {
        TComPtr<ITypeLib> library = LoadModuleLibrary(moduleFile);
        if (!library) return E_FAIL;
        const TRegistrationPaths paths = ModuleRegistrationPaths(moduleFile);
        TRootKey root(scope);
        if (!root.Key) return E_FAIL;
        if (scope == TRegistrationScope::User) {
            // Written from the rows rather than by the system's per-user type-library
            // registration, which some systems (Wine among them) carry out machine-wide.
            return WriteRows(root.Key, RegistrationRows(classes, library.Get(), paths)) ? S_OK : E_FAIL;
        }
        std::wstring path = paths.TypeLibrary;
        std::wstring helpFolder = paths.HelpFolder;
        if (FAILED(RegisterTypeLib(library.Get(), path.data(), helpFolder.data()))) return E_FAIL;
        return WriteRows(root.Key, AllClassRows(classes, paths.InprocServer)) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT UnregisterServer(const std::vector<TServerClass>& classes, const std::wstring& moduleFile,
                         TRegistrationScope scope) noexcept {
    try {
        TRootKey root(scope);
        if (!root.Key) return E_FAIL;
        if (scope == TRegistrationScope::User) {
            TComPtr<ITypeLib> library = LoadModuleLibrary(moduleFile);
            if (!library) return E_FAIL;
            RemoveRows(root.Key, RegistrationRows(classes, library.Get(), ModuleRegistrationPaths(moduleFile)));
            return S_OK;
        }
        // Not registered (any more) is no failure: unregistering twice succeeds twice.
        if (classes.empty()) return S_OK;
        const TServerClass& first = classes.front();  // every class names the one library
        UnRegisterTypeLib(first.LibraryId, first.MajorVersion, first.MinorVersion, 0, first.System);
        RemoveRows(root.Key, AllClassRows(classes, std::wstring()));
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace quillet::server
