// A client of Quillet.dll without registration: its application manifest (resource 1,
// regfree_client.manifest) depends on the assembly Quillet.sxs, whose manifest lies
// beside Quillet.dll in this program's folder. test_package.sh runs it in a Wine prefix
// where nothing of the server is registered, so every step below works only through the
// activation context: creating the class by its id, the type library the server's objects
// load by its id, and the event interface a sink is connected for.
//
// Exit code 0 and "regfree client: ALL OK" when every step gives what it should.
#include "client_support.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using quillet::client::TComPtr;
using quillet::client::TEventSink;
using quillet::client::TVariant;

int g_failures = 0;

bool Check(bool ok, const wchar_t* what, HRESULT hr = S_OK) {
    std::wprintf(L"%ls: %ls", ok ? L"ok" : L"FAIL", what);
    if (FAILED(hr)) std::wprintf(L" (HRESULT 0x%08lX)", static_cast<unsigned long>(hr));
    std::wprintf(L"\n");
    if (!ok) ++g_failures;
    return ok;
}

// MyFunction(A, B) = (A + B) * (A - B), answered by the sink.
HRESULT Answer(DISPID event, LONG, const std::wstring& name, const std::vector<double>& arguments, VARIANT* result) {
    if (event != 201 || name != L"MyFunction" || arguments.size() != 2) return E_FAIL;
    VariantClear(result);
    result->vt = VT_R8;
    result->dblVal = (arguments[0] + arguments[1]) * (arguments[0] - arguments[1]);
    return S_OK;
}

void Run() {
    // By class id: the ProgID's lookup under an activation context is the system's own
    // business (and Wine's answers a wrong class id).
    TComPtr<IFormion> formion;
    HRESULT hr = CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_IFormion,
                                  reinterpret_cast<void**>(formion.Put()));
    if (!Check(SUCCEEDED(hr) && formion, L"CoCreateInstance(CLSID_Formion) without registration", hr)) return;

    TComPtr<TEventSink> sink = TEventSink::Create(&Answer);
    TComPtr<IConnectionPointContainer> container;
    TComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    hr = formion->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.Put()));
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID_IParserEvents, point.Put());
    if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie);
    if (!Check(SUCCEEDED(hr) && cookie == 1, L"an IParserEvents sink connected (cookie 1)", hr)) return;

    // The collections load the type library by its id: through the activation context.
    TComPtr<IParserFunctions> functions;
    TComPtr<IParserFunction> declared;
    hr = formion->get_Functions(functions.Put());
    if (SUCCEEDED(hr)) {
        BSTR name = SysAllocString(L"MyFunction");
        hr = functions->Add(name, 2, VARIANT_TRUE, declared.Put());
        SysFreeString(name);
    }
    if (!Check(SUCCEEDED(hr), L"Functions.Add(\"MyFunction\", 2, True)", hr)) return;

    BSTR text = SysAllocString(L"MyFunction(A, B) * 2 + Sqrt(16)");
    hr = formion->put_Expression(text);
    SysFreeString(text);
    VARIANT_BOOL compiled = VARIANT_FALSE;
    if (SUCCEEDED(hr)) hr = formion->get_Compiled(&compiled);
    if (!Check(SUCCEEDED(hr) && compiled == VARIANT_TRUE, L"Expression set and Compiled", hr)) return;

    TComPtr<IParserVariables> variables;
    hr = formion->get_Variables(variables.Put());
    for (const auto& [name, value] : {std::pair{L"A", 3.0}, std::pair{L"B", 2.0}}) {
        TComPtr<IParserVariable> variable;
        if (SUCCEEDED(hr)) hr = variables->get_Item(*TVariant::Text(name), variable.Put());
        if (SUCCEEDED(hr)) hr = variable->put_AsFloat(value);
    }
    if (!Check(SUCCEEDED(hr), L"Variables A = 3, B = 2", hr)) return;

    TComPtr<IParserResult> result;
    double value = 0;
    hr = formion->get_Result(result.Put());
    if (SUCCEEDED(hr)) hr = result->get_AsFloat(&value);
    Check(SUCCEEDED(hr) && value == 14.0, L"Result.AsFloat = (3 + 2) * (3 - 2) * 2 + 4 = 14", hr);
    // Both events arrive: the custom function's, and the built-in hook's for Sqrt (its
    // sink sets no result, so the engine computes Sqrt itself).
    const std::vector<TEventSink::TCall> expected = {{201, 0, L"MyFunction", {3.0, 2.0}}, {202, 0, L"Sqrt", {16.0}}};
    bool events = sink->Calls.size() == expected.size();
    for (size_t i = 0; events && i < expected.size(); ++i)
        events = sink->Calls[i].Event == expected[i].Event && sink->Calls[i].Name == expected[i].Name &&
                 sink->Calls[i].Arguments == expected[i].Arguments;
    Check(events, L"the sink received OnCustomFunction(\"MyFunction\", [3, 2]) and OnBuildInFunction(\"Sqrt\", [16])");

    // Late bound, as script hosts call: IDispatch is served from the type library.
    TVariant answer;
    hr = quillet::client::Invoke(formion.Get(), L"Result", DISPATCH_PROPERTYGET, {}, &answer);
    TVariant asString;
    if (SUCCEEDED(hr) && answer.Dispatch())
        hr = quillet::client::Invoke(answer.Dispatch(), L"AsString", DISPATCH_PROPERTYGET, {}, &asString);
    Check(SUCCEEDED(hr) && asString->vt == VT_BSTR && std::wstring(asString->bstrVal) == L"14",
          L"late bound Result.AsString = \"14\"", hr);

    // FormionRows, by its class id through the same manifest, over two rows of the parser.
    TComPtr<IFormionRows> rows;
    hr = CoCreateInstance(CLSID_FormionRows, nullptr, CLSCTX_INPROC_SERVER, IID_IFormionRows,
                          reinterpret_cast<void**>(rows.Put()));
    if (Check(SUCCEEDED(hr) && rows, L"CoCreateInstance(CLSID_FormionRows) without registration", hr)) {
        SAFEARRAYBOUND bounds[2] = {{2, 1}, {2, 1}};
        TVariant data;
        VARIANT* table = data.Put();
        table->parray = SafeArrayCreate(VT_R8, 2, bounds);
        table->vt = VT_ARRAY | VT_R8;
        double* cells = nullptr;
        SafeArrayAccessData(table->parray, reinterpret_cast<void**>(&cells));
        cells[0] = 3, cells[1] = 5, cells[2] = 2, cells[3] = 4;  // column A, then column B
        SafeArrayUnaccessData(table->parray);
        TVariant out;
        hr = rows->Evaluate(formion.Get(), *data.Get(), *TVariant::Text(L"A, B"), out.Put());
        LONG at[2] = {2, 1};
        TVariant second;
        if (SUCCEEDED(hr)) hr = SafeArrayGetElement(out->parray, at, second.Put());
        Check(SUCCEEDED(hr) && second.AsDouble() == 22.0, L"FormionRows.Evaluate: row 2 = (5 + 4) * (5 - 4) * 2 + 4 = 22",
              hr);
    }

    Check(SUCCEEDED(point->Unadvise(cookie)), L"the sink disconnected");
}

}  // namespace

int wmain() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::wprintf(L"FAIL: CoInitializeEx\n");
        return 1;
    }
    Run();
    CoUninitialize();
    std::wprintf(L"regfree client: %ls\n", g_failures ? L"FAILED" : L"ALL OK");
    return g_failures ? 1 : 0;
}
