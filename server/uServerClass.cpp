/*
 * Reads what the type library in a module file says about a creatable class and keeps the answers
 * for this module's own classes. DescribeServerClass wraps the throwing reader and turns its
 * exceptions into an HRESULT and a message. ModuleServerClass runs it for each entry of
 * kModuleClassIds on first need and afterwards answers from that static table, which
 * ModuleServerClasses copies into a vector. A failed read is kept too, so later calls report the
 * same result without trying again.
 */
#include "uServerClass.h"

#include "Quillet_TLB.h"
#include "uComPtr.h"
#include "uFailure.h"
#include "uOwners.h"
#include "uServerModule.h"

#include <array>
#include <cstdio>
#include <iterator>

namespace quillet::server {

namespace {

// The GUID of the interface an implemented-type slot of a coclass refers to.
HRESULT ImplementedGuid(ITypeInfo* coclass, UINT index, IID& guid) {
    // A slot yields only a reference handle that has meaning within this coclass's description; it
    // must be resolved to the interface's own description before a GUID can be read.
    HREFTYPE ref = 0;
    HRESULT hr = coclass->GetRefTypeOfImplType(index, &ref);
    if (FAILED(hr)) return hr;
    TComPtr<ITypeInfo> implemented;
    hr = coclass->GetRefTypeInfo(ref, implemented.Put());
    if (FAILED(hr)) return hr;
    const TTypeAttr attributes(implemented.Get());
    // guid is written only when the attributes were obtained, so the caller must check the result
    // before using it.
    if (attributes) guid = attributes->guid;
    return attributes.Result();
}

// What the type library in moduleFile says of classId; a failing step throws
// EComError with its HRESULT and a message that names the class (or the file).
TServerClass ReadServerClass(const std::wstring& moduleFile, REFCLSID classId) {
    TServerClass description;
    description.ClassId = classId;
    const std::string unreadable = "Cannot read the type library of " + NarrowMessage(moduleFile);
    TComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, so describing a class leaves the
    // registry unchanged.
    CheckResult(LoadTypeLibEx(moduleFile.c_str(), REGKIND_NONE, library.Put()),
                "Cannot load the type library of " + NarrowMessage(moduleFile));
    {
        const TLibAttr attributes(library.Get());
        CheckResult(attributes.Result(), unreadable);
        description.LibraryId = attributes->guid;
        description.MajorVersion = attributes->wMajorVerNum;
        description.MinorVersion = attributes->wMinorVerNum;
        description.System = attributes->syskind;
    }
    TBstr serverName;
    // Index -1 asks for the library itself instead of one of its types; its name becomes the first
    // half of the ProgID.
    CheckResult(library->GetDocumentation(-1, serverName.Put(), nullptr, nullptr, nullptr), unreadable);

    const std::string missing = "Type information missing for class " + NarrowMessage(GuidText(classId));
    TComPtr<ITypeInfo> coclass;
    CheckResult(library->GetTypeInfoOfGuid(classId, coclass.Put()), missing);
    TBstr className, docString;
    CheckResult(coclass->GetDocumentation(MEMBERID_NIL, className.Put(), docString.Put(), nullptr, nullptr), missing);
    description.ClassName = className.Text();
    description.Description = docString.Text();
    description.ProgId = serverName.Text() + L"." + description.ClassName;

    const std::string incorrect = "Incorrect type information for class " + NarrowMessage(description.ClassName);
    const TTypeAttr attributes(coclass.Get());
    CheckResult(attributes.Result(), incorrect);
    // The GUID could equally belong to an interface; the default and source flags read below have
    // meaning only for a coclass's slots.
    if (attributes->typekind != TKIND_COCLASS) CheckResult(TYPE_E_WRONGTYPEKIND, incorrect);
    bool haveDefault = false;
    // The default flag alone marks the main interface, default with source marks the event
    // interface, and source alone is passed over. A slot that cannot be read is skipped too; if it
    // was the main interface, the check after the loop fails the whole read.
    for (UINT i = 0; i < attributes->cImplTypes; ++i) {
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
    if (!haveDefault)
        CheckResult(TYPE_E_ELEMENTNOTFOUND, "Dispatch interface missing from class " +
                                                NarrowMessage(description.ClassName));
    return description;
}

}  // namespace

std::wstring GuidText(REFGUID guid) {
    // 32 digits, four hyphens and two braces make 38 characters; with the terminator that is 39 of
    // the 40 places.
    wchar_t buffer[40];
    std::swprintf(buffer, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return buffer;
}

HRESULT DescribeServerClass(const std::wstring& moduleFile, REFCLSID classId, TServerClass& description,
                            std::wstring& message) noexcept {
    try {
        // Reset first, so a failed read leaves an empty description and not the caller's earlier
        // one.
        description = TServerClass{};
        description = ReadServerClass(moduleFile, classId);
        return S_OK;
    } catch (const std::bad_alloc&) {
        message = L"Out of memory";
        return E_OUTOFMEMORY;
    } catch (...) {
        // Must run inside the handler, since it works on the exception being handled. Widening the
        // text can fail in turn; the HRESULT is then still returned, with an empty message.
        const TFailure failure = CurrentFailure();
        try {
            message = WideMessage(failure.message);
        } catch (...) {
            message.clear();
        }
        return failure.result;
    }
}

const TServerClass* ModuleServerClass(REFCLSID classId, HRESULT* failure, std::wstring* message) noexcept {
    struct TLoaded {
        TServerClass Class;
        HRESULT Result = E_UNEXPECTED;
        std::wstring Message;
    };
    constexpr size_t kCount = std::size(kModuleClassIds);
    // Read on first need rather than at load time: loading a type library is not allowed
    // while the loader lock is held.
    static const std::array<TLoaded, kCount> loaded = [] {
        std::array<TLoaded, kCount> all;
        for (size_t i = 0; i < kCount; ++i) {
            TLoaded& l = all[i];
            try {
                // The file path is built outside DescribeServerClass's own handling, so its
                // exception is caught here; it marks this entry as failed and the loop goes on to
                // the next class.
                l.Result = DescribeServerClass(ModuleFilePath(), *kModuleClassIds[i], l.Class, l.Message);
            } catch (...) {
                l.Result = E_OUTOFMEMORY;
            }
        }
        return all;
    }();
    for (size_t i = 0; i < kCount; ++i) {
        // The table runs parallel to kModuleClassIds, so one index serves both.
        if (!IsEqualCLSID(classId, *kModuleClassIds[i])) continue;
        if (failure) *failure = loaded[i].Result;
        if (message) *message = loaded[i].Message;
        // The pointer leads into the static table: callers must not free it, and it stays good
        // until the module's statics are destroyed.
        return SUCCEEDED(loaded[i].Result) ? &loaded[i].Class : nullptr;
    }
    if (failure) *failure = CLASS_E_CLASSNOTAVAILABLE;
    if (message) message->clear();
    return nullptr;
}

bool ModuleServerClasses(std::vector<TServerClass>& classes, HRESULT* failure) noexcept {
    try {
        classes.clear();
        for (const CLSID* classId : kModuleClassIds) {
            // On failure the vector keeps the classes read before the failing one, so its contents
            // count only when the result is true.
            const TServerClass* serverClass = ModuleServerClass(*classId, failure);
            if (!serverClass) return false;
            classes.push_back(*serverClass);
        }
        return true;
    } catch (...) {
        if (failure) *failure = E_OUTOFMEMORY;
        return false;
    }
}

}  // namespace quillet::server
