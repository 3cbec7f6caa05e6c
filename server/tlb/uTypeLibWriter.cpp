// quillet_tlbwriter: writes Quillet's binary type library.
//
//   quillet_tlbwriter SOURCE.tlb TARGET.tlb win32|win64
//
// SOURCE is widl's compilation of Quillet.idl. widl numbers the type descriptions in the
// order the IDL first mentions them, and its grammar has no place for a help string on an
// enumeration constant or a version on a dispinterface. So the library that ships is
// written here, through the system's own type-library writer (CreateTypeLib2): every
// type description is copied from SOURCE, in the index order clients rely on, and the
// few attributes widl cannot state are added from the tables below. The IDL stays the one
// definition of everything else; what cannot be copied exactly is an error, never a guess.
// Last, a few layout fields of the saved file are set as MIDL writes them (LayOutLikeMidl).
//
// A 64-bit build of this program writes the 32-bit library as well: the writer lays out
// vtable offsets by the SYSKIND it is given, not by the pointer size of its own process.

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "uComPtr.h"
#include "uOwners.h"

namespace {

using quillet::server::TBstr;
using quillet::server::TComPtr;

// ---------------------------------------------------------------------------------------
// What the library must look like beyond what widl writes
// ---------------------------------------------------------------------------------------

// The type descriptions in index order: clients may ask for a description by index.
constexpr const wchar_t* kTypeOrder[] = {
    L"IFormion",         L"EnumParserError", L"IParserVariable", L"IParserVariables",
    L"IParserFunction",  L"IParserFunctions", L"IParserEvents",  L"Formion",
    L"IParserResult",    L"IParserError",     L"IFormionRows",   L"FormionRows",
};

// Versions widl cannot put on a type (it rejects version() on a dispinterface).
struct TVersionRow {
    const wchar_t* Type;
    WORD Major;
    WORD Minor;
};
constexpr TVersionRow kVersions[] = {
    {L"IParserEvents", 1, 0},
};

// Help strings of enumeration constants (widl rejects helpstring() there). Stored exactly
// as written, trailing blanks included; constants not listed have none.
struct TConstantHelpRow {
    const wchar_t* Type;
    const wchar_t* Constant;
    const wchar_t* HelpString;
};
constexpr TConstantHelpRow kConstantHelp[] = {
    {L"EnumParserError", L"E_S_OK", L"No error"},
    {L"EnumParserError", L"E_S_MISSINGLEFT", L"additional left parentheses "},
    {L"EnumParserError", L"E_S_MISSINGRIGHT", L"additional right parentheses "},
    {L"EnumParserError", L"E_S_NUMERICFORMAT", L"wrong numeric format"},
    {L"EnumParserError", L"E_S_INVALIDCHAR", L"invalid chars in expression"},
    {L"EnumParserError", L"E_S_NOTENOUGHARGUMENTS", L"not enough arguments for funtion with fixed arguments"},
    {L"EnumParserError", L"E_S_UNWANTEDARGUMENTS", L"not enough arguments for funtion with variable arguments"},
    {L"EnumParserError", L"E_S_INVALIDIDENTIFIER", L"wrong variable identifier"},
    {L"EnumParserError", L"E_S_FUNCTIONNOTDEFINED", L"Custom function was not defined"},
    {L"EnumParserError", L"E_C_DIVBYZERO", L"Integer divided by zero."},
    {L"EnumParserError", L"E_C_ZERODIVIDE", L"Float-point divided by zero."},
};

// ---------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c > 0 && c < 128) ? static_cast<char>(c) : '?';
    return out;
}

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

void Check(HRESULT hr, const std::string& what) {
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        Fail(what + " failed with " + code);
    }
}


// A type, function or variable description, read or the copy stops.
template <typename Description>
class TChecked : public Description {
public:
    template <typename... Arguments>
    explicit TChecked(Arguments... arguments) : Description(arguments...) {
        Check(this->Result(), "reading a type description");
    }
};

using TTypeAttr = TChecked<quillet::server::TTypeAttr>;
using TFuncDesc = TChecked<quillet::server::TFuncDesc>;
using TVarDesc = TChecked<quillet::server::TVarDesc>;
using TLibAttr = TChecked<quillet::server::TLibAttr>;

// The vtable-bearing half of a dual interface (the library hands out the dispatch half).
TComPtr<ITypeInfo> VtableHalf(ITypeInfo* info) {
    HREFTYPE ref = 0;
    Check(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), "GetRefTypeOfImplType(-1)");
    TComPtr<ITypeInfo> half;
    Check(info->GetRefTypeInfo(ref, half.Put()), "GetRefTypeInfo(-1)");
    return half;
}

bool IsDual(ITypeInfo* info) {
    TTypeAttr attr(info);
    return attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
}

// ---------------------------------------------------------------------------------------
// The copy
// ---------------------------------------------------------------------------------------

class TLibraryCopy {
public:
    TLibraryCopy(ITypeLib* source, ICreateTypeLib2* target, SYSKIND syskind)
        : Source(source), Target(target), PointerSize(syskind == SYS_WIN64 ? 8 : 4) {}

    void Run() {
        CopyLibraryAttributes();
        CreateTypes();
        for (size_t i = 0; i < Types.size(); ++i) FillType(Types[i]);
        for (auto& type : Types) Check(type.Created->LayOut(), "LayOut " + Narrow(type.Name));
        CheckTablesUsed();
        Check(Target->SaveAllChanges(), "SaveAllChanges");
    }

private:
    struct TType {
        std::wstring Name;
        UINT SourceIndex = 0;
        TComPtr<ITypeInfo> SourceInfo;  // the vtable half for dual interfaces
        TComPtr<ICreateTypeInfo2> Created;
        TComPtr<ITypeInfo> CreatedInfo;
    };

    void CopyLibraryAttributes() {
        const TLIBATTR lib = *TLibAttr(Source);
        TBstr name, doc, helpFile;
        DWORD helpContext = 0;
        Check(Source->GetDocumentation(-1, name.Put(), doc.Put(), &helpContext, helpFile.Put()),
              "library GetDocumentation");
        Check(Target->SetName(name.Get()), "SetName");
        Check(Target->SetGuid(lib.guid), "SetGuid");
        Check(Target->SetLcid(lib.lcid), "SetLcid");
        Check(Target->SetVersion(lib.wMajorVerNum, lib.wMinorVerNum), "SetVersion");
        // LIBFLAG_FHASDISKIMAGE is the loader's note that the library came from a file.
        Check(Target->SetLibFlags(lib.wLibFlags & ~LIBFLAG_FHASDISKIMAGE), "SetLibFlags");
        if (!doc.IsNull()) Check(Target->SetDocString(doc.Get()), "SetDocString");
        if (!helpFile.IsNull()) Check(Target->SetHelpFileName(helpFile.Get()), "SetHelpFileName");
        Check(Target->SetHelpContext(helpContext), "SetHelpContext");
    }

    // Creates every type description first, in index order, so that a type can refer to
    // one that comes after it.
    void CreateTypes() {
        const UINT count = Source->GetTypeInfoCount();
        if (count != std::size(kTypeOrder))
            Fail("the source library has " + std::to_string(count) + " type descriptions, the order table " +
                 std::to_string(std::size(kTypeOrder)));
        for (const wchar_t* name : kTypeOrder) {
            TType type;
            type.Name = name;
            type.SourceIndex = SourceIndexOf(name);
            Check(Source->GetTypeInfo(type.SourceIndex, type.SourceInfo.Put()), "GetTypeInfo " + Narrow(name));
            TYPEKIND kind;
            if (IsDual(type.SourceInfo.Get())) {
                type.SourceInfo = VtableHalf(type.SourceInfo.Get());
                kind = TKIND_INTERFACE;
            } else {
                kind = TTypeAttr(type.SourceInfo.Get())->typekind;
            }
            TComPtr<ICreateTypeInfo> created;
            Check(Target->CreateTypeInfo(type.Name.data(), kind, created.Put()), "CreateTypeInfo " + Narrow(name));
            type.Created = created.As<ICreateTypeInfo2>();
            type.CreatedInfo = created.As<ITypeInfo>();
            if (!type.Created || !type.CreatedInfo) Fail("the writer's type descriptions lack ICreateTypeInfo2 or ITypeInfo");
            SourceToType[type.SourceIndex] = Types.size();
            Types.push_back(std::move(type));
        }
    }

    UINT SourceIndexOf(const wchar_t* name) {
        const UINT count = Source->GetTypeInfoCount();
        for (UINT i = 0; i < count; ++i) {
            TBstr found;
            Check(Source->GetDocumentation(static_cast<INT>(i), found.Put(), nullptr, nullptr, nullptr),
                  "GetDocumentation");
            if (found.Text() == name) return i;
        }
        Fail("the source library has no type " + Narrow(name));
    }

    void FillType(TType& type) {
        ITypeInfo* source = type.SourceInfo.Get();
        ICreateTypeInfo2* target = type.Created.Get();
        const std::string what = Narrow(type.Name);
        TTypeAttr attr(source);

        Check(target->SetGuid(attr->guid), "SetGuid " + what);
        WORD major = attr->wMajorVerNum, minor = attr->wMinorVerNum;
        for (const TVersionRow& row : kVersions) {
            if (type.Name == row.Type) {
                major = row.Major;
                minor = row.Minor;
                UsedVersions.insert(row.Type);
            }
        }
        Check(target->SetVersion(major, minor), "SetVersion " + what);
        TBstr doc;
        DWORD helpContext = 0;
        Check(Source->GetDocumentation(static_cast<INT>(type.SourceIndex), nullptr, doc.Put(), &helpContext, nullptr),
              "GetDocumentation " + what);
        if (!doc.IsNull()) Check(target->SetDocString(doc.Get()), "SetDocString " + what);
        Check(target->SetHelpContext(helpContext), "SetHelpContext " + what);

        // A pure dispinterface is IDispatch by definition; the loader answers IDispatch as
        // its base by itself. Recorded as an explicit base, Wine's loader would list
        // IDispatch's seven functions among the interface's own methods.
        const bool pureDispatch = attr->typekind == TKIND_DISPATCH;
        for (UINT i = 0; i < attr->cImplTypes && !pureDispatch; ++i) {
            HREFTYPE sourceRef = 0;
            Check(source->GetRefTypeOfImplType(i, &sourceRef), "GetRefTypeOfImplType " + what);
            if (attr->typekind == TKIND_INTERFACE && !IsStdoleDispatch(type.SourceInfo.Get(), sourceRef))
                Fail(what + " must derive directly from IDispatch (the vtable layout relies on it)");
            Check(target->AddImplType(i, MapReference(type, sourceRef)), "AddImplType " + what);
            INT flags = 0;
            Check(source->GetImplTypeFlags(i, &flags), "GetImplTypeFlags " + what);
            if (flags != 0) Check(target->SetImplTypeFlags(i, flags), "SetImplTypeFlags " + what);
        }
        Check(target->SetTypeFlags(attr->wTypeFlags), "SetTypeFlags " + what);
        Check(target->SetAlignment(Alignment(attr->typekind)), "SetAlignment " + what);

        for (UINT i = 0; i < attr->cFuncs; ++i) CopyFunction(type, i);
        for (UINT i = 0; i < attr->cVars; ++i) CopyVariable(type, i);
    }

    // As MIDL aligns them for the target platform. Not copied: the loader adapts the
    // source's alignments to the pointer size of this process, not of the target.
    WORD Alignment(TYPEKIND kind) const {
        switch (kind) {
            case TKIND_INTERFACE:
            case TKIND_DISPATCH: return PointerSize;
            case TKIND_ENUM:
            case TKIND_COCLASS: return 4;
            default: Fail("only interfaces, dispinterfaces, enumerations and classes are copied");
        }
    }

    // The target library's reference for a type the source refers to: types of this
    // library map to their new description, imported ones (stdole2) are referenced as is.
    HREFTYPE MapReference(TType& type, HREFTYPE sourceRef) {
        TComPtr<ITypeInfo> referenced;
        Check(type.SourceInfo->GetRefTypeInfo(sourceRef, referenced.Put()), "GetRefTypeInfo");
        TComPtr<ITypeLib> container;
        UINT index = 0;
        Check(referenced->GetContainingTypeLib(container.Put(), &index), "GetContainingTypeLib");
        ITypeInfo* mapped = referenced.Get();
        if (SameLibrary(container.Get(), Source)) mapped = Types.at(SourceToType.at(index)).CreatedInfo.Get();
        HREFTYPE targetRef = 0;
        Check(type.Created->AddRefTypeInfo(mapped, &targetRef), "AddRefTypeInfo");
        return targetRef;
    }

    static bool IsStdoleDispatch(ITypeInfo* owner, HREFTYPE ref) {
        TComPtr<ITypeInfo> referenced;
        Check(owner->GetRefTypeInfo(ref, referenced.Put()), "GetRefTypeInfo");
        return IsEqualGUID(TTypeAttr(referenced.Get())->guid, IID_IDispatch);
    }

    static bool SameLibrary(ITypeLib* a, ITypeLib* b) {
        const TLibAttr attrA(a), attrB(b);
        return IsEqualGUID(attrA->guid, attrB->guid) && attrA->wMajorVerNum == attrB->wMajorVerNum &&
               attrA->wMinorVerNum == attrB->wMinorVerNum;
    }

    // A deep copy of a type description whose user-defined types refer into the target.
    TYPEDESC MapType(TType& type, const TYPEDESC& source) {
        TYPEDESC out = source;
        switch (source.vt) {
            case VT_PTR:
            case VT_SAFEARRAY:
                TypeArena.push_back(MapType(type, *source.lptdesc));
                out.lptdesc = &TypeArena.back();
                break;
            case VT_USERDEFINED: out.hreftype = MapReference(type, source.hreftype); break;
            case VT_CARRAY: Fail("fixed-size arrays are not copied (" + Narrow(type.Name) + ")");
            default: break;
        }
        return out;
    }

    ELEMDESC MapElement(TType& type, const ELEMDESC& source) {
        if (source.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT)
            Fail("default parameter values are not copied (" + Narrow(type.Name) + ")");
        ELEMDESC out{};
        out.tdesc = MapType(type, source.tdesc);
        out.paramdesc.wParamFlags = source.paramdesc.wParamFlags;
        return out;
    }

    void CopyFunction(TType& type, UINT index) {
        TFuncDesc source(type.SourceInfo.Get(), index);
        FUNCDESC desc = *source;
        std::vector<ELEMDESC> params;
        for (SHORT i = 0; i < source->cParams; ++i) params.push_back(MapElement(type, source->lprgelemdescParam[i]));
        desc.lprgelemdescParam = params.data();
        desc.elemdescFunc = MapElement(type, source->elemdescFunc);
        desc.cScodes = 0;
        desc.lprgscode = nullptr;
        if (source->cScodes > 0) Fail("SCODE lists are not copied (" + Narrow(type.Name) + ")");
        // The writer assigns the vtable slots in member order, sized by the target SYSKIND.
        desc.oVft = 0;
        const std::string what = Narrow(type.Name) + " member " + std::to_string(index);
        Check(type.Created->AddFuncDesc(index, &desc), "AddFuncDesc " + what);

        // GetNames answers by DISPID, and a property's get and put share theirs: it cannot
        // tell the put's parameter names apart, and the library's rule is that a put's
        // parameter is unnamed. Every other member keeps all its names.
        std::vector<TBstr> names(static_cast<size_t>(source->cParams) + 1);
        std::vector<BSTR> received(names.size(), nullptr);
        UINT count = 0;
        Check(type.SourceInfo->GetNames(source->memid, received.data(), static_cast<UINT>(received.size()), &count),
              "GetNames " + what);
        for (UINT i = 0; i < count; ++i) *names[i].Put() = received[i];
        const bool isPut = (source->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0;
        if (isPut) count = 1;
        else if (count != names.size()) Fail(what + ": every parameter needs a name");
        std::vector<LPOLESTR> targetNames;
        for (UINT i = 0; i < count; ++i) targetNames.push_back(names[i].Get());
        Check(type.Created->SetFuncAndParamNames(index, targetNames.data(), count), "SetFuncAndParamNames " + what);

        TBstr doc;
        DWORD helpContext = 0;
        Check(type.SourceInfo->GetDocumentation(source->memid, nullptr, doc.Put(), &helpContext, nullptr),
              "GetDocumentation " + what);
        if (!doc.IsNull()) Check(type.Created->SetFuncDocString(index, doc.Get()), "SetFuncDocString " + what);
        if (helpContext != 0) Check(type.Created->SetFuncHelpContext(index, helpContext), "SetFuncHelpContext " + what);
    }

    void CopyVariable(TType& type, UINT index) {
        TVarDesc source(type.SourceInfo.Get(), index);
        if (source->varkind != VAR_CONST) Fail("only constants are copied (" + Narrow(type.Name) + ")");
        VARDESC desc = *source;
        desc.elemdescVar = MapElement(type, source->elemdescVar);
        const std::string what = Narrow(type.Name) + " constant " + std::to_string(index);
        Check(type.Created->AddVarDesc(index, &desc), "AddVarDesc " + what);

        TBstr name, doc;
        DWORD helpContext = 0;
        Check(type.SourceInfo->GetDocumentation(source->memid, name.Put(), doc.Put(), &helpContext, nullptr),
              "GetDocumentation " + what);
        Check(type.Created->SetVarName(index, name.Get()), "SetVarName " + what);
        std::wstring help = doc.Text();
        for (const TConstantHelpRow& row : kConstantHelp) {
            if (type.Name == row.Type && name.Text() == row.Constant) {
                help = row.HelpString;
                UsedConstantHelp.insert(row.Constant);
            }
        }
        if (!doc.IsNull() || !help.empty()) Check(type.Created->SetVarDocString(index, help.data()), "SetVarDocString " + what);
        if (helpContext != 0) Check(type.Created->SetVarHelpContext(index, helpContext), "SetVarHelpContext " + what);
    }

    // A table row that matched nothing means the IDL and this program disagree.
    void CheckTablesUsed() const {
        for (const TVersionRow& row : kVersions)
            if (!UsedVersions.count(row.Type)) Fail("no type " + Narrow(row.Type) + " for its version");
        for (const TConstantHelpRow& row : kConstantHelp)
            if (!UsedConstantHelp.count(row.Constant))
                Fail("no constant " + Narrow(row.Type) + "." + Narrow(row.Constant) + " for its help string");
    }

    ITypeLib* Source;
    ICreateTypeLib2* Target;
    WORD PointerSize;
    std::vector<TType> Types;
    std::map<UINT, size_t> SourceToType;
    std::deque<TYPEDESC> TypeArena;
    std::set<std::wstring> UsedVersions;
    std::set<std::wstring> UsedConstantHelp;
};

// ---------------------------------------------------------------------------------------
// Two fields of the written file, as MIDL and widl lay them out
// ---------------------------------------------------------------------------------------
//
// Wine's type-library writer lays out some fields differently from MIDL and widl, or
// depends on the build host for them, and Wine's loader reads them back differently too:
//  - an enumeration's size is that of a pointer on 64-bit systems (MIDL: 4 bytes, the
//    size of its int);
//  - a pure dispinterface's vtable size counts IDispatch's seven functions, and Wine's
//    loader derives the function count from it (clients would see nine methods, seven of
//    them missing);
//  - a pure dispinterface has no recorded base (see FillType), where MIDL records a count
//    of one base interface and no reference (the loader answers IDispatch itself);
//  - an interface's vtable starts where its base's ends, as the base's library states it:
//    writing a 32-bit library, that is the 64-bit IDispatch of stdole2 unless the host's
//    Wine also registers a 32-bit stdole2. Every interface here derives directly from
//    IDispatch (FillType checks it), so its slots are simply 7, 8, ... of the target's
//    pointer size.
// These fields are set here in the saved file as MIDL writes them. The MSFT format: a
// header, the type-info offsets, the segment directory, then one 0x64-byte record per
// type description in the first segment; each record points to its members' data block
// (the block's length, then one record per function, led by the record's length).

struct TMsftFile {
    std::vector<char> Bytes;
    int32_t Int(size_t at) const {
        if (at + 4 > Bytes.size()) Fail("the written library is truncated");
        int32_t value;
        std::memcpy(&value, &Bytes[at], 4);
        return value;
    }
    void SetInt16(size_t at, int16_t value) { std::memcpy(&Bytes[at], &value, 2); }
    void SetInt(size_t at, int32_t value) { std::memcpy(&Bytes[at], &value, 4); }
};

std::vector<char> ReadFile(const wchar_t* path) {
    std::vector<char> bytes;
    FILE* file = _wfopen(path, L"rb");
    if (!file) Fail("cannot open " + Narrow(path));
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

void WriteFile(const wchar_t* path, const std::vector<char>& bytes) {
    FILE* file = _wfopen(path, L"wb");
    if (!file) Fail("cannot write " + Narrow(path));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) Fail("cannot write " + Narrow(path));
}

void LayOutLikeMidl(const wchar_t* path, SYSKIND syskind) {
    constexpr size_t kHeaderSize = 0x54, kRecordSize = 0x64;
    constexpr size_t kMembers = 0x04, kElementCounts = 0x18, kFlags = 0x30, kBaseCount = 0x4c, kVtableSize = 0x4e,
                     kInstanceSize = 0x50;
    constexpr size_t kFunctionVtableOffset = 0x0c, kFunctionRecordMinimum = 0x18;
    constexpr int16_t kDispatchSlots = 7;
    const int16_t pointerSize = syskind == SYS_WIN64 ? 8 : 4;

    TMsftFile file{ReadFile(path)};
    if (file.Int(0) != 0x5446534D) Fail("the written library is not in the MSFT format");
    const int32_t libraryFlags = file.Int(0x14);
    const int32_t typeCount = file.Int(0x20);
    const size_t segments = kHeaderSize + ((libraryFlags & 0x100) ? 4 : 0) + 4 * static_cast<size_t>(typeCount);
    const size_t records = static_cast<size_t>(file.Int(segments));
    if (static_cast<size_t>(file.Int(segments + 4)) != kRecordSize * static_cast<size_t>(typeCount))
        Fail("unexpected type-info segment in the written library");

    for (int32_t i = 0; i < typeCount; ++i) {
        const size_t record = records + kRecordSize * static_cast<size_t>(i);
        file.Int(record + kRecordSize - 4);  // bounds
        const TYPEKIND kind = static_cast<TYPEKIND>(file.Int(record) & 0xF);
        const int32_t flags = file.Int(record + kFlags);
        if (kind == TKIND_ENUM) file.SetInt(record + kInstanceSize, 4);

        if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) continue;
        // A pure dispinterface numbers its methods from 0 (MIDL and widl do; the loader
        // reports no vtable offsets for dispatch methods), an interface after IDispatch.
        const bool pureDispatch = kind == TKIND_DISPATCH && !(flags & TYPEFLAG_FDUAL);
        const int16_t first = pureDispatch ? 0 : kDispatchSlots;
        const int16_t functions = static_cast<int16_t>(file.Int(record + kElementCounts) & 0xFFFF);
        if (pureDispatch) file.SetInt16(record + kBaseCount, 1);
        file.SetInt16(record + kVtableSize, static_cast<int16_t>((first + functions) * pointerSize));
        const size_t block = static_cast<size_t>(file.Int(record + kMembers));
        const size_t blockEnd = block + 4 + static_cast<size_t>(file.Int(block));
        size_t function = block + 4;
        for (int16_t slot = first; slot < first + functions; ++slot) {
            const size_t length = static_cast<size_t>(file.Int(function) & 0xFFFF);
            if (length < kFunctionRecordMinimum || function + length > blockEnd)
                Fail("unexpected function record in the written library");
            file.SetInt16(function + kFunctionVtableOffset, static_cast<int16_t>(slot * pointerSize));
            function += length;
        }
    }
    WriteFile(path, file.Bytes);
}

int Run(int argc, wchar_t** argv) {
    if (argc != 4) Fail("usage: quillet_tlbwriter SOURCE.tlb TARGET.tlb win32|win64");
    const std::wstring platform = argv[3];
    SYSKIND syskind;
    if (platform == L"win32") syskind = SYS_WIN32;
    else if (platform == L"win64") syskind = SYS_WIN64;
    else Fail("the platform must be win32 or win64");

    TComPtr<ITypeLib> source;
    Check(LoadTypeLibEx(argv[1], REGKIND_NONE, source.Put()), "LoadTypeLibEx " + Narrow(argv[1]));
    // CreateTypeLib2 refuses to write over an existing file's contents reliably on every
    // platform; start from nothing.
    DeleteFileW(argv[2]);
    TComPtr<ICreateTypeLib2> target;
    Check(CreateTypeLib2(syskind, argv[2], target.Put()), "CreateTypeLib2 " + Narrow(argv[2]));
    TLibraryCopy(source.Get(), target.Get(), syskind).Run();
    target.Reset();
    LayOutLikeMidl(argv[2], syskind);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillet_tlbwriter: %s\n", e.what());
        return 1;
    }
}
