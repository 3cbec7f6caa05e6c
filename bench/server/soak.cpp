// Soak: create, compile, evaluate and release a Formion a million times (or argv[1]
// times), through CoCreateInstance, or with argv[2] = "factory" through the class factory
// asked once. After every tenth of the run it prints whether the DLL
// reports no live object (DllCanUnloadNow) and the process's memory; it fails when an
// object stays alive or memory grows after the first tenth (the warm-up).
// Needs Quillet.dll registered; run under Wine (see tests/server/CMakeLists.txt).
#include "../../tests/server/client_support.h"
#include "bench_support.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using quillet::client::TVariant;
using quillet::server::TComPtr;

namespace {

struct TMemory {
    double PrivateMb;
    double WorkingSetMb;
};

// Committed private memory is summed over the address space (Wine reports no private
// usage through GetProcessMemoryInfo).
TMemory Memory() {
    double privateBytes = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* address = nullptr;
         VirtualQuery(address, &region, sizeof region) == sizeof region; address += region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) privateBytes += static_cast<double>(region.RegionSize);
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < address) break;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return {privateBytes / 1048576.0, counters.WorkingSetSize / 1048576.0};
}

IClassFactory* g_factory = nullptr;  // set for "factory" runs

// One full client cycle; false when any call fails.
bool Cycle(uint64_t i) {
    TComPtr<IFormion> formion;
    const HRESULT created =
        g_factory ? g_factory->CreateInstance(nullptr, IID_IFormion, reinterpret_cast<void**>(formion.Put()))
                  : CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_IFormion,
                                     reinterpret_cast<void**>(formion.Put()));
    if (FAILED(created)) return false;
    BSTR text = SysAllocString(L"a+b*2-c/3");
    const HRESULT put = formion->put_Expression(text);
    SysFreeString(text);
    VARIANT_BOOL compiled = VARIANT_FALSE;
    if (FAILED(put) || FAILED(formion->get_Compiled(&compiled))) return false;
    TComPtr<IParserVariables> variables;
    if (FAILED(formion->get_Variables(variables.Put()))) return false;
    for (const wchar_t* name : {L"a", L"b", L"c"}) {
        TComPtr<IParserVariable> variable;
        if (FAILED(variables->get_Item(*TVariant::Text(name), variable.Put())) || !variable ||
            FAILED(variable->put_AsFloat(static_cast<double>(i % 1000))))
            return false;
    }
    TComPtr<IParserResult> result;
    double value = 0;
    if (FAILED(formion->get_Result(result.Put())) || FAILED(result->get_AsFloat(&value))) return false;
    const double x = static_cast<double>(i % 1000);
    return value == x + x * 2 - x / 3;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t cycles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const bool throughFactory = argc > 2 && std::string(argv[2]) == "factory";
    const uint64_t step = cycles >= 10 ? cycles / 10 : 1;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int failures = 0;
    {
        TComPtr<IFormion> loader;  // loads the DLL, to find its DllCanUnloadNow
        CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_IFormion,
                         reinterpret_cast<void**>(loader.Put()));
        const HMODULE module = GetModuleHandleW(L"Quillet.dll");
        const auto canUnloadNow = module ? reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void (*)()>(
                                               GetProcAddress(module, "DllCanUnloadNow")))
                                         : nullptr;
        if (!canUnloadNow) {
            std::fprintf(stderr, "soak: Quillet.dll is not registered or not loadable\n");
            return 1;
        }
        loader = nullptr;
        TComPtr<IClassFactory> factory;
        // With "factory", the class factory is asked once and used for every creation
        // (released around each check, since a factory reference keeps the DLL too).
        const auto takeFactory = [&] {
            if (throughFactory &&
                SUCCEEDED(CoGetClassObject(CLSID_Formion, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                           reinterpret_cast<void**>(factory.Put()))))
                g_factory = factory.Get();
        };
        takeFactory();
        std::printf("%10s %12s %14s %16s %12s\n", "cycles", "live objects", "private MB", "working set MB", "us/cycle");
        TMemory warm{};
        double start = quillet::bench::Seconds();
        for (uint64_t i = 1; i <= cycles; ++i) {
            if (!Cycle(i)) {
                std::fprintf(stderr, "soak: cycle %llu failed\n", static_cast<unsigned long long>(i));
                return 1;
            }
            if (i % step == 0 || i == cycles) {
                const double now = quillet::bench::Seconds();
                g_factory = nullptr;
                factory = nullptr;
                const bool none = canUnloadNow() == S_OK;
                takeFactory();
                const TMemory memory = Memory();
                std::printf("%10llu %12s %14.2f %16.2f %12.2f\n", static_cast<unsigned long long>(i),
                            none ? "0" : "NOT ZERO", memory.PrivateMb, memory.WorkingSetMb,
                            (now - start) * 1e6 / static_cast<double>(step));
                std::fflush(stdout);
                start = quillet::bench::Seconds();
                if (!none) ++failures;
                if (i == step) warm = memory;
            }
        }
        const TMemory last = Memory();
        const double growth = last.PrivateMb - warm.PrivateMb;
        std::printf("private memory after warm-up: %.2f MB, at the end: %.2f MB, growth %.2f MB\n", warm.PrivateMb,
                    last.PrivateMb, growth);
        // Allow for heap fragmentation noise, not for a leak of even a few bytes per cycle.
        if (growth > 2.0) ++failures;
    }
    CoUninitialize();
    std::printf("soak: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
