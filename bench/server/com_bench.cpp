// Cost of one client iteration through Quillet.dll - assign a variable, read Result, read
// AsFloat - early bound (vtable) and late bound (IDispatch), beside the engine linked in
// directly and beside one plain IDispatch call on a trivial object, all in one run.
// Needs Quillet.dll registered; run under Wine (see tests/server/CMakeLists.txt).
#include "../../tests/server/client_support.h"
#include "bench_support.h"

#include "uFloatGuard.h"
#include "uFormion.h"
#include "uRows.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

using quillet::bench::NsPerIteration;
using quillet::client::TVariant;
using quillet::server::TComPtr;

namespace {

// The engine is given the same formula as a separate narrow literal here and in main, so the texts
// must be changed together or the ratios compare different work.
const wchar_t kExpression[] = L"a+b*2-c/3";
// Indexed by i & 1, so a changes on each iteration and a kept result cannot answer. With b and c
// at 2.5, the formula gives about 5.867 for 1.7 and 5.967 for 1.8.
const double kValues[] = {1.7, 1.8};
// Volatile, so each store has to be made and the compiler cannot drop the read that produced the
// value.
volatile double g_sink = 0;

// One printed row. Name points at a string literal and is not owned; Ns is the time of one
// iteration, not of one call within it.
struct TCase {
    const char* Name;
    double Ns;
};

// Only failure codes stop the run: S_FALSE counts as success. std::exit does not unwind the
// callers, so their COM pointers are not released on this path.
void Require(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        std::fprintf(stderr, "com_bench: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
        std::exit(1);
    }
}

// A null argument means no arguments, as for a property get. Automation requires the new value of
// a property put to be a named argument with the id DISPID_PROPERTYPUT, hence the one named
// argument in that case. putId is a local whose address is passed on, so it has to outlive the
// Invoke. The HRESULT goes back to the caller unexamined.
HRESULT InvokeId(IDispatch* object, DISPID id, WORD flags, VARIANT* argument, VARIANT* result) {
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{argument, argument && (flags & DISPATCH_PROPERTYPUT) ? &putId : nullptr,
                          argument ? 1u : 0u, argument && (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result, nullptr, nullptr);
}

// GetIDsOfNames takes non-const strings although it only reads them, hence the cast. An unknown
// name ends the process through Require, so no caller sees a made-up id.
DISPID IdOf(IDispatch* object, const wchar_t* name) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    Require(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), "GetIDsOfNames");
    return id;
}

// FormionRows over 100,000 rows by 3 columns of Double in a 2-D VARIANT array, as a
// compiled client hands a sheet range over: the call, reading the array and writing the
// result array, in ns a row; beside the same client's loop through Formion.
void RowsBench() {
    // Also the divisor that turns a whole call into a row's cost: a call of 8,000,000 ns is 80 ns
    // a row.
    constexpr LONG kRows = 100000;
    TComPtr<IFormion> formion;
    Require(CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_IFormion,
                             reinterpret_cast<void**>(formion.Put())),
            "CoCreateInstance(Quillet.Formion)");
    TComPtr<IFormionRows> rows;
    Require(CoCreateInstance(CLSID_FormionRows, nullptr, CLSCTX_INPROC_SERVER, IID_IFormionRows,
                             reinterpret_cast<void**>(rows.Put())),
            "CoCreateInstance(Quillet.FormionRows)");
    // The caller keeps ownership of a BSTR passed in, so it is freed here once the put has
    // returned.
    BSTR text = SysAllocString(kExpression);
    Require(formion->put_Expression(text), "Expression");
    SysFreeString(text);

    // Each bound is a count followed by a lower bound, so rows run from 1 to 100000 and columns
    // from 1 to 3, as in a sheet range.
    SAFEARRAYBOUND bounds[2] = {{kRows, 1}, {3, 1}};
    TVariant data;
    VARIANT* table = data.Put();
    // A failed SafeArrayCreate yields null, which SafeArrayAccessData refuses, so the Require
    // below covers both calls.
    table->parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    table->vt = VT_ARRAY | VT_VARIANT;
    VARIANT* cells = nullptr;
    Require(SafeArrayAccessData(data->parray, reinterpret_cast<void**>(&cells)), "SafeArrayAccessData");
    for (LONG i = 0; i < kRows; ++i)
        for (LONG c = 0; c < 3; ++c) {
            // The first dimension of a SAFEARRAY varies fastest, so each column is contiguous:
            // zero-based row 2 of column 1 is cell 100002.
            cells[c * kRows + i].vt = VT_R8;
            // The columns repeat with different periods, so neighbouring rows differ. Row 100
            // holds a = 50, b = 3 and c = 10.5, for which the formula gives 52.5.
            cells[c * kRows + i].dblVal = c == 0 ? i * 0.5 : c == 1 ? i % 97 : i % 13 + 1.5;
        }
    // Access locks the array, and a locked array cannot be destroyed, so the lock must be given
    // back before the VARIANT is cleared.
    SafeArrayUnaccessData(data->parray);
    // The order has to follow the columns as filled above: a first, then b, then c.
    TVariant names = TVariant::Text(L"a,b,c");

    // The result is local to the body, so its destruction is timed too. A batch starts at 64
    // calls, or 6.4 million rows; at 100 ns a row that is 0.64 s, already past the 0.5 s minimum.
    const double perCall = NsPerIteration([&](uint64_t) {
        TVariant result;
        rows->Evaluate(formion.Get(), *data.Get(), *names.Get(), result.Put());
    }, 0.5, 5);

    // Where the time goes: the same table as an array of Double (read in place), the
    // engine's own row evaluation linked in (the floor), and the client's release of
    // the result array.
    SAFEARRAYBOUND doubleBounds[2] = {{kRows, 1}, {3, 1}};
    TVariant doubles;
    VARIANT* doubleTable = doubles.Put();
    doubleTable->parray = SafeArrayCreate(VT_R8, 2, doubleBounds);
    doubleTable->vt = VT_ARRAY | VT_R8;
    double* numbers = nullptr;
    Require(SafeArrayAccessData(doubleTable->parray, reinterpret_cast<void**>(&numbers)), "SafeArrayAccessData");
    // Both arrays have the same bounds and element order, so one flat index copies all 300,000
    // cells without working out row and column.
    for (LONG i = 0; i < 3 * kRows; ++i) numbers[i] = cells[i].dblVal;
    SafeArrayUnaccessData(doubleTable->parray);
    const double perDoubleCall = NsPerIteration([&](uint64_t) {
        TVariant result;
        rows->Evaluate(formion.Get(), *doubles.Get(), *names.Get(), result.Put());
    }, 0.5, 5);

    quillet::TFormion engine;
    engine.SetExpression("a+b*2-c/3");
    std::vector<double> columnCells[3];
    // Contiguous columns make each copy a plain range: column 1 is elements 100000 to 199999. The
    // copying stays outside the timing.
    for (int c = 0; c < 3; ++c) columnCells[c].assign(numbers + c * kRows, numbers + (c + 1) * kRows);
    const quillet::TColumn engineColumns[] = {{"a", columnCells[0]}, {"b", columnCells[1]}, {"c", columnCells[2]}};
    // Sized once, with a slot per row, before the timing starts, so the floor leaves out creating
    // the result storage.
    std::vector<quillet::Variant> engineResults(kRows);
    const double perEngineCall = NsPerIteration([&](uint64_t) {
        quillet::EvaluateRows(engine, engineColumns, engineResults);
    }, 0.5, 5);

    TVariant kept;
    rows->Evaluate(formion.Get(), *data.Get(), *names.Get(), kept.Put());
    // A release needs something to release on every iteration, so the copy is timed along with it
    // and the figure is the sum of both.
    const double perRelease = NsPerIteration([&](uint64_t) {
        TVariant copy(*kept.Get());
    }, 0.5, 3);

    TComPtr<IParserVariables> variables;
    Require(formion->get_Variables(variables.Put()), "Variables");
    TComPtr<IParserVariable> column[3];
    const wchar_t* columnNames[] = {L"a", L"b", L"c"};
    for (int c = 0; c < 3; ++c) Require(variables->get_Item(*TVariant::Text(columnNames[c]), column[c].Put()), "Item");
    // One iteration is one row here, so this figure is not divided by kRows when printed. The
    // counter keeps growing across batches, and the remainder wraps it: iteration 100000 reads row
    // 0 again.
    const double loop = NsPerIteration([&](uint64_t i) {
        const LONG row = static_cast<LONG>(i % kRows);
        for (int c = 0; c < 3; ++c) column[c]->put_Value(cells[c * kRows + row]);
        TComPtr<IParserResult> result;
        formion->get_Result(result.Put());
        double value = 0;
        result->get_AsFloat(&value);
        g_sink = value;
    });
    std::printf("\nFormionRows, %ld rows x 3 columns of Double in a VARIANT array, '%ls'\n", static_cast<long>(kRows),
                kExpression);
    std::printf("%-62s %12.1f ns a row (target <= 100)\n", "Evaluate, vtable: the call, the array in, the result out",
                perCall / kRows);
    std::printf("%-62s %12.1f ns a row\n", "  the same table as a 2-D array of Double", perDoubleCall / kRows);
    std::printf("%-62s %12.1f ns a row\n", "  the engine's EvaluateRows linked in, Double columns", perEngineCall / kRows);
    std::printf("%-62s %12.1f ns a row\n", "  a copy and release of the result array (VariantCopy, Clear)",
                perRelease / kRows);
    std::printf("%-62s %12.1f ns a row\n", "the loop through Formion: put_Value x3, get_Result, get_AsFloat", loop);
    // Both sides are per row: a loop of 2000 ns against an Evaluate of 80 ns a row prints 25.0x.
    std::printf("loop / Evaluate: %.1fx (target >= 20x)\n", loop / (perCall / kRows));
}

}  // namespace

// argv[1], optional: the engine's native figure for the same iteration (ns, from
// quillet_bench on the build host), for the ratio the vtable loop is held to.
int main(int argc, char** argv) {
    // atof returns 0 for text that is not a number, which then counts as no argument and leaves
    // out the last ratio.
    const double nativeNs = argc > 1 ? std::atof(argv[1]) : 0.0;
    Require(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
    {
        // The engine alone, in this same process and build.
        quillet::TFormion engine;
        engine.SetExpression("a+b*2-c/3");
        // Compiled before the lookups, whose pointers are dereferenced at once.
        engine.Compile();
        for (const char* name : {"a", "b", "c"}) engine.Variables().Find(name)->SetAsFloat(2.5);
        quillet::TVariable* engineA = engine.Variables().Find("a");

        TComPtr<IFormion> formion;
        Require(CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_IFormion,
                                 reinterpret_cast<void**>(formion.Put())),
                "CoCreateInstance(Quillet.Formion)");
        BSTR text = SysAllocString(kExpression);
        Require(formion->put_Expression(text), "Expression");
        SysFreeString(text);
        VARIANT_BOOL compiled = VARIANT_FALSE;
        Require(formion->get_Compiled(&compiled), "Compiled");
        TComPtr<IParserVariables> variables;
        Require(formion->get_Variables(variables.Put()), "Variables");
        TComPtr<IParserVariable> a;
        // Only a is kept beyond its turn, because the timed loops assign nothing else; b and c
        // stay at 2.5 as in the engine above.
        for (const wchar_t* name : {L"a", L"b", L"c"}) {
            TComPtr<IParserVariable> variable;
            Require(variables->get_Item(*TVariant::Text(name), variable.Put()), "Item");
            Require(variable->put_AsFloat(2.5), "AsFloat put");
            if (name[0] == L'a') a = variable;
        }

        // Late binding as a client that looked the DISPIDs up once.
        TComPtr<IDispatch> formionDispatch = formion.As<IDispatch>();
        TComPtr<IDispatch> aDispatch = a.As<IDispatch>();
        const DISPID resultId = IdOf(formionDispatch.Get(), L"Result");
        const DISPID putId = IdOf(aDispatch.Get(), L"AsFloat");
        // Serves twice: it supplies the DISPID used on every later result object, and it is the
        // object read when get_AsFloat is timed alone.
        TComPtr<IParserResult> probe;
        Require(formion->get_Result(probe.Put()), "Result");
        const DISPID asFloatId = IdOf(probe.As<IDispatch>().Get(), L"AsFloat");

        // A trivial object of the system: one property get through IDispatch.
        CLSID dictionaryClass{};
        Require(CLSIDFromProgID(L"Scripting.Dictionary", &dictionaryClass), "CLSIDFromProgID(Scripting.Dictionary)");
        TComPtr<IDispatch> dictionary;
        Require(CoCreateInstance(dictionaryClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                 reinterpret_cast<void**>(dictionary.Put())),
                "CoCreateInstance(Scripting.Dictionary)");
        const DISPID countId = IdOf(dictionary.Get(), L"Count");

        // The measurements run while this array is being initialised, in the order listed. The
        // ratios below go by position: the engine must stay first, the vtable and cached-DISPID
        // loops second and third, and the plain IDispatch call last.
        TCase cases[] = {
            {"engine linked in: SetAsFloat, Result().AsFloat()", NsPerIteration([&](uint64_t i) {
                 engineA->SetAsFloat(kValues[i & 1]);
                 g_sink = engine.Result().AsFloat();
             })},
            {"Quillet.dll, vtable: put_AsFloat, get_Result, get_AsFloat", NsPerIteration([&](uint64_t i) {
                 a->put_AsFloat(kValues[i & 1]);
                 TComPtr<IParserResult> result;
                 formion->get_Result(result.Put());
                 double value = 0;
                 result->get_AsFloat(&value);
                 g_sink = value;
             })},
            {"Quillet.dll, IDispatch::Invoke, DISPIDs looked up once", NsPerIteration([&](uint64_t i) {
                 TVariant value = TVariant::Double(kValues[i & 1]);
                 InvokeId(aDispatch.Get(), putId, DISPATCH_PROPERTYPUT, value.Get(), nullptr);
                 TVariant result;
                 InvokeId(formionDispatch.Get(), resultId, DISPATCH_PROPERTYGET, nullptr, result.Put());
                 TVariant asFloat;
                 // The object read here is held by result, which therefore has to stay in scope
                 // until this call returns.
                 InvokeId(result.Dispatch(), asFloatId, DISPATCH_PROPERTYGET, nullptr, asFloat.Put());
                 g_sink = asFloat->dblVal;
             })},
            {"Quillet.dll, IDispatch with GetIDsOfNames on every call", NsPerIteration([&](uint64_t i) {
                 TVariant value = TVariant::Double(kValues[i & 1]);
                 // Same three Invokes as the case above plus three name lookups, so the difference
                 // between the two rows is the cost of the lookups.
                 InvokeId(aDispatch.Get(), IdOf(aDispatch.Get(), L"AsFloat"), DISPATCH_PROPERTYPUT, value.Get(),
                          nullptr);
                 TVariant result;
                 InvokeId(formionDispatch.Get(), IdOf(formionDispatch.Get(), L"Result"), DISPATCH_PROPERTYGET,
                          nullptr, result.Put());
                 TVariant asFloat;
                 InvokeId(result.Dispatch(), IdOf(result.Dispatch(), L"AsFloat"), DISPATCH_PROPERTYGET, nullptr,
                          asFloat.Put());
                 g_sink = asFloat->dblVal;
             })},
            // Where the vtable iteration's time goes.
            {"  of which put_AsFloat", NsPerIteration([&](uint64_t i) { a->put_AsFloat(kValues[i & 1]); })},
            {"  of which get_Result and its Release (result cached)", NsPerIteration([&](uint64_t) {
                 // Nothing is assigned between iterations, so this leaves out the evaluation that
                 // follows a changed variable.
                 TComPtr<IParserResult> result;
                 formion->get_Result(result.Put());
             })},
            {"  of which get_AsFloat", NsPerIteration([&](uint64_t) {
                 double value = 0;
                 probe->get_AsFloat(&value);
                 g_sink = value;
             })},
            {"  the floating-point guard of every member, alone", NsPerIteration([&](uint64_t i) {
                 // The guard's constructor and destructor both fall inside the timed body, around
                 // a single store.
                 quillet::server::TFloatGuard guard;
                 g_sink = kValues[i & 1];
             })},
            {"  a trivial member: get_EnableInt64", NsPerIteration([&](uint64_t) {
                 VARIANT_BOOL enabled = VARIANT_FALSE;
                 formion->get_EnableInt64(&enabled);
                 g_sink = enabled;
             })},
            {"one plain IDispatch call: Scripting.Dictionary.Count", NsPerIteration([&](uint64_t) {
                 TVariant count;
                 InvokeId(dictionary.Get(), countId, DISPATCH_PROPERTYGET, nullptr, count.Put());
                 g_sink = count->lVal;
             })},
        };
        std::printf("Quillet COM cost per iteration (assign a variable, read Result, read AsFloat), '%ls'\n",
                    kExpression);
        std::printf("%-62s %12s %10s\n", "case", "ns/iter", "x engine");
        for (const TCase& c : cases) std::printf("%-62s %12.1f %10.1f\n", c.Name, c.Ns, c.Ns / cases[0].Ns);
        // The late-bound loop makes three Invokes, so about 3x in the second ratio would mean each
        // costs as much as a plain call.
        std::printf("vtable loop / engine: %.1fx (target <= 10x); IDispatch loop / plain IDispatch call: %.1fx\n",
                    cases[1].Ns / cases[0].Ns, cases[2].Ns / cases[std::size(cases) - 1].Ns);
        if (nativeNs > 0)
            std::printf("vtable loop / native engine (%.1f ns): %.1fx (target <= 10x)\n", nativeNs,
                        cases[1].Ns / nativeNs);
    }
    RowsBench();
    // Comes after the inner block and RowsBench have ended, so their interface pointers are
    // released while COM is still initialised.
    CoUninitialize();
    return 0;
}
