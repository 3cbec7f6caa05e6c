// A compiled client of Quillet.dll. It creates Formion by its class id, calls it early
// bound through the interfaces of the header generated from the type library, and
// answers a custom function, Clamp(value, low, high), through an IParserEvents sink.
//
// Build with MinGW-w64 (widl comes with Wine's development tools):
//   widl -h -H Quillet_TLB.h -u -U Quillet_TLB_i.c Quillet.idl
//   x86_64-w64-mingw32-gcc -c Quillet_TLB_i.c
//   x86_64-w64-mingw32-g++-posix -std=c++20 -static client.cpp Quillet_TLB_i.o -lole32 -loleaut32 -luuid -o client.exe
// (-static: the program needs no MinGW runtime DLLs; the -posix compiler has the
// std::thread that threads.cpp uses) or with Visual C++:
//   midl Quillet.idl /h Quillet_TLB.h /iid Quillet_TLB_i.c
//   cl /std:c++20 /EHsc client.cpp Quillet_TLB_i.c ole32.lib oleaut32.lib uuid.lib
#include <windows.h>
#include <ocidl.h>

#include <algorithm>
#include <cstdio>

#include "Quillet_TLB.h"
#include "example_support.h"

namespace {

// The event sink. The server calls OnCustomFunction (DISPID 201) for every call of a
// custom function, and OnBuildInFunction (DISPID 202) for every built-in call, whose
// result the sink may replace. The arguments arrive last first in rgvarg.
class ClampSink final : public IDispatch {
public:
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_IParserEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch: the server calls Invoke by DISPID only.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID event, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // OnCustomFunction(inFunctionIndex, inFunctionName, inArgsArray, Result)
        if (event != 201 || !parameters || parameters->cArgs != 4) return S_OK;  // built-ins: left as computed
        const VARIANT& name = parameters->rgvarg[2];
        const VARIANT& arguments = parameters->rgvarg[1];
        if (parameters->rgvarg[0].vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
        VARIANT* result = parameters->rgvarg[0].pvarVal;
        if (name.vt != VT_BSTR || wcscmp(name.bstrVal, L"Clamp") != 0) return S_OK;
        // A result left empty makes the evaluation fail with "Execute funtion 'Clamp' error."
        double value[3];
        for (LONG i = 0; i < 3; ++i) {
            if (!Argument(arguments, i, value[i])) return DISP_E_TYPEMISMATCH;
        }
        if (value[1] > value[2]) return E_INVALIDARG;  // no range to clamp to
        VariantClear(result);
        result->vt = VT_R8;
        result->dblVal = std::clamp(value[0], value[1], value[2]);
        return S_OK;
    }

private:
    ~ClampSink() = default;

    // Argument i of the call, from the zero-based array of VARIANTs, as a double.
    static bool Argument(const VARIANT& arguments, LONG i, double& out) {
        if (arguments.vt != (VT_ARRAY | VT_VARIANT)) return false;
        VARIANT element;
        VariantInit(&element);
        bool ok = SUCCEEDED(SafeArrayGetElement(arguments.parray, &i, &element)) &&
                  SUCCEEDED(VariantChangeType(&element, &element, 0, VT_R8));
        if (ok) out = element.dblVal;
        VariantClear(&element);
        return ok;
    }

    LONG references_ = 1;
};

int Run() {
    ComPtr<IFormion> parser;
    Check(CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parser)),
          "CoCreateInstance");

    // Connect the sink before the first evaluation; the server holds one sink at a time.
    ComPtr<IConnectionPointContainer> container;
    Check(parser.As(&container), "IConnectionPointContainer");
    ComPtr<IConnectionPoint> point;
    Check(container->FindConnectionPoint(DIID_IParserEvents, &point), "FindConnectionPoint");
    ComPtr<IDispatch> sink;
    sink.Attach(new ClampSink);
    DWORD cookie = 0;
    Check(point->Advise(sink.Get(), &cookie), "Advise");

    // Declare the custom function: three arguments, exactly.
    ComPtr<IParserFunctions> functions;
    Check(parser->get_Functions(&functions), "Functions");
    ComPtr<IParserFunction> clamp;
    Bstr clampName(L"Clamp");
    Check(functions->Add(clampName.Get(), 3, VARIANT_TRUE, &clamp), "Functions.Add");

    if (!Compile(parser.Get(), L"Clamp(x * 2, 0, 10)")) return 1;
    ComPtr<IParserVariable> x = Variable(parser.Get(), L"x");
    for (double value : {-1.0, 3.0, 7.0}) {
        Check(x->put_AsFloat(value), "x.AsFloat");
        ComPtr<IParserResult> result;
        Check(parser->get_Result(&result), "Result");
        double number = 0;
        Check(result->get_AsFloat(&number), "Result.AsFloat");
        std::printf("Clamp(x * 2, 0, 10) with x = %g: %g\n", value, number);
    }

    // Int64: AsInt64 is exact; Value hands a value beyond 32 bits out as a double.
    if (!Compile(parser.Get(), L"9007199254740993 * 1")) return 1;
    ComPtr<IParserResult> big;
    Check(parser->get_Result(&big), "Result");
    LONGLONG exact = 0;
    Check(big->get_AsInt64(&exact), "Result.AsInt64");
    VARIANT value;
    VariantInit(&value);
    Check(big->get_Value(&value), "Result.Value");
    std::printf("AsInt64 %lld; Value is VT_R8: %s, %.17g\n", exact, value.vt == VT_R8 ? "yes" : "no", value.dblVal);
    VariantClear(&value);

    // A syntax error: Compiled fails with E_UNEXPECTED and the engine's message as error
    // information; the Error property holds the engine's code and position.
    Bstr broken(L"Clamp(x, 0, 10");
    Check(parser->put_Expression(broken.Get()), "Expression");
    VARIANT_BOOL compiled = VARIANT_FALSE;
    HRESULT hr = parser->get_Compiled(&compiled);
    std::printf("Compiled: 0x%08lX %s\n", static_cast<unsigned long>(hr), LastErrorDescription().c_str());
    ComPtr<IParserError> error;
    Check(parser->get_Error(&error), "Error");
    LONG code = 0;
    LONG position = 0;
    error->get_Code(&code);
    error->get_Pos(&position);
    std::printf("Error.Code %ld at position %ld\n", static_cast<long>(code), static_cast<long>(position));

    // A custom function fails when it is evaluated if the sink leaves its result empty:
    // when the sink refuses the arguments, or does not know the function.
    Bstr otherName(L"Other");
    ComPtr<IParserFunction> other;
    Check(functions->Add(otherName.Get(), 1, VARIANT_TRUE, &other), "Functions.Add");
    for (const wchar_t* text : {L"Clamp(1, 10, 0)", L"Other(1)"}) {
        if (!Compile(parser.Get(), text)) return 1;
        ComPtr<IParserResult> none;
        hr = parser->get_Result(&none);
        std::printf("%ls: 0x%08lX %s\n", text, static_cast<unsigned long>(hr), LastErrorDescription().c_str());
    }

    Check(point->Unadvise(cookie), "Unadvise");
    return 0;
}

}  // namespace

int main() {
    // The server uses the apartment model: each thread that creates objects joins a
    // single-threaded apartment and calls only the objects it created.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int status = 1;
    try {
        status = Run();  // every COM pointer is released when Run returns or throws
    } catch (const std::exception& failure) {
        std::printf("%s\n", failure.what());
    }
    CoUninitialize();
    return status;
}
