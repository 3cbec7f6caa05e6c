#include "uServerClass.h"

#include "Quillet_TLB.h"
#include "uComPtr.h"
#include "uServerModule.h"

#include <cstdio>

namespace quillet::server {

namespace {

std::wstring TakeBstr(BSTR text) {
    std::wstring result = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    SysFreeString(text);
    return result;
}

std::wstring ClassMessage(const wchar_t* format, const std::wstring& className) {
    wchar_t buffer[256];
    std::swprintf(buffer, 256, format, className.c_str());
    return buffer;
}

// The GUID of the interface an implemented-type slot of a coclass refers to.
HRESULT ImplementedGuid(ITypeInfo* coclass, UINT index, IID& guid) {
    HREFTYPE ref = 0;
    HRESULT hr = coclass->GetRefTypeOfImplType(index, &ref);
    if (FAILED(hr)) return hr;
    TComPtr<ITypeInfo> implemented;
    hr = coclass->GetRefTypeInfo(ref, implemented.Put());
    if (FAILED(hr)) return hr;
    TYPEATTR* attributes = nullptr;
    hr = implemented->GetTypeAttr(&attributes);
    if (FAILED(hr)) return hr;
    guid = attributes->guid;
    implemented->ReleaseTypeAttr(attributes);
    return S_OK;
}

}  // namespace

std::wstring GuidText(REFGUID guid) {
    wchar_t buffer[40];
    std::swprintf(buffer, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return buffer;
}

HRESULT DescribeServerClass(const std::wstring& moduleFile, REFCLSID classId, TServerClass& description,
                            std::wstring& message) noexcept {
    try {
        description = TServerClass{};
        description.ClassId = classId;
        TComPtr<ITypeLib> library;
        HRESULT hr = LoadTypeLibEx(moduleFile.c_str(), REGKIND_NONE, library.Put());
        if (FAILED(hr)) {
            message = L"Cannot load the type library of " + moduleFile;
            return hr;
        }
        TLIBATTR* libraryAttributes = nullptr;
        hr = library->GetLibAttr(&libraryAttributes);
        if (FAILED(hr)) {
            message = L"Cannot read the type library of " + moduleFile;
            return hr;
        }
        description.LibraryId = libraryAttributes->guid;
        description.MajorVersion = libraryAttributes->wMajorVerNum;
        description.MinorVersion = libraryAttributes->wMinorVerNum;
        description.System = libraryAttributes->syskind;
        library->ReleaseTLibAttr(libraryAttributes);
        BSTR libraryName = nullptr;
        hr = library->GetDocumentation(-1, &libraryName, nullptr, nullptr, nullptr);
        if (FAILED(hr)) {
            message = L"Cannot read the type library of " + moduleFile;
            return hr;
        }
        std::wstring serverName = TakeBstr(libraryName);

        TComPtr<ITypeInfo> coclass;
        hr = library->GetTypeInfoOfGuid(classId, coclass.Put());
        if (FAILED(hr)) {
            message = ClassMessage(L"Type information missing for class %ls", GuidText(classId));
            return hr;
        }
        BSTR className = nullptr;
        BSTR docString = nullptr;
        hr = coclass->GetDocumentation(MEMBERID_NIL, &className, &docString, nullptr, nullptr);
        if (FAILED(hr)) {
            message = ClassMessage(L"Type information missing for class %ls", GuidText(classId));
            return hr;
        }
        description.ClassName = TakeBstr(className);
        description.Description = TakeBstr(docString);
        description.ProgId = serverName + L"." + description.ClassName;

        TYPEATTR* classAttributes = nullptr;
        hr = coclass->GetTypeAttr(&classAttributes);
        if (FAILED(hr)) {
            message = ClassMessage(L"Incorrect type information for class %ls", description.ClassName);
            return hr;
        }
        const TYPEKIND kind = classAttributes->typekind;
        const UINT implemented = classAttributes->cImplTypes;
        coclass->ReleaseTypeAttr(classAttributes);
        if (kind != TKIND_COCLASS) {
            message = ClassMessage(L"Incorrect type information for class %ls", description.ClassName);
            return TYPE_E_WRONGTYPEKIND;
        }
        bool haveDefault = false;
        for (UINT i = 0; i < implemented; ++i) {
            INT flags = 0;
            if (FAILED(coclass->GetImplTypeFlags(i, &flags)) || !(flags & IMPLTYPEFLAG_FDEFAULT)) continue;
            IID guid{};
            if (FAILED(ImplementedGuid(coclass.Get(), i, guid))) continue;
            if (flags & IMPLTYPEFLAG_FSOURCE) {
                description.EventInterface = guid;
            } else {
                description.DefaultInterface = guid;
                haveDefault = true;
            }
        }
        if (!haveDefault) {
            message = ClassMessage(L"Dispatch interface missing from class %ls", description.ClassName);
            return TYPE_E_ELEMENTNOTFOUND;
        }
        return S_OK;
    } catch (...) {
        message = L"Out of memory";
        return E_OUTOFMEMORY;
    }
}

const TServerClass* ModuleServerClass(HRESULT* failure, std::wstring* message) noexcept {
    struct TLoaded {
        TServerClass Class;
        HRESULT Result = E_UNEXPECTED;
        std::wstring Message;
    };
    // Read on first need rather than at load time: loading a type library is not allowed
    // while the loader lock is held.
    static TLoaded loaded = [] {
        TLoaded l;
        try {
            l.Result = DescribeServerClass(ModuleFilePath(), CLSID_Formion, l.Class, l.Message);
        } catch (...) {
            l.Result = E_OUTOFMEMORY;
        }
        return l;
    }();
    if (failure) *failure = loaded.Result;
    if (message) *message = loaded.Message;
    return SUCCEEDED(loaded.Result) ? &loaded.Class : nullptr;
}

}  // namespace quillet::server
