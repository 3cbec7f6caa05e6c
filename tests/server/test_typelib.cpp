// The type library as a client sees it: loaded with the system's loader (LoadTypeLibEx)
// from the file named on the command line (the .tlb, or Quillet.dll with its embedded
// TYPELIB 1 resource) and compared with tables of expected rows. The rows are written in
// the notation of the interface reference ("[out, retval] BSTR* Value"); every observed
// member is rendered in that notation, so a failure shows expected and actual side by side.
//
//   test_typelib LIBRARY [win32|win64]
//
// The optional second argument names the platform the library was written for (default:
// this program's own), so a 64-bit client can check the 32-bit library too: the loader
// scales its vtable offsets to the client's pointer size.

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "uOwners.h"

#include <cstdio>
#include <string>
#include <vector>

#include "uComPtr.h"

using quillet::server::TComPtr;

namespace {

using quillet::server::TBstr;

// Filled by main before the tests run and read once, when the suite loads the library.
std::wstring gLibraryPath;
// The platform expected in the library's attributes. It also sets the slot size for the stored
// vtable size, while member offsets follow this process's own pointer size.
SYSKIND gSyskind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

// ---------------------------------------------------------------------------------------
// Expected rows
// ---------------------------------------------------------------------------------------

constexpr const wchar_t* kLibraryId = L"{B4E07AB0-FA8D-47CE-BF36-F636AE4F2151}";
// The standard automation library, which supplies IDispatch, the base of the interfaces here.
constexpr const wchar_t* kStdoleId = L"{00020430-0000-0000-C000-000000000046}";

// The order matters: TypeDescriptionsByIndex casts a value to int to pick the expected TYPEKIND
// from an array. Dual and Events both map to TKIND_DISPATCH there.
enum class EKind { Dual, Enumeration, Events, CreatableClass };

// Index is the type's position in the library, and TypeNamed turns a name into that position
// through these rows.
struct TTypeRow {
    int Index;
    const wchar_t* Name;
    EKind Kind;
    const wchar_t* Guid;
    // For a dual interface these are the flags of its vtable half; DispatchHalfFlags derives those
    // of the other half. Words must follow the order used by TypeFlagText, because the comparison
    // is of whole strings.
    const char* Flags;        // as the loader reports them, TYPEFLAG_FDISPATCHABLE aside
    const wchar_t* DocString; // nullptr: none
};

// The number of rows must equal the library's type count, so a type added to the library needs a
// row here. A new dual interface also needs its members in kMembers.
const TTypeRow kTypes[] = {
    {0, L"IFormion", EKind::Dual, L"{F50CC111-E05A-4484-9DE0-F685C8A602BD}", "dual oleautomation",
     L"Dispatch interface for Expression Object"},
    {1, L"EnumParserError", EKind::Enumeration, L"{54380419-5A16-4434-9F77-7A4A730EC9AD}", "", nullptr},
    {2, L"IParserVariable", EKind::Dual, L"{1D1D98CC-DCC7-491D-BE04-E1CE6449B539}",
     "dual nonextensible oleautomation", L"Dispatch interface for _Variable Object"},
    {3, L"IParserVariables", EKind::Dual, L"{C46DA852-8C98-4CD9-A31D-7CC2D8FF6D69}",
     "dual nonextensible oleautomation", L"Dispatch interface for _Variables Object"},
    {4, L"IParserFunction", EKind::Dual, L"{51145EF1-B5C9-415B-AEC4-AB1E63EF9B23}",
     "dual nonextensible oleautomation", L"Dispatch interface for _Function Object"},
    {5, L"IParserFunctions", EKind::Dual, L"{F384D718-D2C0-4513-89B2-74EAE03529BC}",
     "dual nonextensible oleautomation", L"Dispatch interface for _Functions Object"},
    {6, L"IParserEvents", EKind::Events, L"{EC8EFF0C-20A1-4295-A473-D9E7B77FBDED}", "", nullptr},
    {7, L"Formion", EKind::CreatableClass, L"{87CB6398-F989-4205-ACFC-D3C785661E9F}", "cancreate",
     L"Expression Object"},
    {8, L"IParserResult", EKind::Dual, L"{BA490F5C-BFE9-417A-9EB1-8E562D6D99A6}",
     "dual nonextensible oleautomation hidden", nullptr},
    {9, L"IParserError", EKind::Dual, L"{08EFA31C-B03D-409B-B4C5-F50DCB81CBD4}",
     "dual nonextensible oleautomation hidden", nullptr},
    // Added after the types above, which keep their places.
    {10, L"IFormionRows", EKind::Dual, L"{EFAC1B39-E3F3-4896-8355-422E74012AB8}",
     "dual nonextensible oleautomation", L"Dispatch interface for Rows Object"},
    {11, L"FormionRows", EKind::CreatableClass, L"{EECF36C6-2694-44E3-B919-BFEF937DBBC8}", "cancreate",
     L"Rows Object"},
};

// Members of the dual interfaces, in vtable order. Offsets are those of 4-byte slots.
struct TMemberRow {
    const wchar_t* Interface;
    // The first own member sits at 28 because seven inherited slots come before it: three of
    // IUnknown and four of IDispatch, 7 * 4 = 28. The test rescales this for 8-byte pointers,
    // giving 56.
    int VtableOffset;
    // The get and the put of one property carry the same DISPID and differ in Kind.
    MEMBERID Dispid;
    const char* Kind;
    const wchar_t* Name;
    // Must match the text built by Observe exactly: parameters are joined with "; ", a put's
    // parameter has no name, and an empty list is written "none".
    const char* Parameters;
    const char* Flags;
    // The number of trailing optional parameters, as FUNCDESC counts them. Rows that omit it
    // expect 0.
    short OptionalCount = 0;
};

// Rows of one interface must stay together and in vtable order: DualInterfaceMembers starts
// counting functions from 0 again whenever the interface name changes. The number of rows per
// interface is also the expected function count and decides the vtable size.
const TMemberRow kMembers[] = {
    {L"IFormion", 28, 201, "get", L"Compiled", "[out, retval] VARIANT_BOOL* Value", ""},
    {L"IFormion", 32, 202, "get", L"Error", "[out, retval] IParserError** Value", ""},
    {L"IFormion", 36, 203, "get", L"Expression", "[out, retval] BSTR* Value", ""},
    {L"IFormion", 40, 203, "put", L"Expression", "[in] BSTR", ""},
    {L"IFormion", 44, 204, "get", L"Functions", "[out, retval] IParserFunctions** Value", ""},
    {L"IFormion", 48, 205, "get", L"Variables", "[out, retval] IParserVariables** Value", ""},
    {L"IFormion", 52, 206, "method", L"Randomize", "[in] long inRandSeed", ""},
    {L"IFormion", 56, 207, "get", L"Result", "[out, retval] IParserResult** Value", ""},
    {L"IFormion", 60, 208, "get", L"EnableInt64", "[out, retval] VARIANT_BOOL* Value", ""},
    {L"IFormion", 64, 208, "put", L"EnableInt64", "[in] VARIANT_BOOL", ""},

    {L"IParserVariable", 28, 201, "get", L"Name", "[out, retval] BSTR* Value", ""},
    {L"IParserVariable", 32, 201, "put", L"Name", "[in] BSTR", ""},
    {L"IParserVariable", 36, 202, "get", L"Value", "[out, retval] VARIANT* Value", ""},
    {L"IParserVariable", 40, 202, "put", L"Value", "[in] VARIANT", ""},
    {L"IParserVariable", 44, 203, "get", L"Index", "[out, retval] long* Value", ""},
    {L"IParserVariable", 48, 204, "get", L"IsNull", "[out, retval] VARIANT_BOOL* Value", ""},
    {L"IParserVariable", 52, 205, "get", L"AsBoolean", "[out, retval] VARIANT_BOOL* Value", ""},
    {L"IParserVariable", 56, 205, "put", L"AsBoolean", "[in] VARIANT_BOOL", ""},
    {L"IParserVariable", 60, 206, "get", L"AsCurrency", "[out, retval] CY* Value", ""},
    {L"IParserVariable", 64, 206, "put", L"AsCurrency", "[in] CY", ""},
    {L"IParserVariable", 68, 207, "get", L"AsInteger", "[out, retval] long* Value", ""},
    {L"IParserVariable", 72, 207, "put", L"AsInteger", "[in] long", ""},
    {L"IParserVariable", 76, 208, "get", L"AsFloat", "[out, retval] double* Value", ""},
    {L"IParserVariable", 80, 208, "put", L"AsFloat", "[in] double", ""},
    {L"IParserVariable", 84, 209, "get", L"AsInt64", "[out, retval] hyper* Value", ""},
    {L"IParserVariable", 88, 209, "put", L"AsInt64", "[in] hyper", ""},

    {L"IParserVariables", 28, 0, "get", L"Item", "[in] VARIANT Index; [out, retval] IParserVariable** Value",
     "defaultcollelem"},
    {L"IParserVariables", 32, 201, "method", L"Add", "[in] BSTR inVariableName; [out, retval] IParserVariable** Result",
     ""},
    {L"IParserVariables", 36, 202, "method", L"RemoveAll", "none", ""},
    {L"IParserVariables", 40, 203, "method", L"Count", "[out, retval] long* Result", ""},
    {L"IParserVariables", 44, 204, "method", L"Remove", "[in] VARIANT inIndex", ""},
    {L"IParserVariables", 48, -4, "method", L"_NewEnum", "[out, retval] IUnknown** Result", "restricted"},

    {L"IParserFunction", 28, 201, "get", L"Name", "[out, retval] BSTR* Value", ""},
    {L"IParserFunction", 32, 201, "put", L"Name", "[in] BSTR", ""},
    {L"IParserFunction", 36, 202, "get", L"Arguments", "[out, retval] long* Value", ""},
    {L"IParserFunction", 40, 202, "put", L"Arguments", "[in] long", ""},
    {L"IParserFunction", 44, 203, "get", L"FunctionID", "[out, retval] long* Value", ""},
    {L"IParserFunction", 48, 204, "get", L"Index", "[out, retval] long* Value", ""},
    {L"IParserFunction", 52, 205, "get", L"IsFixedArguments", "[out, retval] VARIANT_BOOL* Value", ""},
    {L"IParserFunction", 56, 206, "get", L"IsBuildInFunction", "[out, retval] VARIANT_BOOL* Value", ""},

    {L"IParserFunctions", 28, 0, "get", L"Item", "[in] VARIANT Index; [out, retval] IParserFunction** Value",
     "defaultcollelem"},
    {L"IParserFunctions", 32, 201, "method", L"Add",
     "[in] BSTR inFunctionName; [in] long inArguments; [in] VARIANT_BOOL inFixedArguments; "
     "[out, retval] IParserFunction** Result",
     ""},
    {L"IParserFunctions", 36, 202, "method", L"RemoveAll", "none", ""},
    {L"IParserFunctions", 40, 203, "method", L"Count", "[out, retval] long* Result", ""},
    {L"IParserFunctions", 44, 204, "method", L"Remove", "[in] VARIANT inIndex", ""},
    {L"IParserFunctions", 48, 205, "method", L"LoadBuildInFunction", "[out, retval] long* Result", ""},
    {L"IParserFunctions", 52, -4, "method", L"_NewEnum", "[out, retval] IUnknown** Result", "restricted"},

    {L"IParserResult", 28, 201, "get", L"Value", "[out, retval] VARIANT* Value", ""},
    {L"IParserResult", 32, 202, "get", L"IsNull", "[out, retval] VARIANT_BOOL* Value", ""},
    {L"IParserResult", 36, 203, "get", L"AsInteger", "[out, retval] long* Value", ""},
    {L"IParserResult", 40, 204, "get", L"AsFloat", "[out, retval] double* Value", ""},
    {L"IParserResult", 44, 205, "get", L"AsString", "[out, retval] BSTR* Value", ""},
    {L"IParserResult", 48, 206, "get", L"AsCurrency", "[out, retval] CY* Value", ""},
    {L"IParserResult", 52, 207, "get", L"AsInt64", "[out, retval] hyper* Value", ""},
    {L"IParserResult", 56, 208, "get", L"AsHexadecimal", "[out, retval] BSTR* Value", ""},
    {L"IParserResult", 60, 209, "get", L"AsOctal", "[out, retval] BSTR* Value", ""},
    {L"IParserResult", 64, 210, "get", L"AsBoolean", "[out, retval] VARIANT_BOOL* Value", ""},

    {L"IParserError", 28, 201, "get", L"Code", "[out, retval] long* Value", ""},
    {L"IParserError", 32, 202, "get", L"Pos", "[out, retval] long* Value", ""},
    {L"IParserError", 36, 203, "get", L"Message", "[out, retval] BSTR* Value", ""},

    {L"IFormionRows", 28, 201, "method", L"Evaluate",
     "[in] IDispatch* inFormion; [in] VARIANT inData; [in, optional] VARIANT inNames; "
     "[out, retval] VARIANT* Result",
     "", 1},
    {L"IFormionRows", 32, 202, "get", L"StopAtFirstError", "[out, retval] VARIANT_BOOL* Value", ""},
    {L"IFormionRows", 36, 202, "put", L"StopAtFirstError", "[in] VARIANT_BOOL", ""},
    {L"IFormionRows", 40, 203, "get", L"ErrorCount", "[out, retval] long* Value", ""},
    {L"IFormionRows", 44, 204, "get", L"Errors", "[out, retval] VARIANT* Value", ""},
};

// The event dispinterface's methods, in order.
struct TEventRow {
    // There is no offset column, because these functions are reached through IDispatch::Invoke by
    // DISPID and not through a vtable slot.
    MEMBERID Dispid;
    const wchar_t* Name;
    const char* Parameters;
    const char* Flags;
};

// A row's position is the function index passed to Observe, so the order has to match the
// library's.
const TEventRow kEvents[] = {
    {201, L"OnCustomFunction",
     "[in] long inFunctionIndex; [in] BSTR inFunctionName; [in] VARIANT inArgsArray; [out] VARIANT* Result", ""},
    {202, L"OnBuildInFunction",
     "[in] long inFunctionID; [in] BSTR inFunctionName; [in] VARIANT inArgsArray; [in, out] VARIANT* Result",
     "hidden"},
};

// The creatable class's interfaces, in order.
struct TImplementedRow {
    const wchar_t* Interface;
    // Compared as a whole value, so an extra flag in the library fails as well as a missing one.
    INT Flags;
};

struct TClassRow {
    const wchar_t* Class;
    std::vector<TImplementedRow> Interfaces;
};

// Both the default outgoing interface and the default incoming one carry FDEFAULT; FSOURCE tells
// them apart. The position within a list is the index used to query the class.
const TClassRow kClasses[] = {
    {L"Formion", {{L"IParserEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}, {L"IFormion", IMPLTYPEFLAG_FDEFAULT}}},
    {L"FormionRows", {{L"IFormionRows", IMPLTYPEFLAG_FDEFAULT}}},
};

struct TConstantRow {
    const wchar_t* Name;
    // Compared with the constant as a 32-bit signed value.
    LONG Value;
    const wchar_t* HelpString;  // nullptr: none
};

// Rows follow the order of the constants in the library. Help strings are compared character for
// character, trailing spaces included. The codes from 4097 to 4106 all contain the 0x1000 bit:
// 4097 is 0x1001 and 4106 is 0x100A.
const TConstantRow kErrorCodes[] = {
    {L"E_S_OK", 0, L"No error"},
    {L"E_S_MISSINGLEFT", 1, L"additional left parentheses "},
    {L"E_S_MISSINGRIGHT", 2, L"additional right parentheses "},
    {L"E_S_NUMERICFORMAT", 3, L"wrong numeric format"},
    {L"E_S_INVALIDCHAR", 4, L"invalid chars in expression"},
    {L"E_S_NOTENOUGHARGUMENTS", 5, L"not enough arguments for funtion with fixed arguments"},
    {L"E_S_UNWANTEDARGUMENTS", 6, L"not enough arguments for funtion with variable arguments"},
    {L"E_S_INVALIDIDENTIFIER", 7, L"wrong variable identifier"},
    {L"E_S_FUNCTIONNOTDEFINED", 8, L"Custom function was not defined"},
    {L"E_S_EXPRESSIONISNULL", 9, nullptr},
    {L"E_C_ERRORMASK", 0x1000, nullptr},
    {L"E_C_ARGUMENTNOTASSIGNED", 4097, nullptr},
    {L"E_C_FUNCTIONNOTIMPLEMENTED", 4098, nullptr},
    {L"E_C_DIVBYZERO", 4099, L"Integer divided by zero."},
    {L"E_C_INTOVERFLOW", 4100, nullptr},
    {L"E_C_RANGEERROR", 4101, nullptr},
    {L"E_C_INVALIDOP", 4102, nullptr},
    {L"E_C_ZERODIVIDE", 4103, L"Float-point divided by zero."},
    {L"E_C_OVERFLOW", 4104, nullptr},
    {L"E_C_UNDERFLOW", 4105, nullptr},
    {L"E_C_FUNCTIONERROR", 4106, nullptr},
    {L"E_R_SYSTEMERROR", 0x4000, nullptr},
};

// ---------------------------------------------------------------------------------------
// Reading the library
// ---------------------------------------------------------------------------------------

std::string Narrow(const std::wstring& text) {
    std::string out;
    // Meant for messages and ASCII identifiers: a character outside 1 to 127 becomes '?', so the
    // result has one char for each wchar_t.
    for (wchar_t c : text) out += (c > 0 && c < 128) ? static_cast<char>(c) : '?';
    return out;
}


std::wstring GuidText(const GUID& guid) {
    // A GUID in this form takes 38 characters and a terminator, so 40 is enough. StringFromGUID2
    // writes braces and upper-case hex digits, and the expected GUIDs must be written the same
    // way.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// Copies of the descriptions, so no test has to pair Get/Release calls.
TYPEATTR TypeAttr(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    // If the call fails, the caller gets this zeroed structure along with the recorded failure,
    // not a null pointer.
    TYPEATTR copy{};
    if (attr) {
        // A shallow copy: its plain values stay good after the release below, but pointers inside
        // it would not. The tests read plain values only.
        copy = *attr;
        info->ReleaseTypeAttr(attr);
    }
    return copy;
}

// Names the set bits in the order of the list, not of their values, and adds bits without a name
// in hex. For example, 0x8041 with the function flag names gives "restricted hidden 0x8000", so an
// unexpected flag shows up in the comparison.
std::string FlagText(unsigned flags, std::initializer_list<std::pair<unsigned, const char*>> names) {
    std::string text;
    for (const auto& [bit, name] : names) {
        if (flags & bit) {
            text += text.empty() ? "" : " ";
            text += name;
            // Clearing each named bit leaves only the unknown ones for the hex part.
            flags &= ~bit;
        }
    }
    if (flags) {
        // The longest text is a space, "0x", eight digits and the terminator: 12 bytes.
        char rest[24];
        std::snprintf(rest, sizeof rest, "%s0x%X", text.empty() ? "" : " ", flags);
        text += rest;
    }
    return text;
}

// In the order the type table lists them.
std::string TypeFlagText(WORD flags) {
    // The table leaves this flag out, so it is masked off here; otherwise it would appear as
    // leftover hex.
    return FlagText(flags & ~TYPEFLAG_FDISPATCHABLE,
                    {{TYPEFLAG_FDUAL, "dual"},
                     {TYPEFLAG_FNONEXTENSIBLE, "nonextensible"},
                     {TYPEFLAG_FOLEAUTOMATION, "oleautomation"},
                     {TYPEFLAG_FHIDDEN, "hidden"},
                     {TYPEFLAG_FCANCREATE, "cancreate"},
                     {TYPEFLAG_FAPPOBJECT, "appobject"},
                     {TYPEFLAG_FLICENSED, "licensed"},
                     {TYPEFLAG_FPREDECLID, "predeclid"},
                     {TYPEFLAG_FCONTROL, "control"},
                     {TYPEFLAG_FRESTRICTED, "restricted"},
                     {TYPEFLAG_FAGGREGATABLE, "aggregatable"},
                     {TYPEFLAG_FREPLACEABLE, "replaceable"},
                     {TYPEFLAG_FREVERSEBIND, "reversebind"},
                     {TYPEFLAG_FPROXY, "proxy"}});
}

// The dispatch half of a dual interface is not itself vtable-bound: the loader reports
// its flags without oleautomation.
std::string DispatchHalfFlags(const std::string& flags) {
    // The leading space goes together with the word, which keeps the separators right: "dual
    // nonextensible oleautomation hidden" becomes "dual nonextensible hidden". The word is
    // therefore found only when another flag stands before it.
    const std::string word = " oleautomation";
    std::string text = flags;
    // Flags without the word pass through unchanged.
    if (const size_t at = text.find(word); at != std::string::npos) text.erase(at, word.size());
    return text;
}

std::string FuncFlagText(WORD flags) {
    return FlagText(flags, {{FUNCFLAG_FRESTRICTED, "restricted"},
                            {FUNCFLAG_FSOURCE, "source"},
                            {FUNCFLAG_FBINDABLE, "bindable"},
                            {FUNCFLAG_FREQUESTEDIT, "requestedit"},
                            {FUNCFLAG_FDISPLAYBIND, "displaybind"},
                            {FUNCFLAG_FDEFAULTBIND, "defaultbind"},
                            {FUNCFLAG_FHIDDEN, "hidden"},
                            {FUNCFLAG_FUSESGETLASTERROR, "usesgetlasterror"},
                            {FUNCFLAG_FDEFAULTCOLLELEM, "defaultcollelem"},
                            {FUNCFLAG_FUIDEFAULT, "uidefault"},
                            {FUNCFLAG_FNONBROWSABLE, "nonbrowsable"},
                            {FUNCFLAG_FREPLACEABLE, "replaceable"},
                            {FUNCFLAG_FIMMEDIATEBIND, "immediatebind"}});
}

// Renders the flags as a bracketed list: FOUT and FRETVAL (2 + 8 = 10) give "out retval" and then
// "[out, retval]". No flags at all give "[]".
std::string ParamFlagText(USHORT flags) {
    const std::string text = FlagText(flags, {{PARAMFLAG_FIN, "in"},
                                              {PARAMFLAG_FOUT, "out"},
                                              {PARAMFLAG_FLCID, "lcid"},
                                              {PARAMFLAG_FRETVAL, "retval"},
                                              {PARAMFLAG_FOPT, "optional"},
                                              {PARAMFLAG_FHASDEFAULT, "defaultvalue"},
                                              {PARAMFLAG_FHASCUSTDATA, "custdata"}});
    std::string listed;
    // Each space can become a separator because none of the names contains one.
    for (char c : text) listed += c == ' ' ? std::string(", ") : std::string(1, c);
    return "[" + listed + "]";
}

// A type in the notation of the interface reference: VT_PTR adds a '*', an interface
// pointer type is its interface's name with one '*', types of another library carry
// that library's name.
std::string TypeText(ITypeInfo* owner, const TYPEDESC& type) {
    // Pointers are unwound by recursion, innermost type first. "IParserError**" is a VT_PTR to a
    // VT_PTR to a user-defined type, each level adding one star on the way out.
    switch (type.vt) {
        case VT_PTR: return TypeText(owner, *type.lptdesc) + "*";
        case VT_BOOL: return "VARIANT_BOOL";
        case VT_BSTR: return "BSTR";
        case VT_I4: return "long";
        case VT_I8: return "hyper";
        case VT_R8: return "double";
        case VT_CY: return "CY";
        case VT_VARIANT: return "VARIANT";
        // This type is already an interface pointer, so it brings its own star: a VT_PTR to it
        // renders as "IUnknown**".
        case VT_UNKNOWN: return "IUnknown*";
        case VT_DISPATCH: return "IDispatch*";
        case VT_HRESULT: return "HRESULT";
        case VT_VOID: return "void";
        case VT_INT: return "int";
        case VT_USERDEFINED: {
            TComPtr<ITypeInfo> referenced;
            // An HREFTYPE has meaning only for the type description it came from, which is why
            // owner is passed unchanged through the recursion.
            if (owner->GetRefTypeInfo(type.hreftype, referenced.Put()) != S_OK) return "<unresolved>";
            TComPtr<ITypeLib> container;
            UINT index = 0;
            TBstr name, libraryName;
            // A type's name is kept by its library under the type's index, and index -1 stands for
            // the library itself. Two lookups therefore give both parts of the name.
            if (referenced->GetContainingTypeLib(container.Put(), &index) != S_OK ||
                container->GetDocumentation(static_cast<INT>(index), name.Put(), nullptr, nullptr, nullptr) != S_OK ||
                container->GetDocumentation(-1, libraryName.Put(), nullptr, nullptr, nullptr) != S_OK)
                return "<unnamed>";
            // Types of the library under test appear bare, as in "IFormion". Others are prefixed,
            // as in "stdole.IDispatch", so a reference to a like-named type elsewhere would not
            // match.
            return (libraryName.Text() == L"Quillet" ? "" : Narrow(libraryName.Text()) + ".") + Narrow(name.Text());
        }
        // The number stays visible, so an unexpected type fails with something to look up.
        default: return "VT" + std::to_string(type.vt);
    }
}

std::string KindText(INVOKEKIND kind) {
    switch (kind) {
        case INVOKE_FUNC: return "method";
        case INVOKE_PROPERTYGET: return "get";
        case INVOKE_PROPERTYPUT: return "put";
        case INVOKE_PROPERTYPUTREF: return "putref";
    }
    // Reached for a value that is not exactly one of the kinds above, such as a combination of
    // bits.
    return "invoke" + std::to_string(kind);
}

// What a client observes of one function, in one comparable line.
struct TObservedMember {
    std::string Line;      // "<dispid> <kind> <name>(<parameters>) <flags>"
    int VtableOffset = 0;
    // The tests expect FUNC_PUREVIRTUAL or FUNC_DISPATCH, so a member that could not be read fails
    // on this starting value.
    FUNCKIND FuncKind = FUNC_VIRTUAL;
    CALLCONV CallConv = CC_STDCALL;
    std::string Returns;
    short OptionalCount = 0;
    // Stays empty when the member has neither a doc string nor a help context, which is what the
    // tests expect.
    std::string Documentation;  // doc string and help context, when any
};

// Builds the expected line as well as the observed one, so the two can differ only in content. The
// first member gives "201 get Compiled([out, retval] VARIANT_BOOL* Value)".
std::string MemberLine(MEMBERID dispid, const std::string& kind, const std::wstring& name,
                       const std::string& parameters, const std::string& flags) {
    return std::to_string(dispid) + " " + kind + " " + Narrow(name) + "(" + parameters + ")" +
           (flags.empty() ? "" : " " + flags);
}

// Reads one function by its position in the description and gathers what the tests compare. Names
// and documentation are looked up by the DISPID found there, not by the position.
TObservedMember Observe(ITypeInfo* info, UINT index) {
    FUNCDESC* desc = nullptr;
    EXPECT_EQ(info->GetFuncDesc(index, &desc), S_OK);
    TObservedMember seen;
    // The failure is already recorded, and the default values go back so that the caller's
    // comparisons can still run.
    if (!desc) return seen;

    // A property's get and put share a DISPID and GetNames answers by DISPID, with the
    // names of the first; a put's parameter is unnamed, so only its count is read here.
    std::vector<TBstr> names(static_cast<size_t>(desc->cParams) + 1);
    // GetNames fills a plain BSTR array: the member's own name first, then its parameters, hence
    // cParams + 1 places.
    std::vector<BSTR> received(names.size(), nullptr);
    UINT count = 0;
    EXPECT_EQ(info->GetNames(desc->memid, received.data(), static_cast<UINT>(received.size()), &count), S_OK);
    // The strings belong to the caller, so each one received is handed to the TBstr at the same
    // place.
    for (UINT i = 0; i < count; ++i) *names[i].Put() = received[i];
    const bool isPut = desc->invkind == INVOKE_PROPERTYPUT || desc->invkind == INVOKE_PROPERTYPUTREF;

    std::string parameters;
    for (SHORT i = 0; i < desc->cParams; ++i) {
        const ELEMDESC& param = desc->lprgelemdescParam[i];
        if (i > 0) parameters += "; ";
        parameters += ParamFlagText(param.paramdesc.wParamFlags) + " " + TypeText(info, param.tdesc);
        // Place 0 holds the member's name, so parameter i has its name at i + 1.
        const size_t nameIndex = static_cast<size_t>(i) + 1;
        // A put is left without a name because the lookup by DISPID may have answered with the
        // get's names. The check against count covers parameters for which no name came back.
        if (!isPut && nameIndex < count) parameters += " " + Narrow(names[nameIndex].Text());
    }
    if (desc->cParams == 0) parameters = "none";

    seen.Line = MemberLine(desc->memid, KindText(desc->invkind), names[0].Text(), parameters, FuncFlagText(desc->wFuncFlags));
    seen.VtableOffset = desc->oVft;
    seen.FuncKind = desc->funckind;
    seen.CallConv = desc->callconv;
    // In the vtable half this is HRESULT, and the value a client sees as the result is the
    // parameter marked retval.
    seen.Returns = TypeText(info, desc->elemdescFunc.tdesc);
    seen.OptionalCount = desc->cParamsOpt;

    TBstr doc, helpFile;
    DWORD helpContext = 0;
    EXPECT_EQ(info->GetDocumentation(desc->memid, nullptr, doc.Put(), &helpContext, helpFile.Put()), S_OK);
    // A help context without a doc string counts as documentation too and would show as " #" and
    // its number.
    if (!doc.IsNull() || helpContext != 0)
        seen.Documentation = Narrow(doc.Text()) + " #" + std::to_string(helpContext);
    // Comes last because memid and the parameter array are read from desc up to here. seen holds
    // its own strings and numbers.
    info->ReleaseFuncDesc(desc);
    return seen;
}

// ---------------------------------------------------------------------------------------
// The tests
// ---------------------------------------------------------------------------------------

class TypeLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loads once for the whole suite. REGKIND_NONE keeps the loader from registering the
        // library, so the run leaves the registry as it was.
        ASSERT_EQ(LoadTypeLibEx(gLibraryPath.c_str(), REGKIND_NONE, Library.Put()), S_OK)
            << "cannot load " << Narrow(gLibraryPath);
    }
    // Releases the library after the last test, rather than leaving it to the destruction of
    // static objects at exit.
    static void TearDownTestSuite() { Library.Reset(); }
    // Stops a test before its body uses an empty pointer when loading failed.
    void SetUp() override { ASSERT_TRUE(Library) << "the library did not load"; }

    static TComPtr<ITypeInfo> TypeAt(UINT index) {
        TComPtr<ITypeInfo> info;
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. On failure the pointer comes back empty, and callers that go on to use it check it
        // first.
        EXPECT_EQ(Library->GetTypeInfo(index, info.Put()), S_OK) << "index " << index;
        return info;
    }
    // Finds the type through its row in kTypes, so it relies on that row's Index;
    // TypeDescriptionsByIndex checks that name and index belong together.
    static TComPtr<ITypeInfo> TypeNamed(const wchar_t* name) {
        for (const TTypeRow& row : kTypes)
            if (std::wstring(row.Name) == name) return TypeAt(static_cast<UINT>(row.Index));
        ADD_FAILURE() << "no row for " << Narrow(name);
        return {};
    }
    // The vtable half of a dual interface (the library hands out its dispatch half).
    static TComPtr<ITypeInfo> VtableHalf(ITypeInfo* dispatchHalf) {
        HREFTYPE ref = 0;
        TComPtr<ITypeInfo> half;
        // Index -1 is the type library convention for the other half of a dual interface. An
        // interface without one makes the call fail, which EventInterface relies on.
        EXPECT_EQ(dispatchHalf->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
        EXPECT_EQ(dispatchHalf->GetRefTypeInfo(ref, half.Put()), S_OK);
        return half;
    }
    // The library that holds the base interface: stdole2, version 2.0.
    static void ExpectStdoleBase(ITypeInfo* info) {
        HREFTYPE ref = 0;
        TComPtr<ITypeInfo> base;
        TComPtr<ITypeLib> container;
        UINT index = 0;
        // For an interface, implemented type 0 is its base. An ASSERT here ends only this helper,
        // and the calling test goes on with the failure recorded.
        ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
        ASSERT_EQ(info->GetRefTypeInfo(ref, base.Put()), S_OK);
        ASSERT_EQ(base->GetContainingTypeLib(container.Put(), &index), S_OK);
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(container->GetLibAttr(&attr), S_OK);
        EXPECT_EQ(GuidText(attr->guid), kStdoleId);
        EXPECT_EQ(attr->wMajorVerNum, 2);
        EXPECT_EQ(attr->wMinorVerNum, 0);
        // The attributes belong to the library that handed them out and are returned to that same
        // one.
        container->ReleaseTLibAttr(attr);
    }
    static std::string BaseOf(ITypeInfo* info) {
        HREFTYPE ref = 0;
        EXPECT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
        // Wraps the reference in a type description so that TypeText can name it. There is no
        // VT_PTR around it, so the result has no star: "stdole.IDispatch".
        TYPEDESC type{};
        type.vt = VT_USERDEFINED;
        type.hreftype = ref;
        return TypeText(info, type);
    }

    // Shared by all tests of the suite, which only read from it.
    static TComPtr<ITypeLib> Library;
};

TComPtr<ITypeLib> TypeLibrary::Library;

TEST_F(TypeLibrary, LibraryAttributes) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(Library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(GuidText(attr->guid), kLibraryId);
    EXPECT_EQ(attr->lcid, 0u);
    // Compares with the platform named on the command line, so a 64-bit run can accept a 32-bit
    // library when told "win32".
    EXPECT_EQ(attr->syskind, gSyskind);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // LIBFLAG_FHASDISKIMAGE is the loader's note that the library came from a file.
    EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
    Library->ReleaseTLibAttr(attr);

    TBstr name, doc, helpFile;
    // Starts at a value other than the expected 0, so the check below shows that the loader really
    // wrote it. The later tests do the same.
    DWORD helpContext = 99;
    ASSERT_EQ(Library->GetDocumentation(-1, name.Put(), doc.Put(), &helpContext, helpFile.Put()), S_OK);
    EXPECT_EQ(name.Text(), L"Quillet");
    EXPECT_EQ(doc.Text(), L"Formion COM Library");
    EXPECT_TRUE(helpFile.Text().empty());
    EXPECT_EQ(helpContext, 0u);
    // Catches a type that the library has but the table lacks, which a walk over the rows alone
    // would miss.
    EXPECT_EQ(Library->GetTypeInfoCount(), std::size(kTypes));
}

TEST_F(TypeLibrary, TypeDescriptionsByIndex) {
    for (const TTypeRow& row : kTypes) {
        SCOPED_TRACE(Narrow(row.Name));
        const UINT index = static_cast<UINT>(row.Index);
        TBstr name, doc, helpFile;
        DWORD helpContext = 99;
        // Asked of the library with the type's index, so this checks the library's directory; the
        // description itself is read further down.
        ASSERT_EQ(Library->GetDocumentation(row.Index, name.Put(), doc.Put(), &helpContext, helpFile.Put()), S_OK);
        EXPECT_EQ(name.Text(), row.Name);
        if (row.DocString) EXPECT_EQ(doc.Text(), row.DocString);
        else EXPECT_TRUE(doc.Text().empty()) << Narrow(doc.Text());
        EXPECT_EQ(helpContext, 0u);
        EXPECT_TRUE(helpFile.Text().empty());

        TComPtr<ITypeInfo> info = TypeAt(index);
        ASSERT_TRUE(info);
        const TYPEATTR attr = TypeAttr(info.Get());
        EXPECT_EQ(GuidText(attr.guid), row.Guid);
        // The library hands out the dispatch half of a dual interface, so its row's flags are
        // reduced first: "dual oleautomation" is expected here as "dual".
        EXPECT_EQ(TypeFlagText(attr.wTypeFlags), row.Kind == EKind::Dual ? DispatchHalfFlags(row.Flags) : row.Flags);
        // Indexed by EKind, so the entries must keep its order: Events is 2 and gives the second
        // TKIND_DISPATCH.
        const TYPEKIND kinds[] = {TKIND_DISPATCH, TKIND_ENUM, TKIND_DISPATCH, TKIND_COCLASS};
        const TYPEKIND kind = kinds[static_cast<int>(row.Kind)];
        EXPECT_EQ(attr.typekind, kind);
        TYPEKIND listed = TKIND_MAX;
        // The library lists each type's kind separately from the description, and the two must
        // agree.
        EXPECT_EQ(Library->GetTypeInfoType(index, &listed), S_OK);
        EXPECT_EQ(listed, kind);
        if (row.Kind != EKind::Enumeration) {
            EXPECT_EQ(attr.wMajorVerNum, 1);
            EXPECT_EQ(attr.wMinorVerNum, 0);
        }

        // The same description by GUID, and the library that contains it.
        GUID guid{};
        ASSERT_EQ(CLSIDFromString(row.Guid, &guid), S_OK);
        TComPtr<ITypeInfo> byGuid;
        // Looks the type up by GUID and asks for its position, which must lead back to the row's
        // index. A GUID attached to the wrong type would fail here.
        ASSERT_EQ(Library->GetTypeInfoOfGuid(guid, byGuid.Put()), S_OK);
        TComPtr<ITypeLib> container;
        UINT containedAt = 99;
        ASSERT_EQ(byGuid->GetContainingTypeLib(container.Put(), &containedAt), S_OK);
        EXPECT_EQ(containedAt, index);
    }
}

// Checks the vtable half as a whole: identity, flags, base and size. DualInterfaceMembers looks at
// the single functions.
TEST_F(TypeLibrary, DualInterfacesDeriveFromDispatch) {
    for (const TTypeRow& row : kTypes) {
        if (row.Kind != EKind::Dual) continue;
        SCOPED_TRACE(Narrow(row.Name));
        TComPtr<ITypeInfo> dispatchHalf = TypeAt(static_cast<UINT>(row.Index));
        TComPtr<ITypeInfo> vtableHalf = VtableHalf(dispatchHalf.Get());
        ASSERT_TRUE(vtableHalf);
        const TYPEATTR attr = TypeAttr(vtableHalf.Get());
        EXPECT_EQ(attr.typekind, TKIND_INTERFACE);
        // Both halves carry the same GUID, since they describe one interface in two ways.
        EXPECT_EQ(GuidText(attr.guid), row.Guid);
        EXPECT_EQ(TypeFlagText(attr.wTypeFlags), row.Flags);
        EXPECT_EQ(attr.wMajorVerNum, 1);
        EXPECT_EQ(attr.wMinorVerNum, 0);
        ASSERT_EQ(attr.cImplTypes, 1);
        EXPECT_EQ(BaseOf(vtableHalf.Get()), "stdole.IDispatch");
        ExpectStdoleBase(vtableHalf.Get());

        int members = 0;
        // Adds 1 for each row of this interface, because a true comparison converts to 1.
        // IParserError comes to 3.
        for (const TMemberRow& member : kMembers) members += std::wstring(member.Interface) == row.Name;
        // The vtable half lists only the interface's own functions; the inherited ones belong to
        // its base.
        EXPECT_EQ(attr.cFuncs, members);
        EXPECT_EQ(attr.cVars, 0);
        // This loader scales member offsets to the client's pointer size (checked with the
        // members), but reports the vtable size as the library stores it.
        const WORD slot = gSyskind == SYS_WIN64 ? 8 : 4;
        // Seven inherited slots and the interface's own: for IParserError (7 + 3) * 4 = 40 bytes
        // in a 32-bit library and 80 in a 64-bit one.
        EXPECT_EQ(attr.cbSizeVft, static_cast<WORD>((7 + members) * slot));
    }
}

// Walks the member table once and keeps the current interface's two halves between rows, so they
// are fetched again only when the interface changes.
TEST_F(TypeLibrary, DualInterfaceMembers) {
    std::wstring current;
    TComPtr<ITypeInfo> dispatchHalf, vtableHalf;
    UINT index = 0;
    for (const TMemberRow& row : kMembers) {
        if (current != row.Interface) {
            current = row.Interface;
            dispatchHalf = TypeNamed(row.Interface);
            ASSERT_TRUE(dispatchHalf);
            vtableHalf = VtableHalf(dispatchHalf.Get());
            ASSERT_TRUE(vtableHalf);
            // Function positions are counted within one interface, so each new one starts at 0.
            index = 0;
        }
        SCOPED_TRACE(Narrow(current) + "." + Narrow(row.Name) + " " + row.Kind);
        // The position comes from the row order, so a member missing from the table also makes the
        // rows after it fail.
        const TObservedMember seen = Observe(vtableHalf.Get(), index++);
        EXPECT_EQ(seen.Line, MemberLine(row.Dispid, row.Kind, row.Name, row.Parameters, row.Flags));
        // The loader reports offsets for this process's pointer size.
        EXPECT_EQ(seen.VtableOffset, static_cast<int>(row.VtableOffset / 4 * sizeof(void*)));
        EXPECT_EQ(seen.FuncKind, FUNC_PUREVIRTUAL);
        EXPECT_EQ(seen.CallConv, CC_STDCALL);
        EXPECT_EQ(seen.Returns, "HRESULT");
        EXPECT_EQ(seen.OptionalCount, row.OptionalCount);
        EXPECT_EQ(seen.Documentation, "");

        // Late-bound clients find the member by name, on either half.
        for (ITypeInfo* half : {dispatchHalf.Get(), vtableHalf.Get()}) {
            // GetIDsOfNames takes an array of non-const names, so the row's text is cast and
            // passed as an array of one.
            LPOLESTR name = const_cast<LPOLESTR>(row.Name);
            // No row uses this number, so a lookup that leaves it unwritten cannot match. A get
            // and its put share the name and must both yield the same DISPID.
            MEMBERID dispid = 12345;
            EXPECT_EQ(half->GetIDsOfNames(&name, 1, &dispid), S_OK);
            EXPECT_EQ(dispid, row.Dispid);
        }
    }
}

// Events form a pure dispatch interface, so there is one description to read and no vtable offset,
// calling convention or HRESULT to compare.
TEST_F(TypeLibrary, EventInterface) {
    TComPtr<ITypeInfo> events = TypeNamed(L"IParserEvents");
    ASSERT_TRUE(events);
    const TYPEATTR attr = TypeAttr(events.Get());
    // Counts the interface's own events only; the functions of IDispatch stay with the base
    // checked below.
    ASSERT_EQ(attr.cFuncs, std::size(kEvents));
    EXPECT_EQ(attr.cVars, 0);
    ASSERT_EQ(attr.cImplTypes, 1);
    EXPECT_EQ(BaseOf(events.Get()), "stdole.IDispatch");
    ExpectStdoleBase(events.Get());
    HREFTYPE vtableHalf = 0;
    EXPECT_NE(events->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableHalf), S_OK)
        << "a pure dispatch interface has no vtable half";

    UINT index = 0;
    for (const TEventRow& row : kEvents) {
        SCOPED_TRACE(Narrow(row.Name));
        // Reads the description directly, without going to a vtable half as the dual interfaces
        // do.
        const TObservedMember seen = Observe(events.Get(), index++);
        // The kind is fixed as "method", so an event declared as a property would fail.
        EXPECT_EQ(seen.Line, MemberLine(row.Dispid, "method", row.Name, row.Parameters, row.Flags));
        EXPECT_EQ(seen.FuncKind, FUNC_DISPATCH);
        EXPECT_EQ(seen.OptionalCount, 0);
        EXPECT_EQ(seen.Documentation, "");
    }
}

TEST_F(TypeLibrary, CreatableClasses) {
    for (const TClassRow& creatable : kClasses) {
        SCOPED_TRACE(Narrow(creatable.Class));
        TComPtr<ITypeInfo> coclass = TypeNamed(creatable.Class);
        ASSERT_TRUE(coclass);
        const TYPEATTR attr = TypeAttr(coclass.Get());
        // For a class this counts the interfaces it lists, outgoing ones included: 2 for Formion
        // and 1 for FormionRows. An ASSERT, so the loop never asks for an index the class lacks.
        ASSERT_EQ(attr.cImplTypes, creatable.Interfaces.size());
        UINT index = 0;
        for (const TImplementedRow& row : creatable.Interfaces) {
            SCOPED_TRACE(Narrow(row.Interface));
            HREFTYPE ref = 0;
            // The reference and the flags below are read at the same index, which ties each flag
            // value to its interface.
            ASSERT_EQ(coclass->GetRefTypeOfImplType(index, &ref), S_OK);
            TYPEDESC type{};
            type.vt = VT_USERDEFINED;
            type.hreftype = ref;
            // The class refers to the interface itself and not to a pointer, so there is no star.
            // A bare name also shows that the interface comes from this library.
            EXPECT_EQ(TypeText(coclass.Get(), type), Narrow(row.Interface));
            INT flags = 0;
            EXPECT_EQ(coclass->GetImplTypeFlags(index, &flags), S_OK);
            EXPECT_EQ(flags, row.Flags);
            ++index;
        }
    }
}

// Reads each constant by position, then uses its member ID to get the name and help string.
TEST_F(TypeLibrary, ErrorCodeEnumeration) {
    TComPtr<ITypeInfo> codes = TypeNamed(L"EnumParserError");
    ASSERT_TRUE(codes);
    const TYPEATTR attr = TypeAttr(codes.Get());
    // An ASSERT, because the loop below takes the table's length as the number of constants that
    // can be read.
    ASSERT_EQ(attr.cVars, std::size(kErrorCodes));
    EXPECT_EQ(attr.cFuncs, 0);
    EXPECT_EQ(attr.cbSizeInstance, 4u);

    UINT index = 0;
    for (const TConstantRow& row : kErrorCodes) {
        SCOPED_TRACE(Narrow(row.Name));
        VARDESC* desc = nullptr;
        ASSERT_EQ(codes->GetVarDesc(index++, &desc), S_OK);
        const MEMBERID memid = desc->memid;
        const VARKIND kind = desc->varkind;
        VARIANT value;
        VariantInit(&value);
        // The value belongs to desc, so it is copied before the release. Without a value the
        // variant stays VT_EMPTY and fails the type check below.
        if (desc->lpvarValue) VariantCopy(&value, desc->lpvarValue);
        codes->ReleaseVarDesc(desc);
        EXPECT_EQ(kind, VAR_CONST);
        // Either integer type is accepted. Both are 32 bits wide and share the variant's storage,
        // so V_I4 reads them alike.
        EXPECT_TRUE(V_VT(&value) == VT_I4 || V_VT(&value) == VT_INT) << "VARTYPE " << V_VT(&value);
        EXPECT_EQ(V_I4(&value), row.Value);

        TBstr name, doc;
        DWORD helpContext = 99;
        ASSERT_EQ(codes->GetDocumentation(memid, name.Put(), doc.Put(), &helpContext, nullptr), S_OK);
        EXPECT_EQ(name.Text(), row.Name);
        if (row.HelpString) EXPECT_EQ(doc.Text(), row.HelpString);
        else EXPECT_TRUE(doc.Text().empty()) << Narrow(doc.Text());
        EXPECT_EQ(helpContext, 0u);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own options from argc and argv, so only the library
    // and the platform are counted here. A usage error exits with 2, while failed tests exit with
    // 1.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: test_typelib LIBRARY [win32|win64]\n");
        return 2;
    }
    // The first call only measures. With -1 as the input length the count includes the terminator:
    // "a.tlb" needs 6.
    const int length = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0);
    // If the conversion fails the length is 0; one character is kept so that the trim below leaves
    // an empty path instead of wrapping around to a huge size.
    gLibraryPath.resize(length > 0 ? static_cast<size_t>(length) : 1);
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, gLibraryPath.data(), length);
    // Drops the terminator written into the string, so 6 characters become the 5 of "a.tlb".
    gLibraryPath.resize(gLibraryPath.size() - 1);
    if (argc == 3) {
        const std::string platform = argv[2];
        // The spelling must match exactly, case included. Without this argument gSyskind keeps the
        // value for this program's own pointer size.
        if (platform == "win32") gSyskind = SYS_WIN32;
        else if (platform == "win64") gSyskind = SYS_WIN64;
        else {
            std::fprintf(stderr, "test_typelib: the platform must be win32 or win64\n");
            return 2;
        }
    }
    // Runs last, because loading the suite needs the path and the checks need the platform set
    // above.
    return RUN_ALL_TESTS();
}
